"""Drives the Mirvane window as a user does: real pointer and key events from xdotool, real GTK
dialogs. The page is only read (positions of controls, texts on screen) through the inspector."""

import json
import sys
import time

from .session import SessionError

# The window's fixed frame, in logical pixels (device pixel ratio 1 under Xvfb).
WINDOW_W, WINDOW_H = 1200, 800
TOPBAR_H = 56
SIDEBAR_W = 280


class Ui:
    def __init__(self, app, page):
        self.app, self.page, self.x = app, page, app.display

    # --- reading the page -------------------------------------------------------------
    def rect(self, selector):
        r = self.page.eval(
            f"(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e) return null;"
            " const r = e.getBoundingClientRect(); return {x: r.left, y: r.top, w: r.width, h: r.height}; })()")
        if r is None:
            raise SessionError(f"no element {selector} in the page")
        return r

    def text(self, selector):
        return self.page.eval(f"document.querySelector({json.dumps(selector)}).textContent")

    def status(self):
        return self.text("#stage-info")

    def toast(self):
        """(text, is_error) of the toast on screen, or None while it is hidden."""
        return self.page.eval(
            "(() => { const t = document.getElementById('toast');"
            " if (t.hidden || getComputedStyle(t).display === 'none' || getComputedStyle(t).visibility === 'hidden') return null;"
            " return [t.textContent, t.classList.contains('error')]; })()")

    def wait_toast(self, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            t = self.toast()
            if t:
                return tuple(t)
            time.sleep(0.05)
        raise SessionError(f"no toast within {timeout}s")

    def toast_on_screen(self):
        """The colours on screen along the toast's left edge, where its 1 px border is drawn."""
        r = self.rect("#toast")
        wx, wy, _, _ = self.app.geometry()
        x = wx + int(r["x"])
        top, bottom = wy + int(r["y"] + 10), wy + int(r["y"] + r["h"] - 10)
        shot = self.x.screenshot(x - 1, top, 3, max(1, bottom - top))
        return {shot.get(i, j)[:3] for j in range(shot.height) for i in range(shot.width)}

    def wait_toast_border(self, colour, timeout=2.5):
        """The toast's colours on screen once the given border colour shows (a frame may lag
        the page), or the last ones seen."""
        end = time.monotonic() + timeout
        while True:
            seen = self.toast_on_screen()
            if colour in seen or time.monotonic() > end:
                return seen
            time.sleep(0.1)

    def wait_toast_hidden(self, timeout=10):
        """A toast stays 3200 ms; waiting it out makes the next one unambiguous."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.toast() is None:
                return
            time.sleep(0.1)
        raise SessionError(f"the toast {self.toast()!r} stayed longer than {timeout}s")

    def wait_status(self, predicate, timeout=20, what="the status line"):
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            last = self.status()
            if predicate(last):
                return last
            time.sleep(0.05)
        raise SessionError(f"timed out waiting for {what}; status line reads {last!r}")

    # --- pointer and keys ---------------------------------------------------------------
    def move(self, x, y):
        # No --sync: it waits for a motion that never comes when the pointer is there already.
        # The server keeps XTest events in order, so a click after this lands at (x, y).
        self.x.run(["xdotool", "mousemove", "--window", self.app.window, str(round(x)), str(round(y))])

    def click_at(self, x, y, button=1):
        self.move(x, y)
        self.x.run(["xdotool", "click", str(button)])

    def click(self, selector):
        # A control below the sidebar's fold is scrolled to first, as a user would.
        self.page.eval(f"document.querySelector({json.dumps(selector)})?.scrollIntoView({{block: 'nearest'}})")
        r = self.rect(selector)
        self.click_at(r["x"] + r["w"] / 2, r["y"] + r["h"] / 2)

    def _pointer_seen_at(self, x, y, timeout=20):
        """Waits until the page has received a pointer motion at (x, y). The web view coalesces
        motion while the page is busy, so a quick drag could skip a cell a user rests on."""
        self.page.wait_for(
            f"(() => {{ const m = window.__e2eLastMove; return !!m && Math.abs(m[0] - {x}) < 1.5 && Math.abs(m[1] - {y}) < 1.5; }})()",
            timeout=timeout, what=f"the page to see the pointer at ({x}, {y})")

    def drag(self, points, button=1):
        """Presses at the first point, moves to each following point and lets the page see the
        pointer rest there, then releases."""
        self.page.eval("window.__e2eMoveProbe || (window.__e2eMoveProbe = true, window.addEventListener("
                       "'pointermove', e => { window.__e2eLastMove = [e.clientX, e.clientY]; }, true))")
        pts = [(round(x), round(y)) for x, y in points]
        self.move(*pts[0])
        self.x.run(["xdotool", "mousedown", str(button)])
        try:
            for x, y in pts[1:]:
                self.move(x, y)
                self._pointer_seen_at(x, y)
        finally:
            self.x.run(["xdotool", "mouseup", str(button)])

    def key(self, *keys):
        self.x.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text):
        self.x.run(["xdotool", "type", "--delay", "15", text])

    def set_number(self, field_id, value):
        """Overtypes a number field's content as a user does: click into it, select it all, clear
        it, type. Each step waits until the page shows it took effect, so a slow page cannot
        leave the keys to land elsewhere."""
        field = json.dumps(field_id)
        text = str(value)
        self.click(f"#{field_id}")
        self.page.wait_for(f"document.hasFocus() && document.activeElement === document.getElementById({field})",
                           timeout=20, what=f"{field_id} to take the keyboard")
        self.key("ctrl+a")
        self.key("BackSpace")
        self._wait_field(field_id, "")
        self.type(text)
        self._wait_field(field_id, text)

    def _wait_field(self, field_id, text, timeout=20):
        """Waits until the field's content reads text; the failure names what it read."""
        probe = (f"(() => {{ const f = document.getElementById({json.dumps(field_id)});"
                 " return [f.value, f.validity.badInput]; })()")
        end = time.monotonic() + timeout
        while True:
            got, bad = self.page.eval(probe)
            if got == text and not bad:
                return
            if time.monotonic() > end:
                shown = "text that is no number" if bad else repr(got)
                raise SessionError(f"timed out after {timeout}s waiting for {field_id} to read {text!r}; it holds {shown}")
            time.sleep(0.05)

    def set_check(self, box_id, on):
        if bool(self.page.eval(f"document.getElementById({json.dumps(box_id)}).checked")) != on:
            self.click(f"label:has(#{box_id}) span")
            self.page.wait_for(f"document.getElementById({json.dumps(box_id)}).checked === {json.dumps(on)}",
                               timeout=10, what=f"{box_id} to turn {'on' if on else 'off'}")

    # --- native dialogs ------------------------------------------------------------------
    def _windows(self):
        out = self.x.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.proc.pid), "--name", "."],
                         check=False)
        return [w for w in out.split() if w.isdigit()]

    def wait_dialog(self, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            others = [w for w in self._windows() if w != self.app.window]
            if others:
                dlg = others[0]
                self.x.focus(dlg)
                self.x.wait_still(dlg)  # its widgets drawn, the folder listed
                return dlg
            time.sleep(0.05)
        raise SessionError(f"no dialog opened within {timeout}s")

    def wait_dialog_gone(self, dlg, timeout=20):
        self.x.wait_until(lambda: dlg not in self._windows(), timeout, "the dialog to close")

    def title(self, window):
        return self.x.run(["xdotool", "getwindowname", window]).strip()

    def _enter_path(self, dlg, path, select_all_keys):
        """Types a path into the dialog's focused entry and confirms it. GTK offers completions
        for a typed path once it is idle: the dialog showing a still picture means any has come,
        and one left selected after the cursor is dropped by Delete before Return. A dialog
        still open after that gets the path once more."""
        for attempt in range(3):
            self.key(*select_all_keys)
            self.type(path)
            self.x.wait_still(dlg)
            self.key("Delete")
            self.key("Return")
            try:
                self.wait_dialog_gone(dlg, timeout=8 if attempt < 2 else 20)
                return
            except SessionError:
                if attempt == 2:
                    raise
                print(f"the dialog is still open after entering {path!r}; entering it again", file=sys.stderr)

    def choose_in_open_dialog(self, path):
        """GTK's open dialog takes a path from the keyboard: Ctrl+L, the path, Enter."""
        dlg = self.wait_dialog()
        self._enter_path(dlg, path, ("ctrl+l", "ctrl+a"))

    def open_image(self, path, button="#open-btn"):
        self.click(button)
        self.choose_in_open_dialog(path)

    def save_dialog(self):
        """Waits for the save dialog; returns (window, proposed file name)."""
        dlg = self.wait_dialog()
        return dlg

    def type_save_name(self, dlg, name):
        """The save dialog's name field has the keyboard: replace its text and confirm."""
        self._enter_path(dlg, name, ("ctrl+a",))

    # --- the source view -----------------------------------------------------------------
    def image_point(self, img_w, img_x, img_y):
        """Window coordinates of an image point, from the source surface's place on screen."""
        r = self.rect("#source-canvas")
        s = r["w"] / img_w
        return r["x"] + img_x * s, r["y"] + img_y * s
