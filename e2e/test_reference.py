"""The harness's own sources of truth, checked against figures worked out by hand, so that a
fault in the reference cannot hide a fault in the program."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mirvane_e2e import png, reference as ref  # noqa: E402


class Reference(unittest.TestCase):
    def boxed_sheet(self):
        """100 x 64, 32 x 32 cells, r1_c1 empty; the visible boxes of the hand-worked packing."""
        img = png.Image(100, 64)
        boxes = [(4, 2, 24, 30), (36, 0, 20, 32), (64, 8, 32, 16), (2, 40, 28, 20), (70, 34, 10, 10)]
        for x, y, w, h in boxes:
            for yy in range(y, y + h):
                for xx in range(x, x + w):
                    if xx in (x, x + w - 1) or yy in (y, y + h - 1):
                        img.set(xx, yy, (xx, yy, 9, 200))
        return img

    def test_packing_matches_the_hand_worked_layouts(self):
        img = self.boxed_sheet()
        _, _, cells = ref.grid_cells(100, 64, 32, 32)
        selected = {0, 1, 2, 3, 5}
        one = ref.pack(img, cells, selected, True, 2, 2, 1, True, 0)
        self.assertEqual([(s.width, s.height) for s, _ in one], [(64, 128)])
        self.assertEqual([f[1] for f in one[0][1]],
                         [(1, 1, 24, 30), (35, 1, 20, 32), (1, 35, 32, 16), (35, 35, 28, 20), (1, 57, 10, 10)])
        three = ref.pack(img, cells, selected, True, 2, 2, 1, True, 2)
        self.assertEqual([(s.width, s.height) for s, _ in three], [(64, 64), (64, 32), (16, 16)])
        self.assertEqual([[f[1][:2] for f in fr] for _, fr in three], [[(1, 1), (27, 1)], [(1, 1), (35, 1)], [(1, 1)]])
        # every sprite holds the source's exact pixels
        sheet, frames = one[0]
        for _, (dx, dy, w, h), (_, _, sx, sy, _, _) in frames:
            self.assertEqual(sheet.crop(dx, dy, w, h), img.crop(sx, sy, w, h))

    def test_grid_and_names(self):
        self.assertEqual(ref.grid_cells(100, 64, 30, 32, sp_x=5)[2][2][3], 70)
        self.assertEqual(ref.grid_cells(64, 64, 32, 32, off_x=64, sp_x=10)[0], 0)
        self.assertEqual(ref.file_names("/o/walk.cycle.png", 1), (["/o/walk.cycle.png"], "/o/walk.cycle.json"))
        self.assertEqual(ref.file_names("/o/game.art/sheet", 3),
                         (["/o/game.art/sheet_1.png", "/o/game.art/sheet_2.png", "/o/game.art/sheet_3.png"],
                          "/o/game.art/sheet.json"))

    def test_metadata_text_is_the_documented_layout(self):
        img = png.Image(32, 32)
        _, _, cells = ref.grid_cells(32, 32, 32, 32)
        text = ref.metadata_text(ref.pack(img, cells, {0}, False, 8, 0, 0, False, 0), ["/a/hero_packed.png"])
        expected = ('{\n  "app": "Mirvane",\n  "format": "RGBA8888",\n  "sheets": [\n    {\n'
                    '      "image": "hero_packed.png",\n      "size": {\n        "w": 32,\n        "h": 32\n      },\n'
                    '      "frames": {\n        "r0_c0": {\n          "frame": {\n            "x": 0,\n'
                    '            "y": 0,\n            "w": 32,\n            "h": 32\n          },\n'
                    '          "source": {\n            "row": 0,\n            "col": 0,\n            "x": 0,\n'
                    '            "y": 0,\n            "w": 32,\n            "h": 32\n          }\n        }\n'
                    '      }\n    }\n  ]\n}')
        self.assertEqual(text, expected)

    def test_png_reader_undoes_every_filter_and_rejects_damage(self):
        img = png.Image(5, 4)
        for i in range(len(img.data)):
            img.data[i] = (i * 37 + 11) & 0xFF
        # one row per filter type, filtered here the way an encoder does
        stride, raw, prev = 20, bytearray(), bytearray(20)
        for y in range(4):
            line = img.data[y * stride:(y + 1) * stride]
            ftype = y + 1
            out = bytearray()
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b, c = prev[i], (prev[i - 4] if i >= 4 else 0)
                pred = {1: a, 2: b, 3: (a + b) >> 1, 4: png._paeth(a, b, c)}[ftype]
                out.append((line[i] - pred) & 0xFF)
            raw += bytes([ftype]) + out
            prev = line
        import struct
        blob = (png.SIGNATURE + png._chunk(b"IHDR", struct.pack(">IIBBBBB", 5, 4, 8, 6, 0, 0, 0))
                + png._chunk(b"IDAT", zlib.compress(bytes(raw))) + png._chunk(b"IEND", b""))
        self.assertEqual(png.decode(blob), img)
        damaged = bytearray(blob)
        damaged[40] ^= 1
        with self.assertRaises(png.PngError):
            png.decode(bytes(damaged))


if __name__ == "__main__":
    unittest.main()
