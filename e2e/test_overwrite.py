"""The window never writes over the image it has open, and asks once before it replaces files
the save dialog did not ask about. Real keys in the real dialogs; mirvane-pack, given the same
runs, is the second opinion on which of them must be refused."""

import os
import subprocess
import unittest

from common import WindowTest
from mirvane_e2e import png

MUL, DOT = "\u00d7", " \u00b7 "


def hero_sheet():
    """5 x 3 cells of 32 x 32, none of them empty: 15 sprites."""
    img = png.Image(160, 96)
    for y in range(96):
        for x in range(160):
            img.set(x, y, ((x * 5) & 0xFF, (y * 7) & 0xFF, (x ^ y) & 0xFF, 255))
    return img


def pack_tool():
    path = os.environ.get("MIRVANE_PACK", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"MIRVANE_PACK does not name the built mirvane-pack ({path!r})")
    return path


def listing(folder):
    """Every file in folder with its bytes."""
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


class Overwrite(WindowTest):
    def open_hero(self, folder, name, per_sheet):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(png.encode(hero_sheet()))
        self.ui.wait_toast_hidden()
        self.ui.click(".tab[data-view='source']")
        self.ui.open_image(path)
        self.ui.wait_status(lambda s: s.startswith(f"160{MUL}96{DOT}grid 5{MUL}3{DOT}15 selected"),
                            what=f"{name} to load")
        self.ui.set_number("max-per-sheet", per_sheet)
        self.ui.click(".tab[data-view='preview']")
        sheets = 1 if per_sheet == 0 else 2
        self.ui.wait_status(lambda s: s.startswith(f"15 sprites{DOT}{sheets} sheet(s){DOT}"),
                            what="the preview to follow")
        return path

    def export_as(self, path):
        """Export…, the full path typed into the save dialog, Enter."""
        self.ui.wait_toast_hidden()
        self.ui.click("#export-btn")
        dlg = self.ui.save_dialog()
        self.ui.type_save_name(dlg, path)

    def test_the_open_image_is_never_written_over(self):
        # (folder, open image, max per sheet, typed name, the file that is the open image)
        cases = [
            ("one-sheet", "hero.png", 0, "hero.json", "hero.png"),
            ("two-sheets", "hero_1.png", 8, "hero.png", "hero_1.png"),
        ]
        for folder_name, image, per_sheet, typed, victim in cases:
            with self.subTest(folder_name):
                folder = self.folder(folder_name)
                source = self.open_hero(folder, image, per_sheet)
                before = listing(folder)
                tool = subprocess.run([pack_tool(), "--max-per-sheet", str(per_sheet), "-o",
                                       os.path.join(folder, typed), source], capture_output=True, text=True)
                self.assertEqual(tool.returncode, 2, tool.stdout)
                self.assertIn("would overwrite the input", tool.stderr)
                self.export_as(os.path.join(folder, typed))
                text, is_error = self.ui.wait_toast()
                target = os.path.join(folder, victim)
                self.assertEqual((text, is_error),
                                 (f"Export failed: the output {target} would overwrite the open image {source}", True))
                self.assertEqual(listing(folder), before, "nothing is written, the open image least of all")

    def test_files_the_dialog_did_not_ask_about_are_asked_about_once(self):
        folder = self.folder("stale")
        elsewhere = self.folder("sources")
        self.open_hero(elsewhere, "hero.png", 8)
        stale = {"hero_packed_2.png": b"an older sheet", "hero_packed.json": b"{}"}
        for name, data in stale.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

        # Escape declines: nothing is written and nothing is said
        self.export_as(os.path.join(folder, "hero_packed.png"))
        question = self.ui.wait_dialog()
        self.assertEqual(self.ui.title(question), "Replace Files")
        self.ui.key("Escape")
        self.ui.wait_dialog_gone(question)
        self.assertEqual(listing(folder), stale)

        # Replace (Alt+R) writes all three; a new name the dialog never saw needs no question
        self.export_as(os.path.join(folder, "hero_packed.png"))
        question = self.ui.wait_dialog()
        self.assertIsNone(self.ui.toast(), "the declined export ended without a word")
        self.ui.key("alt+r")
        self.ui.wait_dialog_gone(question)
        self.assertEqual(self.ui.wait_toast(), ("Exported 15 sprites across 2 sheet(s).", False))
        written = listing(folder)
        self.assertEqual(sorted(written), ["hero_packed.json", "hero_packed_1.png", "hero_packed_2.png"])
        self.assertEqual(png.decode(written["hero_packed_2.png"]).width, 7 * 32)
        self.assertIn(b'"image": "hero_packed_2.png"', written["hero_packed.json"])


if __name__ == "__main__":
    unittest.main()
