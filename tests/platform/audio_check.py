#!/usr/bin/python3
"""Independent checks of the sound the host played or captured.

  audio_check.py tone FREQ SECONDS OUT.wav   writes a 48 kHz stereo 16-bit sine
  audio_check.py peak IN.raw CHANNELS        prints "peak=<Hz> rms=<level> lr_equal=<0|1> frames=<n>"
                                             for raw 48 kHz 16-bit little-endian audio, over its
                                             loud part (silence before and after is left out)
"""
import sys
import wave

import numpy as np

RATE = 48000


def tone(freq, seconds, path):
    t = np.arange(int(RATE * seconds)) / RATE
    mono = (0.5 * 32767 * np.sin(2 * np.pi * freq * t)).astype('<i2')
    stereo = np.repeat(mono, 2)
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(stereo.tobytes())


def peak(path, channels):
    data = np.fromfile(path, dtype='<i2')
    data = data[: len(data) // channels * channels].reshape(-1, channels).astype(np.float64)
    loud = np.nonzero(np.abs(data[:, 0]) > 1000)[0]
    if len(loud) < RATE // 10:
        print("peak=0 rms=0 lr_equal=0 frames=%d" % len(loud))
        return
    part = data[loud[0]: loud[-1] + 1]
    left = part[:, 0]
    spectrum = np.abs(np.fft.rfft(left * np.hanning(len(left))))
    freqs = np.fft.rfftfreq(len(left), 1.0 / RATE)
    lr_equal = int(channels == 1 or np.array_equal(part[:, 0], part[:, 1]))
    print("peak=%.1f rms=%.0f lr_equal=%d frames=%d" % (
        freqs[int(np.argmax(spectrum))], np.sqrt(np.mean(left ** 2)), lr_equal, len(part)))


if __name__ == '__main__':
    if sys.argv[1] == 'tone':
        tone(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
    else:
        peak(sys.argv[2], int(sys.argv[3]))
