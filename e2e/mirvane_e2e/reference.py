"""A naive reference of what an export must write, kept apart from the program's own code.

Slow and literal on purpose: whole-cell scans, a plain aligned-grid packer and a hand-written
JSON layout, so the files on disk are checked against a second, independent source of truth.
"""

import json

from .png import Image


def grid_cells(img_w, img_h, cell_w, cell_h, off_x=0, off_y=0, sp_x=0, sp_y=0):
    """Cells of a grid given by cell size: (index, row, col, x, y, w, h), row-major."""
    cols = max(0, (img_w - off_x + sp_x) // (cell_w + sp_x))
    rows = max(0, (img_h - off_y + sp_y) // (cell_h + sp_y))
    cells = []
    for r in range(rows):
        for c in range(cols):
            x, y = off_x + c * (cell_w + sp_x), off_y + r * (cell_h + sp_y)
            if x < img_w and y < img_h:
                cells.append((r * cols + c, r, c, x, y, min(cell_w, img_w - x), min(cell_h, img_h - y)))
    return cols, rows, cells


def alpha_box(img, x0, y0, w, h):
    xs = [x for y in range(y0, y0 + h) for x in range(x0, x0 + w) if img.get(x, y)[3] > 0]
    ys = [y for y in range(y0, y0 + h) for x in range(x0, x0 + w) if img.get(x, y)[3] > 0]
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def next_pow2(n):
    p = 1
    while p < n:
        p *= 2
    return p


def pack(img, cells, selected, trim, out_cols, padding, margin, pot, per_sheet):
    """Returns [(Image, [(name, frame, source)])] for the selected cells, in index order."""
    sprites = []
    for index, row, col, x, y, w, h in cells:
        if index not in selected:
            continue
        rect = alpha_box(img, x, y, w, h) if trim else (x, y, w, h)
        if rect is not None:
            sprites.append((f"r{row}_c{col}", row, col) + tuple(rect))
    chunks = [sprites[i:i + per_sheet] for i in range(0, len(sprites), per_sheet)] if per_sheet else [sprites]
    sheets = []
    for chunk in chunks:
        if not chunk:
            continue
        n = len(chunk)
        cols = min(out_cols, n)
        rows = -(-n // cols)
        col_w = [max(s[5] for s in chunk[c::cols]) for c in range(cols)]
        row_h = [max(s[6] for s in chunk[r * cols:(r + 1) * cols]) for r in range(rows)]
        width = 2 * margin + sum(col_w) + padding * (cols - 1)
        height = 2 * margin + sum(row_h) + padding * (rows - 1)
        if pot:
            width, height = next_pow2(width), next_pow2(height)
        sheet = Image(max(1, width), max(1, height))
        frames = []
        for i, (name, row, col, sx, sy, sw, sh) in enumerate(chunk):
            c, r = i % cols, i // cols
            dx = margin + sum(col_w[:c]) + padding * c
            dy = margin + sum(row_h[:r]) + padding * r
            sheet.paste(img.crop(sx, sy, sw, sh), dx, dy)
            frames.append((name, (dx, dy, sw, sh), (row, col, sx, sy, sw, sh)))
        sheets.append((sheet, frames))
    return sheets


def base_path(chosen):
    """The chosen path less its last extension (a dot in a folder name is no extension)."""
    dot, sep = chosen.rfind("."), chosen.rfind("/")
    return chosen[:dot] if dot > sep else chosen


def file_names(chosen, sheet_count):
    """(sheet PNG paths, metadata path) for a chosen path and a number of sheets."""
    base = base_path(chosen)
    if sheet_count == 1:
        return [base + ".png"], base + ".json"
    return [f"{base}_{k}.png" for k in range(1, sheet_count + 1)], base + ".json"


def metadata_text(sheets, png_paths):
    """The metadata document exactly as it must be written: two-space indent, one member a line."""
    out = []

    def put(depth, text):
        out.append("  " * depth + text)

    def obj(depth, key, pairs, last):
        put(depth, f'{json.dumps(key, ensure_ascii=False)}: {{')
        for i, (k, v) in enumerate(pairs):
            put(depth + 1, f'"{k}": {v}' + ("" if i == len(pairs) - 1 else ","))
        put(depth, "}" + ("" if last else ","))

    put(0, "{")
    put(1, '"app": "Mirvane",')
    put(1, '"format": "RGBA8888",')
    put(1, '"sheets": [')
    for si, ((sheet, frames), path) in enumerate(zip(sheets, png_paths)):
        put(2, "{")
        put(3, f'"image": {json.dumps(path.rsplit("/", 1)[-1], ensure_ascii=False)},')
        obj(3, "size", [("w", sheet.width), ("h", sheet.height)], False)
        put(3, '"frames": {')
        for fi, (name, frame, source) in enumerate(frames):
            put(4, f"{json.dumps(name)}: {{")
            obj(5, "frame", list(zip("xywh", frame)), False)
            obj(5, "source", list(zip(("row", "col", "x", "y", "w", "h"), source)), True)
            put(4, "}" + ("" if fi == len(frames) - 1 else ","))
        put(3, "}")
        put(2, "}" + ("" if si == len(sheets) - 1 else ","))
    put(1, "]")
    out.append("}")
    return "\n".join(out)
