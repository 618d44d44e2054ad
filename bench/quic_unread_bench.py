#!/usr/bin/python3
"""The host under one QUIC connection that parks unreadable stream data before authenticating:
its memory before, at its peak and after the connection's end.

Our host (`zanur-support cli` on a private Xvfb) listens on its direct port over TCP and QUIC.
tests/peers/quic_stream_stuffer.py completes a QUIC handshake and then, without ever sending the
session's first byte, sends offsets 1 to the limit of every stream that the host's advertised
limits allow (initial_max_data, initial_max_stream_data, initial_max_streams; unidirectional
streams first), at most --bytes in all. None of it can be read, so the host's QUIC stack holds
all of it until the connection ends: the session's handshake time runs out and the host closes
it, or the peer closes it after --wait seconds. The host's RSS is sampled every 20 ms:

  base   the median over the second before the first connection (the reference of this run),
  peak   the largest sample from a connection's start to --after seconds after its end,
  after  the sample --after seconds (5) after a connection's end,

each of the resident memory (VmRSS) and of its anonymous part (RssAnon: without the pages of
program and library files that the first connection's code paths bring in once),

for each of --rounds connections one after the other (after a short warm-up connection that brings
in the code of the paths a connection takes, unless --no-warm-up), printed with their distances to the base
(targets: peak under base + 8 MiB, after within 2 MiB of base), with the limits the host
advertised and what the peer sent. A host that keeps what a connection parked grows with each.

  /usr/bin/python3 bench/quic_unread_bench.py --host build/src/app/zanur-support [--bytes 300000000]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (those of bench/vnc_compare.py,
whose host and sampling helpers this reuses).
"""

import argparse
import contextlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import vnc_compare  # noqa: E402

STUFFER = os.path.join(SOURCE, "tests", "peers", "quic_stream_stuffer.py")


class MemorySampler(threading.Thread):
    """The process's resident memory (VmRSS) and its anonymous part (RssAnon) in MiB, every 20 ms.
    RssAnon leaves out the pages of program and library files, which the first use of a code path
    brings in once and which are not memory the process keeps."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.stop = pid, [], threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                fields = {}
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        key, _, value = line.partition(":")
                        if key in ("VmRSS", "RssAnon"):
                            fields[key] = int(value.split()[0]) / 1024.0
                self.samples.append((time.monotonic(), fields["VmRSS"], fields["RssAnon"]))
            except (OSError, KeyError):
                return
            time.sleep(0.02)

    # Readings of the samples; `which`: 1 for the resident memory, 2 for its anonymous part.
    def median_before(self, t, which):
        """The median over the second before `t`."""
        return statistics.median(s[which] for s in self.samples if t - 1.0 <= s[0] < t)

    def peak(self, t0, t1, which):
        return max(s[which] for s in self.samples if t0 <= s[0] <= t1)

    def at(self, t, which):
        """The last sample taken by `t`."""
        return [s[which] for s in self.samples if s[0] <= t][-1]


@contextlib.contextmanager
def sampled_host(binary, prefix):
    """Our host on a private Xvfb, with its memory sampled from its start: (host, sampler), once it
    has settled; the sampling stops and the host and the X server end with the block."""
    xvfb, display = vnc_compare.start_xvfb()
    host = None
    try:
        with tempfile.TemporaryDirectory(prefix=prefix) as scratch:
            host = vnc_compare.OurHost(binary, display, scratch)
            sampler = MemorySampler(host.pid)
            sampler.start()
            time.sleep(3.0)  # the host settles after its start
            try:
                yield host, sampler
            finally:
                sampler.stop.set()
                sampler.join()
    finally:
        if host:
            host.close()
        vnc_compare.stop(xvfb)


def run_peer(args, port):
    """One connection of the peer; (limits, summary, how it ended) from its output."""
    peer = subprocess.run([sys.executable, STUFFER, "--target", f"127.0.0.1:{port}", "--mode", "unread",
                           "--bytes", str(args.bytes), "--rate", str(args.rate), "--wait", str(args.wait)],
                          stdout=subprocess.PIPE, text=True, timeout=args.wait + 600)
    lines = peer.stdout.splitlines()
    limits = next((line.split()[1:] for line in lines if line.startswith("LIMITS")), None)
    summary = next((json.loads(line) for line in lines if line.startswith("{")), None)
    end = next((line[4:] for line in lines if line.startswith("END ")), "?")
    if not limits or not summary:
        raise SystemExit("the peer did not get through:\n" + peer.stdout)
    return limits, summary, end


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--bytes", type=int, default=300_000_000, help="most stream bytes the peer sends")
    p.add_argument("--rate", type=float, default=50e6, help="bytes a second the peer sends at")
    p.add_argument("--wait", type=float, default=20.0, help="longest the peer holds the connection")
    p.add_argument("--after", type=float, default=5.0, help="seconds after the end for the last figure")
    p.add_argument("--rounds", type=int, default=3, help="connections, one after the other")
    p.add_argument("--no-warm-up", dest="warm_up", action="store_false",
                   help="no short connection before the base is taken")
    args = p.parse_args()

    rounds = []
    with sampled_host(args.host, "zanur-unread-bench-") as (host, sampler):
        if args.warm_up:
            # One short connection brings in the code of the QUIC, TLS and session paths, which
            # the first connection would otherwise count as its own memory. It comes from an
            # address of its own: the host charges the one it overruns from.
            subprocess.run([sys.executable, STUFFER, "--target", f"127.0.0.1:{host.port}", "--mode", "overrun",
                            "--bytes", "1", "--wait", "0.2", "--local-ip", "127.0.0.2"], stdout=subprocess.DEVNULL,
                           timeout=60)
            time.sleep(2.0)
        for _ in range(args.rounds):
            started = time.monotonic()
            limits, summary, end = run_peer(args, host.port)
            ended = time.monotonic()
            while time.monotonic() < ended + args.after + 0.1:
                time.sleep(0.05)
            rounds.append((started, ended, limits, summary, end))
    before, at, peak = sampler.median_before, sampler.at, sampler.peak

    limits = rounds[0][2]
    print(f"advertised: initial_max_data {limits[0]}, stream data {limits[1]}, streams {limits[2]} uni + "
          f"{limits[3]} bidi")
    first = rounds[0][0]
    print(f"base: RSS {before(first, 1):.1f} MiB, anonymous {before(first, 2):.1f} MiB (the second before the first "
          f"connection: the reference)")
    for k, (started, ended, _, summary, end) in enumerate(rounds, 1):
        print(f"connection {k}: {summary['bytes'] / 1e6:.2f} MB of unreadable stream data on {summary['streams']} "
              f"streams in {summary['seconds']:.2f} s; lasted {ended - started:.1f} s, ended: {end}")
        for which, name in ((1, "RSS      "), (2, "anonymous")):
            base = before(first, which)
            top, after = peak(started, ended + args.after, which), at(ended + args.after, which)
            print(f"  {name} peak {top:7.1f} MiB  base {top - base:+6.1f} MiB (target < +8)   "
                  f"after {after:7.1f} MiB  base {after - base:+6.1f} MiB (target within 2; "
                  f"{after - before(started, which):+.1f} over this connection)")

if __name__ == "__main__":
    main()
