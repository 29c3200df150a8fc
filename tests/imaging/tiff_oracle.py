#!/usr/bin/python3
"""Independent reader for the TIFF tests: tifffile (with numpy) describes a TIFF as one JSON line.

usage: tiff_oracle.py PATH [--raw OUT] [--pixel Y,X ...]
  --raw OUT    write the first page's decoded samples to OUT as little-endian uint16, row-major, interleaved
  --pixel Y,X  add the samples of pixel (Y, X) of the first page (memory-mapped when the data allow it)
"""
import json
import sys

import numpy
import tifffile


def plain(value):
    if isinstance(value, bytes):
        return value.decode('latin-1')
    if isinstance(value, (tuple, list)):
        return [plain(v) for v in value]
    if hasattr(value, 'value') and not isinstance(value, (int, float, str)):
        return plain(value.value)
    if isinstance(value, numpy.integer):
        return int(value)
    if isinstance(value, (int, float, str)) or value is None:
        return value
    return str(value)


def main(argv):
    path = argv[1]
    raw = None
    pixels = []
    i = 2
    while i < len(argv):
        if argv[i] == '--raw':
            raw = argv[i + 1]
            i += 2
        elif argv[i] == '--pixel':
            y, x = argv[i + 1].split(',')
            pixels.append((int(y), int(x)))
            i += 2
        else:
            raise SystemExit('unknown argument ' + argv[i])
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        out = {
            'bigtiff': tif.is_bigtiff,
            'byteorder': tif.byteorder,
            'pages': len(tif.pages),
            'shape': list(page.shape),
            'dtype': str(page.dtype),
            'compression': int(page.compression),
            'predictor': int(page.predictor),
            'dataoffsets': [int(v) for v in page.dataoffsets],
            'databytecounts': [int(v) for v in page.databytecounts],
            'tags': {str(tag.code): plain(tag.value) for tag in page.tags.values()},
        }
        if pixels:
            try:
                data = tifffile.memmap(path, mode='r')
            except ValueError:
                data = page.asarray()
            data = data.reshape(page.shape[0], page.shape[1], -1)
            out['pixels'] = [[int(v) for v in data[y, x]] for (y, x) in pixels]
        if raw:
            page.asarray().astype('<u2').tofile(raw)
    print(json.dumps(out))


if __name__ == '__main__':
    main(sys.argv)
