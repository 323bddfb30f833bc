"""Sprite sheets for the benchmark, made with Pillow.

heavy: rendered art - every sprite a soft blob of colour noise over a gradient with a translucent
       rim, as painted or rendered sprites are; Pillow's writer picks mostly Paeth rows for it.
easy:  pixel art - flat colours in hard-edged shapes.
About a fifth of the cells are left empty in both.

usage: make_sheets.py heavy|easy OUT.png SIDE [SEED]   (cells of 64 x 64)
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def sheet(kind, size, cell, seed):
    rnd = random.Random(seed)
    mask = Image.new("L", (size, size), 0)
    draw = ImageDraw.Draw(mask)
    colour = Image.new("RGB", (size, size))
    flat = ImageDraw.Draw(colour)
    for cy in range(0, size, cell):
        for cx in range(0, size, cell):
            if rnd.random() < 0.2:
                continue
            m = rnd.randint(2, cell // 4)
            box = (cx + m + rnd.randint(0, m), cy + m + rnd.randint(0, m),
                   cx + cell - m - rnd.randint(0, m), cy + cell - m - rnd.randint(0, m))
            if kind == "easy":
                flat.rectangle((cx, cy, cx + cell - 1, cy + cell - 1),
                               fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
                if rnd.random() < 0.5:
                    draw.rectangle(box, fill=255)
                else:
                    draw.ellipse(box, fill=255)
            else:
                draw.ellipse(box, fill=rnd.randint(160, 255))
    if kind == "heavy":
        # Noise over a gradient in every channel, and soft (translucent) rims from a blur.
        noise = Image.effect_noise((size, size), 48)
        grad = Image.linear_gradient("L").resize((size, size))
        r = Image.blend(noise, grad, 0.5)
        g = Image.blend(noise.transpose(Image.Transpose.ROTATE_90), grad.transpose(Image.Transpose.ROTATE_90), 0.6)
        b = Image.effect_noise((size, size), 64)
        colour = Image.merge("RGB", (r, g, b))
        mask = mask.filter(ImageFilter.GaussianBlur(2))
    # Colour only under visible pixels, as painting programs write it.
    colour = Image.composite(colour, Image.new("RGB", (size, size)), mask.point(lambda v: 255 if v else 0))
    out = colour.convert("RGBA")
    out.putalpha(mask)
    return out


def main():
    kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    sheet(kind, size, 64, seed).save(path)


if __name__ == "__main__":
    main()
