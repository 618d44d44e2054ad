#!/usr/bin/python3
"""A second controller from the address of a running session, against the real host under stallers.

A fresh host (`zanur-support cli --unattended` on a private Xvfb, which answers yes to every
question at its terminal) listens on its direct port. A first controller (the colleague) comes
from --address (127.0.0.66 by default), proves the password and watches the screen in tiles for
the whole run (with a probe every 5 s, so that the host never ends it for silence). Then --stallers connections at a time from addresses never used before
(127.1.0.1 on) send the session's ClientHello and stay silent until the host closes them
(tests/peers/handshake_churn.py --mode tcp --fresh). From --first-try seconds into the attack, a
second controller (the person) tries from the same address every --every seconds: every other try,
the first included, starts with one mistyped password (the host locks out after five; --no-typo:
none), then the host's password; it is in when its
first frame comes within --try-limit seconds (the host's safety delay before its verdict
included). Each try prints how long its first frame took, or OUT with the end of what the
controller said, and whether the colleague was still watching.

  /usr/bin/python3 bench/colleague_session_live.py --host build/src/app/zanur-support \
      [--stallers 256] [--tries 6] [--no-typo]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (bench/vnc_compare.py's host
helpers are reused).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, HERE)
sys.path.insert(0, PEERS)

import vnc_compare  # noqa: E402

CONTROLLER = os.path.join(PEERS, "vexo_controller.py")
CHURN = os.path.join(PEERS, "handshake_churn.py")


def last_password(host):
    # The host renews its password once a session has used it: the last one it showed.
    passwords = re.findall(r"Password ?: (\S+)", host.out)
    return passwords[-1] if passwords else host.password


def controller(host, address, password, name, extra, log_path):
    return subprocess.Popen([sys.executable, CONTROLLER, "--connect", f"127.0.0.1:{host.port}", "--source", address,
                             "--password", password, "--name", name] + extra,
                            stdout=open(log_path, "w"), stderr=subprocess.STDOUT)


def wait_for(path, proc, limit):
    """Seconds until `path` exists, or None when the controller ended or the limit passed first."""
    started = time.monotonic()
    while time.monotonic() < started + limit:
        if os.path.exists(path):
            return time.monotonic() - started
        if proc.poll() is not None:
            return time.monotonic() - started if os.path.exists(path) else None
        time.sleep(0.02)
    return None


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def person_try(host, args, scratch, n):
    """Seconds from the connection with the right password to its first frame, or None."""
    if args.typo and n % 2 == 1:
        log = os.path.join(scratch, f"typo-{n}.log")
        typo = controller(host, args.address, "wrong-" + last_password(host), "Person", ["--timeout", "15"], log)
        typo.wait(30)
        with open(log) as f:
            said = f.read()
        refused = '"outcome": "refused"' in said
        if not refused:
            print("  the mistyped password was not refused: " + said[-300:].replace("\n", " "), flush=True)
    marker = os.path.join(scratch, f"first-frame-{n}")
    log = os.path.join(scratch, f"try-{n}.log")
    proc = controller(host, args.address, last_password(host), "Person",
                      ["--frames", "t", "--watch", "0.5", "--first-frame-file", marker, "--timeout", str(args.try_limit)],
                      log)
    took = wait_for(marker, proc, args.try_limit)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        stop(proc)
    if took is None:
        with open(log) as f:
            print("  " + f.read()[-600:].replace("\n", "\n  "), flush=True)
        return None
    return took


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--address", default="127.0.0.66", help="the address of the colleague and of the person")
    p.add_argument("--stallers", type=int, default=256)
    p.add_argument("--first-try", type=float, default=12.0, help="seconds into the attack")
    p.add_argument("--every", type=float, default=3.0, help="seconds from the end of a try to the next")
    p.add_argument("--tries", type=int, default=6)
    p.add_argument("--try-limit", type=float, default=25.0)
    p.add_argument("--no-typo", dest="typo", action="store_false", help="the person types the password right at once")
    args = p.parse_args()

    xvfb, display = vnc_compare.start_xvfb()
    host = colleague = stallers = None
    results = []
    colleague_end_told = False
    try:
        with tempfile.TemporaryDirectory(prefix="zanur-colleague-") as scratch:
            host = vnc_compare.OurHost(args.host, display, scratch)
            time.sleep(3.0)  # the host settles after its start
            marker = os.path.join(scratch, "colleague-first-frame")
            colleague = controller(host, args.address, host.password, "Colleague",
                                   ["--frames", "t", "--watch", "100000", "--max-frames", "100000000", "--ping-every", "5",
                                    "--first-frame-file", marker,
                                    "--timeout", "100000"],
                                   os.path.join(scratch, "colleague.log"))
            if wait_for(marker, colleague, 30) is None:
                raise SystemExit("the colleague did not get in:\n" + open(os.path.join(scratch, "colleague.log")).read())
            print("the colleague is in its session", flush=True)
            stallers = subprocess.Popen([sys.executable, CHURN, "--connect", f"127.0.0.1:{host.port}", "--mode", "tcp",
                                         "--fresh", "--addresses", str(args.stallers), "--seconds", "100000"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            began = time.monotonic()
            time.sleep(args.first_try)
            for n in range(1, args.tries + 1):
                at = time.monotonic() - began
                took = person_try(host, args, scratch, n)
                results.append(took)
                watching = colleague.poll() is None
                print(f"try {n} at {at:5.1f} s: " +
                      (f"first frame after {took:.2f} s" if took is not None else "OUT") +
                      ("" if watching else "; the colleague's session is over"), flush=True)
                if not watching and not colleague_end_told:
                    colleague_end_told = True
                    with open(os.path.join(scratch, "colleague.log")) as f:
                        print("  the colleague said: " + f.read()[-400:].replace("\n", " "), flush=True)
                time.sleep(args.every)
            joins = len(re.findall(r"\[y/N\]", host.out))
            print(f"the host asked {joins} questions at its terminal (each answered yes)")
    finally:
        for proc in (stallers, colleague):
            if proc:
                stop(proc)
        if host:
            host.close()
        vnc_compare.stop(xvfb)
    ins = [t for t in results if t is not None]
    print(f"{len(ins)} of {len(results)} tries in" + (f", the slowest after {max(ins):.2f} s" if ins else "") +
          (" (every other one after a mistyped password)" if args.typo else ""))
    return 0 if len(ins) == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
