"""Writes the benchmark sheet: 8192 x 8192 RGBA, 64 x 64 cells, one cell in four holding a
sprite (translucent edges, noisy colour), the rest fully transparent.

usage: make_sheet.py OUT.png [SIZE]
"""

import random
import struct
import sys
import zlib

CELL = 64


def sprite_rows(variant):
    rnd = random.Random(variant)
    rows = []
    inset = 4 + variant % 9
    for y in range(CELL):
        row = bytearray(CELL * 4)
        if inset <= y < CELL - inset:
            for x in range(inset, CELL - inset):
                edge = x in (inset, CELL - inset - 1) or y in (inset, CELL - inset - 1)
                row[x * 4:x * 4 + 4] = bytes((rnd.randrange(256), rnd.randrange(256), (x * y) & 0xFF,
                                              rnd.randrange(1, 256) if edge else 255))
        rows.append(bytes(row))
    return rows


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 8192
    cells = size // CELL
    variants = [sprite_rows(v) for v in range(16)]
    empty = bytes(CELL * 4)
    comp = zlib.compressobj(6)
    idat = bytearray()
    for r in range(cells):
        for y in range(CELL):
            pieces = [b"\x00"]
            for c in range(cells):
                pieces.append(variants[(r * 7 + c) % 16][y] if (r + c) % 4 == 0 else empty)
            idat += comp.compress(b"".join(pieces))
    idat += comp.flush()

    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body))

    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", bytes(idat)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
