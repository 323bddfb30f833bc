#!/usr/bin/env python3
"""mirvane-pack.exe under Wine writes, byte for byte, what the Linux mirvane-pack writes for the
same inputs and settings; bad input fails the same way and writes nothing. Windows paths are given
with a drive letter and either separator, and file names hold non-ASCII characters.

usage: pack_wine_test.py NATIVE_PACK PACK_EXE WINE_RUN WINE_PREFIX SCRATCH_DIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

NATIVE, EXE, WINE_RUN, PREFIX, SCRATCH = sys.argv[1:6]


def png(width, height, rgba):
    """An 8-bit RGBA PNG with no filtering."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def sheet(seed):
    """100 x 70 in 16 x 16 cells: empty, opaque and off-centre cells, colour under zero alpha."""
    w, h = 100, 70
    px = bytearray(w * h * 4)
    s = seed

    def rand():
        nonlocal s
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        return s / 2 ** 32
    for cy in range(0, h, 16):
        for cx in range(0, w, 16):
            kind, bx, by = rand(), int(rand() * 8), int(rand() * 8)
            bw, bh = 1 + int(rand() * 8), 1 + int(rand() * 8)
            for y in range(cy, min(h, cy + 16)):
                for x in range(cx, min(w, cx + 16)):
                    blob = bx <= x - cx < bx + bw and by <= y - cy < by + bh
                    a = 0 if kind < 0.25 else 255 if kind < 0.4 else (1 + (x * 31 + y * 7) % 255 if blob else 0)
                    px[(y * w + x) * 4:(y * w + x + 1) * 4] = bytes(((x * 5) & 255, (y * 3 + seed) & 255, (x ^ y) & 255, a))
    return png(w, h, bytes(px))


def windows_path(path, backslash=True):
    """The same file as Wine's drive Z: names it."""
    p = "Z:" + path
    return p.replace("/", "\\") if backslash else p


def snapshot(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder)] = f.read()
    return out


def run_native(args):
    return subprocess.run([NATIVE] + args, capture_output=True, timeout=300)


def run_windows(args):
    return subprocess.run([WINE_RUN, PREFIX, EXE] + args, capture_output=True, timeout=300)


class SameBytesAsLinux(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        cls.inputs = os.path.join(SCRATCH, "inputs")
        os.makedirs(cls.inputs)
        cls.hero = os.path.join(cls.inputs, "hero.png")
        cls.accented = os.path.join(cls.inputs, "h\u00e9ro \u2713.png")
        cls.text = os.path.join(cls.inputs, "notes.png")
        for path, data in ((cls.hero, sheet(1)), (cls.accented, sheet(2)), (cls.text, b"this is text")):
            with open(path, "wb") as f:
                f.write(data)
        cls.config = os.path.join(cls.inputs, "pack.json")
        with open(cls.config, "w") as f:
            json.dump({"cell-w": 20, "cell-h": 12, "trim": True, "format": ["phaser-multi"]}, f)

    def folders(self, name):
        a = os.path.join(SCRATCH, name, "linux")
        b = os.path.join(SCRATCH, name, "windows")
        os.makedirs(a)
        os.makedirs(b)
        return a, b

    def test_every_setting_writes_the_same_files(self):
        cases = [
            ("defaults", []),
            ("trim-pot-padding", ["--cell-w", "16", "--cell-h", "16", "--trim", "--pot", "--out-padding", "2",
                                  "--out-margin", "3", "--max-per-sheet", "2", "--out-cols", "3"]),
            ("count-offset-spacing", ["--grid-mode", "count", "--grid-cols", "7", "--grid-rows", "4.9",
                                      "--offset-x", "3", "--offset-y", "1", "--spacing-x", "2",
                                      "--spacing-y", "1", "--no-skip-empty", "--out-cols", "0"]),
            ("cells-godot-spine", ["--cell-w", "16", "--cell-h", "16", "--cells", "r0_c*,r2-3_c1-2,r3_c5",
                                   "--exclude", "r0_c3", "--trim", "--format", "godot", "--format", "spine"]),
            ("json-hash-sheets", ["--cell-w", "16", "--cell-h", "16", "--format", "json-hash",
                                  "--max-per-sheet", "5"]),
            ("tight", ["--cell-w", "16", "--cell-h", "16", "--layout", "tight", "--max-size", "40", "--trim",
                       "--extrude", "1", "--out-padding", "1", "--pot", "--merge-duplicates",
                       "--format", "json-hash"]),
            ("config", ["--config", None]),
        ]
        for i, (name, args) in enumerate(cases):
            with self.subTest(name):
                backslash = i % 2 == 0
                linux_out, windows_out = self.folders(name)
                linux_args = [a if a is not None else self.config for a in args]
                windows_args = [a if a is not None else windows_path(self.config, backslash) for a in args]
                sep = "\\" if backslash else "/"
                native = run_native(linux_args + ["--jobs", "2", "-o", linux_out + "/", self.hero, self.accented])
                wine = run_windows(windows_args + ["--jobs", "2", "-o", windows_path(windows_out, backslash) + sep,
                                                   windows_path(self.hero, backslash),
                                                   windows_path(self.accented, backslash)])
                self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
                self.assertEqual(wine.returncode, 0, wine.stderr.decode(errors="replace"))
                expected = snapshot(linux_out)
                self.assertTrue(any(n.startswith("h\u00e9ro \u2713_packed") for n in expected), sorted(expected))
                got = snapshot(windows_out)
                self.assertEqual(sorted(got), sorted(expected))
                for file_name, data in expected.items():
                    self.assertTrue(got[file_name] == data, f"{name}: {file_name} differs")

    def test_one_input_to_a_chosen_path(self):
        linux_out, windows_out = self.folders("chosen")
        native = run_native(["--trim", "-o", os.path.join(linux_out, "sheet"), self.hero])
        wine = run_windows(["--trim", "-o", windows_path(os.path.join(windows_out, "sheet")),
                            windows_path(self.hero)])
        self.assertEqual((native.returncode, wine.returncode), (0, 0), wine.stderr.decode(errors="replace"))
        self.assertEqual(sorted(snapshot(windows_out)), ["sheet.json", "sheet.png"])
        self.assertEqual(snapshot(windows_out), snapshot(linux_out))

    def test_bad_input_fails_alike_and_writes_nothing(self):
        cases = [
            ("not-a-png", lambda out, conv: ["-o", conv(out) + ("\\" if conv is windows_path else "/"),
                                             conv(self.text)], 1),
            ("missing-folder", lambda out, conv: ["-o", conv(os.path.join(out, "no", "such")) +
                                                  ("\\" if conv is windows_path else "/"), conv(self.hero)], 2),
            ("cell-outside-grid", lambda out, conv: ["--cells", "r9_c9", "-o", conv(out) +
                                                     ("\\" if conv is windows_path else "/"), conv(self.hero)], 1),
        ]
        for name, make_args, status in cases:
            with self.subTest(name):
                linux_out, windows_out = self.folders(name)
                with open(os.path.join(linux_out, "hero_packed.png"), "wb") as f:
                    f.write(b"earlier export")
                with open(os.path.join(windows_out, "hero_packed.png"), "wb") as f:
                    f.write(b"earlier export")
                native = run_native(make_args(linux_out, lambda p: p))
                wine = run_windows(make_args(windows_out, windows_path))
                self.assertEqual(native.returncode, status, native.stderr.decode(errors="replace"))
                self.assertEqual(wine.returncode, status, wine.stderr.decode(errors="replace"))
                self.assertTrue(wine.stderr.startswith(b"mirvane-pack: "), wine.stderr)
                self.assertEqual(snapshot(windows_out), {"hero_packed.png": b"earlier export"})
                self.assertEqual(snapshot(linux_out), {"hero_packed.png": b"earlier export"})

    def test_an_input_is_never_written_over(self):
        # Each case copies hero.png into a folder of its own and returns the arguments, given
        # that folder's name and the path convention; both tools must refuse with status 2.
        def own_input(folder):
            path = os.path.join(folder, "hero.png")
            shutil.copyfile(self.hero, path)
            return path
        cases = [
            ("o-names-the-input", lambda d, conv: ["-o", conv(own_input(d)), conv(own_input(d))]),
            ("o-names-its-document", lambda d, conv: ["-o", conv(os.path.join(d, "hero.json")),
                                                      conv(own_input(d))]),
            ("other-spelling", lambda d, conv: ["-o", conv(os.path.join(d, "sub", "..", "hero.png")),
                                                conv(own_input(d))]),
            ("one-onto-the-other", lambda d, conv: ["-j", "1", conv(own_input(d)),
                                                    conv(shutil.copyfile(self.hero, os.path.join(d, "hero_packed.png")))]),
        ]
        for name, make_args in cases:
            with self.subTest(name):
                linux_in, windows_in = self.folders(name)
                for d in (linux_in, windows_in):
                    os.makedirs(os.path.join(d, "sub"))
                native = run_native(make_args(linux_in, lambda p: p))
                wine = run_windows(make_args(windows_in, windows_path))
                self.assertEqual(native.returncode, 2, native.stderr.decode(errors="replace"))
                self.assertEqual(wine.returncode, 2, wine.stderr.decode(errors="replace"))
                self.assertIn(b"would overwrite the input", wine.stderr)
                for d in (linux_in, windows_in):
                    for file_name, data in snapshot(d).items():
                        self.assertEqual(data, sheet(1), f"{name}: {file_name} changed")

    def test_device_names_are_refused(self):
        # Windows opens a device for these whatever their extension, case or trailing spaces:
        # nothing could be written, so the run is refused before anything is read.
        for i, name in enumerate(["nul.png", "aux", "Com1.json", "LPT9 .png", "con.tar.gz", "prn"]):
            with self.subTest(name):
                folder = os.path.join(SCRATCH, "devices", str(i))
                os.makedirs(folder)
                wine = run_windows(["--format", "spine", "-o", windows_path(os.path.join(folder, name), i % 2 == 0),
                                    windows_path(self.hero)])
                self.assertEqual(wine.returncode, 2, wine.stderr.decode(errors="replace"))
                self.assertIn(b"is a device name on Windows", wine.stderr)
                self.assertEqual(wine.stdout, b"")
                self.assertEqual(snapshot(folder), {})
        # A name that only begins like one is an ordinary file.
        folder = os.path.join(SCRATCH, "devices", "ordinary")
        os.makedirs(folder)
        wine = run_windows(["-q", "-o", windows_path(os.path.join(folder, "nully.png")), windows_path(self.hero)])
        self.assertEqual(wine.returncode, 0, wine.stderr.decode(errors="replace"))
        self.assertEqual(sorted(snapshot(folder)), ["nully.json", "nully.png"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
