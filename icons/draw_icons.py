#!/usr/bin/env python3
"""Draws the Quorvex icons: an indigo rounded square with a white clock mark.

Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns and 32x32.rgba (the raw
32 x 32 RGBA pixels of the default window icon) next to this script. Run it by hand after a
change to the drawing and commit the outputs; the build only reads them.
"""
import math
import os
import struct
import zlib

INDIGO = (67, 56, 202)
WHITE = (255, 255, 255)
SAMPLES = 4  # per axis, for anti-aliased edges


def inside_rounded_square(x, y, size):
    r = size * 0.22
    lo, hi = r, size - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= size and 0 <= y <= size


def on_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def in_mark(x, y, size):
    c = size / 2
    d = math.hypot(x - c, y - c)
    ring_outer, ring_inner = size * 0.34, size * 0.25
    if ring_inner <= d <= ring_outer:
        return True
    w = size * 0.045
    # Hands at twelve and at about four o'clock.
    if on_segment(x, y, c, c, c, c - size * 0.17, w):
        return True
    return on_segment(x, y, c, c, c + size * 0.12, c + size * 0.07, w)


def draw(size):
    pixels = bytearray()
    n = SAMPLES * SAMPLES
    for py in range(size):
        for px in range(size):
            square = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if inside_rounded_square(x, y, size):
                        square += 1
                        if in_mark(x, y, size):
                            mark += 1
            if square == 0:
                pixels += bytes((0, 0, 0, 0))
                continue
            f = mark / square
            rgb = tuple(round(INDIGO[i] * (1 - f) + WHITE[i] * f) for i in range(3))
            pixels += bytes(rgb + (round(255 * square / n),))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    # ICO with PNG-compressed entries (allowed since Windows Vista).
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {}
    for size in (32, 128, 256):
        rgba = draw(size)
        images[size] = png(size, rgba)
        if size == 32:
            with open(os.path.join(here, "32x32.rgba"), "wb") as f:
                f.write(rgba)
    outputs = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.ico": ico([(32, images[32]), (128, images[128]), (256, images[256])]),
        "icon.icns": icns([(32, images[32]), (128, images[128]), (256, images[256])]),
    }
    for name, data in outputs.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
