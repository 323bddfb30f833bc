"""Remakes docs/mirvane.png: the real window under Xvfb with a sheet loaded and a few cells
deselected, captured from the X server's frame buffer.

usage: screenshot.py PROGRAM OUT.png
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mirvane_e2e import png  # noqa: E402
from mirvane_e2e.inspector import Inspector  # noqa: E402
from mirvane_e2e.session import App, Display  # noqa: E402
from mirvane_e2e.ui import Ui  # noqa: E402


def showcase_sheet():
    """8 x 4 cells of 32 x 32: round, shaded sprites on a transparent ground, two cells empty."""
    img = png.Image(256, 128)
    for r in range(4):
        for c in range(8):
            if (r, c) in ((1, 6), (3, 2)):
                continue
            hue = (r * 8 + c) / 32
            base = [int(127 + 120 * __import__("math").cos(6.283 * (hue + k / 3))) for k in range(3)]
            radius = 9 + (r + c) % 5
            for y in range(32):
                for x in range(32):
                    dx, dy = x - 16 + (c % 3 - 1) * 2, y - 17 + (r % 2) * 2
                    d2 = dx * dx + dy * dy
                    if d2 <= radius * radius - radius:
                        shade = max(0.35, 1 - (dx + dy + radius) / (3.2 * radius))
                        edge = d2 > (radius - 1) * (radius - 1) - (radius - 1)
                        img.set(c * 32 + x, r * 32 + y, tuple(min(255, int(v * shade)) for v in base)
                                + ((150 if edge else 255),))
    return img


def main():
    program, out = sys.argv[1], os.path.abspath(sys.argv[2])
    scratch = tempfile.mkdtemp(prefix="mirvane-shot-")
    try:
        sheet = os.path.join(scratch, "slime.png")
        with open(sheet, "wb") as f:
            f.write(png.encode(showcase_sheet()))
        with Display() as display:
            app = App(display, program, cwd=scratch).start()
            try:
                page = Inspector("127.0.0.1", app.port).connect()
                page.wait_for("document.readyState === 'complete' && !!document.getElementById('open-btn')", timeout=30)
                ui = Ui(app, page)
                ui.open_image(sheet)
                ui.wait_status(lambda s: s.startswith("256"), what="the sheet to load")
                for cell in ((0, 1), (2, 4), (2, 5)):
                    ui.click_at(*ui.image_point(256, cell[1] * 32 + 16, cell[0] * 32 + 16))
                ui.wait_status(lambda s: " 27 selected" in s, what="three cells to be deselected")
                ui.move(*ui.image_point(256, 3 * 32 + 16, 1 * 32 + 16))  # a hovered cell
                display.wait_still(app.window)  # the hover drawn
                x, y, w, h = app.geometry()
                with open(out, "wb") as f:
                    f.write(png.encode(display.screenshot(x, y, w, h), level=9, rgb=True))
                page.close()
                app.close_like_wm()
            finally:
                app.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(out)


if __name__ == "__main__":
    main()
