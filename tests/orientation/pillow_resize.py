#!/usr/bin/python3
"""Pillow's float resize of an image to 416 x 416 followed by the centre 384 x 384 crop, done as one resize with a
crop box (triangle filter, widened when shrinking). The independent oracle of orient_preprocess before its
normalisation.

  pillow_resize.py in.ppm out.f32    out: 3 planes (R, G, B) of 384 x 384 little-endian floats on the 0-255 scale
"""
import sys

import numpy as np
from PIL import Image


def main():
    source, target = sys.argv[1], sys.argv[2]
    image = Image.open(source)
    width, height = image.size
    box = (16 * width / 416, 16 * height / 416, 400 * width / 416, 400 * height / 416)
    rgb = np.asarray(image.convert("RGB"), dtype=np.float32)
    planes = []
    for c in range(3):
        channel = Image.fromarray(np.ascontiguousarray(rgb[:, :, c]), mode="F")
        planes.append(np.asarray(channel.resize((384, 384), resample=Image.BILINEAR, box=box), dtype="<f4"))
    np.stack(planes).tofile(target)


if __name__ == "__main__":
    main()
