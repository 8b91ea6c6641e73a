#!/usr/bin/env python3
# Draws renumber.exe's icon, a strip of film with one frame and an arrow
# from the longer name to the shorter, at 16, 32 and 48 pixels, and writes
# it as an .ico of 32-bit images:
#   python3 packaging/windows/make-icon.py packaging/windows/renumber.ico
# The .ico is kept in the repository beside this script, which made it.
import struct
import sys

FILM = (40, 40, 48, 255)
HOLE = (235, 235, 225, 255)
FRAME = (70, 140, 220, 255)
ARROW = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def draw(size):
    """The icon's pixels, top row first, as (r, g, b, a)."""
    unit = size / 16.0
    pixels = [[CLEAR] * size for _ in range(size)]

    def fill(left, top, right, bottom, colour):
        for y in range(int(top * unit), int(bottom * unit)):
            for x in range(int(left * unit), int(right * unit)):
                pixels[y][x] = colour

    # The strip, with its holes down both edges.
    fill(1, 0, 15, 16, FILM)
    for top in (1, 5, 9, 13):
        fill(2, top, 4, top + 2, HOLE)
        fill(12, top, 14, top + 2, HOLE)
    # The frame, and on it an arrow pointing left: four digits to three.
    fill(5, 2, 11, 14, FRAME)
    fill(8, 7.25, 10, 8.75, ARROW)
    for step in range(4):
        fill(6 + step * 0.5, 7.5 - step * 0.5, 6.5 + step * 0.5, 8.5 + step * 0.5, ARROW)
    return pixels


def image(size):
    """One image of the .ico: a BITMAPINFOHEADER, the pixels bottom row
    first in BGRA, and the AND mask (all clear: the alpha says it)."""
    pixels = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(
        bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + colours + bytes(mask_row * size)


def main():
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(directory) + 16 * len(sizes)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as icon:
        icon.write(directory + entries + b"".join(images))


main()
