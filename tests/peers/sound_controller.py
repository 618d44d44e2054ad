#!/usr/bin/python3
"""Sound from the controller's side, for end-to-end tests of the host.

Written from the session protocol, apart from the host's code. Two commands, each printing one
JSON object on standard output:

  listen  asks for the host's sound ("audio": true), plays a tone on the host's PulseAudio sink
          with paplay once sound flows, and reads the system-sound messages (code 29: u32
          sequence, u64 timestamp, format 0, 48 kHz stereo 16-bit samples): the tone's peak
          frequency, the delay from the tone's start to its first loud message, the sequence and
          the timestamps.
  speak   turns the microphone on ("mic": true), makes speech with espeak-ng, encodes it with
          opusenc in 20 ms frames, and sends the Ogg file's packets as microphone messages
          (code 37: u32 sequence, u64 timestamp, format 2, one Opus packet) at their real pace,
          optionally dropping every n-th one, while parec records the sink's monitor. The
          recording is compared with opusdec's decoding of the same file.

Usage: sound_controller.py --connect HOST:PORT --password P --dir SCRATCH {listen,speak} [...]
"""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vexo_controller import Controller, VexoFailure  # noqa: E402

CONTROL, SOUND, MIC, GOODBYE = 20, 29, 37, 48
RATE = 48000


def connect(args):
    host, _, port = args.connect.rpartition(":")
    sock = socket.create_connection((host, int(port)), timeout=10)
    ctl = Controller(sock)
    ctl.handshake()
    if not ctl.authenticate(args.password, name="Tech")["accepted"]:
        raise VexoFailure("refused")
    code, body = ctl.recv()
    if code != 16:
        raise VexoFailure("protocol", f"expected the session description, got code {code}")
    return sock, ctl, json.loads(body)


def tone_wav(path, hz, seconds):
    t = np.arange(int(RATE * seconds)) / RATE
    mono = (12000 * np.sin(2 * np.pi * hz * t)).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.repeat(mono, 2).tobytes())


def peak_hz(samples):
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    return float(np.argmax(spectrum) * RATE / len(samples))


def listen(args):
    sock, ctl, description = connect(args)
    report = {"capabilities": description.get("caps", [])}
    ctl.send(CONTROL, b'{"audio":true}')
    wav = os.path.join(args.dir, "tone.wav")
    tone_wav(wav, args.hz, args.seconds)
    pcm = bytearray()
    sequences, stamps, loud_at = [], [], None
    player, tone_started = None, None
    started = time.monotonic()
    played_at = None
    sock.settimeout(0.5)
    # Listen until the whole tone has come through: two seconds after the player has finished
    # (the host's own delay is far shorter), however late a busy machine starts it; 60 s at most.
    while time.monotonic() - started < 60 and (played_at is None or time.monotonic() - played_at < 2):
        if player is None and (sequences or time.monotonic() - started > 3):
            # Sound flows (silence from the idle sink): play the tone now.
            tone_started = time.monotonic()
            player = subprocess.Popen(["paplay", "--device=" + args.sink, wav])
        if player is not None and played_at is None and player.poll() is not None:
            played_at = time.monotonic()
        try:
            code, body = ctl.recv()
        except (socket.timeout, OSError):
            continue
        if code != SOUND:
            continue
        now = time.monotonic()
        seq, stamp, fmt = struct.unpack(">IQB", body[:13])
        if fmt != 0 or (len(body) - 13) % 4:
            raise VexoFailure("protocol", f"sound format {fmt}, {len(body) - 13} bytes")
        sequences.append(seq)
        stamps.append(stamp)
        samples = np.frombuffer(body[13:], dtype="<i2")
        if tone_started is not None and loud_at is None and np.sqrt(np.mean(samples.astype(float) ** 2)) > 2000:
            loud_at = now
        if tone_started is not None:
            pcm += body[13:]
    if player:
        player.wait(timeout=10)
    ctl.send(CONTROL, b'{"audio":false}')
    ctl.send(GOODBYE)
    sock.close()
    stereo = np.frombuffer(bytes(pcm), dtype="<i2").reshape(-1, 2).astype(float)
    left = stereo[:, 0]
    loud = np.nonzero(np.abs(left) > 6000)[0]
    report.update(
        messages=len(sequences),
        sequences_in_order=sequences == list(range(sequences[0], sequences[0] + len(sequences))) if sequences else False,
        stamps_never_decrease=all(b >= a for a, b in zip(stamps, stamps[1:])),
        loud_seconds=float((loud[-1] - loud[0]) / RATE) if len(loud) else 0.0,
        peak_hz=peak_hz(left[loud[0]:loud[-1]]) if len(loud) > RATE // 10 else 0.0,
        channels_equal=bool(np.array_equal(stereo[:, 0], stereo[:, 1])),
        delay_ms=(loud_at - tone_started) * 1000 if loud_at and tone_started else None,
    )
    return report


def ogg_packets(path):
    """The packets of an Ogg file's one logical stream, in order (pages joined by lacing)."""
    data = open(path, "rb").read()
    packets, partial, at = [], b"", 0
    while at < len(data):
        if data[at:at + 4] != b"OggS":
            raise VexoFailure("ogg", f"no page at {at}")
        segments = data[at + 26]
        table = data[at + 27:at + 27 + segments]
        at += 27 + segments
        for lace in table:
            partial += data[at:at + lace]
            at += lace
            if lace < 255:
                packets.append(partial)
                partial = b""
    return packets


def active_span(samples, threshold):
    """First and last 10 ms window whose peak is above the threshold, in samples."""
    windows = len(samples) // 480
    peaks = np.abs(samples[:windows * 480]).reshape(windows, 480).max(axis=1)
    loud = np.nonzero(peaks > threshold)[0]
    if not len(loud):
        return None
    return int(loud[0] * 480), int((loud[-1] + 1) * 480)


def segment_correlation(rec, ref, lag, span, size=4800, reach=12000):
    """The median, over the reference's loud 100 ms pieces, of the best normalised correlation
    with the recording within 250 ms of the overall alignment: a late packet or a stall of the
    sink shifts what follows it, but each piece still finds its match."""
    scores = []
    for start in range(span[0], span[1] - size, size):
        piece = ref[start:start + size]
        if np.abs(piece).max() < 1000:
            continue
        lo = max(0, lag + start - reach)
        window = rec[lo:lag + start + reach + size]
        if len(window) < size:
            continue
        sums = np.convolve(window, piece[::-1], mode="valid")
        energy = np.sqrt(np.convolve(window ** 2, np.ones(size), mode="valid"))
        scores.append(float(np.max(sums / (energy * np.linalg.norm(piece) + 1e-9))))
    return float(np.median(scores)) if scores else 0.0


def speak(args):
    speech, encoded, reference = (os.path.join(args.dir, n) for n in ("speech.wav", "speech.opus", "ref.wav"))
    subprocess.run(["espeak-ng", "-w", speech, args.text], check=True)
    subprocess.run(["opusenc", "--quiet", "--framesize", "20", "--expect-loss", "20", speech, encoded], check=True)
    subprocess.run(["opusdec", "--quiet", "--rate", str(RATE), encoded, reference], check=True)
    packets = ogg_packets(encoded)
    head = packets[0]
    if not head.startswith(b"OpusHead"):
        raise VexoFailure("ogg", "no OpusHead")
    pre_skip = struct.unpack("<H", head[10:12])[0]
    audio = packets[2:]  # after OpusHead and OpusTags
    with wave.open(reference) as w:
        ref = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())[:, 0].astype(float)

    sock, ctl, description = connect(args)
    report = {"capabilities": description.get("caps", []), "packets": len(audio), "pre_skip": pre_skip}
    # The sink's monitor, read as it comes: each 10 ms block with the time it arrived.
    recorder = subprocess.Popen(["parec", "-d", args.sink + ".monitor", "--raw", "--format=s16le",
                                 "--rate=48000", "--channels=2", "--latency-msec=10"], stdout=subprocess.PIPE)
    blocks = []

    def read_monitor():
        while True:
            block = recorder.stdout.read(1920)
            if not block:
                return
            blocks.append((time.monotonic(), block))

    reader = threading.Thread(target=read_monitor)
    reader.start()
    ctl.send(CONTROL, b'{"mic":true}')
    seq = 0
    next_at = time.monotonic()

    def send(fmt, data):
        nonlocal seq, next_at
        ctl.send(MIC, struct.pack(">IQB", seq, seq * 20000, fmt) + data)
        seq += 1
        next_at += 0.02
        time.sleep(max(0.0, next_at - time.monotonic()))

    # A fresh null sink takes a new stream only after the block it rendered while idle: PCM silence first.
    for _ in range(int(args.warmup / 0.02)):
        send(1, bytes(1920))
    first_opus_seq = seq
    first_opus_at = next_at
    for i, packet in enumerate(audio):
        if args.drop_every and i % args.drop_every == args.drop_every - 1:
            seq += 1
            next_at += 0.02
            time.sleep(max(0.0, next_at - time.monotonic()))
            continue
        send(2, packet)
    # The sink plays the speech with the host's delay, longer on a busy machine: record until it
    # has been quiet for a second (longer than the pauses of the speech), 30 s at most.
    sent_at_end = time.monotonic()
    while time.monotonic() - sent_at_end < 30:
        time.sleep(0.1)
        now = time.monotonic()
        recent = [block for at, block in list(blocks) if at > now - 1.0]
        if now - sent_at_end >= 1.0 and recent and all(
                np.abs(np.frombuffer(block[:len(block) // 2 * 2], dtype="<i2")).max(initial=0) < 1000 for block in recent):
            break
    recorder.terminate()
    recorder.wait(timeout=10)
    reader.join(timeout=10)
    ctl.send(CONTROL, b'{"mic":false}')
    ctl.send(GOODBYE)
    sock.close()

    raw = b"".join(block for _, block in blocks)
    rec = np.frombuffer(raw[:len(raw) // 4 * 4], dtype="<i2").reshape(-1, 2)[:, 0].astype(float)
    ref_span = active_span(ref, 1000)
    rec_span = active_span(rec, 1000)
    report.update(recorded_seconds=len(rec) / RATE, reference_seconds=len(ref) / RATE)
    if not ref_span or not rec_span:
        report["error"] = "silent"
        return report
    report["span_ms"] = {"reference": (ref_span[1] - ref_span[0]) / 48, "recorded": (rec_span[1] - rec_span[0]) / 48}
    # Align the reference on the recording by cross-correlation, then compare the two.
    n = 1 << int(np.ceil(np.log2(len(rec) + len(ref))))
    corr = np.fft.irfft(np.fft.rfft(rec, n) * np.conj(np.fft.rfft(ref, n)), n)
    lag = int(np.argmax(corr[:len(rec)]))
    seg = rec[lag:lag + len(ref)]
    ref_cut = ref[:len(seg)]
    report["lag_samples"] = lag
    report["correlation"] = float(np.dot(seg, ref_cut) / (np.linalg.norm(seg) * np.linalg.norm(ref_cut) + 1e-9))
    report["segment_correlation"] = segment_correlation(rec, ref, lag, ref_span)
    # The reference's first loud sample left the controller inside packet (pre_skip + onset) / 960.
    onset_packet = (pre_skip + ref_span[0]) // 960
    sent_at = first_opus_at + 0.02 * onset_packet
    onset_byte = (lag + ref_span[0]) * 4
    heard_at = blocks[min(onset_byte // 1920, len(blocks) - 1)][0]
    report["delay_ms"] = (heard_at - sent_at) * 1000
    report["first_opus_sequence"] = first_opus_seq
    return report


def main(argv=None):
    p = argparse.ArgumentParser(description="controller sound for end-to-end tests of the host")
    p.add_argument("--connect", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--dir", required=True, help="a scratch folder for the sound files")
    p.add_argument("--sink", default="zanur_test", help="the PulseAudio sink the host plays on")
    sub = p.add_subparsers(dest="command", required=True)
    listen_p = sub.add_parser("listen")
    listen_p.add_argument("--hz", type=float, default=440.0)
    listen_p.add_argument("--seconds", type=float, default=1.5)
    speak_p = sub.add_parser("speak")
    speak_p.add_argument("--text", default="Bonjour, je suis le technicien. Pouvez-vous ouvrir le panneau ?")
    speak_p.add_argument("--drop-every", type=int, default=0)
    speak_p.add_argument("--warmup", type=float, default=4.0, help="seconds of PCM silence before the speech")
    args = p.parse_args(argv)
    try:
        report = listen(args) if args.command == "listen" else speak(args)
    except (VexoFailure, OSError, subprocess.SubprocessError) as e:
        report = {"error": str(e)}
    print(json.dumps(report, sort_keys=True))
    return 0 if "error" not in report else 1


if __name__ == "__main__":
    sys.exit(main())
