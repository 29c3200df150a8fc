#!/usr/bin/env python3
"""The stand-in imaging library's arithmetic, written again in plain Python for the colour-service checks.

  pi_standin_oracle.py planes OUT WIDTH HEIGHT CHANNELS SEED   writes a body of little-endian 16-bit planes
  pi_standin_oracle.py correct IN OUT WIDTH HEIGHT CHANNELS    the negative correction of those planes
  pi_standin_oracle.py balance IN OUT ROLL SCENE               the scene balance (first 128 x 128 x 3 samples)
  pi_standin_oracle.py params HEX                              the three 16-bit values of a PIBegin block, and
                                                               whether every other byte is zero
"""
import struct
import sys

SCENE_SAMPLES = 128 * 128 * 3


def read(path):
    data = open(path, "rb").read()
    return list(struct.unpack("<%dH" % (len(data) // 2), data))


def write(path, samples):
    open(path, "wb").write(struct.pack("<%dH" % len(samples), *samples))


def main(args):
    command = args[0]
    if command == "planes":
        out, w, h, ch, seed = args[1], int(args[2]), int(args[3]), int(args[4]), int(args[5])
        write(out, [(i * 2654435761 + seed) % 20000 for i in range(w * h * ch)])
    elif command == "correct":
        src, out, w, h, ch = args[1], args[2], int(args[3]), int(args[4]), int(args[5])
        samples = read(src)
        plane = w * h
        for c in range(ch):
            for i in range(plane):
                x, y = i % w, i // w
                s = samples[c * plane + i]
                samples[c * plane + i] = ((16383 - min(s, 16383)) * (c + 1) + x + 2 * y) % 65536
        write(out, samples)
    elif command == "balance":
        src, out, roll, scene = args[1], args[2], int(args[3]), int(args[4])
        samples = read(src)
        for i in range(min(SCENE_SAMPLES, len(samples))):
            samples[i] = (samples[i] + 7 * roll + scene) % 65536
        write(out, samples)
    elif command == "params":
        block = bytes.fromhex(args[1])
        values = [struct.unpack_from("<H", block, offset)[0] for offset in (0x60, 0x68, 0x70)]
        rest = bytearray(block)
        for offset in (0x60, 0x68, 0x70):
            rest[offset:offset + 2] = b"\0\0"
        print(len(block), *values, "zero" if not any(rest) else "dirty")
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv[1:])
