#!/usr/bin/env python3
"""Runs an installed command-line tool on a small sheet and checks what it wrote against the
end-to-end tests' independent reference (reader, packer and metadata layout).
    check_cli.py PROGRAM SCRATCH_DIR"""

import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))

from mirvane_e2e import fixtures, png, reference as ref  # noqa: E402


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    sheet = fixtures.walk_sheet()
    source = os.path.join(scratch, "walk.png")
    with open(source, "wb") as f:
        f.write(png.encode(sheet))
    out = os.path.join(scratch, "out")
    os.mkdir(out)

    g = fixtures.WALK
    run = subprocess.run(
        [program, "--cell-w", str(g["cell_w"]), "--cell-h", str(g["cell_h"]),
         "--offset-x", str(g["off_x"]), "--offset-y", str(g["off_y"]),
         "--spacing-x", str(g["sp_x"]), "--spacing-y", str(g["sp_y"]),
         "--trim", "--out-cols", "3", "--out-padding", "2", "--out-margin", "1", "--pot",
         "--max-per-sheet", "4", "--quiet", "-o", os.path.join(out, "walk"), source],
        capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail(f"{os.path.basename(program)} ended with status {run.returncode}: {run.stderr.strip()}")

    # Every non-empty cell selected, as the window does at first with Auto-skip empty cells on.
    _, _, cells = ref.grid_cells(sheet.width, sheet.height, g["cell_w"], g["cell_h"], g["off_x"],
                                 g["off_y"], g["sp_x"], g["sp_y"])
    selected = {c[0] for c in cells if ref.alpha_box(sheet, *c[3:]) is not None}
    expected = ref.pack(sheet, cells, selected, trim=True, out_cols=3, padding=2, margin=1, pot=True,
                        per_sheet=4)
    png_paths, json_path = ref.file_names(os.path.join(out, "walk"), len(expected))
    written = sorted(os.listdir(out))
    wanted = sorted(os.path.basename(p) for p in png_paths + [json_path])
    if written != wanted:
        fail(f"wrote {written}, expected {wanted}")
    for k, ((image, _), path) in enumerate(zip(expected, png_paths), 1):
        with open(path, "rb") as f:
            got = png.decode(f.read())
        if got != image:
            fail(f"sheet {k} differs from the reference: {got.first_difference(image)}")
    with open(json_path, "rb") as f:
        if f.read().decode("utf-8") != ref.metadata_text(expected, png_paths):
            fail("the metadata document differs from the reference")
    sprites = sum(len(frames) for _, frames in expected)
    print(f"{os.path.basename(program)}: {sprites} sprites on {len(expected)} sheets, as the reference packs them")


if __name__ == "__main__":
    main()
