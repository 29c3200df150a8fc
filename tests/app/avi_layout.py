#!/usr/bin/env python3
"""Reads a RIFF AVI on its own and prints what the capture-video tests check, one "key=value" per line.

It walks the chunks itself, checks the RIFF and LIST sizes, and compares every idx1 entry with the movi chunk it
points at (code, offset counted from the "movi" code, size, key-frame flag).
"""
import struct
import sys


def main(path):
    data = open(path, 'rb').read()
    out = []
    assert data[0:4] == b'RIFF' and data[8:12] == b'AVI ', 'not a RIFF AVI'
    riff = struct.unpack_from('<I', data, 4)[0]
    out.append('riff_size_ok=%d' % (riff == len(data) - 8))
    pos = 12
    chunks = []  # (code, offset from movi code, size)
    index = []
    movi_code = None
    while pos + 8 <= len(data):
        code = data[pos:pos + 4]
        size = struct.unpack_from('<I', data, pos + 4)[0]
        if code == b'LIST':
            kind = data[pos + 8:pos + 12]
            end = pos + 8 + size
            if kind == b'hdrl':
                avih = data.find(b'avih', pos)
                (usec, _, _, flags, total, _, streams, _, width, height) = struct.unpack_from('<10I', data, avih + 8)
                out.append('avih=%d %d %d %d %dx%d' % (usec, flags, total, streams, width, height))
                strh = pos
                for _ in range(2):
                    strh = data.find(b'strh', strh + 4)
                    fcc, handler = data[strh + 8:strh + 12], data[strh + 12:strh + 16]
                    scale, rate, start, length = struct.unpack_from('<4I', data, strh + 28)
                    quality, sample = struct.unpack_from('<iI', data, strh + 48)
                    rect = struct.unpack_from('<4H', data, strh + 56)
                    out.append('strh=%s %r %d %d %d %d %d %d %s' % (fcc.decode(), handler, scale, rate, start, length,
                                                                    quality, sample, rect))
                    strf = data.find(b'strf', strh)
                    fsize = struct.unpack_from('<I', data, strf + 4)[0]
                    out.append('strf=%d %s' % (fsize, data[strf + 8:strf + 8 + fsize].hex()))
            elif kind == b'movi':
                movi_code = pos + 8
                p = pos + 12
                while p < end:
                    c = data[p:p + 4]
                    s = struct.unpack_from('<I', data, p + 4)[0]
                    chunks.append((c, p - movi_code, s))
                    p += 8 + s + (s & 1)
                assert p == end, 'movi list size does not match its chunks'
            pos = end + (size & 1)
        else:
            if code == b'idx1':
                for k in range(size // 16):
                    index.append(struct.unpack_from('<4sIII', data, pos + 8 + 16 * k))
            pos += 8 + size + (size & 1)
    assert pos == len(data), 'trailing bytes'
    assert len(index) == len(chunks), 'index has %d entries for %d chunks' % (len(index), len(chunks))
    for (code, flags, offset, size), (c, o, s) in zip(index, chunks):
        assert (code, offset, size) == (c, o, s), 'index entry %r does not match chunk %r' % ((code, offset, size), (c, o, s))
        assert flags == (0x10 if code == b'00dc' else 0), 'flags'
    out.append('index_ok=1')
    out.append('order=' + ' '.join('%s:%d' % (c.decode(), s) for c, _, s in chunks))
    sound = b''.join(data[movi_code + o + 8:movi_code + o + 8 + s] for c, o, s in chunks if c == b'01wb')
    out.append('samples=%d' % len(sound))
    # The sound as runs of equal bytes: "value*count".
    runs = []
    for b in sound:
        if runs and runs[-1][0] == b:
            runs[-1][1] += 1
        else:
            runs.append([b, 1])
    out.append('sound=' + ' '.join('%d*%d' % (v, n) for v, n in runs))
    print('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])
