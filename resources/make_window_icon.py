#!/usr/bin/env python3
"""Writes pakonscan.ico, the program's window icon: a strip of film with sprocket holes and one frame, 16 x 16 and
32 x 32 pixels, 32 bits per pixel. Run from this folder; the output is committed."""
import struct


def draw(side):
    """Rows top to bottom of (b, g, r, a) pixels."""
    film = (40, 85, 150, 255)      # orange-brown base, blue-green-red order
    hole = (240, 240, 240, 255)
    frame = (90, 150, 215, 255)
    edge = (20, 40, 70, 255)
    clear = (0, 0, 0, 0)
    top, bottom = side // 8, side - side // 8 - 1
    rows = []
    for y in range(side):
        row = []
        for x in range(side):
            if y < top or y > bottom:
                row.append(clear)
                continue
            pixel = film
            if y in (top, bottom):
                pixel = edge
            band = max(1, side // 8)
            in_holes = top + 1 <= y < top + 1 + band or bottom - band < y <= bottom - 1
            if in_holes and x % (side // 4) in range(side // 16 + 1, side // 16 + 1 + side // 8):
                pixel = hole
            if top + 2 + band <= y <= bottom - 2 - band and side // 8 <= x < side - side // 8:
                pixel = frame
            row.append(pixel)
        rows.append(row)
    return rows


def image(side):
    rows = draw(side)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)  # BMP rows bottom to top
    mask_stride = ((side + 31) // 32) * 4
    mask = bytes(mask_stride * side)  # the alpha channel decides; the AND mask is all opaque
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    images = [image(16), image(32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open("pakonscan.ico", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
