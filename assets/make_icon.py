#!/usr/bin/python3
"""Packs the six icon sizes into icons/qmfix.ico for the Windows program's icon resource.

Each of icons/qmfix-N.png (N = 256, 128, 64, 48, 32, 16, 8-bit RGBA) goes into the .ico file as it
is: Windows (since Vista) and Wine read PNG-compressed icon images, 32 bits per pixel. Run it after
make_pictures.py changes the PNGs; the build uses the committed .ico.

Run from anywhere: /usr/bin/python3 assets/make_icon.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (256, 128, 64, 48, 32, 16)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def main():
    images = []
    for size in SIZES:
        with open(os.path.join(HERE, "icons", "qmfix-%d.png" % size), "rb") as f:
            data = f.read()
        if png_size(data) != (size, size):
            raise ValueError("qmfix-%d.png is not %d x %d" % (size, size, size))
        images.append((size, data))
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(os.path.join(HERE, "icons", "qmfix.ico"), "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main()
