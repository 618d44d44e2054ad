#!/usr/bin/python3
"""The host under WebSockets that upgrade and stay silent: its memory before, while they wait and
after, beside the same number of web requests that never end.

Our host (`zanur-support cli` on a private Xvfb) serves its "/vexo" WebSocket on its direct port.
After a warm-up (one WebSocket that sends a frame and leaves, which brings in the code of the
upgrade and the bridge), --count connections (512: every place of the web server) from
--addresses loopback addresses (32: 127.0.0.10 on, each its share of 16 places) ask for the
upgrade, read the 101 answer and send nothing more, until the host closes each when the limit of
its first bytes (10 s) has passed. Then, as the reference of the same run, as many connections
from as many other addresses (127.0.1.10 on) send 15,000 bytes of a request's head, as much as a
web place may hold (16 KiB), and never end it, until the host closes them (its limit for a
request's head, 15 s; --no-requests leaves them out). The host's memory is sampled every 20 ms:

  base   the median over the second before each case's first connection,
  held   the median while all of them wait (from the moment the last got its answer until the
         first ends),
  peak   the largest sample from the first connection to --after seconds after the last end,
  after  the sample --after seconds (5) after the last end,

each of the resident memory (VmRSS) and of its anonymous part (RssAnon: without the pages of
program and library files), printed with its distance to the base and, for held, per connection
and as a ratio to the requests' figure. The web server's places each hold a request head of 16 KiB
at most; the bar for every pre-authentication state together is 48 MiB above the base.

  /usr/bin/python3 bench/silent_websocket_bench.py --host build/src/app/zanur-support

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (those of bench/vnc_compare.py,
whose host helpers this reuses). Written from RFC 6455 with the standard library.
"""

import argparse
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from quic_unread_bench import sampled_host  # noqa: E402

UPGRADE = ("GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
           "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()


# 15,000 bytes of a request's head that never ends: nearly all that a web place may hold.
PARTIAL_REQUEST = b"GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nx-padding: " + b"a" * 14_954 + b"\r\n"


def sent_from(source, port, data):
    """A connection from `source` to the host that has sent `data` (raises OSError)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(10)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        return s
    except OSError:
        s.close()
        raise


def upgraded(source, port):
    """A connection from `source` past its 101 answer; None when the host refused or closed it."""
    try:
        s = sent_from(source, port, UPGRADE)
    except OSError:
        return None
    try:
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


def requesting(source, port):
    """A connection from `source` that has sent the beginning of a request's head; None when it failed."""
    try:
        return sent_from(source, port, PARTIAL_REQUEST)
    except OSError:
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


def hold(args, port, open_one, network):
    """Opens every connection with `open_one` from addresses of 127.0.`network`.x and keeps them
    until the host closes them (60 s at most); the moments when the last was open, when the first
    and the last ended, and how many were refused."""
    sources = [f"127.0.{network}.{10 + k % args.addresses}" for k in range(args.count)]
    conns = [None] * args.count
    refused = 0
    for k, source in enumerate(sources):
        conns[k] = open_one(source, port)
        refused += conns[k] is None
    all_in = time.monotonic()
    first_end = None
    while time.monotonic() < all_in + 60.0:
        time.sleep(0.05)
        now = time.monotonic()
        gone = [k for k, c in enumerate(conns) if c and ended(c)]
        for k in gone:
            conns[k].close()
            conns[k] = None
        if gone and first_end is None:
            first_end = now
        if all(c is None for c in conns):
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
    p.add_argument("--after", type=float, default=5.0, help="seconds after the last end for the last figure")
    p.add_argument("--no-requests", dest="requests", action="store_false",
                   help="no web requests that never end as the reference")
    args = p.parse_args()

    cases = [(f"{args.count} silent WebSockets from {args.addresses} addresses", upgraded, 0)]
    if args.requests:
        # From addresses of their own: those of the WebSockets have paid for their silence.
        cases.append((f"{args.count} request heads of 15,000 bytes that never end from {args.addresses} other "
                      "addresses, the reference", requesting, 1))
    runs = []
    with sampled_host(args.host, "zanur-silent-ws-bench-") as (host, sampler):
        warm_up(host.port)
        time.sleep(2.0)
        for name, open_one, network in cases:
            started = time.monotonic()
            all_in, first_end, last_end, refused = hold(args, host.port, open_one, network)
            time.sleep(args.after + 0.1)
            runs.append((name, started, all_in, first_end, last_end, refused))
    before, at, peak = sampler.median_before, sampler.at, sampler.peak

    def held(run, which):
        _, started, all_in, first_end, _, _ = run
        inside = [s[which] for s in sampler.samples if all_in <= s[0] <= first_end]
        return (statistics.median(inside) if inside else float("nan")) - before(started, which)

    reference = runs[1] if len(runs) > 1 else None
    for run in runs:
        name, started, all_in, first_end, last_end, refused = run
        print(f"{name}: refused or closed at once {refused}; all open {all_in - started:.1f} s after the first, "
              f"the first closed by the host {first_end - all_in:.1f} s later")
        for which, label in ((1, "RSS      "), (2, "anonymous")):
            base = before(started, which)
            h = held(run, which)
            top, after = peak(started, last_end + args.after, which), at(last_end + args.after, which)
            ref = held(reference, which) if reference and run is not reference else 0.0
            ratio = f", {h / ref:.2f} x the requests'" if ref > 0 else ""
            print(f"  {label} base {base:7.1f} MiB   held {h:+6.1f} MiB ({h * 1024 / args.count:5.1f} KiB each{ratio})"
                  f"   peak {top - base:+6.1f} MiB (bar +48)   after {after - base:+6.1f} MiB")


if __name__ == "__main__":
    main()
