"""The reference job in Pillow, as a script would do it: decode, slice into cells, drop the
fully transparent ones, pack the rest in rows with padding, write the PNG and a JSON document.

usage: pillow_pack.py IN.png OUT_BASE CELL COLS PADDING
"""
import json
import sys

from PIL import Image


def main():
    src, base, cell, cols, padding = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    im = Image.open(src).convert("RGBA")
    alpha = im.getchannel("A")
    w, h = im.size
    sprites = []
    for row in range(h // cell):
        for col in range(w // cell):
            box = (col * cell, row * cell, (col + 1) * cell, (row + 1) * cell)
            if alpha.crop(box).getbbox() is not None:
                sprites.append((row, col, box))
    n = len(sprites)
    c = min(cols, n)
    rows = (n + c - 1) // c
    sheet = Image.new("RGBA", (c * cell + (c - 1) * padding, rows * cell + (rows - 1) * padding))
    frames = {}
    for i, (row, col, box) in enumerate(sprites):
        x, y = (i % c) * (cell + padding), (i // c) * (cell + padding)
        sheet.paste(im.crop(box), (x, y))
        frames[f"r{row}_c{col}"] = {"frame": {"x": x, "y": y, "w": cell, "h": cell},
                                    "source": {"row": row, "col": col, "x": box[0], "y": box[1], "w": cell, "h": cell}}
    sheet.save(base + ".png")
    with open(base + ".json", "w") as f:
        json.dump({"app": "pillow", "sheets": [{"image": base + ".png", "frames": frames}]}, f, indent=2)


if __name__ == "__main__":
    main()
