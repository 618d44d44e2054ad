#!/usr/bin/python3
"""Where an idle console's memory goes, and how it compares with a reference program.

Starts `zanur-support cli --unattended` on a private Xvfb, the way bench/vnc_compare.py does (a
scratch home, the caller's environment otherwise), waits for its password and direct port, lets
it settle a second, and reads its /proc smaps: the resident set split into each library's and the
program's file pages, the heap and the other anonymous memory. With --reference (another build of
the program, e.g. main's) both run alternately, --rounds times each, and the medians and their
ratio are printed: the machine is shared, so only figures of the same run compare.

  /usr/bin/python3 bench/console_memory.py --host build/src/app/zanur-support \
      [--reference <another build>/src/app/zanur-support] [--rounds 5] [--top 25]
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time


def start_display():
    for number in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            return xvfb, f":{number}"
    raise SystemExit("no free display number")


def idle_smaps(binary, display):
    """The smaps text of the program one second after it showed its password and port."""
    scratch = tempfile.mkdtemp()
    env = dict(os.environ, DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=scratch,
               XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_DATA_HOME=os.path.join(scratch, "data"))
    proc = subprocess.Popen([binary, "cli", "--unattended"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out = err = b""
        for stream in (proc.stdout, proc.stderr):
            os.set_blocking(stream.fileno(), False)
        deadline = time.monotonic() + 30
        while not (re.search(rb"Password ?: \S+", out) and re.search(rb"127\.0\.0\.1:\d+", err)):
            if time.monotonic() > deadline:
                raise SystemExit("the host did not show its password and port:\n" + (out + err).decode(errors="replace"))
            time.sleep(0.05)
            out += proc.stdout.read() or b""
            err += proc.stderr.read() or b""
        time.sleep(1.0)
        with open(f"/proc/{proc.pid}/smaps") as f:
            return f.read()
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def resident_kib(smaps):
    """Resident kilobytes per mapping name (file, [heap], [anon], [stack]...)."""
    by_name = collections.Counter()
    name = None
    for line in smaps.splitlines():
        fields = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            name = fields[5] if len(fields) > 5 else "[anon]"
        elif fields and fields[0] == "Rss:":
            by_name[name] += int(fields[1])
    return by_name


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    xvfb, display = start_display()
    try:
        programs = [("host", args.host)] + ([("reference", args.reference)] if args.reference else [])
        runs = collections.defaultdict(list)
        for _ in range(args.rounds):
            for label, binary in programs:
                runs[label].append(resident_kib(idle_smaps(binary, display)))
    finally:
        xvfb.kill()
    medians = {label: statistics.median(sum(r.values()) for r in rs) / 1024 for label, rs in runs.items()}
    for label, binary in programs:
        print(f"{label:9s} idle RSS, median of {args.rounds}: {medians[label]:6.2f} MiB  ({binary})")
    if args.reference:
        print(f"host / reference: {medians['host'] / medians['reference']:.2f}")
    last = runs["host"][-1]
    print(f"\nhost's last round, by mapping (kB of {sum(last.values())}):")
    for name, kib in last.most_common(args.top):
        print(f"  {kib:6d}  {name}")


main()
