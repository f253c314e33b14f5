"""Writes a Windows icon (.ico) from the program's XPM pictures: one 32-bit image with its
transparency mask per picture given. Usage: xpm_to_ico.py OUT.ico PICTURE.xpm..."""
import re
import struct
import sys


def read_xpm(path):
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', open(path, encoding="ascii").read())
    width, height, colours, per = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        key, rest = line[:per], line[per:].split()
        value = rest[rest.index("c") + 1]
        palette[key] = None if value.lower() == "none" else (
            int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16))
    rows = strings[1 + colours:1 + colours + height]
    pixels = [[palette[row[x * per:(x + 1) * per]] for x in range(width)] for row in rows]
    return width, height, pixels


def dib(width, height, pixels):
    # BITMAPINFOHEADER with twice the height (image, then mask), rows bottom up.
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], 255)) if p else b"\0\0\0\0"
                      for row in reversed(pixels) for p in row)
    stride = (width + 31) // 32 * 4
    mask = b""
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def main():
    out, pictures = sys.argv[1], sys.argv[2:]
    images = [(w, h, dib(w, h, px)) for w, h, px in map(read_xpm, pictures)]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, image in images:
        data += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, _, image in images)
    open(out, "wb").write(data)


main()
