#!/usr/bin/python3
"""The host under a QUIC Initial flood: its memory before, at its peak and after.

Our host (`zanur-support cli` on a private Xvfb) listens on its direct port over TCP and QUIC.
tests/peers/quic_initial_flood.py sends --count crafted client Initials (20,000 by default, as
fast as it can, from 8 loopback addresses with 16 source ports each), every one asking for a new
handshake and none following a Retry. The host's RSS is sampled every 20 ms:

  base   the median over the second before the flood (the reference of this run),
  peak   the largest sample from the flood's start to --after seconds after its end,
  after  the sample --after seconds (10) after the flood's end,

printed with their distances to the base (targets: peak under base + 32 MiB, after within 5 MiB
of base), the host's CPU time during the flood and what the flooder got back (Retries, bytes in
relation to what it sent). A line in the host's log saying its runtime ran late is reported too.

  /usr/bin/python3 bench/quic_flood_bench.py --host build/src/app/zanur-support [--count 20000]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (those of bench/vnc_compare.py,
whose host and sampling helpers this reuses).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import vnc_compare  # noqa: E402

FLOODER = os.path.join(SOURCE, "tests", "peers", "quic_initial_flood.py")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--count", type=int, default=20000)
    p.add_argument("--after", type=float, default=10.0, help="seconds after the flood for the last figure")
    args = p.parse_args()

    xvfb, display = vnc_compare.start_xvfb()
    host = None
    try:
        with tempfile.TemporaryDirectory(prefix="zanur-flood-bench-") as scratch:
            host = vnc_compare.OurHost(args.host, display, scratch)
            cpu = vnc_compare.CpuClock(host.pid)
            sampler = vnc_compare.RssSampler(host.pid, cpu)
            sampler.start()
            time.sleep(3.0)  # the host settles after its start
            flood = subprocess.Popen([sys.executable, FLOODER, "--target", f"127.0.0.1:{host.port}",
                                      "--count", str(args.count), "--seconds", "60"],
                                     stdout=subprocess.PIPE, text=True)
            if flood.stdout.readline().strip() != "FLOODING":
                raise SystemExit("the flooder did not start")
            started = time.monotonic()
            cpu_before = cpu.read()
            summary = json.loads(flood.stdout.readline())
            flood.wait()
            # The flooder counts answers for a second after its last packet: the host's CPU time
            # is read once that second is over, so that the packets still queued are in it.
            ended = started + summary["seconds"]
            cpu_flood = cpu.read() - cpu_before
            while time.monotonic() < ended + args.after + 0.1:
                time.sleep(0.05)
            sampler.stop.set()
            sampler.join()
            base = statistics.median(rss for t, rss in sampler.samples if started - 1.0 <= t < started)
            peak = sampler.peak(started, ended + args.after)
            after = [rss for t, rss in sampler.samples if t <= ended + args.after][-1]
            late = [line for line in host.err.splitlines() if "en retard" in line]
    finally:
        if host:
            host.close()
        vnc_compare.stop(xvfb)

    sent = summary["bytes_sent"]
    print(f"flood: {summary['packets']} Initials ({sent / 1e6:.1f} MB) in {summary['seconds']:.2f} s; "
          f"answers {summary['answers']} ({summary['retries']} Retries), {summary['bytes_received'] / 1e6:.2f} MB "
          f"= {summary['bytes_received'] / sent:.3f} x what was sent; largest ratio on one socket "
          f"{summary['max_ratio']:.2f}")
    print(f"host CPU from the flood's start to a second after its end: {cpu_flood:.2f} s")
    print(f"RSS base  {base:7.1f} MiB (reference)")
    print(f"RSS peak  {peak:7.1f} MiB  base {peak - base:+.1f} MiB  (target < +32)")
    print(f"RSS after {after:7.1f} MiB  base {after - base:+.1f} MiB  ({args.after:.0f} s after; target within 5)")
    for line in late:
        print("host log:", line)


if __name__ == "__main__":
    main()
