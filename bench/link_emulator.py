#!/usr/bin/env python3
"""A shaped network path between two network namespaces, for figures over a slow link.

This kernel has neither netem nor fq, so the delay, the loss and the rate limit are ours: one
TUN device in each namespace, and this program between their file descriptors. Each direction
drops packets at random (seeded), queues the rest behind a rate limit with a bounded queue
(a token bucket one packet deep: a packet leaves when the link has sent the one before it;
a packet that finds the queue full is dropped) and delivers each one a fixed delay after it
left the queue.

  link_emulator.py run [options]    makes the namespaces, prints one READY line and shapes
                                    until SIGTERM, SIGINT or the end of standard input; then
                                    prints its counts (on stderr, and on standard output as one
                                    COUNTS line), writes the queue waits with --waits-out and
                                    removes the namespaces
  link_emulator.py check [options]  runs the emulator and measures it: round trip (a UDP echo,
                                    as ping would), throughput and loss (counted UDP blasts)

READY line: READY host_ns=<ns> controller_ns=<ns> host=10.77.0.1 controller=10.77.0.2
Needs root (namespaces, TUN devices). The namespaces carry this process's id in their names.
"""
import argparse
import collections
import fcntl
import json
import os
import random
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HOST_ADDRESS = "10.77.0.1"
CONTROLLER_ADDRESS = "10.77.0.2"
TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


class Direction:
    """One way of the path: loss, then the rate limit with its bounded queue, then the delay."""

    def __init__(self, out_fd, rate_bps, delay_s, loss, queue_bytes, rng):
        self.out_fd = out_fd
        self.rate = rate_bps
        self.delay = delay_s
        self.loss = loss
        self.queue_bytes = queue_bytes
        self.rng = rng
        self.link_free_at = 0.0  # when the link has sent everything queued so far
        self.in_flight = collections.deque()  # (deliver at, packet), in order
        self.counts = {"packets": 0, "bytes": 0, "lost": 0, "queue_full": 0, "delivered": 0,
                       "max_queue_bytes": 0}
        self.waits = []  # time each queued packet waits for the link before it, seconds
        self.entered = []  # when each of them entered the queue (time.monotonic())
        self.first_at = None  # when the first packet came
        self.full_at = []  # when each packet that found the queue full came, seconds after the first

    def arrive(self, packet, now):
        self.counts["packets"] += 1
        self.counts["bytes"] += len(packet)
        if self.first_at is None:
            self.first_at = now
        if self.loss > 0 and self.rng.random() < self.loss:
            self.counts["lost"] += 1
            return
        queued = max(0.0, self.link_free_at - now) * self.rate / 8
        if queued + len(packet) > self.queue_bytes:
            self.counts["queue_full"] += 1
            self.full_at.append(now - self.first_at)
            return
        self.counts["max_queue_bytes"] = max(self.counts["max_queue_bytes"], int(queued + len(packet)))
        self.waits.append(max(0.0, self.link_free_at - now))
        self.entered.append(now)
        self.link_free_at = max(now, self.link_free_at) + len(packet) * 8 / self.rate
        self.in_flight.append((self.link_free_at + self.delay, packet))

    def next_due(self):
        return self.in_flight[0][0] if self.in_flight else None

    def deliver(self, now):
        while self.in_flight and self.in_flight[0][0] <= now:
            _, packet = self.in_flight.popleft()
            try:
                os.write(self.out_fd, packet)
                self.counts["delivered"] += 1
            except BlockingIOError:
                pass  # the namespace's stack is not taking packets: lost, as on a wire


class Path:
    """The two namespaces, their TUN devices and the shaping loop between them."""

    def __init__(self, rate_bps, delay_s, loss, queue_bytes, seed):
        tag = str(os.getpid())
        self.host_ns, self.controller_ns = f"zlk{tag}h", f"zlk{tag}c"
        self.made = []
        self.stop = threading.Event()
        self.fds = []
        try:
            for ns, dev, mine, theirs in ((self.host_ns, f"zlk{tag}a", HOST_ADDRESS, CONTROLLER_ADDRESS),
                                          (self.controller_ns, f"zlk{tag}b", CONTROLLER_ADDRESS, HOST_ADDRESS)):
                ip("netns", "add", ns)
                self.made.append(ns)
                fd = open_tun(dev)
                self.fds.append(fd)
                ip("link", "set", dev, "netns", ns)
                ip("-n", ns, "link", "set", "lo", "up")
                ip("-n", ns, "addr", "add", mine, "peer", theirs, "dev", dev)
                ip("-n", ns, "link", "set", dev, "up")
        except Exception:
            self.remove()
            raise
        rng = random.Random(seed)
        # Packets the host's namespace sends leave on its device's descriptor, and so on.
        self.to_controller = Direction(self.fds[1], rate_bps, delay_s, loss, queue_bytes, rng)
        self.to_host = Direction(self.fds[0], rate_bps, delay_s, loss, queue_bytes, rng)

    def remove(self):
        for fd in self.fds:
            os.close(fd)
        self.fds = []
        for ns in self.made:
            ip("netns", "del", ns, check=False)
        self.made = []

    def counts(self):
        out = {}
        for name, d in (("to_controller", self.to_controller), ("to_host", self.to_host)):
            out[name] = dict(d.counts)
            if d.waits:
                waits = sorted(d.waits)
                # A standing queue shows as a long median wait: every packet pays it.
                out[name]["queue_wait_ms"] = {"median": round(waits[len(waits) // 2] * 1000, 1),
                                              "p90": round(waits[int(len(waits) * 0.9)] * 1000, 1)}
            if d.full_at:
                # When the queue overflowed, by 5 s from the first packet: a connection's start
                # (its first flight into an empty path) apart from the rest.
                buckets = collections.Counter(int(t // 5) * 5 for t in d.full_at)
                out[name]["queue_full_by_5s"] = {str(k): buckets[k] for k in sorted(buckets)}
        return out

    def write_waits(self, file):
        """One line per packet toward the controller that entered the queue: when it entered
        (time.monotonic(), seconds) and how long it waited there (ms), for figures over a stretch
        of the run."""
        with open(file, "w") as out:
            d = self.to_controller
            for at, wait in zip(d.entered, d.waits):
                out.write(f"{at:.6f} {wait * 1000:.3f}\n")

    def shape(self):
        sources = {self.fds[0]: self.to_controller, self.fds[1]: self.to_host}
        directions = (self.to_controller, self.to_host)
        while not self.stop.is_set():
            due = [d for d in (x.next_due() for x in directions) if d is not None]
            timeout = 0.2 if not due else max(0.0, min(due) - time.monotonic())
            readable, _, _ = select.select(list(sources), [], [], min(timeout, 0.2))
            now = time.monotonic()
            for fd in readable:
                while True:
                    try:
                        packet = os.read(fd, 65536)
                    except BlockingIOError:
                        break
                    sources[fd].arrive(packet, now)
            now = time.monotonic()
            for d in directions:
                d.deliver(now)


def shaping_options(parser):
    parser.add_argument("--rate-mbit", type=float, default=10.0, help="link rate each way (Mbit/s)")
    parser.add_argument("--delay-ms", type=float, default=20.0, help="one-way delay (ms)")
    parser.add_argument("--loss", type=float, default=0.0, help="share of packets dropped each way")
    parser.add_argument("--queue-kib", type=float, default=64.0, help="queue in front of the rate limit (KiB)")
    parser.add_argument("--seed", type=int, default=1)


def make_path(a):
    return Path(a.rate_mbit * 1e6, a.delay_ms / 1000, a.loss, a.queue_kib * 1024, a.seed)


def command_run(a):
    path = make_path(a)
    for s in (signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: path.stop.set())
    shaper = threading.Thread(target=path.shape)
    shaper.start()
    try:
        print(f"READY host_ns={path.host_ns} controller_ns={path.controller_ns} "
              f"host={HOST_ADDRESS} controller={CONTROLLER_ADDRESS}", flush=True)
        if a.stdin:
            while not path.stop.is_set() and sys.stdin.readline():
                pass
        else:
            while not path.stop.is_set():
                path.stop.wait(0.5)
    finally:
        path.stop.set()
        shaper.join()
        counts = json.dumps(path.counts())
        if a.waits_out:
            path.write_waits(a.waits_out)
        print(counts, file=sys.stderr, flush=True)
        print(f"COUNTS {counts}", flush=True)
        path.remove()


# --- the check: probes run inside the namespaces ----------------------------------------------

PROBE = r"""
import socket, sys, time, json, struct
mode = sys.argv[1]
if mode == "echo-server":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 9000)); s.settimeout(30)
    try:
        while True:
            data, peer = s.recvfrom(2048); s.sendto(data, peer)
    except socket.timeout:
        pass
elif mode == "echo-client":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1.0)
    rtts = []
    for i in range(int(sys.argv[3])):
        t = time.monotonic(); s.sendto(struct.pack("!Id", i, t), (sys.argv[2], 9000))
        try:
            while True:
                data, _ = s.recvfrom(2048)
                if struct.unpack("!Id", data[:12])[0] == i:
                    rtts.append((time.monotonic() - t) * 1000); break
        except socket.timeout:
            pass
        time.sleep(0.02)
    print(json.dumps(rtts))
elif mode == "count-server":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 9001)); s.settimeout(3)
    got, first, last, size = 0, None, None, 0
    try:
        while True:
            data, _ = s.recvfrom(2048); now = time.monotonic()
            first = first or now; last = now; got += 1; size += len(data)
    except socket.timeout:
        pass
    print(json.dumps({"packets": got, "bytes": size, "seconds": (last - first) if got > 1 else 0}))
elif mode == "count-client":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target, count, mbit = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    payload = bytes(1200); gap = (len(payload) + 28) * 8 / (mbit * 1e6); start = time.monotonic()
    for i in range(count):
        while time.monotonic() < start + i * gap:
            pass
        s.sendto(payload, (target, 9001))
"""


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, sys.executable, "-c", PROBE, *map(str, args)]


def count_through(path, packets, mbit):
    server = subprocess.Popen(in_ns(path.host_ns, "count-server"), stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    subprocess.run(in_ns(path.controller_ns, "count-client", HOST_ADDRESS, packets, mbit), check=True)
    out, _ = server.communicate(timeout=60)
    return json.loads(out)


def command_check(a):
    path = make_path(a)
    shaper = threading.Thread(target=path.shape)
    shaper.start()
    failures = []
    try:
        server = subprocess.Popen(in_ns(path.host_ns, "echo-server"))
        time.sleep(0.5)
        rtts = json.loads(subprocess.run(in_ns(path.controller_ns, "echo-client", HOST_ADDRESS, 200),
                                         check=True, capture_output=True, text=True).stdout)
        server.kill()
        server.wait()
        median = statistics.median(rtts) if rtts else 0
        expected_rtt = 2 * a.delay_ms
        print(f"round trip: median {median:.1f} ms, min {min(rtts, default=0):.1f} ms "
              f"over {len(rtts)} of 200 echoes (expected {expected_rtt:.0f} ms)")
        if not expected_rtt <= median <= expected_rtt + 5:
            failures.append("round trip")

        blast = count_through(path, int(a.rate_mbit * 1e6 * 4 / 8 / 1228), 2 * a.rate_mbit)  # 4 s at twice the rate
        rate = blast["bytes"] * 8 / blast["seconds"] / 1e6 if blast["seconds"] else 0
        print(f"throughput at twice the rate: {rate:.2f} Mbit/s of UDP payload ({blast['packets']} packets)")
        # The payload is 1200 of the 1228 bytes that cross the link.
        if not 0.9 * a.rate_mbit * 1200 / 1228 <= rate <= 1.03 * a.rate_mbit:
            failures.append("throughput")

        sent = 5000
        slow = count_through(path, sent, a.rate_mbit / 2)
        lost = 1 - slow["packets"] / sent
        print(f"loss at half the rate: {lost * 100:.2f} % of {sent} packets (configured {a.loss * 100:.2f} %)")
        if abs(lost - a.loss) > max(0.004, a.loss * 0.5):
            failures.append("loss")
    finally:
        path.stop.set()
        shaper.join()
        print(json.dumps(path.counts()))
        path.remove()
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    print("OK")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    shaping_options(run)
    run.add_argument("--stdin", action="store_true", help="also stop when standard input ends")
    run.add_argument("--waits-out", help="at the end, write each packet toward the controller's queue entry "
                                         "time and wait here")
    check = sub.add_parser("check")
    shaping_options(check)
    a = parser.parse_args()
    if a.command == "run":
        command_run(a)
        return 0
    return command_check(a)


if __name__ == "__main__":
    sys.exit(main())
