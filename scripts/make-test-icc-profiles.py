#!/usr/bin/env python3
"""Writes the synthetic ICC profiles the scan server's tests and benchmarks use: ICC v2 scanner-input profiles
(device RGB to CIELAB) whose A2B0 transform is a lut16 ('mft2') table made from a simple film-scanner model.
Nothing here comes from a real device.

    make-test-icc-profiles.py OUTPUT_FOLDER        writes <name>.icc for every profile below, and names.txt

Profile CLUT values hold CIELAB as the scan server reads it: L* x 65535 / 100, (a* + 128) x 257, (b* + 128) x 257.
"""
import math
import os
import struct
import sys

D50 = (0.9642, 1.0, 0.8249)
# Linear sRGB primaries adapted to D50 (Bradford): device RGB -> XYZ.
RGB_TO_XYZ = ((0.4360747, 0.3850649, 0.1430804),
              (0.2225045, 0.7168786, 0.0606169),
              (0.0139322, 0.0971045, 0.7141733))


def s15f16(v):
    return struct.pack('>i', int(round(v * 65536)))


def lab_of_xyz(x, y, z):
    def f(t):
        e = 6 / 29
        return t ** (1 / 3) if t > e ** 3 else t / (3 * e * e) + 4 / 29
    fx, fy, fz = f(x / D50[0]), f(y / D50[1]), f(z / D50[2])
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def clamp16(v):
    return max(0, min(65535, int(round(v))))


def scanner_model(r, g, b, crosstalk):
    """Device values on the grid (0..1) to encoded CIELAB: a little channel cross-talk, a display-like gamma,
    then the primaries above."""
    mix = [r * (1 - 2 * crosstalk) + (g + b) * crosstalk,
           g * (1 - 2 * crosstalk) + (r + b) * crosstalk,
           b * (1 - 2 * crosstalk) + (r + g) * crosstalk]
    lin = [max(0.0, v) ** 2.2 for v in mix]
    xyz = [sum(RGB_TO_XYZ[i][k] * lin[k] for k in range(3)) for i in range(3)]
    l, a, bb = lab_of_xyz(*xyz)
    return clamp16(l * 65535 / 100), clamp16((a + 128) * 257), clamp16((bb + 128) * 257)


def curve(entries, shape):
    if entries == 1:
        return [32768]
    return [clamp16(65535 * shape(i / (entries - 1))) for i in range(entries)]


def mft2(grid, in_entries, out_entries, in_shape, out_shape, crosstalk, matrix):
    data = b'mft2' + b'\0' * 4 + bytes([3, 3, grid, 0])
    for row in matrix:
        for v in row:
            data += s15f16(v)
    data += struct.pack('>HH', in_entries, out_entries)
    for _ in range(3):
        data += struct.pack('>%dH' % in_entries, *curve(in_entries, in_shape))
    clut = []
    for i in range(grid):
        for j in range(grid):
            for k in range(grid):
                clut.extend(scanner_model(i / (grid - 1), j / (grid - 1), k / (grid - 1), crosstalk))
    data += struct.pack('>%dH' % len(clut), *clut)
    for _ in range(3):
        data += struct.pack('>%dH' % out_entries, *curve(out_entries, out_shape))
    return data


def text_description(text):
    ascii_text = text.encode('ascii') + b'\0'
    return (b'desc' + b'\0' * 4 + struct.pack('>I', len(ascii_text)) + ascii_text +
            struct.pack('>II', 0, 0) + struct.pack('>HB', 0, 0) + b'\0' * 67)


def profile(description, a2b0):
    tags = [(b'desc', text_description(description)),
            (b'wtpt', b'XYZ ' + b'\0' * 4 + b''.join(s15f16(v) for v in D50)),
            (b'cprt', b'text' + b'\0' * 4 + b'Synthetic test profile\0'),
            (b'A2B0', a2b0)]
    offset = 128 + 4 + 12 * len(tags)
    table, body = b'', b''
    for signature, data in tags:
        while (offset + len(body)) % 4:
            body += b'\0'
        table += signature + struct.pack('>II', offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack('>I', size) + b'\0' * 4 + struct.pack('>I', 0x02100000) + b'scnrRGB Lab '
    header += struct.pack('>6H', 2024, 1, 1, 0, 0, 0) + b'acsp' + b'\0' * 24 + struct.pack('>I', 0)
    header += b''.join(s15f16(v) for v in D50) + b'\0' * 4
    header += b'\0' * (128 - len(header))
    return header + struct.pack('>I', len(tags)) + table + body


IDENTITY = ((1, 0, 0), (0, 1, 0), (0, 0, 1))

# name: grid, input entries, output entries, input curve, output curve, cross-talk, matrix.
PROFILES = {
    'smooth17': (17, 256, 256, lambda x: x ** 0.8, lambda x: x, 0.05, IDENTITY),
    'curved9': (9, 4096, 1024, lambda x: x ** 0.45, lambda x: 0.5 - 0.5 * math.cos(math.pi * x), 0.1, IDENTITY),
    'tiny2': (2, 2, 2, lambda x: x, lambda x: x, 0.0, IDENTITY),
    'odd33': (33, 3, 5, lambda x: x, lambda x: x ** 1.1, 0.02, ((1.1, -0.05, 0.0), (0.0, 0.95, 0.1), (0.2, 0.0, 0.8))),
    'single1': (5, 1, 7, lambda x: x, lambda x: x, 0.0, IDENTITY),
}
# Profiles whose matrix is the identity: LittleCMS reads them as we do (it applies a non-identity matrix).
LITTLECMS_COMPARABLE = ['smooth17', 'curved9', 'tiny2']


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (grid, n, m, in_shape, out_shape, crosstalk, matrix) in PROFILES.items():
        data = profile('Synthetic scanner profile ' + name, mft2(grid, n, m, in_shape, out_shape, crosstalk, matrix))
        with open(os.path.join(folder, name + '.icc'), 'wb') as f:
            f.write(data)
    with open(os.path.join(folder, 'names.txt'), 'w') as f:
        for name in PROFILES:
            f.write(name + (' littlecms' if name in LITTLECMS_COMPARABLE else '') + '\n')


if __name__ == '__main__':
    main()
