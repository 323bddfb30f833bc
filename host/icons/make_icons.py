#!/usr/bin/env python3
"""Draws the application icon and writes its sizes: mirvane-<N>.png for the Linux icon theme and
the window icon, and ../windows/app.ico (PNG-compressed images, 32 px first) for the Windows
resources. Standard library only; run it again after changing the drawing."""

import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
ICO_ORDER = [32, 16, 24, 48, 64, 256]

BG = (0x1B, 0x1D, 0x23)
PANEL = (0x2E, 0x31, 0x3B)  # the panel colour #24262e, lifted a little so it reads on bg
ACCENT = (0x5B, 0x8C, 0xFF)
TEXT = (0xE6, 0xE8, 0xEE)

HERE = os.path.dirname(os.path.abspath(__file__))


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shape_at(u, v):
    """Colour at a point of the unit square, or None outside the icon."""
    if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.2):
        return None
    # A 2 x 2 sheet of sprites: two picked (accent), two not (panel), with a light frame.
    m, gap = 0.17, 0.08
    cell = (1.0 - 2 * m - gap) / 2
    for row in range(2):
        for col in range(2):
            x0 = m + col * (cell + gap)
            y0 = m + row * (cell + gap)
            if in_round_rect(u, v, x0, y0, x0 + cell, y0 + cell, 0.05):
                return ACCENT if row == col else PANEL
    if in_round_rect(u, v, 0.1, 0.1, 0.9, 0.9, 0.1) and not in_round_rect(
            u, v, 0.125, 0.125, 0.875, 0.875, 0.08):
        return TEXT
    return BG


def render(n, ss=4):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shape_at((x + (sx + 0.5) / ss) / n, (y + (sy + 0.5) / ss) / n)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            k = ss * ss
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(255 * acc[3] / k)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(n, rows):
    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for n, data in images:
        d = 0 if n >= 256 else n
        entries += struct.pack("<BBBBHHII", d, d, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def main():
    pngs = {}
    for n in SIZES:
        pngs[n] = png(n, render(n))
        with open(os.path.join(HERE, "mirvane-%d.png" % n), "wb") as f:
            f.write(pngs[n])
    with open(os.path.join(HERE, "..", "windows", "app.ico"), "wb") as f:
        f.write(ico([(n, pngs[n]) for n in ICO_ORDER]))


if __name__ == "__main__":
    main()
