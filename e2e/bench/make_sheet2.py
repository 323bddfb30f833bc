"""A second heavy benchmark sheet, drawn with Pillow alone and independent of
mirvane_make_sheet: 64 x 64 cells of rendered-looking art, saved by Pillow's PNG writer.

  heavy2: about one cell in eight empty; the rest hold a sprite drawn at four times its size and
          scaled down (anti-aliased edges): a body of one of several shapes (ellipse, rounded
          box, star, irregular polygon, ring, a cluster of blobs, a thin diagonal bar, a body
          cut by the cell's edge) filled with a two-colour gradient at a random angle, lit by
          an off-centre highlight, darkened towards its rim, with a soft blurred shadow under
          it and per-pixel noise over it. Fully transparent pixels are (0, 0, 0, 0).

The same seed gives the same file. Written to OUT.png.tmp, then renamed into place.

usage: python3 make_sheet2.py heavy2 OUT.png [SIDE]      (SIDE: a multiple of 64, 8192 by default)
"""

import math
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

CELL = 64
SCALE = 4
BIG = CELL * SCALE
SEED = 20261215
KINDS = ("heavy2",)


def gradients():
    """Linear ramps at 16 angles and radial highlights at 9 centres, cell-sized, made once."""
    linear = Image.linear_gradient("L").resize((CELL * 2, CELL * 2))
    ramps = []
    for i in range(16):
        turned = linear.rotate(i * 22.5, resample=Image.BILINEAR, expand=False)
        ramps.append(turned.crop((CELL // 2, CELL // 2, CELL * 3 // 2, CELL * 3 // 2)))
    radial = ImageChops.invert(Image.radial_gradient("L").resize((CELL * 2, CELL * 2)))
    lights = []
    for cy in (0.3, 0.45, 0.6):
        for cx in (0.3, 0.45, 0.6):
            x0, y0 = int(CELL - cx * CELL), int(CELL - cy * CELL)
            lights.append(radial.crop((x0, y0, x0 + CELL, y0 + CELL)))
    return ramps, lights


def star(cx, cy, outer, inner, points, turn):
    out = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = turn + i * math.pi / points
        out.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return out


def shape_mask(rng):
    """The body's coverage at four times the cell's size, then scaled down: anti-aliased."""
    mask = Image.new("L", (BIG, BIG), 0)
    d = ImageDraw.Draw(mask)
    kind = rng.choices(("ellipse", "box", "star", "poly", "ring", "blobs", "bar", "cut"),
                       weights=(5, 4, 3, 4, 2, 2, 1, 2))[0]
    m = rng.randint(6, 40)
    box = (m, m + rng.randint(-4, 4), BIG - m - rng.randint(0, 30), BIG - m - rng.randint(0, 30))
    if kind == "ellipse":
        d.ellipse(box, fill=255)
    elif kind == "box":
        d.rounded_rectangle(box, radius=rng.randint(8, 60), fill=255)
    elif kind == "star":
        d.polygon(star(BIG / 2, BIG / 2, rng.uniform(80, 124), rng.uniform(30, 70), rng.randint(4, 8),
                       rng.uniform(0, math.pi)), fill=255)
    elif kind == "poly":
        n = rng.randint(5, 11)
        pts = []
        for i in range(n):
            a = i * 2 * math.pi / n + rng.uniform(-0.25, 0.25)
            r = rng.uniform(50, 124)
            pts.append((BIG / 2 + r * math.cos(a), BIG / 2 + r * math.sin(a)))
        d.polygon(pts, fill=255)
    elif kind == "ring":
        d.ellipse(box, fill=255)
        t = rng.randint(24, 60)
        d.ellipse((box[0] + t, box[1] + t, box[2] - t, box[3] - t), fill=0)
    elif kind == "blobs":
        for _ in range(rng.randint(3, 9)):
            r = rng.randint(10, 44)
            x, y = rng.randint(r, BIG - r), rng.randint(r, BIG - r)
            d.ellipse((x - r, y - r, x + r, y + r), fill=255)
    elif kind == "bar":
        w = rng.randint(12, 40)
        d.line((rng.randint(0, 40), rng.randint(0, 40), BIG - rng.randint(0, 40), BIG - rng.randint(0, 40)),
               fill=255, width=w)
    else:  # a body larger than the cell, cut by its edges
        r = rng.randint(140, 220)
        x, y = rng.choice((0, BIG)), rng.randint(0, BIG)
        d.ellipse((x - r, y - r, x + r, y + r), fill=255)
    return mask.resize((CELL, CELL), Image.LANCZOS)


def colour(rng):
    return tuple(rng.randint(0, 255) for _ in range(3))


def noise(rng, amplitude):
    """Per-pixel RGB noise around 128, uniform in +-amplitude."""
    lut = [128 + (v * (2 * amplitude + 1)) // 256 - amplitude for v in range(256)] * 3
    return Image.frombytes("RGB", (CELL, CELL), rng.randbytes(CELL * CELL * 3)).point(lut)


def sprite(rng, ramps, lights):
    mask = shape_mask(rng)
    a, b = Image.new("RGB", (CELL, CELL), colour(rng)), Image.new("RGB", (CELL, CELL), colour(rng))
    body = Image.composite(a, b, rng.choice(ramps))
    # lit off-centre, darker towards the rim (the coverage blurred inwards)
    gain = rng.uniform(0.8, 1.6)
    light = rng.choice(lights).point(lambda v: int(max(0, v - 150) * gain))
    body = ImageChops.add(body, Image.merge("RGB", (light, light, light)))
    rim = mask.filter(ImageFilter.GaussianBlur(rng.uniform(2, 5))).point(lambda v: 96 + v * 160 // 255)
    body = ImageChops.multiply(body, Image.merge("RGB", (rim, rim, rim)))
    body = ImageChops.add(body, noise(rng, rng.choice((4, 8, 16, 24))), scale=1.0, offset=-128)

    out = Image.new("RGBA", (CELL, CELL), (0, 0, 0, 0))
    dx, dy = rng.randint(1, 4), rng.randint(1, 4)
    shadow = ImageChops.offset(mask, dx, dy).filter(ImageFilter.GaussianBlur(rng.uniform(1.5, 3.5)))
    shadow = shadow.point(lambda v: v * rng.randint(60, 140) // 255)
    out.paste((12, 8, 20, 255), (0, 0), shadow)
    alpha = mask if rng.random() > 0.1 else mask.point(lambda v: v * rng.randint(110, 220) // 255)
    body.putalpha(alpha)
    out.alpha_composite(body)
    # a clean transparent background: nothing left under alpha 0
    clear = out.getchannel("A").point(lambda v: 255 if v else 0)
    return Image.composite(out, Image.new("RGBA", (CELL, CELL), (0, 0, 0, 0)), clear)


def make(side, seed=SEED):
    rng = random.Random(seed)
    ramps, lights = gradients()
    sheet = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    for y in range(0, side, CELL):
        for x in range(0, side, CELL):
            if rng.random() < 0.125:
                continue
            sheet.paste(sprite(rng, ramps, lights), (x, y))
    return sheet


def main():
    args = sys.argv[1:]
    if len(args) not in (2, 3) or args[0] not in KINDS:
        sys.exit("usage: make_sheet2.py heavy2 OUT.png [SIDE]")
    side = int(args[2]) if len(args) == 3 and args[2].isdigit() else 8192 if len(args) == 2 else 0
    if side < CELL or side % CELL or side > 16384:
        sys.exit(f"SIDE must be a multiple of {CELL} up to 16384")
    out = args[1]
    tmp = out + ".tmp"
    try:
        make(side).save(tmp, format="PNG")
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


if __name__ == "__main__":
    main()
