#!/usr/bin/env python3
"""Makes the program's own sounds, credits music and credits font.

Every byte is synthesised here from the tables below; nothing is sampled or copied. Outputs (committed; the
build embeds them and a test re-runs this script and compares):

  resources/sounds/loop_<State>.wav, trigger_<Trigger>.wav, chord_<State>_<Trigger>.wav
      8000 Hz, mono, unsigned 8-bit PCM in a canonical 44-byte WAV header, one per state, trigger and chord clip
  resources/sounds/clips.txt       the list of those clips, which the build embeds
  resources/sounds/unmute.wav      the unmute jingle (program resource RT_RCDATA 201), same format
  resources/music.mod              4-channel "M.K." tracker module of the credits (resource "music.mod")
  app/ui/demo_credits_glyphs.cpp   the credits' 8 x 8 font, drawn below as pixel art

Usage: generate_assets.py [OUTPUT_ROOT]   (default: the repository root)
Only the standard library is used, and only deterministic arithmetic, so the outputs are byte-identical on
every run.
"""

import math
import os
import struct
import sys

RATE = 8000

# --- what each state and trigger sounds like -------------------------------------------------------------------
# name: (samples, pattern, mood, register, loops); samples 0 means the member has no clip.
STATES = [
    ("NotStarted", 0, "Silent", "Neutral", "Mid", False),
    ("Disconnected", 0, "Silent", "Neutral", "Mid", False),
    ("Initializing", 0, "Silent", "Neutral", "Mid", False),
    ("Ready", 2401, "Stab", "Positive", "Mid", False),
    ("ReadyMotorLeft", 3201, "Pulse", "Mechanical", "Low", True),
    ("ReadyMotorLeftFast", 3025, "Pulse", "Mechanical", "Low", True),
    ("ReadyMotorRight", 3201, "Pulse", "Mechanical", "High", True),
    ("ReadyMotorRightFast", 3025, "Pulse", "Mechanical", "High", True),
    ("ReadyFilmBlocked", 2721, "TwoNote", "Urgent", "Mid", False),
    ("WarmingUp", 5201, "Sustained", "Positive", "Low", True),
    ("WaitingForFilm", 5201, "Arpeggio", "Positive", "High", True),
    ("Scanning", 4081, "Sustained", "Neutral", "Mid", True),
    ("Saving", 3841, "Descending", "Positive", "Mid", False),
    ("ScanComplete", 0, "Silent", "Neutral", "Mid", False),
    ("Error", 2881, "Buzz", "Negative", "Mid", False),
    ("ErrorFilmInGuide", 3841, "Alarm", "Negative", "Mid", True),
]

TRIGGERS = [
    ("InitAttempt", 0, "Silent", "Neutral", "Mid"),
    ("InitSuccess", 2161, "TwoNote", "Positive", "Mid"),
    ("InitFailed", 0, "Silent", "Neutral", "Mid"),
    ("ScanPressed", 2400, "Click", "Neutral", "High"),
    ("ScanCallFailed", 1200, "Buzz", "Negative", "Mid"),
    ("WarmupDone", 2401, "Chime", "Positive", "Mid"),
    ("FilmDataArrived", 1840, "Triplet", "Positive", "Mid"),
    ("ScanFinishedClean", 3601, "Arpeggio", "Positive", "Mid"),
    ("ScanFinishedNoData", 2801, "Sustained", "Neutral", "Low"),
    ("ScanFinishedFault", 1521, "Buzz", "Negative", "Mid"),
    ("ScanFinishedFilmFault", 2321, "Alarm", "Negative", "Mid"),
    ("SaveDone", 2241, "Chime", "Positive", "High"),
    ("FilmInserted", 1361, "Blip", "Positive", "Mid"),
    ("FilmRemoved", 1361, "Blip", "Neutral", "Mid"),
    ("Disconnected", 3601, "Sweep", "Negative", "Low"),
    ("InitFailedEvent", 0, "Silent", "Neutral", "Mid"),
    ("AlarmReset", 1681, "Sweep", "Positive", "Mid"),
    ("MotorLeftStart", 641, "Click", "Mechanical", "Low"),
    ("MotorRightStart", 641, "Click", "Mechanical", "High"),
    ("MotorStop", 561, "Click", "Mechanical", "Mid"),
    ("MotorSpeedUp", 481, "Blip", "Mechanical", "High"),
    ("MotorSpeedDown", 481, "Blip", "Mechanical", "Low"),
    ("CancelPressed", 1761, "TwoNote", "Neutral", "Mid"),
    ("ManualEjectToggled", 385, "Click", "Neutral", "Mid"),
    ("SoundEnabled", 3041, "Arpeggio", "Positive", "Mid"),
    ("ScanTimeout", 0, "TwoNote", "Negative", "Mid"),
]

# (destination state, trigger): the state's clip with the trigger's clip laid over its start.
CHORDS = [
    ("Ready", "InitSuccess"), ("Ready", "FilmRemoved"), ("Ready", "AlarmReset"), ("Ready", "MotorStop"),
    ("Ready", "CancelPressed"), ("ReadyMotorLeft", "MotorLeftStart"), ("ReadyMotorLeft", "MotorSpeedDown"),
    ("ReadyMotorLeftFast", "MotorSpeedUp"), ("ReadyMotorRight", "MotorRightStart"),
    ("ReadyMotorRight", "MotorSpeedDown"), ("ReadyMotorRightFast", "MotorSpeedUp"),
    ("ReadyFilmBlocked", "FilmInserted"), ("WarmingUp", "ScanPressed"), ("WaitingForFilm", "WarmupDone"),
    ("Scanning", "FilmDataArrived"), ("Saving", "ScanFinishedClean"), ("Error", "ScanFinishedNoData"),
    ("Error", "ScanFinishedFault"), ("ErrorFilmInGuide", "ScanFinishedFilmFault"),
]

UNMUTE_SAMPLES = 19275

ROOT_NOTE = {"Low": 45, "Mid": 57, "High": 69}  # MIDI note numbers: A2, A3, A4
INTERVALS = {  # semitones above the root, the mood's chord
    "Positive": [0, 4, 7, 12],
    "Negative": [0, 3, 6, 10],
    "Neutral": [0, 7, 12, 19],
    "Mechanical": [0, 5, 7, 12],
    "Urgent": [0, 6, 0, 6],
}


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


class Noise:
    """A fixed linear congruential generator: the same noise on every run."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) / float(1 << 23) - 1.0


def tone(freq, count, start_phase=0.0, harmonics=(1.0,)):
    out = []
    for k in range(count):
        phase = 2.0 * math.pi * freq * k / RATE + start_phase
        out.append(sum(a * math.sin((h + 1) * phase) for h, a in enumerate(harmonics)))
    return out


def decay(count, tau):
    return [math.exp(-k / (tau * RATE)) for k in range(count)]


def fade_ends(samples, ramp=40):
    # Short linear ramps so that no clip starts or ends with a click.
    n = len(samples)
    ramp = min(ramp, n // 2)
    for k in range(ramp):
        g = k / ramp
        samples[k] *= g
        samples[n - 1 - k] *= g
    return samples


def place(target, source, offset, gain=1.0):
    for k, v in enumerate(source):
        if 0 <= offset + k < len(target):
            target[offset + k] += v * gain


def notes_in_sequence(n, freqs, note_tau, harmonics=(1.0, 0.3)):
    out = [0.0] * n
    step = n // len(freqs)
    for i, f in enumerate(freqs):
        length = n - i * step if i == len(freqs) - 1 else step
        env = decay(length, note_tau)
        place(out, [a * e for a, e in zip(tone(f, length, harmonics=harmonics), env)], i * step)
    return out


def synthesise(pattern, mood, register, n, loops, seed):
    root = ROOT_NOTE[register]
    chord = [note_hz(root + i) for i in INTERVALS[mood]]
    noise = Noise(seed)
    if pattern == "Sustained":
        out = [0.0] * n
        for f in chord[:3]:
            place(out, tone(f, n, harmonics=(1.0, 0.25)), 0, 1.0 / 3)
        # A loop swells and falls back to silence, so it repeats without a seam.
        env = [math.sin(math.pi * k / n) ** 2 for k in range(n)] if loops else \
            [min(1.0, k / (0.1 * n)) * min(1.0, (n - k) / (0.4 * n)) for k in range(n)]
        return [v * e for v, e in zip(out, env)]
    if pattern == "Stab":
        out = [0.0] * n
        for f in chord:
            place(out, tone(f, n, harmonics=(1.0, 0.5, 0.2)), 0, 0.3)
        return [v * e for v, e in zip(out, decay(n, 0.08))]
    if pattern in ("Arpeggio", "Fanfare"):
        freqs = chord + ([chord[-1] * 2] if pattern == "Fanfare" else [])
        out = notes_in_sequence(n, freqs, 0.09 if loops else 0.12)
        return out
    if pattern == "Pulse":
        # The motor: a low square-ish buzz with a scrape of noise, four beats a loop, each dying out.
        out = [0.0] * n
        beats = 4
        step = n // beats
        for b in range(beats):
            length = step if b < beats - 1 else n - b * step
            body = tone(chord[0], length, harmonics=(1.0, 0.0, 0.33, 0.0, 0.2))
            env = decay(length, 0.03)
            grit = [noise.next() * 0.35 for _ in range(length)]
            place(out, [(v + g) * e for v, g, e in zip(body, grit, env)], b * step)
        return out
    if pattern == "Blip":
        glide = {"Positive": 1.5, "Neutral": 1.0, "Mechanical": 0.75}.get(mood, 1.0)
        f0 = chord[1] if mood != "Mechanical" else chord[0] * 2
        out, phase = [], 0.0
        for k in range(n):
            f = f0 * (1.0 + (glide - 1.0) * k / n)
            phase += 2.0 * math.pi * f / RATE
            out.append(math.sin(phase))
        return [v * e for v, e in zip(out, decay(n, 0.05))]
    if pattern == "TwoNote":
        second = {"Positive": 7, "Neutral": 5, "Negative": -6, "Urgent": 6}.get(mood, 7)
        f1, f2 = note_hz(root), note_hz(root + second)
        return notes_in_sequence(n, [f1, f2], 0.1, harmonics=(1.0, 0.4, 0.15))
    if pattern == "Click":
        out = [0.0] * n
        length = min(n, 240)
        # A tick of noise over a short tone that carries the register.
        body = [noise.next() * 0.2 + s * 0.9 for s in tone(chord[0] * 2, length)]
        place(out, [v * e for v, e in zip(body, decay(length, 0.01))], 0)
        if n > 1000:  # a second, softer tick: a button that goes down and comes back up
            place(out, [v * e * 0.5 for v, e in zip(body, decay(length, 0.004))], n // 3)
        return out
    if pattern == "Chime":
        out = [0.0] * n
        for f, a, tau in ((chord[2], 1.0, 0.25), (chord[2] * 2.76, 0.4, 0.12), (chord[2] * 5.4, 0.2, 0.06)):
            if f < RATE / 2:
                place(out, [v * e for v, e in zip(tone(f, n), decay(n, tau))], 0, a * 0.6)
        place(out, [v * e for v, e in zip(tone(chord[0], n), decay(n, 0.2))], 0, 0.4)
        return out
    if pattern == "Triplet":
        return notes_in_sequence(n, [chord[0], chord[1], chord[2]], 0.05)
    if pattern == "Sweep":
        up = mood == "Positive"
        f0, f1 = (chord[0], chord[3] * 2) if up else (chord[3] * 2, chord[0] / 2)
        out, phase = [], 0.0
        for k in range(n):
            f = f0 * (f1 / f0) ** (k / n)
            phase += 2.0 * math.pi * f / RATE
            out.append(math.sin(phase) + 0.3 * math.sin(2 * phase))
        env = [min(1.0, k / 200.0) * (1.0 - k / n) ** 0.5 for k in range(n)]
        return [v * e * 0.8 for v, e in zip(out, env)]
    if pattern == "Buzz":
        f = note_hz(root - 12)
        out = []
        for k in range(n):
            phase = (f * k / RATE) % 1.0
            square = 1.0 if phase < 0.5 else -1.0
            out.append(0.5 * square + 0.3 * math.sin(2 * math.pi * f * 1.06 * k / RATE))
        env = [min(1.0, k / 80.0) * min(1.0, (n - k) / (0.3 * n)) for k in range(n)]
        return [v * e for v, e in zip(out, env)]
    if pattern == "Alarm":
        hi, lo = note_hz(root + 12), note_hz(root + 6)
        beats = 4
        step = n // beats
        out = [0.0] * n
        for b in range(beats):
            length = step if b < beats - 1 else n - b * step
            f = hi if b % 2 == 0 else lo
            gate = [1.0 if k < int(length * 0.8) else 0.0 for k in range(length)]
            body = tone(f, length, harmonics=(1.0, 0.0, 0.3))
            place(out, fade_ends([v * g for v, g in zip(body, gate)], 30), b * step)
        return out
    if pattern == "Descending":
        return notes_in_sequence(n, list(reversed(chord)), 0.1)
    raise ValueError("no synthesis for pattern " + pattern)


def to_pcm(samples, peak=72.0):
    return bytes(max(0, min(255, 128 + int(round(v * peak)))) for v in samples)


def mix_pcm(base, over):
    out = bytearray(base)
    for k, v in enumerate(over):
        if k < len(out):
            out[k] = max(0, min(255, out[k] + v - 128))
    return bytes(out)


def wav(pcm):
    header = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    header += b"data" + struct.pack("<I", len(pcm))
    return header + pcm


def clip_pcm(pattern, mood, register, n, loops, seed):
    samples = synthesise(pattern, mood, register, n, loops, seed)
    assert len(samples) == n, (pattern, n, len(samples))
    if not loops:
        fade_ends(samples)
    else:
        fade_ends(samples, 8)
    return to_pcm(samples)


def unmute_pcm():
    # A rising major arpeggio that settles on a held chord with a little shimmer.
    n = UNMUTE_SAMPLES
    out = [0.0] * n
    notes = [60, 64, 67, 72, 76, 79]
    step = 900
    for i, note in enumerate(notes):
        length = n - i * step
        env = decay(length, 0.5 if i >= 3 else 0.25)
        body = tone(note_hz(note), length, harmonics=(1.0, 0.35, 0.1))
        place(out, [v * e for v, e in zip(body, env)], i * step, 0.28)
    shimmer = [math.sin(2 * math.pi * 5.0 * k / RATE) * 0.15 + 1.0 for k in range(n)]
    out = [v * s for v, s in zip(out, shimmer)]
    return to_pcm(fade_ends(out, 400), peak=80.0)


# --- the credits music ----------------------------------------------------------------------------------------
MOD_SAMPLE_BYTES = 47468  # so that the module is 99,752 bytes with 50 patterns
PAULA_RATE = 8287  # a sample played at period 428 (C-2) plays at this many samples per second
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def s8(values):
    return bytes((max(-128, min(127, int(round(v)))) & 0xFF) for v in values)


def mod_samples():
    noise = Noise(0x5EED)
    samples = []
    # name, data, volume, loop start, loop length (bytes; 0 = no loop)

    n = 3000  # kick: a falling sine thump
    phase, kick = 0.0, []
    for k in range(n):
        f = 45.0 + 110.0 * math.exp(-k / 300.0)
        phase += 2 * math.pi * f / PAULA_RATE
        kick.append(120 * math.sin(phase) * math.exp(-k / 900.0))
    samples.append(("kick", s8(kick), 64, 0, 0))

    n = 4000  # snare: noise over a short tone
    snare = [(90 * noise.next() * math.exp(-k / 700.0) + 50 * math.sin(2 * math.pi * 190 * k / PAULA_RATE)
              * math.exp(-k / 400.0)) for k in range(n)]
    samples.append(("snare", s8(snare), 56, 0, 0))

    n = 1400  # closed hat: differenced noise, very short
    prev, hat = 0.0, []
    for k in range(n):
        v = noise.next()
        hat.append(100 * (v - prev) * 0.5 * math.exp(-k / 160.0))
        prev = v
    samples.append(("hat", s8(hat), 40, 0, 0))

    bass = [100 * (1 - 2 * (k / 64.0)) * 0.6 + 40 * math.sin(2 * math.pi * k / 64) for k in range(64)]
    samples.append(("bass", s8(bass), 60, 0, 64))

    lead = [70 if k < 12 else -70 for k in range(32)]  # a 37.5 % pulse
    samples.append(("lead", s8(lead), 44, 0, 32))

    arp = [60 if k < 8 else -60 for k in range(16)]
    samples.append(("chip", s8(arp), 34, 0, 16))

    n = 8192  # pad: two saws 64 and 65 cycles a loop beat gently against each other
    pad = []
    for k in range(n):
        a = (64 * k / n) % 1.0
        b = (65 * k / n) % 1.0
        pad.append(45 * (1 - 2 * a) + 45 * (1 - 2 * b))
    samples.append(("pad", s8(pad), 36, 0, n))

    used = sum(len(d) for _, d, _, _, _ in samples)
    n = MOD_SAMPLE_BYTES - used  # crash: long noise decay; takes the rest of the sample space
    crash, prev = [], 0.0
    for k in range(n):
        v = noise.next()
        crash.append(80 * (0.6 * v - 0.4 * prev) * math.exp(-k / 9000.0))
        prev = v
    samples.append(("crash", s8(crash), 36, 0, 0))
    for _, data, _, start, length in samples:
        assert len(data) % 2 == 0 and start % 2 == 0 and length % 2 == 0
    return samples


KICK, SNARE, HAT, BASS, LEAD, CHIP, PAD, CRASH = range(1, 9)
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def period_of(note):
    # note 0 = C-1 ... 35 = B-3
    return PERIODS[max(0, min(35, note))]


def cell(sample=0, note=None, effect=0, param=0):
    period = period_of(note) if note is not None else 0
    return bytes([(sample & 0xF0) | ((period >> 8) & 0x0F), period & 0xFF,
                  ((sample & 0x0F) << 4) | (effect & 0x0F), param & 0xFF])


# Chords of the progression, as note offsets within an octave (A minor: Am, F, C, G, Dm, E).
PROGRESSIONS = [
    [(9, [0, 3, 7]), (5, [0, 4, 7]), (0, [0, 4, 7]), (7, [0, 4, 7])],
    [(2, [0, 3, 7]), (9, [0, 3, 7]), (5, [0, 4, 7]), (4, [0, 4, 7])],
    [(9, [0, 3, 7]), (7, [0, 4, 7]), (5, [0, 4, 7]), (4, [0, 4, 7])],
]


def make_pattern(index, section, rng, last=False):
    rows = [[cell() for _ in range(4)] for _ in range(64)]
    progression = PROGRESSIONS[section % len(PROGRESSIONS)]
    intro = index < 2
    for row in range(64):
        root, triad = progression[row // 16]
        beat = row % 16
        # channel 0: drums
        if not intro or index == 1:
            if beat in (0, 10):
                rows[row][0] = cell(KICK, 12)
            elif beat in (4, 12):
                rows[row][0] = cell(SNARE, 12)
            elif beat % 2 == 0:
                rows[row][0] = cell(HAT, 24)
        if row == 0 and index % 8 == 0:
            rows[row][0] = cell(CRASH, 12)
        # channel 1: bass, root and octave
        if beat in (0, 3, 6, 8, 11, 14):
            octave = 12 if beat in (6, 14) else 0
            rows[row][1] = cell(BASS, root + octave)
        # channel 2: pad chords in the intro and breaks, a chip arpeggio elsewhere
        if intro or section == 2:
            if beat == 0:
                rows[row][2] = cell(PAD, 12 + root + triad[1])
        else:
            rows[row][2] = cell(CHIP, 24 + (root + triad[beat % 3]) % 12 - (12 if root >= 7 else 0))
        # channel 3: a melody walking over the chord tones
        if not intro and beat in (0, 2, 4, 7, 8, 10, 12, 14) and rng.next() > -0.3:
            tone_index = int((rng.next() + 1.0) * 2.0) % 3
            rows[row][3] = cell(LEAD, 12 + (root + triad[tone_index]) % 12 + (12 if rng.next() > 0.4 else 0))
        elif not intro and beat == 15:
            rows[row][3] = cell(0, None, 0xC, 0)  # let the note rest
    if index == 0:
        rows[0][3] = cell(0, None, 0xF, 5)  # speed 5
        rows[1][3] = cell(0, None, 0xF, 140)  # 140 BPM
    if last:
        for channel in range(1, 4):
            rows[48][channel] = cell(0, None, 0xA, 0x04)  # fade the last bar
        rows[63][0] = cell(0, None, 0xC, 0)
    return b"".join(b"".join(r) for r in rows)


def music_module():
    title = b"norvale credits".ljust(20, b"\0")[:20]
    samples = mod_samples()
    headers = b""
    for slot in range(31):
        if slot < len(samples):
            name, data, volume, start, length = samples[slot]
            headers += name.encode().ljust(22, b"\0") + struct.pack(
                ">HBBHH", len(data) // 2, 0, volume, start // 2, length // 2 if length else 1)
        else:
            headers += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    rng = Noise(0xC0FFEE)
    patterns = []
    for index in range(50):
        section = 0 if index < 2 else (index - 2) // 8 % 3
        patterns.append(make_pattern(index, section, rng, last=index == 49))
    # 63 positions: the first 48 patterns once, then a return of the main theme, ending on the last pattern.
    order = list(range(48)) + [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 48, 48, 49]
    assert len(order) == 63 and max(order) == 49
    module = title + headers + bytes([len(order), 127]) + bytes(order + [0] * (128 - len(order))) + b"M.K."
    module += b"".join(patterns)
    module += b"".join(data for _, data, _, _, _ in samples)
    assert len(module) == 99752, len(module)
    return module


# --- the credits font -----------------------------------------------------------------------------------------
# Capitals, digits and punctuation; each glyph uses the top seven rows of eight.
GLYPHS = {
    "!": ["...##...", "...##...", "...##...", "...##...", "........", "...##...", "........"],
    '"': ["..#..#..", "..#..#..", "........", "........", "........", "........", "........"],
    "#": ["..#..#..", ".######.", "..#..#..", "..#..#..", ".######.", "..#..#..", "........"],
    "$": ["...#....", "..#####.", ".#.#....", "..###...", "....#.#.", ".#####..", "....#..."],
    "%": [".##...#.", ".##..#..", "....#...", "...#....", "..#..##.", ".#...##.", "........"],
    "&": ["..##....", ".#..#...", "..##....", ".#..#.#.", ".#...#..", "..###.#.", "........"],
    "'": ["...#....", "...#....", "........", "........", "........", "........", "........"],
    "(": ["....#...", "...#....", "..#.....", "..#.....", "...#....", "....#...", "........"],
    ")": ["..#.....", "...#....", "....#...", "....#...", "...#....", "..#.....", "........"],
    "*": ["........", ".#.#.#..", "..###...", ".#####..", "..###...", ".#.#.#..", "........"],
    "+": ["........", "...#....", "...#....", ".#####..", "...#....", "...#....", "........"],
    ",": ["........", "........", "........", "........", "...##...", "...##...", "..#....."],
    "-": ["........", "........", "........", ".######.", "........", "........", "........"],
    ".": ["........", "........", "........", "........", "........", "...##...", "...##..."],
    "/": [".....##.", "....##..", "...##...", "..##....", ".##.....", "##......", "........"],
    "0": ["..####..", ".##..##.", ".##.###.", ".###.##.", ".##..##.", "..####..", "........"],
    "1": ["...##...", "..###...", "...##...", "...##...", "...##...", ".######.", "........"],
    "2": ["..####..", ".##..##.", "....##..", "...##...", "..##....", ".######.", "........"],
    "3": [".#####..", ".....##.", "..####..", ".....##.", ".....##.", ".#####..", "........"],
    "4": ["....##..", "...###..", "..#.##..", ".#..##..", ".######.", "....##..", "........"],
    "5": [".######.", ".##.....", ".#####..", ".....##.", ".##..##.", "..####..", "........"],
    "6": ["..####..", ".##.....", ".#####..", ".##..##.", ".##..##.", "..####..", "........"],
    "7": [".######.", ".....##.", "....##..", "...##...", "..##....", "..##....", "........"],
    "8": ["..####..", ".##..##.", "..####..", ".##..##.", ".##..##.", "..####..", "........"],
    "9": ["..####..", ".##..##.", ".##..##.", "..#####.", ".....##.", "..####..", "........"],
    ":": ["........", "...##...", "...##...", "........", "...##...", "...##...", "........"],
    "A": ["..####..", ".#....#.", ".#....#.", ".######.", ".#....#.", ".#....#.", "........"],
    "B": [".#####..", ".#....#.", ".#####..", ".#....#.", ".#....#.", ".#####..", "........"],
    "C": ["..####..", ".#....#.", ".#......", ".#......", ".#....#.", "..####..", "........"],
    "D": [".####...", ".#...#..", ".#....#.", ".#....#.", ".#...#..", ".####...", "........"],
    "E": [".######.", ".#......", ".#####..", ".#......", ".#......", ".######.", "........"],
    "F": [".######.", ".#......", ".#####..", ".#......", ".#......", ".#......", "........"],
    "G": ["..####..", ".#......", ".#..###.", ".#....#.", ".#....#.", "..####..", "........"],
    "H": [".#....#.", ".#....#.", ".######.", ".#....#.", ".#....#.", ".#....#.", "........"],
    "I": ["..###...", "...#....", "...#....", "...#....", "...#....", "..###...", "........"],
    "J": ["....###.", ".....#..", ".....#..", ".....#..", ".#...#..", "..###...", "........"],
    "K": [".#...#..", ".#..#...", ".###....", ".#..#...", ".#...#..", ".#....#.", "........"],
    "L": [".#......", ".#......", ".#......", ".#......", ".#......", ".######.", "........"],
    "M": [".#....#.", ".##..##.", ".#.##.#.", ".#....#.", ".#....#.", ".#....#.", "........"],
    "N": [".#....#.", ".##...#.", ".#.#..#.", ".#..#.#.", ".#...##.", ".#....#.", "........"],
    "O": ["..####..", ".#....#.", ".#....#.", ".#....#.", ".#....#.", "..####..", "........"],
    "P": [".#####..", ".#....#.", ".#....#.", ".#####..", ".#......", ".#......", "........"],
    "Q": ["..####..", ".#....#.", ".#....#.", ".#..#.#.", ".#...#..", "..###.#.", "........"],
    "R": [".#####..", ".#....#.", ".#....#.", ".#####..", ".#...#..", ".#....#.", "........"],
    "S": ["..####..", ".#......", "..####..", "......#.", "......#.", ".#####..", "........"],
    "T": [".#####..", "...#....", "...#....", "...#....", "...#....", "...#....", "........"],
    "U": [".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.", "..####..", "........"],
    "V": [".#....#.", ".#....#.", ".#....#.", "..#..#..", "..#..#..", "...##...", "........"],
    "W": [".#....#.", ".#....#.", ".#....#.", ".#.##.#.", ".##..##.", ".#....#.", "........"],
    "X": [".#....#.", "..#..#..", "...##...", "...##...", "..#..#..", ".#....#.", "........"],
    "Y": [".#...#..", ".#...#..", "..#.#...", "...#....", "...#....", "...#....", "........"],
    "Z": [".######.", ".....#..", "....#...", "...#....", "..#.....", ".######.", "........"],
}


def glyph_source():
    assert len(GLYPHS) == 52
    lines = [
        "// Generated by resources/generate_assets.py from its pixel art; do not edit.",
        '#include "app/ui/demo_credits_glyphs.h"',
        "",
        "namespace DemoCredits {",
        "",
        "const GlyphArt kGlyphArt[kGlyphCount] = {",
    ]
    for ch in sorted(GLYPHS):
        art = GLYPHS[ch]
        assert len(art) == 7 and all(len(row) == 8 for row in art), ch
        values = [int(row.replace(".", "0").replace("#", "1"), 2) for row in art] + [0]
        literal = "'\\''" if ch == "'" else "'" + ch + "'"
        lines.append("    {%s, {%s}}," % (literal, ", ".join("0x%02X" % v for v in values)))
    lines += ["};", "", "}  // namespace DemoCredits", ""]
    return "\n".join(lines)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sounds = os.path.join(root, "resources", "sounds")
    state_pcm, trigger_pcm, clip_names = {}, {}, []
    for seed, (name, n, pattern, mood, register, loops) in enumerate(STATES):
        if n:
            state_pcm[name] = clip_pcm(pattern, mood, register, n, loops, 1000 + seed)
            clip_names.append("loop_%s.wav" % name)
            write(os.path.join(sounds, clip_names[-1]), wav(state_pcm[name]))
    for seed, (name, n, pattern, mood, register) in enumerate(TRIGGERS):
        if n:
            trigger_pcm[name] = clip_pcm(pattern, mood, register, n, False, 2000 + seed)
            clip_names.append("trigger_%s.wav" % name)
            write(os.path.join(sounds, clip_names[-1]), wav(trigger_pcm[name]))
    for state, trigger in CHORDS:
        clip_names.append("chord_%s_%s.wav" % (state, trigger))
        write(os.path.join(sounds, clip_names[-1]), wav(mix_pcm(state_pcm[state], trigger_pcm[trigger])))
    # The clips the program embeds, for the build (the unmute sound is a resource of its own).
    write(os.path.join(sounds, "clips.txt"), "".join(n + "\n" for n in clip_names).encode())
    write(os.path.join(sounds, "unmute.wav"), wav(unmute_pcm()))
    write(os.path.join(root, "resources", "music.mod"), music_module())
    write(os.path.join(root, "app", "ui", "demo_credits_glyphs.cpp"), glyph_source().encode())


if __name__ == "__main__":
    main()
