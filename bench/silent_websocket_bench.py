#!/usr/bin/python3
"""The host under WebSockets that upgrade and stay silent: its memory before, while they wait and
after.

Our host (`zanur-support cli` on a private Xvfb) serves its "/vexo" WebSocket on its direct port.
After a warm-up (one WebSocket that sends a frame and leaves, which brings in the code of the
upgrade and the bridge), --count connections (512: every place of the web server) from
--addresses loopback addresses (32: 127.0.0.10 on, each its share of 16) ask for the upgrade,
read the 101 answer and send nothing more. The host closes each when the limit of its first bytes
(10 s) has passed; with --renew each address instead closes its connection and opens a new one
every --renew seconds (9.5: just inside that limit) until --seconds have passed. The host's memory
is sampled every 20 ms:

  base   the median over the second before the first connection (the reference of this run),
  held   the median while all of them wait (from the moment the last got its answer until the
         first ends),
  peak   the largest sample from the first connection to --after seconds after the last end,
  after  the sample --after seconds (5) after the last end,

each of the resident memory (VmRSS) and of its anonymous part (RssAnon: without the pages of
program and library files), printed with its distance to the base and, for held, per connection.
The web server's places each hold a request head of 16 KiB at most; the bar for every
pre-authentication state together is 48 MiB above the base.

  /usr/bin/python3 bench/silent_websocket_bench.py --host build/src/app/zanur-support [--renew 9.5 --seconds 30]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (those of bench/vnc_compare.py,
whose host helpers this reuses). Written from RFC 6455 with the standard library.
"""

import argparse
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import vnc_compare  # noqa: E402
from quic_unread_bench import MemorySampler  # noqa: E402

UPGRADE = ("GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
           "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()


def upgraded(source, port):
    """A connection from `source` past its 101 answer; None when the host refused or closed it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(10)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(UPGRADE)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = s.recv(1)
            if not byte:
                raise OSError("closed")
            head += byte
        if not head.startswith(b"HTTP/1.1 101 "):
            raise OSError(head.split(b"\r\n")[0].decode(errors="replace"))
        return s
    except OSError:
        s.close()
        return None


def ended(s):
    """True once the host has closed the connection (what it sent before is dropped)."""
    s.setblocking(False)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def warm_up(port):
    s = upgraded("127.0.0.9", port)
    if s:
        s.sendall(bytes([0x82, 0x81, 1, 2, 3, 4, 0x41 ^ 1]) + bytes([0x88, 0x80, 1, 2, 3, 4]))
        time.sleep(0.5)
        s.close()


def hold(args, port):
    """Opens every connection, keeps or renews them, and waits for their ends; the moments when the
    last got its answer, when the first and the last ended, and how many were refused."""
    sources = [f"127.0.0.{10 + k % args.addresses}" for k in range(args.count)]
    conns = [None] * args.count
    refused = 0
    for k, source in enumerate(sources):
        conns[k] = upgraded(source, port)
        refused += conns[k] is None
    all_in = time.monotonic()
    renewed_at = all_in
    first_end = None
    stop = all_in + (args.seconds if args.renew else 60.0)
    while time.monotonic() < stop:
        time.sleep(0.05)
        now = time.monotonic()
        if args.renew and now - renewed_at >= args.renew:
            for k, source in enumerate(sources):
                if conns[k]:
                    conns[k].close()
                conns[k] = upgraded(source, port)
                refused += conns[k] is None
            renewed_at = now
        gone = [k for k, c in enumerate(conns) if c and ended(c)]
        for k in gone:
            conns[k].close()
            conns[k] = None
        if gone and first_end is None:
            first_end = now
        if not args.renew and all(c is None for c in conns):
            break
    for c in conns:
        if c:
            c.close()
    last_end = time.monotonic()
    return all_in, first_end or last_end, last_end, refused


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(os.path.dirname(HERE), "build", "src", "app", "zanur-support"))
    p.add_argument("--count", type=int, default=512, help="silent WebSockets at once")
    p.add_argument("--addresses", type=int, default=32, help="loopback addresses they come from")
    p.add_argument("--renew", type=float, default=0.0, help="each connection renewed every so many seconds")
    p.add_argument("--seconds", type=float, default=30.0, help="how long renewed connections go on")
    p.add_argument("--after", type=float, default=5.0, help="seconds after the last end for the last figure")
    args = p.parse_args()

    xvfb, display = vnc_compare.start_xvfb()
    host = None
    try:
        with tempfile.TemporaryDirectory(prefix="zanur-silent-ws-bench-") as scratch:
            host = vnc_compare.OurHost(args.host, display, scratch)
            sampler = MemorySampler(host.pid)
            sampler.start()
            time.sleep(3.0)  # the host settles after its start
            warm_up(host.port)
            time.sleep(2.0)
            started = time.monotonic()
            all_in, first_end, last_end, refused = hold(args, host.port)
            time.sleep(args.after + 0.1)
            sampler.stop.set()
            sampler.join()
    finally:
        if host:
            host.close()
        vnc_compare.stop(xvfb)

    samples = sampler.samples

    def before(t, which):
        return statistics.median(s[which] for s in samples if t - 1.0 <= s[0] < t)

    def held(which):
        inside = [s[which] for s in samples if all_in <= s[0] <= first_end]
        return statistics.median(inside) if inside else float("nan")

    def peak(which):
        return max(s[which] for s in samples if started <= s[0] <= last_end + args.after)

    def at(t, which):
        return [s[which] for s in samples if s[0] <= t][-1]

    how = f"renewed every {args.renew:g} s for {args.seconds:g} s" if args.renew else "held until the host closed them"
    print(f"{args.count} silent WebSockets from {args.addresses} addresses, {how}; refused or closed before "
          f"their answer: {refused}; all answered {all_in - started:.1f} s after the first, the first closed "
          f"{first_end - all_in:.1f} s later")
    for which, name in ((1, "RSS      "), (2, "anonymous")):
        base = before(started, which)
        h, top, after = held(which), peak(which), at(last_end + args.after, which)
        print(f"{name} base {base:7.1f} MiB   held {h:7.1f} MiB ({h - base:+6.1f}, "
              f"{(h - base) * 1024 / args.count:5.1f} KiB each)   peak {top:7.1f} MiB ({top - base:+6.1f}; "
              f"bar +48)   after {after:7.1f} MiB ({after - base:+6.1f})")


if __name__ == "__main__":
    main()
