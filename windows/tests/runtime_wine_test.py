#!/usr/bin/env python3
"""mirvane.exe with the stand-in WebView2 runtime beside it, in a real window under Wine.

    runtime_wine_test.py MIRVANE_EXE STANDIN_DLL PAGE_DIR FIXTURE_PREFIX WORK_DIR

The stand-in (host/tests/windows/standin) is WebView2Loader.dll: it hands out a fake environment,
controller and web view, writes every call it gets on standard output and fires the web view's
events on commands from standard input. The program runs as shipped, in an Xvfb display smaller
than the window it asks for, with openbox; input comes from xdotool. Checked: the order of the
web view's set-up, the page's responses against the page's own files, the keyboard handed to the
page at start and on each activation, the move notice, the alert's deferral, the frame's repaint
on a theme switch, a page or browser process that ends after the page loaded (recovered) and
before (status 101 with the report), a close before the controller exists (status 0, nothing
said), and the window kept inside the screen. Every wait polls for its condition.
"""

import os
import queue
import re
import shutil
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_wine_test import (Display, Failure, Shell, Wine, check, find_window,  # noqa: E402
                              focus, frame_of, geometry, key, poll, run, visible_windows)

SCREEN = (1024, 600)  # smaller than the 1200 x 800 client area asked for, frame aside
ENTRY = "mirvane://app/index.html"


class Program(Shell):
    """mirvane.exe and the stand-in's lines, kept in `seen` as they are read."""

    def __init__(self, wine, exe, modes=""):
        super().__init__(wine, exe, MIRVANE_STANDIN_RUNTIME=modes)
        self.seen = []

    def mark(self):
        return len(self.seen)

    def until(self, pattern, since=0, seconds=30):
        """The first line from `since` on that matches `pattern` whole, reading more as needed."""
        deadline = time.monotonic() + seconds
        position = since
        while True:
            for i in range(position, len(self.seen)):
                if re.fullmatch(pattern, self.seen[i]):
                    return i
            position = len(self.seen)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the stand-in never said {pattern!r}; last lines {self.seen[-12:]}")
            try:
                self.seen.append(self.lines.get(timeout=min(left, 1)))
            except queue.Empty:
                pass

    def drain(self):
        while not self.lines.empty():
            self.seen.append(self.lines.get())

    def since(self, start):
        return self.seen[start:]


def start(wine, exe, modes=""):
    program = Program(wine, exe, modes)
    wid = find_window("^Mirvane$")
    check(wid, "no visible window titled Mirvane")
    return program, wid


def close(program, wid):
    focus(wid)
    key("alt+F4")
    status = program.wait_exit(30)
    program.drain()
    return status


def check_setup_order(program):
    """The resource filter, the handlers, the script, then the page, as the runtime requires."""
    navigate = program.until(f"Navigate {re.escape(ENTRY)}")
    before = program.seen[:navigate]
    index = {line: i for i, line in reversed(list(enumerate(before)))}

    def at(pattern):
        found = [i for i, line in enumerate(before) if re.fullmatch(pattern, line)]
        check(found, f"{pattern!r} did not come before Navigate: {before}")
        return found[0]

    created = at(r"controller created")
    filt = at(r"AddWebResourceRequestedFilter mirvane://app/\* 0")  # ..._CONTEXT_ALL
    events = ["WebResourceRequested", "WebMessageReceived", "NavigationStarting",
              "FrameNavigationStarting", "NavigationCompleted", "NewWindowRequested",
              "ScriptDialogOpening", "PermissionRequested", "ProcessFailed"]
    handlers = [at(f"add_{e}") for e in events]
    script = at(r"AddScriptToExecuteOnDocumentCreated [1-9]\d*")
    check(created < filt < min(handlers) and max(handlers) < script < navigate,
          f"set-up out of order: {before[created:]}")
    settings = {"IsZoomControlEnabled": 0, "AreDevToolsEnabled": 0, "IsStatusBarEnabled": 0,
                "AreDefaultScriptDialogsEnabled": 0, "AreBrowserAcceleratorKeysEnabled": 0,
                "IsPinchZoomEnabled": 0, "IsScriptEnabled": 1, "IsWebMessageEnabled": 1}
    for name, value in settings.items():
        check(f"setting {name} {value}" in index, f"no 'setting {name} {value}' before Navigate")
    check(index.get("put_IsVisible 1", navigate) < navigate, "the web view was never made visible")
    print("set-up: controller, resource filter, the nine handlers, the bridge script, then "
          f"Navigate {ENTRY}; settings {settings}")
    parent = at(r"CreateCoreWebView2Controller .*")
    check(before[parent] == "CreateCoreWebView2Controller clipchildren=1 redraw=0 "
          "whitebackground=0", f"the parent window: {before[parent]}")
    print("the parent window clips the web view's, redraws nothing whole on resize, no white")


def check_responses(program, page_dir):
    """Each response as the runtime receives it, against the page's own files."""
    media = {"/index.html": "text/html", "/main.js": "text/javascript", "/styles.css": "text/css",
             "/no/such/file": "text/html"}
    for path, kind in media.items():
        line = program.seen[program.until(f"response {re.escape(path)} .*")]
        source = "index.html" if path == "/no/such/file" else path[1:]
        with open(os.path.join(page_dir, source), "rb") as f:
            data = f.read()
        want = f"response {path} 200 OK [Content-Type: {kind}] {len(data)} {zlib.crc32(data):08x}"
        check(line == want, f"got {line!r}, expected {want!r}")
    print("responses: 200 OK with only Content-Type, the bodies byte for byte the page's files; "
          "an unknown path gets the entry document")


def check_focus_at_start(program):
    created = program.until("controller created")
    program.until("MoveFocus 0", since=created)  # COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
    print("the keyboard goes to the page once the controller exists")


def check_focus_on_activation(program, wid):
    other = subprocess.Popen(["xmessage", "-name", "other", "-title", "other", "another window"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        other_wid = find_window("^other$", 30)
        check(other_wid, "xmessage's window did not show")
        focus(other_wid)
        mark = program.mark()
        focus(wid)
        program.until("MoveFocus 0", since=mark)
    finally:
        other.terminate()
        other.wait()
    print("activating the window again hands the keyboard to the page again")


def check_move(program, wid):
    frame = frame_of(wid)
    x, y, _, _ = geometry(frame)
    mark = program.mark()
    run("xdotool", "windowmove", frame, str(x + 40), str(y + 30))
    check(poll(30, lambda: geometry(frame)[:2] != (x, y)), "the window did not move")
    program.until("NotifyParentWindowPositionChanged", since=mark)
    print("moving the window tells the web view (NotifyParentWindowPositionChanged)")


def check_alert(program, wid):
    mark = program.mark()
    program.send("alert Hello from the page")
    taken = program.until("deferral taken", since=mark)
    returned = program.until("ScriptDialogOpening returned", since=taken)
    box = poll(30, lambda: [w for w in visible_windows("^Mirvane$") if w != wid])
    check(box, "no alert box titled Mirvane")
    program.drain()
    check("deferral completed" not in program.since(mark),
          "the deferral was completed while the box was open")
    focus(box[0])
    shown = program.mark()
    key("Return")
    program.until("deferral completed", since=returned)
    # The window is activated again while the box goes, before MessageBoxW returns.
    program.until("MoveFocus 0", since=shown)
    check(poll(30, lambda: box[0] not in visible_windows("^Mirvane$")), "the box stayed")
    print("alert: the event returns with a deferral, the box opens from the loop, its close "
          "completes the deferral and gives the page the keyboard again")


def check_theme(program):
    mark = program.mark()
    program.send("theme")
    done = program.until("theme done", since=mark)
    pokes = [line for line in program.seen[mark:done] if line.startswith("WM_NCACTIVATE")]
    check(len(pokes) == 2, f"a theme switch drew the frame with {pokes}, expected two toggles")
    print(f"theme switch: the frame is drawn again ({', '.join(pokes)})")


def check_recovery(program, wid):
    mark = program.mark()
    program.send("render-exit")
    reload = program.until("Reload", since=mark)
    program.until("NavigationCompleted", since=reload)
    mark = program.mark()
    program.send("browser-exit")
    again = program.until(r"CreateCoreWebView2EnvironmentWithOptions .*", since=mark)
    navigate = program.until(f"Navigate {re.escape(ENTRY)}", since=again)
    program.until("NavigationCompleted", since=navigate)
    check(program.proc.poll() is None and wid in visible_windows("^Mirvane$"),
          "the window went after a process ended")
    print("after the page loaded: a page process that ends reloads the page, a browser process "
          "that ends makes a new web view; the window stays")


def check_fatal_before_load(wine, exe):
    program, _ = start(wine, exe, "no-load")
    program.until(r"response /no/such/file .*")
    program.send("render-exit")
    status = program.wait_exit(30)
    err = program.stderr.decode("utf-8", "replace")
    check(status == 101, f"status {status} for a page process that ended before the load")
    check(re.search(r"Failed to setup app: .*page process ended", err), f"stderr {err!r}")
    check(poll(30, lambda: not visible_windows(".")), "a window stayed after the failure")
    print(f"before the page loaded: status 101, stderr {err.strip()!r}")


def check_close_before_controller(wine, exe):
    program, wid = start(wine, exe, "hold-controller")
    program.until(r"CreateCoreWebView2Controller .*")
    status = close(program, wid)
    check("controller completing E_ABORT" in program.seen,
          f"the creation never completed: {program.seen}")
    check(status == 0, f"status {status} after closing before the web view was ready, expected 0; "
          f"stderr {program.stderr!r}")
    check(not program.stderr, f"closing early wrote {program.stderr!r}")
    print("closed before the controller existed: its late E_ABORT is ignored, status 0, "
          "nothing written")


def check_inside_screen(wine, exe):
    """With Wine drawing the frame, as Windows does, the whole window is inside the screen."""
    wine.configure(96, managed=False)
    program, wid = start(wine, exe)
    program.until("NavigationCompleted")
    x, y, w, h = geometry(wid)
    check(x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1],
          f"the window at {x},{y} {w}x{h} runs off the {SCREEN[0]}x{SCREEN[1]} screen")
    program.kill()
    print(f"on a {SCREEN[0]}x{SCREEN[1]} screen the window is {w}x{h} at {x},{y}: inside it")


def main():
    exe, dll, page_dir, fixture_prefix, work = (os.path.abspath(a) for a in sys.argv[1:6])
    shutil.rmtree(os.path.join(work, "app"), ignore_errors=True)
    folder = os.path.join(work, "app")
    os.makedirs(folder)
    shutil.copy(exe, os.path.join(folder, "mirvane.exe"))
    shutil.copy(dll, os.path.join(folder, "WebView2Loader.dll"))
    exe = os.path.join(folder, "mirvane.exe")
    display = Display(SCREEN)
    wine = Wine(os.path.join(work, "prefix"), fixture_prefix)
    program = None
    try:
        wine.configure(96)
        program, wid = start(wine, exe)
        check_setup_order(program)
        check_responses(program, page_dir)
        check_focus_at_start(program)
        check_focus_on_activation(program, wid)
        check_move(program, wid)
        check_alert(program, wid)
        check_theme(program)
        check_recovery(program, wid)
        status = close(program, wid)
        check(status == 0 and not program.stderr, f"status {status}, stderr {program.stderr!r}")
        check("Close" in program.seen, "the controller was not closed with the window")
        print("closing: the controller is closed, status 0, nothing written")
        check_fatal_before_load(wine, exe)
        check_close_before_controller(wine, exe)
        check_inside_screen(wine, exe)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        if program and program.stderr:
            print(f"--- stderr: {program.stderr.decode('utf-8', 'replace')}", file=sys.stderr)
        return 1
    finally:
        if program:
            program.kill()
        wine.stop()
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
