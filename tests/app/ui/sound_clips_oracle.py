#!/usr/bin/env python3
"""Independent checks of the program's sounds: soxi reads the format and length of every clip and tick, NumPy's FFT
finds each tick's pitch and compares the spectra of clips that differ only in register.

usage: sound_clips_oracle.py SOUNDS_DIR TICKS_DIR
"""
import os
import subprocess
import sys
import wave

import numpy as np

sounds, ticks = sys.argv[1], sys.argv[2]
failures = []


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


def samples(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8).astype(float) - 128.0


def expect(ok, what):
    if not ok:
        failures.append(what)


def centroid(path):
    x = samples(path)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    freqs = np.fft.rfftfreq(len(x), 1 / 8000)
    return float((spectrum * freqs).sum() / spectrum.sum())


names = [n.strip() for n in open(os.path.join(sounds, "clips.txt")) if n.strip()]
expect(len(names) == 53, "53 clips listed, found %d" % len(names))
for name in names + ["unmute.wav"]:
    path = os.path.join(sounds, name)
    fmt = (soxi(path, "-r"), soxi(path, "-c"), soxi(path, "-b"), soxi(path, "-e"))
    expect(fmt == ("8000", "1", "8", "Unsigned Integer PCM"), "%s format %s" % (name, fmt))
    n = int(soxi(path, "-s"))
    expect(os.path.getsize(path) == 44 + n, "%s is not 44 + %d bytes" % (name, n))
    x = samples(path)
    expect(np.abs(x).max() > 20, "%s is (nearly) silent" % name)
expect(int(soxi(os.path.join(sounds, "unmute.wav"), "-s")) == 19275, "unmute sound length")

# Registers: the same pattern and mood sound higher in a higher register.
for low, high in [("loop_ReadyMotorLeft.wav", "loop_ReadyMotorRight.wav"),
                  ("loop_ReadyMotorLeftFast.wav", "loop_ReadyMotorRightFast.wav"),
                  ("trigger_WarmupDone.wav", "trigger_SaveDone.wav"),
                  ("trigger_MotorLeftStart.wav", "trigger_MotorRightStart.wav"),
                  ("trigger_MotorSpeedDown.wav", "trigger_MotorSpeedUp.wav")]:
    a, b = centroid(os.path.join(sounds, low)), centroid(os.path.join(sounds, high))
    expect(a < b, "%s (%.0f Hz) not below %s (%.0f Hz)" % (low, a, high, b))

for hz in (1200, 800, 400):
    path = os.path.join(ticks, "countdown_%dHz.wav" % hz)
    expect(soxi(path, "-s") == "640" and soxi(path, "-r") == "8000", "tick %d Hz format" % hz)
    x = samples(path)
    spectrum = np.abs(np.fft.rfft(x, 8000))  # zero-padded to 1 Hz bins
    peak = int(np.argmax(spectrum))
    expect(abs(peak - hz) <= 2, "tick %d Hz peaks at %d Hz" % (hz, peak))
    expect(np.abs(x).max() <= 63 and np.abs(x[-40:]).max() < 5, "tick %d Hz does not fade from 63 to silence" % hz)

for f in failures:
    print("FAILED: " + f)
print("sound clips oracle: " + ("OK" if not failures else "%d failed" % len(failures)))
sys.exit(1 if failures else 0)
