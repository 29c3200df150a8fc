#!/usr/bin/env python3
"""Plain reference of the scan server's colour maths, written from the formulas alone (no tables, no shortcuts),
for bit-exact comparison with the C++ code. Images are planar little-endian 16-bit files (R, G, B planes).

    color_reference.py a2b0 PROFILE WIDTH HEIGHT IN OUT
    color_reference.py lab-to-srgb WIDTH HEIGHT IN OUT
    color_reference.py curves WIDTH HEIGHT WORKING REFERENCE8 OUT     (OUT: the corrected working planes)
"""
import struct
import sys


def read_planes(path, count):
    with open(path, 'rb') as f:
        data = f.read()
    return list(struct.unpack('<%dH' % count, data[:2 * count]))


def write_planes(path, samples):
    with open(path, 'wb') as f:
        f.write(struct.pack('<%dH' % len(samples), *samples))


def clamp16(v):
    t = v + 0.5
    if t != t or t < 0:
        return 0
    return 65535 if t > 65535 else int(t)


def lookup(curve, x):
    last = len(curve) - 1
    p = x * last
    if p <= 0:
        return float(curve[0])
    if p >= last:
        return float(curve[last])
    i = int(p)
    return curve[i] + (p - i) * float(curve[i + 1] - curve[i])


def read_profile(path):
    with open(path, 'rb') as f:
        d = f.read()
    be32 = lambda at: struct.unpack_from('>I', d, at)[0]
    a2b0 = 0
    for k in range(be32(128)):
        at = 132 + 12 * k
        if at + 12 > len(d):
            break
        if d[at:at + 4] == b'A2B0':
            a2b0 = be32(at + 4)
    grid = d[a2b0 + 10]
    n, m = struct.unpack_from('>HH', d, a2b0 + 48)
    at = a2b0 + 52
    inputs = [list(struct.unpack_from('>%dH' % n, d, at + 2 * n * c)) for c in range(3)]
    at += 6 * n
    clut = list(struct.unpack_from('>%dH' % (grid ** 3 * 3), d, at))
    at += 6 * grid ** 3
    outputs = [list(struct.unpack_from('>%dH' % m, d, at + 2 * m * c)) for c in range(3)]
    return grid, inputs, clut, outputs


def a2b0(profile, width, height, source, target):
    grid, inputs, clut, outputs = read_profile(profile)
    n = width * height
    s = read_planes(source, 3 * n)
    out = [0] * (3 * n)
    lerp = lambda a, b, f: a + (b - a) * f
    for px in range(n):
        cell, frac = [], []
        for c in range(3):
            x = (s[c * n + px] & 0x3FFF) / 16383
            y = lookup(inputs[c], x)
            p = y / 65535 * (grid - 1)
            p = min(max(p, 0.0), grid - 1.0001)
            cell.append(int(p))
            frac.append(p - int(p))
        ir, ig, ib = cell
        fr, fg, fb = frac
        at = lambda r, g, b, o: clut[((ir + r) * grid * grid + (ig + g) * grid + (ib + b)) * 3 + o]
        for o in range(3):
            v00 = lerp(at(0, 0, 0, o), at(0, 0, 1, o), fb)
            v01 = lerp(at(0, 1, 0, o), at(0, 1, 1, o), fb)
            v10 = lerp(at(1, 0, 0, o), at(1, 0, 1, o), fb)
            v11 = lerp(at(1, 1, 0, o), at(1, 1, 1, o), fb)
            v = lerp(lerp(v00, v01, fg), lerp(v10, v11, fg), fr)
            out[o * n + px] = clamp16(lookup(outputs[o], v / 65535))
    write_planes(target, out)


def lab_to_srgb(width, height, source, target):
    n = width * height
    s = read_planes(source, 3 * n)
    out = [0] * (3 * n)
    e = 0.20689655172413793
    k = 3 * (e * e)
    inverse = lambda t: t * t * t if t > e else k * (t - 0.13793103448275862)

    def encode(v):
        if v <= 0:
            return 0.0
        if v >= 1:
            return 1.0
        if v <= 0.0031308:
            return 12.92 * v
        return 1.055 * v ** 0.4166666666666667 - 0.055

    for px in range(n):
        l = s[px] * 0.0015259021896696422
        a = s[n + px] * 0.0038910505836575876 - 128
        b = s[2 * n + px] * 0.0038910505836575876 - 128
        fy = (l + 16) / 116
        fx = fy + a / 500
        fz = fy - b / 200
        x = inverse(fx) * 0.9642
        y = inverse(fy)
        z = inverse(fz) * 0.8249
        rgb = (3.1338561 * x + -1.6168667 * y + -0.4906146 * z,
               -0.9787684 * x + 1.9161415 * y + 0.033454 * z,
               0.0719453 * x + -0.2289914 * y + 1.4052427 * z)
        for c in range(3):
            out[c * n + px] = clamp16(encode(rgb[c]) * 65535)
    write_planes(target, out)


def curves(width, height, working_path, reference_path, target):
    n = width * height
    w = read_planes(working_path, 3 * n)
    with open(reference_path, 'rb') as f:
        ref = f.read()
    out = list(w)
    for c in range(3):
        sums, counts = [0.0] * 512, [0] * 512
        for px in range(n):
            b = (w[c * n + px] & 0x3FFF) // 32
            sums[b] += ref[c * n + px]
            counts[b] += 1
        means = [sums[b] / counts[b] if counts[b] > 0 else -1 for b in range(512)]
        populated = [b for b in range(512) if counts[b] > 0]
        if not populated:
            means = [b * 255 / 511 for b in range(512)]
        else:
            for b in range(512):
                if means[b] < 0:
                    below = [p for p in populated if p < b]
                    above = [p for p in populated if p > b]
                    means[b] = means[below[-1]] if below else means[above[0]]
        curve = []
        for i in range(16384):
            pos = i * 511 / 16383
            k = int(pos)
            f = pos - k
            if k >= 511:
                k, f = 510, 1.0
            curve.append(clamp16((means[k] + (means[k + 1] - means[k]) * f) * 257))
        for px in range(n):
            out[c * n + px] = curve[w[c * n + px] & 0x3FFF]
    write_planes(target, out)


def main():
    args = sys.argv[1:]
    if args[:1] == ['a2b0'] and len(args) == 6:
        a2b0(args[1], int(args[2]), int(args[3]), args[4], args[5])
    elif args[:1] == ['lab-to-srgb'] and len(args) == 5:
        lab_to_srgb(int(args[1]), int(args[2]), args[3], args[4])
    elif args[:1] == ['curves'] and len(args) == 6:
        curves(int(args[1]), int(args[2]), args[3], args[4], args[5])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
