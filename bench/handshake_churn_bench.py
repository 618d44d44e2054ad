#!/usr/bin/python3
"""The host under handshake churn: its CPU and memory while strangers keep starting handshakes.

For each case a fresh host (`zanur-support cli` on a private Xvfb) listens on its direct port over
TCP and QUIC, and tests/peers/handshake_churn.py attacks it for --seconds (10):

  tcp 1 / tcp 128            TCP connections that send the session's ClientHello, read the answer
                             and stay silent, reconnecting the instant the host closes them: 8 from
                             one address, or one from each of 128 addresses
  tcp fresh 24 / 64          the same ClientHellos that stall, 24 or 64 at a time, each connection
                             from an address never used before
  tcp 512 / tcp 640          at the bar: the stalled ClientHellos of 512 or 640 addresses at once
                             (640: what the session places and their line hold)
  tcp fresh 640              the same, 640 at a time, each connection from an address never used
                             before
  refresh 64                 silent TCP connections: each of 64 addresses opens one every 0.9 s and
                             keeps them all until the host closes them (every address's places
                             in the wait for a first byte renewed just inside their grace)
  quic 1 / quic 128          QUIC clients that answer every Retry with its token and stall: 200
                             Initials a second per address (4 sockets, a fresh Initial every
                             20 ms each, and one with the token for each Retry), or as fast as
                             the sender goes ("fast"); the
                             generator's processes share the addresses (it may fall short of the
                             rate: "attack rate" says what it reached)
  quic fresh 300 / 500       QUIC clients from addresses never used before, 300 or 500 a second
                             (the bar): each sends an Initial, follows the Retry with its token,
                             and stalls its handshake
  quic unreadable            10,000 tokenless Initials a second whose payload no key opens, each
                             from an address never used before
  quic retry flood           the reference of that one: 10,000 readable tokenless Initials a
                             second from 4 addresses, which after each address's first handshake
                             the host answers with Retries, never followed
  quic tokenless fresh       the same, each from an address never used before: Retries too, but
                             to ever-new addresses (as the unreadable ones get), and the few
                             handshakes the host starts on an address's word alone
  tcp 200                    the reference of the next ones: the stalled ClientHellos of 200
                             addresses over TCP, each renewed the instant the host closes it
  quic silent 200 / 480      QUIC connections that complete their handshake and never open a
                             stream (quic-go, tests/peers/quic_controller_shim --churn-silent), one
                             from each of 200 or 480 addresses, each renewed the instant the host
                             closes it: the host takes each as a session after its wait for first
                             bytes and holds it as a staller

Before the attack, a second of each churn from an address of its own brings in the code of the
paths the attack takes. The host's RSS and CPU time are sampled every 20 ms:

  cpu    host CPU time over the attack, per second of it (1.0: a whole core)
  switch the host's context switches over the attack (all its threads, voluntary or not), per
         second of it (an idle host makes some 80)
  base   the median RSS over the second before the attack (the reference of this run)
  peak   the largest sample from the attack's start to --after seconds after its end
  after  the sample --after seconds (10) after the attack's end

printed with their distances to the base (targets: at the paced rate one address <= 0.05 core,
128 addresses, the silent QUIC connections and the cases at the bar <= 0.3 core; peak <= base +
32 MiB and after <= base + 2 MiB in every case; the unreadable Initials cost no more CPU than a
Retry flood, and the silent QUIC connections no more than the TCP ones (whose context switches a
second they should stay near), whose ratios close the table when they ran), and what the attack
managed: connections the host ended (or QUIC Initials sent) a second, the answers it got (over
QUIC: datagrams other than Retries) and the Retries.

With --controller, a controller tries to get in while each attack runs, from 127.0.0.1 with the
host's password (tests/peers/vexo_controller.py, which the host lets in once its person says yes):
first over TCP, then over QUIC through tests/peers/quic_controller_shim; "in" says how long each
took to be let in, or OUT. Give the attack the time for both (--seconds 30).

  /usr/bin/python3 bench/handshake_churn_bench.py --host build/src/app/zanur-support [--cases tcp-1,quic-128] \
      [--host-cores 0-1] [--controller] [--shim build/tests/host/quic_controller_shim]

Needs Xvfb and Debian's python3 with numpy, Pillow and cryptography (those of bench/vnc_compare.py,
whose host and sampling helpers this reuses).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import vnc_compare  # noqa: E402

CHURN = os.path.join(SOURCE, "tests", "peers", "handshake_churn.py")
CONTROLLER = os.path.join(SOURCE, "tests", "peers", "vexo_controller.py")

# name: (mode, addresses (with --fresh: connections at a time), sockets or connections per
# address, more options of the generator, generator processes sharing the addresses)
CASES = {
    "tcp-1": ("tcp", 1, 8, [], 1),
    "tcp-128": ("tcp", 128, 1, [], 4),
    "tcp-fresh-24": ("tcp", 24, 1, ["--fresh"], 1),
    "tcp-fresh-64": ("tcp", 64, 1, ["--fresh"], 1),
    "tcp-512": ("tcp", 512, 1, [], 4),
    "tcp-640": ("tcp", 640, 1, [], 4),
    "tcp-fresh-640": ("tcp", 640, 1, ["--fresh"], 4),
    "refresh-64": ("refresh", 64, 1, ["--interval", "0.9"], 1),
    "quic-1": ("quic-retry", 1, 4, ["--interval", "0.02"], 1),
    "quic-128": ("quic-retry", 128, 4, ["--interval", "0.02"], 8),
    "quic-1-fast": ("quic-retry", 1, 4, ["--interval", "0"], 1),
    "quic-128-fast": ("quic-retry", 128, 1, ["--interval", "0"], 4),
    "quic-fresh-300": ("quic-retry", 1, 1, ["--fresh", "--rate", "300"], 1),
    "quic-fresh-500": ("quic-retry", 1, 1, ["--fresh", "--rate", "500"], 1),
    "quic-unreadable": ("quic-unreadable", 1, 1, ["--fresh", "--rate", "10000"], 1),
    "quic-retry-flood": ("quic-tokenless", 4, 1, ["--rate", "10000"], 1),
    "quic-tokenless-fresh": ("quic-tokenless", 1, 1, ["--fresh", "--rate", "10000"], 1),
    "tcp-200": ("tcp", 200, 1, [], 4),
    "quic-silent-200": ("quic-silent", 200, 1, [], 1),
    "quic-silent-480": ("quic-silent", 480, 1, [], 1),
}
QUIC_MODES = ("quic-retry", "quic-tokenless", "quic-unreadable")
# Run by the quic-go shim's churn mode rather than by handshake_churn.py.
SHIM_MODES = {"quic-silent": ["--churn-silent"]}


def context_switches(pid):
    """The process's context switches so far, voluntary or not, summed over its threads."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:  # ended meanwhile
            pass
    return total


def last_password(host):
    # The host renews its password once a session has used it: the last one it showed.
    passwords = re.findall(r"Password ?: (\S+)", host.out)
    return passwords[-1] if passwords else host.password


def controller_try(host, shim, over_quic, limit=40.0):
    """Seconds until a controller with the host's password was let in, or None."""
    started = time.monotonic()
    port, bridge = host.port, None
    try:
        if over_quic:
            bridge = subprocess.Popen([shim, "--addr", f"127.0.0.1:{host.port}", "--limit", f"{int(limit) + 10}s"],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            port = None
            for line in bridge.stdout:
                if line.startswith("SESSION "):
                    port = int(line.split()[1])
                    break
            if port is None:
                return None
        left = max(1.0, limit - (time.monotonic() - started))
        password = last_password(host)
        done = subprocess.run([sys.executable, CONTROLLER, "--connect", f"127.0.0.1:{port}", "--source", "127.0.0.1",
                               "--password", password, "--name", "Bench", "--timeout", str(left)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=limit + 10)
        if done.returncode != 0:
            return None
        took = time.monotonic() - started
        # The next try needs the password the host shows once this session has ended.
        renewed_by = time.monotonic() + 10
        while last_password(host) == password and time.monotonic() < renewed_by:
            time.sleep(0.05)
        return took
    except subprocess.TimeoutExpired:
        return None
    finally:
        if bridge:
            bridge.kill()
            bridge.wait()


def run_case(binary, name, seconds, after_seconds, host_cores, shim, controller):
    mode, addresses, per_address, options, processes = CASES[name]
    xvfb, display = vnc_compare.start_xvfb()
    host = None
    try:
        with tempfile.TemporaryDirectory(prefix="zanur-churn-bench-") as scratch:
            host = vnc_compare.OurHost(binary, display, scratch)
            if host_cores:
                subprocess.run(["taskset", "-a", "-p", "-c", host_cores, str(host.pid)], stdout=subprocess.DEVNULL,
                               check=True)
            cpu = vnc_compare.CpuClock(host.pid)
            sampler = vnc_compare.RssSampler(host.pid, cpu)
            sampler.start()
            time.sleep(3.0)  # the host settles after its start
            # A second of each churn from an address of its own (far from the attack's) brings in
            # the code of the TCP, QUIC and TLS paths, which the attack would otherwise count as
            # its own memory.
            for warm_mode in ("tcp", "quic-retry"):
                subprocess.run([sys.executable, CHURN, "--connect", f"127.0.0.1:{host.port}", "--mode", warm_mode,
                                "--first-address", "60000", "--addresses", "1", "--seconds", "1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            if mode in SHIM_MODES:
                subprocess.run([shim, "--addr", f"127.0.0.1:{host.port}", "--churn-first", "60000",
                                "--churn-addresses", "1", "--limit", "1s"] + SHIM_MODES[mode],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            time.sleep(2.0)
            commands = []
            share = addresses // processes
            for k in range(processes):
                if mode in SHIM_MODES:
                    commands.append([shim, "--addr", f"127.0.0.1:{host.port}", "--churn-first", str(10 + k * share),
                                     "--churn-addresses", str(share), "--churn-per-address", str(per_address),
                                     "--limit", f"{seconds}s"] + SHIM_MODES[mode] + options)
                    continue
                command = [sys.executable, CHURN, "--connect", f"127.0.0.1:{host.port}", "--mode", mode,
                           "--first-address", str(10 + k * share), "--addresses", str(share),
                           "--per-address", str(per_address), "--seconds", str(seconds)] + options
                if "--fresh" in options:  # each process's new addresses from a range of its own
                    command += ["--fresh-from", f"127.{1 + k}.0.1"]
                commands.append(command)
            started = time.monotonic()
            cpu_before = cpu.read()
            switches_before = context_switches(host.pid)
            churns = [subprocess.Popen(c, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for c in commands]
            tries = {}
            if controller:
                # Once the attack has filled what it fills.
                time.sleep(min(5.0, seconds / 3))
                tries["tcp"] = controller_try(host, shim, False)
                tries["quic"] = controller_try(host, shim, True)
            outputs = [c.communicate(timeout=seconds + 30)[0] for c in churns]
            ended = time.monotonic()
            cpu_attack = cpu.read() - cpu_before
            switches_attack = context_switches(host.pid) - switches_before
            while time.monotonic() < ended + after_seconds + 0.1:
                time.sleep(0.05)
            sampler.stop.set()
            sampler.join()
            base = statistics.median(rss for t, rss in sampler.samples if started - 1.0 <= t < started)
            peak = sampler.peak(started, ended + after_seconds)
            after = [rss for t, rss in sampler.samples if t <= ended + after_seconds][-1]
    finally:
        if host:
            host.close()
        vnc_compare.stop(xvfb)
    counts = {"closed": 0, "answered": 0, "sent": 0}
    for output in outputs:
        last = [line for line in output.splitlines() if line.startswith("open ")]
        if last:
            fields = dict(zip(last[-1].split()[0::2], map(int, last[-1].split()[1::2])))
            for key in counts:
                counts[key] += fields.get(key, 0)
    def took(seconds_in):
        return "OUT" if seconds_in is None else f"{seconds_in:.1f}s"

    return {
        "case": name,
        "cpu": cpu_attack / (ended - started),
        "switches": switches_attack / (ended - started),
        "in": " ".join(f"{road} {took(t)}" for road, t in tries.items()) or "-",
        "base": base,
        "peak": peak - base,
        "after": after - base,
        # tcp, quic-silent: connections the host ended; quic: Initials sent, with and without a token.
        "rate": (counts["sent"] if mode in QUIC_MODES else counts["closed"]) / (ended - started),
        "answered": counts["answered"],
        "retries": f"{counts['closed']:d}" if mode in QUIC_MODES else "-",
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--cases", default=",".join(CASES), help="comma-separated, of: " + ", ".join(CASES))
    p.add_argument("--seconds", type=float, default=10.0, help="length of each attack")
    p.add_argument("--after", type=float, default=10.0, help="seconds after the attack for the last figure")
    p.add_argument("--host-cores", default="", help="the CPUs the host runs on (taskset list), the generators "
                   "on any; none: wherever the bench runs")
    p.add_argument("--shim", default=os.path.join(SOURCE, "build", "tests", "host", "quic_controller_shim"),
                   help="the quic-go shim (the silent QUIC connections, and --controller's QUIC road)")
    p.add_argument("--controller", action="store_true", help="a controller tries over TCP, then QUIC, during each "
                   "attack")
    args = p.parse_args()

    print(f"{'case':16} {'host CPU':>9} {'switch/s':>9} {'RSS base':>9} {'peak':>8} {'after':>8} {'attack rate':>12} "
          f"{'answers':>8} {'Retries':>8}  in")
    cpu = {}
    for name in args.cases.split(","):
        r = run_case(args.host, name, args.seconds, args.after, args.host_cores, args.shim, args.controller)
        cpu[name] = r["cpu"]
        print(f"{r['case']:16} {r['cpu']:8.3f}c {r['switches']:9.0f} {r['base']:8.1f}M {r['peak']:+7.1f}M "
              f"{r['after']:+7.1f}M {r['rate']:10.0f}/s {r['answered']:8d} {r['retries']:>8}  {r['in']}", flush=True)
    for reference in ("quic-retry-flood", "quic-tokenless-fresh"):
        if cpu.get("quic-unreadable") is not None and cpu.get(reference):
            print(f"unreadable Initials / {reference}, host CPU: {cpu['quic-unreadable'] / cpu[reference]:.2f} "
                  "(target <= 1)")
    if cpu.get("quic-silent-200") is not None and cpu.get("tcp-200"):
        print(f"silent QUIC / TCP stallers (200 addresses), host CPU: {cpu['quic-silent-200'] / cpu['tcp-200']:.2f}")


if __name__ == "__main__":
    main()
