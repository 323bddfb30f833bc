"""Failures in the real window: a damaged image keeps the sheet that was loaded, and a folder
that disappears after the save dialog closed fails the export with the system's reason and
leaves no metadata document. Neither ends the program, and the work in hand survives both."""

import os
import shutil
import unittest

from common import WindowTest
from mirvane_e2e import png, reference as ref
from mirvane_e2e.session import Paused

MUL, DOT = "\u00d7", " \u00b7 "
DANGER = (0xFF, 0x5B, 0x6E)  # the border colour of an error toast
BORDER = (0x38, 0x3B, 0x45)  # and of every other


def hero_sheet():
    """Two 32 x 32 cells: an opaque one and a translucent one whose colours premultiplication
    would change."""
    img = png.Image(64, 32)
    for y in range(32):
        for x in range(64):
            if x < 32:
                img.set(x, y, (x * 8, y * 8, 200, 255))
            else:
                img.set(x, y, (201, 77, 13 + y, 1 + (x * 7 + y) % 254))
    return img


class Failures(WindowTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sheet = hero_sheet()
        cls.ui.open_image(cls.write_png_static("hero.png", cls.sheet))
        cls.loaded_status = cls.ui.wait_status(lambda s: s.startswith(f"64{MUL}32{DOT}grid 2{MUL}1{DOT}2 selected"),
                                               what="hero.png to load")

    @classmethod
    def write_png_static(cls, name, img):
        path = os.path.join(cls.scratch, name)
        with open(path, "wb") as f:
            f.write(png.encode(img))
        return path

    def expected(self):
        cols, rows, cells = ref.grid_cells(64, 32, 32, 32)
        return ref.pack(self.sheet, cells, {0, 1}, trim=False, out_cols=8, padding=0, margin=0, pot=False,
                        per_sheet=0)

    def export_keeping_proposed_name(self, folder):
        """Exports, typing only a folder in front of the name the dialog proposes."""
        self.ui.wait_toast_hidden()
        self.ui.click("#export-btn")
        dlg = self.ui.save_dialog()
        self.ui.key("Home")
        self.ui.type(folder.rstrip("/") + "/")
        self.ui.key("Return")
        self.ui.wait_dialog_gone(dlg)
        return self.ui.wait_toast()

    def assert_hero_export(self, folder):
        sheets = self.expected()
        pngs, meta = ref.file_names(os.path.join(folder, "hero_packed.png"), 1)
        self.assertEqual(sorted(os.listdir(folder)), ["hero_packed.json", "hero_packed.png"])
        with open(pngs[0], "rb") as f:
            self.assertSameImage(png.decode(f.read()), sheets[0][0], "hero_packed.png")
        with open(meta, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), ref.metadata_text(sheets, pngs))

    def test_damaged_images_keep_the_loaded_sheet(self):
        good = png.encode(self.sheet)
        broken = bytearray(good)
        broken[60] ^= 0xFF  # inside the image data: its CRC no longer matches
        cases = {
            "truncated.png": good[:len(good) // 2],
            "crc.png": bytes(broken),
            "notes.png": b"these are notes, not pixels\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                path = os.path.join(self.scratch, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.ui.wait_toast_hidden()
                self.ui.open_image(path)
                text, is_error = self.ui.wait_toast()
                self.assertTrue(text.startswith("Could not load image: ") and len(text) > len("Could not load image: "),
                                text)
                self.assertTrue(is_error)
                self.assertIn(DANGER, self.ui.wait_toast_border(DANGER), "the error toast shows its red border")
                self.assertEqual(self.ui.status(), self.loaded_status)
        # what was loaded before is still what gets exported
        folder = self.folder("after-damage")
        self.assertEqual(self.export_keeping_proposed_name(folder), ("Exported 2 sprites across 1 sheet(s).", False))
        self.assert_hero_export(folder)

    def test_folder_removed_after_the_dialog_fails_and_writes_nothing_more(self):
        doomed = self.folder("doomed")
        self.ui.wait_toast_hidden()
        self.ui.click("#export-btn")
        dlg = self.ui.save_dialog()
        self.ui.key("Home")
        self.ui.type(doomed + "/")
        with Paused(self.app):
            self.ui.key("Return")
            self.ui.wait_dialog_gone(dlg)
            shutil.rmtree(doomed)
        text, is_error = self.ui.wait_toast()
        target = os.path.join(doomed, "hero_packed.png")
        self.assertEqual(text, f"Export failed: failed to write {target}: No such file or directory (os error 2)")
        self.assertTrue(is_error)
        self.assertFalse(os.path.exists(doomed), "no folder may be created")
        # the workspace is intact: the same export into a folder that exists succeeds
        folder = self.folder("retry")
        self.assertEqual(self.export_keeping_proposed_name(folder), ("Exported 2 sprites across 1 sheet(s).", False))
        seen = self.ui.wait_toast_border(BORDER)
        self.assertIn(BORDER, seen, "a success toast has the plain border")
        self.assertNotIn(DANGER, seen, "a success toast has no red border")
        self.assert_hero_export(folder)


if __name__ == "__main__":
    unittest.main()
