#!/usr/bin/python3
"""A controller's tries against the real host while paced leavers and stallers keep its line full.

A fresh host (`zanur-support cli --unattended` on a private Xvfb) listens on its direct port, and
for --seconds two kinds of strangers come at it over TCP from loopback addresses:

  leavers   --leavers fixed addresses (127.0.0.10 on), each keeping one connection coming: it sends
            the session's ClientHello, leaves (a FIN) --leave-after seconds after it connected,
            answered or not, and once the host has closed it connects again 2-50 ms later; when
            the host closes it first (turned away, or closed as it was accepted) it comes back
            300 ms later
  stallers  --stallers connections at a time from addresses never used before (127.1.0.1 on),
            each sending its ClientHello and staying silent until the host closes it
            (tests/peers/handshake_churn.py --mode tcp --fresh)

From --first-try seconds into the attack, a clean controller (tests/peers/vexo_controller.py, from
127.0.0.1, the host's password, tiles) tries every --every seconds: a try is in when its first
frame comes within --try-limit seconds (the host's safety delay before its verdict included: some
5.6 s on an idle host). Each try prints how long its first frame took, or OUT with the end of what
the controller said; the leavers' figures (connections, answered, left, closed by the host before
they left and unanswered) are printed at the end.

  /usr/bin/python3 bench/paced_leavers_live.py --host build/src/app/zanur-support [--leavers 512] \
      [--leave-after 1] [--stallers 256] [--seconds 60]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (bench/vnc_compare.py's host
helpers are reused).
"""

import argparse
import asyncio
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, HERE)
sys.path.insert(0, PEERS)

import handshake_churn  # noqa: E402
import vnc_compare  # noqa: E402

CONTROLLER = os.path.join(PEERS, "vexo_controller.py")
CHURN = os.path.join(PEERS, "handshake_churn.py")


class LeaverCounts:
    def __init__(self):
        self.connections = self.answered = self.turned_away = self.left = 0


async def leaver(source, target, leave_after, counts, stop):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(target[0], target[1], local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.3)
            continue
        counts.connections += 1
        writer.write(handshake_churn.client_hello_frame())
        deadline = time.monotonic() + leave_after
        closed_first = False
        answered = False
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                data = await asyncio.wait_for(reader.read(65536), timeout=left)
                if not data:
                    closed_first = True
                    break
                answered = True
        except asyncio.TimeoutError:
            pass
        except OSError:
            closed_first = True
        counts.answered += answered
        if closed_first:
            counts.turned_away += not answered
            writer.close()
            await asyncio.sleep(0.3)
            continue
        # It leaves, and waits for the host to let the connection go.
        counts.left += 1
        try:
            writer.write_eof()
            while await asyncio.wait_for(reader.read(65536), timeout=15):
                pass
        except (OSError, asyncio.TimeoutError):
            pass
        writer.close()
        await asyncio.sleep(random.uniform(0.002, 0.050))


def run_leavers(target, count, leave_after, counts, stop):
    async def main():
        stop_event = asyncio.Event()

        async def watch_stop():
            while not stop.is_set():
                await asyncio.sleep(0.1)
            stop_event.set()

        tasks = [asyncio.create_task(leaver(handshake_churn.fixed_address(10 + k), target, leave_after, counts,
                                            stop_event)) for k in range(count)]
        await watch_stop()
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    asyncio.run(main())


def controller_try(host, limit, scratch, n):
    """Seconds from the try to its first frame, or None."""
    marker = os.path.join(scratch, f"first-frame-{n}")
    # The host renews its password once a session has used it: the last one it showed.
    passwords = re.findall(r"Password ?: (\S+)", host.out)
    password = passwords[-1] if passwords else host.password
    started = time.monotonic()
    log = open(os.path.join(scratch, f"try-{n}.log"), "w")
    proc = subprocess.Popen([sys.executable, CONTROLLER, "--connect", f"127.0.0.1:{host.port}", "--password",
                             password, "--name", "Tech", "--frames", "t", "--watch", "0.5", "--first-frame-file",
                             marker, "--timeout", str(limit)],
                            stdout=log, stderr=subprocess.STDOUT)
    while time.monotonic() < started + limit:
        if os.path.exists(marker):
            took = time.monotonic() - started
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            log.close()
            return took
        if proc.poll() is not None and not os.path.exists(marker):
            break
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    log.close()
    if not os.path.exists(marker):
        with open(os.path.join(scratch, f"try-{n}.log")) as f:
            print("  " + f.read()[-600:].replace("\n", "\n  "), flush=True)
        return None
    return time.monotonic() - started


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--leavers", type=int, default=512)
    p.add_argument("--leave-after", type=float, default=1.0)
    p.add_argument("--stallers", type=int, default=256)
    p.add_argument("--seconds", type=float, default=60.0, help="length of the attack")
    p.add_argument("--first-try", type=float, default=15.0, help="seconds into the attack")
    p.add_argument("--every", type=float, default=3.0, help="seconds from the end of a try to the next")
    p.add_argument("--try-limit", type=float, default=20.0)
    args = p.parse_args()

    xvfb, display = vnc_compare.start_xvfb()
    host = None
    stallers = None
    stop = threading.Event()
    counts = LeaverCounts()
    results = []
    try:
        with tempfile.TemporaryDirectory(prefix="zanur-leavers-") as scratch:
            host = vnc_compare.OurHost(args.host, display, scratch)
            time.sleep(3.0)  # the host settles after its start
            target = ("127.0.0.1", host.port)
            stallers = subprocess.Popen([sys.executable, CHURN, "--connect", f"127.0.0.1:{host.port}", "--mode",
                                         "tcp", "--fresh", "--addresses", str(args.stallers), "--seconds",
                                         str(args.seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            leavers = threading.Thread(target=run_leavers, args=(target, args.leavers, args.leave_after, counts, stop))
            leavers.start()
            began = time.monotonic()
            time.sleep(args.first_try)
            n = 0
            while time.monotonic() - began + args.try_limit < args.seconds:
                n += 1
                at = time.monotonic() - began
                took = controller_try(host, args.try_limit, scratch, n)
                results.append(took)
                print(f"try {n} at {at:5.1f} s: " + (f"first frame after {took:.2f} s" if took is not None else "OUT"),
                      flush=True)
                time.sleep(args.every)
            stop.set()
            leavers.join(30)
    finally:
        stop.set()
        if stallers and stallers.poll() is None:
            stallers.terminate()
            stallers.wait(10)
        if host:
            host.close()
        vnc_compare.stop(xvfb)
    ins = [t for t in results if t is not None]
    print(f"{len(ins)} of {len(results)} tries in" + (f", the slowest after {max(ins):.2f} s" if ins else ""))
    print(f"leavers: {counts.connections} connections, {counts.answered} answered, {counts.left} left, "
          f"{counts.turned_away} closed by the host unanswered")


if __name__ == "__main__":
    main()
