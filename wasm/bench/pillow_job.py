"""The benchmark job done with Pillow, a peer for the figures of wasm/bench/run.mjs: decode the
sheet, slice 64 x 64 cells, drop the empty ones, trim each to its visible box, pack them 16
columns wide with padding 2, write the PNG (Pillow's defaults) and a JSON document. Prints one
JSON object: wall and CPU seconds per step, and the process's peak RSS in MiB. --no-trim keeps
each sprite its whole cell (the page's default).

usage: python3 pillow_job.py [--no-trim] SHEET.png OUT_DIR
"""

import json
import os
import resource
import sys
import time

from PIL import Image

CELL = 64
COLS = 16
PAD = 2


def main():
    args = sys.argv[1:]
    trim = "--no-trim" not in args
    src, out_dir = [a for a in args if a != "--no-trim"]
    os.makedirs(out_dir, exist_ok=True)
    steps = {}
    mark = [time.perf_counter(), time.process_time()]

    def record(step):
        now = [time.perf_counter(), time.process_time()]
        steps[step] = [(now[0] - mark[0]) * 1000, (now[1] - mark[1]) * 1000]
        mark[:] = now

    image = Image.open(src)
    image.load()
    image = image.convert("RGBA")
    record("decode")

    alpha = image.getchannel("A")
    sprites = []
    for y in range(0, image.height - CELL + 1, CELL):
        for x in range(0, image.width - CELL + 1, CELL):
            box = alpha.crop((x, y, x + CELL, y + CELL)).getbbox()
            if box is None:
                continue
            left, top, right, bottom = box if trim else (0, 0, CELL, CELL)
            sprites.append((f"r{y // CELL}_c{x // CELL}", x + left, y + top, right - left, bottom - top))
    record("slice")

    col_w = [0] * COLS
    row_h = [0] * ((len(sprites) + COLS - 1) // COLS)
    for i, (_, _, _, w, h) in enumerate(sprites):
        col_w[i % COLS] = max(col_w[i % COLS], w)
        row_h[i // COLS] = max(row_h[i // COLS], h)
    xs = [sum(col_w[:c]) + PAD * c for c in range(COLS)]
    ys, at = [], 0
    for h in row_h:
        ys.append(at)
        at += h + PAD
    width = max(1, sum(col_w) + PAD * (COLS - 1))
    height = max(1, at - PAD)
    sheet = Image.new("RGBA", (width, height))
    frames = {}
    for i, (name, x, y, w, h) in enumerate(sprites):
        px, py = xs[i % COLS], ys[i // COLS]
        sheet.paste(image.crop((x, y, x + w, y + h)), (px, py))
        frames[name] = {"frame": {"x": px, "y": py, "w": w, "h": h}, "source": {"x": x, "y": y}}
    record("pack")

    sheet.save(os.path.join(out_dir, "sheet.png"))
    with open(os.path.join(out_dir, "sheet.json"), "w") as f:
        json.dump({"image": "sheet.png", "size": {"w": width, "h": height}, "frames": frames}, f)
    record("write")

    steps["job"] = [sum(v[0] for v in steps.values()), sum(v[1] for v in steps.values())]
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"steps": steps, "peakRssMiB": peak, "sprites": len(sprites),
                      "sheet": [width, height], "fileBytes": os.path.getsize(os.path.join(out_dir, "sheet.png"))}))


if __name__ == "__main__":
    main()
