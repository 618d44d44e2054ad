#!/usr/bin/python3
"""Our host against x11vnc on the same screen changes, in one run.

A private Xvfb (1920×1080) shows the screens of tests/corpus. Each round runs our host
(`zanur-support cli`, watched by the project's test controller in tile mode) and then x11vnc
(watched by bench/rfb_client.py, Tight, JPEG quality 8) through the same session:

  1. the controller connects and asks for frames: time to the complete first frame;
  2. still full-screen changes (webpage, photo, terminal, STILL_REPEATS times, each held STILL_HOLD
     seconds so that the refinement that follows a change is charged to it): host CPU per change
     and per screen (to the nanosecond, from the threads' run times), and the time from each change
     to the first received picture that shows it;
  3. the scroll sequence played at 33 ms for 6 s: complete screens per second, bytes per update;
  4. the controller leaves: the host's memory a few seconds later.

With --viewers 1,2,4 each round runs the session once per count, that many controllers
watching at once (the scroll and latency figures are the first viewer's; CPU and memory are the
server's). A picture shows a still when its thumbnail is within MATCH_ERROR of it; a scroll
screen only when its error to that screen is at most SCROLL_MATCH_SHARE of its error to the
second-nearest scroll screen: a torn picture, half one screen and half the next, is about as far
from both and counts as neither, while a lossy but whole picture (x11vnc's JPEG quality 8) stays
much nearer to its own screen than to the next one.

Memory (RSS) is sampled every 20 ms throughout. The kernel benchmarks of bench/ are run too
when a benchmark build is given. The table prints the median of the rounds and the ratio of
ours to the reference measured in the same run.

  taskset -c 2-7 /usr/bin/python3 bench/vnc_compare.py --host build/src/app/zanur-support \
      [--bench-dir build-bench/bench] [--rounds 3]

Needs Xvfb, x11vnc (bench/deps.txt), Debian's python3 with numpy, Pillow and cryptography.
"""

import argparse
import json
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "codec"))

import rfb_client  # noqa: E402
import vexo_controller  # noqa: E402
import vexo_decode  # noqa: E402
from x_painter import Painter  # noqa: E402

W, H = 1920, 1080
STEP = 8                 # thumbnails: every 8th pixel of every 8th row
MATCH_ERROR = 6.0        # mean absolute error (0..255) under which a picture shows a still
SCROLL_MATCH_SHARE = 0.5  # nearest scroll screen's error over the second-nearest's
STILL_HOLD = 2.0         # seconds each still screen stays: its refinement comes about 1 s after it
STILL_REPEATS = 5        # times each still screen is shown per session
SCROLL_PERIOD = 0.033
SCROLL_SECONDS = 6.0
SETTLE = 2.0             # seconds between the first frame and the still changes
CLK_TCK = os.sysconf("SC_CLK_TCK")
HOLD = 1.5               # our host holds images back this long after announcing the session
SESSION_DESCRIPTION = 16  # the announcement's message code
STILL_INDEX = {"terminal": 0, "webpage": 1, "photo": 2}  # in the `stills` list


# --- screens ----------------------------------------------------------------------------------

class Screen:
    def __init__(self, path):
        rgb = np.asarray(Image.open(path).convert("RGB"))
        if rgb.shape != (H, W, 3):
            raise SystemExit(f"{path}: not {W}×{H}")
        bgrx = np.zeros((H, W, 4), np.uint8)
        bgrx[..., 0], bgrx[..., 1], bgrx[..., 2] = rgb[..., 2], rgb[..., 1], rgb[..., 0]
        self.name = os.path.basename(path)
        self.bgrx = bgrx.tobytes()
        self.thumb = rgb[::STEP, ::STEP].astype(np.int16)


def closest(thumb, screens):
    """(index, mean absolute error) of the screen the thumbnail is nearest to."""
    errors = [float(np.mean(np.abs(thumb - s.thumb))) for s in screens]
    k = int(np.argmin(errors))
    return k, errors[k]


def shown_scroll_screen(thumb, scroll):
    """(index of the scroll screen the thumbnail shows or None, its error, the second-nearest's
    error)."""
    errors = sorted((float(np.mean(np.abs(thumb - s.thumb))), k) for k, s in enumerate(scroll))
    (e1, k), (e2, _) = errors[0], errors[1]
    return (k if e1 <= SCROLL_MATCH_SHARE * e2 else None), e1, e2


# --- processes --------------------------------------------------------------------------------

class CpuClock:
    """A process's CPU time (user and system) to the nanosecond: the sum of its threads' run times
    from /proc/PID/task/*/schedstat. /proc/PID/stat counts in clock ticks (10 ms), about a third of
    the reference's whole cost of a change. A thread that ends keeps the run time last read of it,
    so the RSS sampler reads the clock every 20 ms too; without schedstat the ticks are used."""

    def __init__(self, pid):
        self.pid, self.threads, self.lock = pid, {}, threading.Lock()
        self.precise = os.path.exists(f"/proc/{pid}/task/{pid}/schedstat")

    def read(self):
        if not self.precise:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / CLK_TCK
        with self.lock:
            for tid in os.listdir(f"/proc/{self.pid}/task"):
                try:
                    with open(f"/proc/{self.pid}/task/{tid}/schedstat") as f:
                        self.threads[tid] = int(f.read().split()[0])
                except OSError:  # ended meanwhile: its last reading stays
                    pass
            return sum(self.threads.values()) / 1e9


def process_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class RssSampler(threading.Thread):
    def __init__(self, pid, cpu):
        super().__init__(daemon=True)
        self.pid, self.cpu, self.samples, self.stop = pid, cpu, [], threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.samples.append((time.monotonic(), process_rss_mib(self.pid)))
                self.cpu.read()
            except OSError:
                return
            time.sleep(0.02)

    def peak(self, start, end):
        values = [rss for t, rss in self.samples if start <= t <= end]
        return max(values) if values else 0.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return proc, ":" + number.decode().strip()


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# --- the two servers and their viewers ---------------------------------------------------------

class Received:
    """What a viewer saw: (arrival time, bytes, thumbnail) per complete picture."""

    def __init__(self):
        self.pictures = []
        self.requested = None
        self.hold_end = None  # our host: the announcement plus the image hold
        self.error = None


class OurHost:
    name = "ours"

    def __init__(self, binary, display, scratch):
        env = dict(os.environ, DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=scratch,
                   XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_DATA_HOME=os.path.join(scratch, "data"))
        self.proc = subprocess.Popen([binary, "cli", "--unattended"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self.out, self.err = "", ""
        threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True).start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pw = re.search(r"Password ?: (\S+)", self.out)
            port = re.search(r"127\.0\.0\.1:(\d+)", self.err)
            if pw and port:
                self.password, self.port = pw.group(1), int(port.group(1))
                return
            time.sleep(0.05)
        raise SystemExit("our host did not show its password and port:\n" + self.out + self.err)

    def _pump(self, pipe, which):
        while True:
            chunk = os.read(pipe.fileno(), 4096)
            if not chunk:
                return
            text = chunk.decode(errors="replace")
            setattr(self, which, getattr(self, which) + text)
            if "[y/N]" in text:
                self.proc.stdin.write(b"y\n")
                self.proc.stdin.flush()

    def watch(self, received, stop_event):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        ctl = vexo_controller.Controller(sock)
        ctl.handshake()
        result = ctl.authenticate(self.password, "Bench")
        if not result["accepted"]:
            raise RuntimeError("refused: " + str(result.get("reason")) + "\n" + self.out[-2000:] + self.err[-3000:])
        received.requested = time.monotonic()
        ctl.send(vexo_controller.CONTROL, json.dumps({"frames": "t"}).encode())
        sock.settimeout(0.25)
        canvas, pieces = None, vexo_controller.FramePieces()
        try:
            while not stop_event.is_set():
                try:
                    code, body = ctl.recv()
                except socket.timeout:
                    continue
                if code == SESSION_DESCRIPTION and received.hold_end is None:
                    received.hold_end = time.monotonic() + HOLD
                if code != vexo_controller.FRAME_PIECE:
                    continue
                message = pieces.add(body)
                if message is None:
                    continue
                at = time.monotonic()
                info, canvas = vexo_decode.decode_frame_on(canvas, message)
                ctl.send(vexo_controller.FRAME_ACK, info["frame_id"].to_bytes(4, "big"))
                received.pictures.append((at, len(message), canvas[::STEP, ::STEP, :3].astype(np.int16)))
        finally:
            sock.close()

    def close(self):
        stop(self.proc)


class X11vnc:
    name = "x11vnc"

    def __init__(self, display, scratch):
        self.port = free_port()
        self.proc = subprocess.Popen(["x11vnc", "-display", display, "-rfbport", str(self.port), "-localhost", "-nopw",
                                      "-forever", "-shared", "-norc", "-quiet"],
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(scratch, "x11vnc.log"), "w"))
        self.pid = self.proc.pid
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("x11vnc did not listen")

    def watch(self, received, stop_event):
        client = rfb_client.RfbClient("127.0.0.1", self.port, quality=8)
        received.requested = time.monotonic()
        client.request(False)
        try:
            while not stop_event.is_set():
                if not client.buffer and not select.select([client.sock], [], [], 0.25)[0]:
                    continue
                at, size = client.next_update()
                client.request(True)
                received.pictures.append((at, size, client.fb[::STEP, ::STEP].astype(np.int16)))
        finally:
            client.close()

    def close(self):
        stop(self.proc)


# --- one session --------------------------------------------------------------------------------

def first_showing(pictures, after, screen, screens, until):
    """Arrival time of the first picture after `after` that shows `screen`."""
    for at, _, thumb in pictures:
        if at <= after or at > until:
            continue
        k, e = closest(thumb, screens)
        if k == screen and e <= MATCH_ERROR:
            return at
    return None


def session(server, painter, stills, scroll, ids, trace=None, viewers=1):
    """Runs the scripted session against one server with `viewers` controllers watching; returns
    its figures. With `trace`, every picture of the first viewer (arrival, bytes, nearest screen
    and its error) and every change go there."""
    cpu = CpuClock(server.pid)
    sampler = RssSampler(server.pid, cpu)
    sampler.start()
    time.sleep(1.0)
    idle_rss = process_rss_mib(server.pid)
    watchers, stop_event = [Received() for _ in range(viewers)], threading.Event()
    received = watchers[0]

    def viewer(r):
        try:
            server.watch(r, stop_event)
        except Exception as e:  # reported in the figures
            r.error = repr(e)

    session_start = time.monotonic()
    threads = [threading.Thread(target=viewer, args=(r,), daemon=True) for r in watchers]
    # One controller after the other: the host takes a newcomer into a running session, while a
    # second request during the first one's consent finds it busy.
    deadline = time.monotonic() + 60
    for t, r in zip(threads, watchers):
        t.start()
        while r.requested is None and r.error is None and time.monotonic() < deadline:
            time.sleep(0.01)
    firsts = [None] * viewers
    while time.monotonic() < deadline and None in firsts and not any(r.error for r in watchers):
        time.sleep(0.01)
        for i, r in enumerate(watchers):
            if firsts[i] is None and r.requested:
                firsts[i] = first_showing(r.pictures, r.requested, STILL_INDEX["terminal"], stills, float("inf"))
    first = firsts[0]
    errors = [r.error for r in watchers if r.error]
    figures = {"error": errors[0] if errors else None, "viewers": viewers}
    if None in firsts:
        stop_event.set()
        for t in threads:
            t.join(10)
        figures["error"] = figures["error"] or "no first frame"
        sampler.stop.set()
        return figures
    figures["first_frame_s"] = first - received.requested
    # Our host sends nothing before the hold that follows its announcement ends (unless the
    # request for frames ended it early): the first frame is timed from when it could come.
    ready = received.requested
    if received.hold_end is not None and first > received.hold_end:
        ready = max(ready, received.hold_end)
    figures["first_frame_after_hold_s"] = first - ready
    time.sleep(SETTLE)

    # Still full-screen changes.
    order = ["webpage", "photo", "terminal"] * STILL_REPEATS
    changes = []
    cpu_by_screen = {}
    cpu0 = cpu.read()
    for name in order:
        at = time.monotonic()
        before = cpu.read()
        painter.show(ids[name])
        changes.append((at, name))
        time.sleep(STILL_HOLD)
        cpu_by_screen.setdefault(name, []).append(cpu.read() - before)
    cpu_still = cpu.read() - cpu0
    figures["cpu_per_still_s"] = cpu_still / len(order)
    for name, values in cpu_by_screen.items():
        figures[f"cpu_per_{name}_s"] = sum(values) / len(values)
    latencies = {}
    for i, (at, name) in enumerate(changes):
        until = changes[i + 1][0] if i + 1 < len(changes) else at + STILL_HOLD
        seen = first_showing(received.pictures, at, STILL_INDEX[name], stills, until + 0.5)
        latencies.setdefault(name, []).append(None if seen is None else seen - at)
    web = latencies["webpage"]
    figures["first_webpage_s"] = web[0]
    later = [v for v in web[1:] if v is not None]
    figures["later_webpage_s"] = statistics.median(later) if later else None

    # The scroll sequence.
    begin = time.monotonic()
    n = 0
    while time.monotonic() - begin < SCROLL_SECONDS:
        painter.show(ids["scroll"][n % len(ids["scroll"])])
        n += 1
        next_at = begin + n * SCROLL_PERIOD
        time.sleep(max(0.0, next_at - time.monotonic()))
    end = time.monotonic()
    time.sleep(0.5)
    stop_event.set()
    for t in threads:
        t.join(10)
    session_end = time.monotonic()
    complete, updates, update_bytes, last = 0, 0, 0, None
    for at, size, thumb in received.pictures:
        if at <= begin or at > end + 0.5:
            continue
        updates += 1
        update_bytes += size
        k, _, _ = shown_scroll_screen(thumb, scroll)
        if k is not None and k != last:
            complete += 1
            last = k
    figures["scroll_screens_per_s"] = complete / (end - begin)
    figures["bytes_per_scroll_update"] = update_bytes / updates if updates else None
    figures["painted_per_s"] = n / (end - begin)
    figures["peak_rss_mib"] = sampler.peak(session_start, session_end)
    figures["peak_stills_rss_mib"] = sampler.peak(session_start, begin)
    figures["peak_scroll_rss_mib"] = sampler.peak(begin, session_end)
    if trace is not None:
        screens = stills + scroll
        for at, name in changes:
            trace.write(f"{server.name} {at - session_start:9.3f} change {name}\n")
        for at, size, thumb in received.pictures:
            k, e = closest(thumb, screens)
            _, e1, e2 = shown_scroll_screen(thumb, scroll)
            trace.write(f"{server.name} {at - session_start:9.3f} picture {size} bytes, {screens[k].name} "
                        f"error {e:.2f} (scroll: nearest {e1:.2f}, second {e2:.2f})\n")
    time.sleep(3.0)
    figures["idle_rss_mib"] = idle_rss
    figures["after_rss_mib"] = process_rss_mib(server.pid)
    sampler.stop.set()
    errors = [r.error for r in watchers if r.error]
    if errors:
        figures["error"] = errors[0]
    return figures


# --- kernels ----------------------------------------------------------------------------------

def run_benchmark(path):
    """CPU time in ms of every benchmark of one program (CPU time: the machine may be shared)."""
    out = subprocess.run([path, "--benchmark_format=json", "--benchmark_min_time=0.5"], capture_output=True,
                         text=True, timeout=900)
    if out.returncode != 0:
        return {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return {b["name"]: b["cpu_time"] * scale[b["time_unit"]] for b in json.loads(out.stdout)["benchmarks"]}


# (measure, program, ours, reference or None, target)
KERNELS = [
    ("key frame encode, terminal (ms)", "tile_encode_bench", "tiles/full_screen_key_frame_q80/0", None, "<= 50 ms"),
    ("key frame encode, webpage (ms)", "tile_encode_bench", "tiles/full_screen_key_frame_q80/1", None, "<= 50 ms"),
    ("key frame encode, photo (ms)", "tile_encode_bench", "tiles/full_screen_key_frame_q80/2", None, "<= 50 ms"),
    ("down-scale 1920 -> 1280 vs libyuv box (ms)", "downscale_bench", "downscale/ours_1920x1080_to_1280",
     "downscale/libyuv_box_1920x1080_to_1280", "<= 1.3x"),
    ("down-scale 1920 -> 960 vs libyuv box (ms)", "downscale_bench", "downscale/ours_1920x1080_to_960",
     "downscale/libyuv_box_1920x1080_to_960", "<= 1.3x"),
    ("resample to 1280x720 vs libyuv box (ms)", "pixels_bench", "BM_Resample/1280/720/0",
     "BM_Resample_libyuvBox/1280/720/0", "<= 1.3x"),
    ("resample to 960x540 vs libyuv box (ms)", "pixels_bench", "BM_Resample/960/540/0",
     "BM_Resample_libyuvBox/960/540/0", "<= 1.3x"),
    ("JPEG q80 terminal vs libjpeg-turbo (ms)", "jpeg_bench", "jpeg/ours_q80/0", "jpeg/libjpeg-turbo_q80/0", "<= 1.1x"),
    ("JPEG q80 webpage vs libjpeg-turbo (ms)", "jpeg_bench", "jpeg/ours_q80/1", "jpeg/libjpeg-turbo_q80/1", "<= 1.1x"),
    ("JPEG q80 photo vs libjpeg-turbo (ms)", "jpeg_bench", "jpeg/ours_q80/2", "jpeg/libjpeg-turbo_q80/2", "<= 1.1x"),
]


def kernel_rows(bench_dir):
    """(measure, ours ms, reference ms or None, target) from the kernel benchmarks."""
    times = {}
    for program in sorted({k[1] for k in KERNELS}):
        path = os.path.join(bench_dir, program)
        if os.path.exists(path):
            times.update(run_benchmark(path))
    return [(label, times.get(ours), times.get(ref) if ref else None, target)
            for label, _, ours, ref, target in KERNELS]


# --- the table ----------------------------------------------------------------------------------

MEASURES = [
    ("scroll at 33 ms: complete screens per second", "scroll_screens_per_s", 1, "keep >= 28"),
    ("bytes per scroll update (KB)", "bytes_per_scroll_update", 1e-3, "keep"),
    ("host CPU per still full-screen change (s)", "cpu_per_still_s", 1, "<= 1.5x x11vnc"),
    ("  of which the photo (s)", "cpu_per_photo_s", 1, "<= 3x x11vnc"),
    ("  of which the webpage (s)", "cpu_per_webpage_s", 1, ""),
    ("  of which the terminal (s)", "cpu_per_terminal_s", 1, ""),
    ("host RSS during the session, peak (MiB)", "peak_rss_mib", 1, "<= 60"),
    ("  of which until the scroll starts (MiB)", "peak_stills_rss_mib", 1, ""),
    ("  of which during the scroll (MiB)", "peak_scroll_rss_mib", 1, ""),
    ("host RSS after the session (MiB)", "after_rss_mib", 1, "<= 30"),
    ("host RSS idle before (MiB)", "idle_rss_mib", 1, ""),
    ("first frame after asking for frames (ms)", "first_frame_s", 1e3, ""),
    ("first frame after the hold (ms)", "first_frame_after_hold_s", 1e3, "<= 60"),
    ("first webpage change of the session (ms)", "first_webpage_s", 1e3, "as later ones"),
    ("later webpage changes, median (ms)", "later_webpage_s", 1e3, ""),
]


def median_of(rounds, key):
    values = [r[key] for r in rounds if r.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(v):
    if v is None:
        return "—"
    return f"{v:.3g}" if abs(v) < 100 else f"{v:.0f}"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"))
    p.add_argument("--bench-dir", help="a benchmark build's bench/ folder: run the kernel benchmarks too")
    p.add_argument("--corpus", default=os.path.join(SOURCE, "tests", "corpus"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--viewers", default="1", help="counts of controllers watching at once, e.g. 1,2,4")
    p.add_argument("--json", help="write every round's figures here")
    p.add_argument("--only", choices=("ours", "x11vnc"), help="run one server only")
    p.add_argument("--trace", help="write every change and every received picture here")
    args = p.parse_args()
    if not shutil.which("x11vnc") or not shutil.which("Xvfb"):
        raise SystemExit("needs Xvfb and x11vnc (apt-get install $(cat bench/deps.txt))")

    counts = [int(v) for v in args.viewers.split(",")]
    stills = [Screen(os.path.join(args.corpus, n)) for n in ("terminal.png", "webpage.png", "photo.png")]
    scroll = [Screen(os.path.join(args.corpus, "scroll", f"f{i:02d}.png")) for i in range(20)]
    xvfb, display = start_xvfb()
    rounds = {(kind, n): [] for kind in ("ours", "x11vnc") for n in counts}
    trace = open(args.trace, "w") if args.trace else None
    try:
        painter = Painter(display, W, H)
        ids = {"terminal": painter.add(stills[0].bgrx), "webpage": painter.add(stills[1].bgrx),
               "photo": painter.add(stills[2].bgrx), "scroll": [painter.add(s.bgrx) for s in scroll]}
        for r in range(args.rounds):
            for n in counts:
                for kind in ("ours", "x11vnc"):
                    if args.only and kind != args.only:
                        continue
                    painter.show(ids["terminal"])
                    with tempfile.TemporaryDirectory(prefix="vnc-compare-") as scratch:
                        server = OurHost(args.host, display, scratch) if kind == "ours" else X11vnc(display, scratch)
                        try:
                            figures = session(server, painter, stills, scroll, ids, trace, n)
                        finally:
                            server.close()
                    rounds[(kind, n)].append(figures)
                    print(f"round {r + 1} {kind} {n} viewer(s): " + json.dumps(figures), file=sys.stderr, flush=True)
    finally:
        stop(xvfb)

    print(f"\nscroll screens match within {SCROLL_MATCH_SHARE} of the second-nearest's error "
          f"(stills within {MATCH_ERROR})")
    for n in counts:
        print(f"\n{n} viewer(s)\n\n| measure | ours | x11vnc | ours / x11vnc | target |\n|---|---|---|---|---|")
        for label, key, scale, target in MEASURES:
            ours = median_of(rounds[("ours", n)], key)
            ref = median_of(rounds[("x11vnc", n)], key)
            ours_s = None if ours is None else ours * scale
            ref_s = None if ref is None else ref * scale
            ratio = f"{ours / ref:.2f}" if ours is not None and ref else "—"
            print(f"| {label} | {fmt(ours_s)} | {fmt(ref_s)} | {ratio} | {target} |")
    if len(counts) > 1:
        # Against the session with the fewest viewers, in the same run.
        base = counts[0]
        print(f"\n| with n viewers vs {base} | n | ours | x11vnc | target |\n|---|---|---|---|---|")
        for n in counts[1:]:
            for label, key, kind_of in (("CPU per still change, ratio", "cpu_per_still_s", "ratio"),
                                        ("RSS peak, MiB more", "peak_rss_mib", "difference")):
                cells = []
                for kind in ("ours", "x11vnc"):
                    a, b = median_of(rounds[(kind, n)], key), median_of(rounds[(kind, base)], key)
                    if a is None or not b:
                        cells.append("—")
                    else:
                        cells.append(f"{a / b:.2f}" if kind_of == "ratio" else f"{a - b:.1f}")
                target = "<= 1.5" if kind_of == "ratio" else f"<= {5 * (n - base)}"
                print(f"| {label} | {n} | {cells[0]} | {cells[1]} | {target} |")
    if args.bench_dir:
        print("\n| kernel (CPU time) | ours | reference | ratio | target |\n|---|---|---|---|---|")
        for label, ours, ref, target in kernel_rows(args.bench_dir):
            ratio = f"{ours / ref:.2f}" if ours and ref else "—"
            print(f"| {label} | {fmt(ours)} | {fmt(ref)} | {ratio} | {target} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({f"{kind} {n}": v for (kind, n), v in rounds.items()}, f, indent=1)


if __name__ == "__main__":
    main()
