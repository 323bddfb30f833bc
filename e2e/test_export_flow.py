"""The typical export, end to end, in the real window: open a sheet through the page's open
button and GTK's open dialog, slice it, set up the repack, paint a selection, export through the
real save dialog, and check every file on disk against an independent reference. Then close the
window the way a window manager does."""

import os
import unittest

from common import WindowTest
from mirvane_e2e import fixtures, png, reference as ref
from mirvane_e2e.ui import SIDEBAR_W, TOPBAR_H, WINDOW_H, WINDOW_W

MUL, DOT = "\u00d7", " \u00b7 "


class ExportFlow(WindowTest):
    def test_open_slice_paint_export_close(self):
        ui, page = self.ui, self.page
        sheet = fixtures.walk_sheet()
        src = self.write_png("walk.cycle.png", sheet)

        # the window: client area 1200 x 800, the page's frame where the layout puts it
        self.assertEqual(self.app.geometry()[2:], (WINDOW_W, WINDOW_H))
        self.assertEqual(page.eval("[innerWidth, innerHeight, devicePixelRatio]"), [WINDOW_W, WINDOW_H, 1])
        self.assertEqual(round(ui.rect("#topbar")["h"]), TOPBAR_H)
        self.assertEqual(round(ui.rect("#sidebar")["w"]), SIDEBAR_W)
        self.assertTrue(page.eval("document.getElementById('export-btn').disabled"))

        # open through the empty state's button and GTK's open dialog
        ui.open_image(src, button="#open-btn-2")
        ui.wait_status(lambda s: s.startswith(f"94{MUL}79{DOT}grid 2{MUL}2{DOT}4 selected"),
                       what="the sheet to load with the start grid")
        self.assertFalse(page.eval("document.getElementById('export-btn').disabled"))
        self.assertTrue(page.eval("document.getElementById('empty-state').hidden || "
                                  "getComputedStyle(document.getElementById('empty-state')).display === 'none'"))

        # slice: 20 x 24 cells, offset (3, 2), spacing (2, 1); two cells are empty
        g = fixtures.WALK
        for field, value in (("cell-w", g["cell_w"]), ("cell-h", g["cell_h"]), ("offset-x", g["off_x"]),
                             ("offset-y", g["off_y"]), ("spacing-x", g["sp_x"]), ("spacing-y", g["sp_y"])):
            ui.set_number(field, value)
        ui.wait_status(lambda s: f"grid 4{MUL}3{DOT}10 selected" in s, what="the new grid")

        # repack: 3 columns, padding 2, margin 1, trimmed, powers of two, at most 4 per sheet
        for field, value in (("out-cols", 3), ("out-padding", 2), ("out-margin", 1), ("max-per-sheet", 4)):
            ui.set_number(field, value)
        ui.set_check("trim", True)
        ui.set_check("pot", True)
        self.assertEqual(ui.status().split(DOT)[2], "10 selected", "repack settings must keep the selection")

        # paint: a drag along row 1 that starts on a selected cell deselects every cell it
        # crosses; then a click on the selected r0_c2 deselects it
        cols, rows, cells = ref.grid_cells(sheet.width, sheet.height, g["cell_w"], g["cell_h"],
                                           g["off_x"], g["off_y"], g["sp_x"], g["sp_y"])
        centre = {(r, c): ui.image_point(sheet.width, x + w / 2, y + h / 2) for _, r, c, x, y, w, h in cells}
        ui.drag([centre[(1, c)] for c in range(4)])
        ui.wait_status(lambda s: f"{DOT}7 selected" in s, what="the paint stroke to end")
        ui.click_at(*centre[(0, 2)])
        ui.wait_status(lambda s: f"{DOT}6 selected" in s, what="the click to deselect r0_c2")

        # undo and redo from the keyboard: the click comes back and goes again, then the stroke
        # is undone and redone as one step
        ui.key("ctrl+z")
        ui.wait_status(lambda s: f"{DOT}7 selected" in s, what="Ctrl+Z to undo the click")
        ui.key("ctrl+shift+z")
        ui.wait_status(lambda s: f"{DOT}6 selected" in s, what="Ctrl+Shift+Z to redo the click")
        ui.key("ctrl+z", "ctrl+z")
        ui.wait_status(lambda s: f"{DOT}10 selected" in s, what="two Ctrl+Z to undo the stroke")
        ui.key("ctrl+y", "ctrl+y")
        ui.wait_status(lambda s: f"{DOT}6 selected" in s, what="two Ctrl+Y to redo both")

        # the preview tells the same story before anything is written
        ui.click(".tab[data-view='preview']")
        expected_sheets = ref.pack(sheet, cells, {0, 1, 3, 8, 9, 10}, trim=True, out_cols=3, padding=2,
                                   margin=1, pot=True, per_sheet=4)
        sizes = ", ".join(f"{s.width}{MUL}{s.height}" for s, _ in expected_sheets)
        ui.wait_status(lambda s: s == f"6 sprites{DOT}2 sheet(s){DOT}{sizes}", what="the preview's status line")

        # export: the save dialog gets a name without an extension, with a backslash, which on
        # Linux is a character of the file name and no folder separator
        out = self.folder("out")
        ui.click("#export-btn")
        dlg = ui.save_dialog()
        ui.type_save_name(dlg, os.path.join(out, "wa\\lk"))
        text, is_error = ui.wait_toast()
        self.assertEqual((text, is_error), ("Exported 6 sprites across 2 sheet(s).", False))

        # the typed name came back as wa\lk.png, whose base path names every file
        png_paths, json_path = ref.file_names(os.path.join(out, "wa\\lk.png"), len(expected_sheets))
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(p) for p in png_paths + [json_path]))
        for k, ((expected, _), path) in enumerate(zip(expected_sheets, png_paths), 1):
            with open(path, "rb") as f:
                self.assertSameImage(png.decode(f.read()), expected, f"sheet {k}")
        with open(json_path, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), ref.metadata_text(expected_sheets, png_paths))

        # close as the window manager does: WM_DELETE_WINDOW, and the program ends with 0
        self.assertEqual(self.app.close_like_wm(), 0)


if __name__ == "__main__":
    unittest.main()
