"""Detect, Extrude, Merge identical sprites and undo in the real window, then an export whose
files must equal, byte for byte, what mirvane-pack writes from the same image and options."""

import os
import subprocess
import unittest

from common import WindowTest
from mirvane_e2e.png import Image

MUL, DOT = "\u00d7", " \u00b7 "

# 4 x 2 cells of 16 x 16 behind a transparent border of 2 and gutters of 4; the right and
# bottom borders differ so that no tiling from the corner explains the sheet on its own.
CELL, OFF, GAP, COLS, ROWS = 16, 2, 4, 4, 2
EMPTY = {(0, 3)}
# Twins: the cell on the right draws the same pixels as the one on the left.
TWINS = {(1, 2): (0, 0), (1, 3): (0, 1)}


def twin_sheet():
    width = OFF + COLS * CELL + (COLS - 1) * GAP + 5
    height = OFF + ROWS * CELL + (ROWS - 1) * GAP + 3
    img = Image(width, height)
    for r in range(ROWS):
        for c in range(COLS):
            if (r, c) in EMPTY:
                continue
            sr, sc = TWINS.get((r, c), (r, c))
            x0, y0 = OFF + c * (CELL + GAP), OFF + r * (CELL + GAP)
            for y in range(2, 14):
                for x in range(2 + sc % 2, 13):
                    alpha = 128 if x in (2, 12) else 255
                    img.set(x0 + x, y0 + y, ((sr * 90 + x * 9) & 0xFF, (sc * 60 + y * 13) & 0xFF, 77, alpha))
    return img


def pack_tool():
    path = os.environ.get("MIRVANE_PACK", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"MIRVANE_PACK does not name the built mirvane-pack ({path!r})")
    return path


class RepackOptions(WindowTest):
    def test_detect_extrude_merge_undo_export(self):
        ui, page = self.ui, self.page
        sheet = twin_sheet()
        src = self.write_png("twins.png", sheet)

        ui.open_image(src)
        ui.wait_status(lambda s: s.startswith(f"{sheet.width}{MUL}{sheet.height}{DOT}"), what="the sheet to load")

        # Detect fills the grid and recomputes: 4 x 2 cells, the empty one left out
        ui.click("#grid-detect")
        ui.wait_status(lambda s: f"grid {COLS}{MUL}{ROWS}{DOT}7 selected" in s, what="the detected grid")

        ui.set_number("extrude", 2)
        ui.set_check("merge-duplicates", True)

        # a click deselects a cell, Ctrl+Z brings it back
        cw = float(page.eval("document.getElementById('cell-w').value"))
        x0 = float(page.eval("document.getElementById('offset-x').value"))
        y0 = float(page.eval("document.getElementById('offset-y').value"))
        ui.click_at(*ui.image_point(sheet.width, x0 + cw / 2, y0 + cw / 2))
        ui.wait_status(lambda s: f"{DOT}6 selected" in s, what="the click to deselect a cell")
        ui.key("ctrl+z")
        ui.wait_status(lambda s: f"{DOT}7 selected" in s, what="Ctrl+Z to undo the click")

        # the preview counts every sprite and the two slots the twins share
        ui.click(".tab[data-view='preview']")
        ui.wait_status(lambda s: s.startswith(f"7 sprites{DOT}1 sheet(s){DOT}") and "2 slots saved" in s,
                       what="the preview's status line")

        out = self.folder("window")
        ui.click("#export-btn")
        dlg = ui.save_dialog()
        ui.type_save_name(dlg, os.path.join(out, "twins_packed"))
        text, is_error = ui.wait_toast()
        self.assertEqual((text, is_error), ("Exported 7 sprites across 1 sheet(s).", False))

        tool_out = self.folder("tool")
        subprocess.run([pack_tool(), "--guess-grid", "--extrude", "2", "--merge-duplicates",
                        "-o", os.path.join(tool_out, "twins_packed.png"), src],
                       check=True, capture_output=True, timeout=60)
        self.assertEqual(sorted(os.listdir(out)), ["twins_packed.json", "twins_packed.png"])
        self.assertEqual(sorted(os.listdir(tool_out)), sorted(os.listdir(out)))
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(tool_out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), f"{name}: the window and mirvane-pack differ")

        self.assertEqual(self.app.close_like_wm(), 0)


if __name__ == "__main__":
    unittest.main()
