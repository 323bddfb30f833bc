"""Sprite sheets made by the tests themselves: small, deterministic, and hard to get right by
accident (translucent edges, colour under zero alpha, cells that hold only invisible colour)."""

from .png import Image

# The walk sheet: 4 x 3 cells of 20 x 24 with offset (3, 2) and spacing (2, 1), and a strip of
# pixels beyond the last column and row that belongs to no cell.
WALK = dict(cell_w=20, cell_h=24, off_x=3, off_y=2, sp_x=2, sp_y=1, cols=4, rows=3)
WALK_EMPTY = {(1, 2), (2, 3)}  # cells whose pixels all have alpha 0 (their colour is not 0)


def walk_sheet():
    g = WALK
    width = g["off_x"] + g["cols"] * g["cell_w"] + (g["cols"] - 1) * g["sp_x"] + 5
    height = g["off_y"] + g["rows"] * g["cell_h"] + (g["rows"] - 1) * g["sp_y"] + 3
    img = Image(width, height)
    # invisible colour everywhere: a canvas round trip or premultiplication would zero it
    for y in range(height):
        for x in range(width):
            img.set(x, y, ((x * 7) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0xFF, 0))
    # opaque pixels in the spacing and offset strips: never part of a sprite
    for y in range(height):
        img.set(0, y, (255, 255, 0, 255))
    for r in range(g["rows"]):
        for c in range(g["cols"]):
            if (r, c) in WALK_EMPTY:
                continue
            x0 = g["off_x"] + c * (g["cell_w"] + g["sp_x"])
            y0 = g["off_y"] + r * (g["cell_h"] + g["sp_y"])
            # a box of its own per cell, so trimming gives a different rectangle for each
            bx, by = x0 + 1 + (r + 2 * c) % 5, y0 + 1 + (2 * r + c) % 6
            bw, bh = 6 + (3 * c + r) % 9, 7 + (c + 4 * r) % 11
            for y in range(by, by + bh):
                for x in range(bx, bx + bw):
                    edge = x in (bx, bx + bw - 1) or y in (by, by + bh - 1)
                    alpha = (1, 37, 128, 254)[(x + y) % 4] if edge else 255
                    img.set(x, y, ((r * 60 + x * 3) & 0xFF, (c * 50 + y * 5) & 0xFF,
                                   (x * y + 13) & 0xFF, alpha))
            # a hole of invisible colour inside the box keeps its colour on the sheet too
            img.set(bx + 2, by + 2, (250, 10, 120, 0))
    return img


def solid_sheet(width, height, rgba):
    img = Image(width, height)
    for y in range(height):
        for x in range(width):
            img.set(x, y, rgba)
    return img
