#!/usr/bin/env python3
"""The Win32 shell in a real window under Wine, with the stand-in web view.

    window_wine_test.py STANDIN_EXE FIXTURE_PREFIX WORK_DIR APP_ICO

Runs mirvane_window_standin.exe under its own Xvfb and openbox, in a Wine prefix of its own
(copied from the fixture's once, then kept in WORK_DIR) whose server this test starts and ends,
at 96 and at 144 DPI, framed by the window manager and, once, with the frame Wine draws itself
as Windows does. Input comes from xdotool as a person would give it; the stand-in takes the
page's strings on standard input and writes what the shell posts back on standard output. Every
wait is bounded and polls for its condition. A failure prints what was seen and exits with 1.
"""

import json
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

WINE_DIR = "/usr/lib/wine"
SCREEN = (2600, 1700)  # room for the 144-DPI window with its frame, and for maximizing


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def poll(seconds, condition, interval=0.1):
    """Calls condition() until it returns something true or `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def run(*args, env=None, check_status=True, timeout=60):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check_status and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


# --- The icon file: its PNG images decoded, to compare with what the window manager got ---------


def decode_png(data):
    """8-bit RGBA, non-interlaced PNG (what app.ico holds) as a list of rows of (r, g, b, a)."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "an icon image is not a PNG")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and color == 6 and interlace == 0, "icon PNG is not plain RGBA")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return rows


def ico_images(path):
    """{size: rows} for every PNG image of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack("<HHH", data[:6])
    images = {}
    for i in range(count):
        entry = data[6 + 16 * i:6 + 16 * (i + 1)]
        size, offset = struct.unpack("<I", entry[8:12])[0], struct.unpack("<I", entry[12:16])[0]
        rows = decode_png(data[offset:offset + size])
        images[len(rows)] = rows
    return images


def net_wm_icons(wid):
    """{size: rows of (r, g, b, a)} from the window's _NET_WM_ICON."""
    text = run("xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON")
    numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []
    icons = {}
    while len(numbers) >= 2:
        w, h = numbers[0], numbers[1]
        pixels = numbers[2:2 + w * h]
        numbers = numbers[2 + w * h:]
        rows = [[((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255)
                 for p in pixels[y * w:(y + 1) * w]] for y in range(h)]
        icons[w] = rows
    return icons


def icon_difference(got, want):
    """The largest difference of a channel, colour counted only where the pixel is visible."""
    worst = 0
    for got_row, want_row in zip(got, want):
        for g, w in zip(got_row, want_row):
            worst = max(worst, abs(g[3] - w[3]))
            if w[3] == 255:
                worst = max(worst, *(abs(g[i] - w[i]) for i in range(3)))
    return worst


# --- The display ---------------------------------------------------------------------------------


class Display:
    def __init__(self, size=SCREEN):
        self.procs = []
        fd_read, fd_write = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(fd_write), "-screen", "0", f"{size[0]}x{size[1]}x24",
             "-nolisten", "tcp"], pass_fds=[fd_write], stderr=subprocess.DEVNULL))
        os.close(fd_write)
        with os.fdopen(fd_read, "rb") as r:
            number = r.readline().strip()
        check(number, "Xvfb did not start")
        self.name = ":" + number.decode()
        os.environ["DISPLAY"] = self.name
        os.environ.pop("WAYLAND_DISPLAY", None)
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        check(poll(30, lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                  check_status=False)),
              "no window manager")

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def visible_windows(pattern):
    out = run("xdotool", "search", "--onlyvisible", "--name", pattern, check_status=False)
    return out.split()


def find_window(pattern, seconds=60):
    found = poll(seconds, lambda: visible_windows(pattern))
    return found[0] if found else None


def geometry(wid):
    """(x, y, width, height) of a window, x and y on the screen."""
    info = run("xwininfo", "-id", wid)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def size_of(wid):
    _, _, w, h = geometry(wid)
    return f"{w}x{h}"


def frame_of(wid):
    """The window manager's frame around a client window: its child of the root."""
    current = wid
    for _ in range(10):
        tree = run("xwininfo", "-tree", "-id", current)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
        root = re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1)
        if parent == root:
            return current
        current = parent
    raise Failure("no frame around the window")


def has_focus(wid):
    if run("xdotool", "getwindowfocus", check_status=False).strip() == str(int(wid, 0)):
        return True
    run("xdotool", "windowactivate", wid, check_status=False)
    return False


def focus(wid):
    check(poll(20, lambda: has_focus(wid)), f"window {wid} did not take the keyboard")


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(text):
    run("xdotool", "type", "--delay", "30", text)


# --- Wine ----------------------------------------------------------------------------------------


class Wine:
    """A prefix of the test's own, whose server runs in the test's display."""

    def __init__(self, prefix, fixture_prefix):
        self.prefix = prefix
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            # Made under another name and renamed once whole, so that a run cut short leaves
            # no half prefix behind for the next one to take.
            partial = prefix + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            shutil.rmtree(prefix, ignore_errors=True)
            if os.path.exists(os.path.join(fixture_prefix, "system.reg")):
                shutil.copytree(fixture_prefix, partial, symlinks=True)
            else:
                os.makedirs(partial)
                subprocess.run([f"{WINE_DIR}/wine64", "wineboot", "-i"],
                               env=dict(self.env(), WINEPREFIX=partial),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)
                subprocess.run([f"{WINE_DIR}/wineserver", "-k"],
                               env=dict(self.env(), WINEPREFIX=partial), capture_output=True)
            os.rename(partial, prefix)
        self.stop()

    def env(self, **extra):
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        env.update(extra)
        return env

    def stop(self):
        """Ends every program of this prefix and its server."""
        subprocess.run([f"{WINE_DIR}/wineserver", "-k"], env=self.env(), capture_output=True)
        subprocess.run([f"{WINE_DIR}/wineserver", "-w"], env=self.env(), capture_output=True,
                       timeout=60)

    def start(self):
        """Starts the server and the prefix's services with no streams of the test's, so that
        the programs' own streams end when they do."""
        quiet = dict(env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run([f"{WINE_DIR}/wineserver", "-p"], **quiet, timeout=60)
        subprocess.run([f"{WINE_DIR}/wine64", "cmd", "/c", "exit", "0"], **quiet, timeout=120)

    def configure(self, dpi, managed=True):
        """Sets the system's scale (Wine's LogPixels), and whether the window manager frames
        Wine's windows or Wine draws their frames itself, for the programs started afterwards."""
        self.stop()
        self.start()
        for key_name, value, kind, data in (
                (r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi)),
                (r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "Y" if managed else "N")):
            done = subprocess.run([f"{WINE_DIR}/wine64", "reg", "add", key_name, "/v", value,
                                   "/t", kind, "/d", data, "/f"], env=self.env(),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=120)
            check(done.returncode == 0, f"setting {value} failed ({done.returncode}): "
                  f"{done.stdout.strip()} {done.stderr.strip()}")
        self.stop()
        self.start()

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)


class Shell:
    """The stand-in program: page strings in, what the shell posts out, its error stream kept."""

    def __init__(self, wine, exe, **env):
        self.proc = subprocess.Popen([f"{WINE_DIR}/wine64", exe], env=wine.env(**env),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stderr = b""
        self.readers = [threading.Thread(target=self._read_out, daemon=True),
                        threading.Thread(target=self._read_err, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.put(line.decode("utf-8", "replace").rstrip("\r\n"))

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def send(self, *lines):
        self.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        self.proc.stdin.flush()

    def next_line(self, seconds=30):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            raise Failure("the shell posted nothing to the page in time")

    def no_line(self):
        return self.lines.empty()

    def reply(self, seconds=30):
        """The next reply: (id, parsed JSON)."""
        line = self.next_line(seconds)
        check(not line.startswith("#"), f"expected a reply, got {line!r}")
        message_id, _, text = line.partition(":")
        return int(message_id), json.loads(text)

    def state(self):
        self.send("#state")
        line = self.next_line()
        check(line.startswith("#state "), f"expected the window's state, got {line!r}")
        return dict(item.split("=", 1) for item in line.split()[1:])

    def wait_exit(self, seconds):
        """The exit status once the program has ended and its streams are read to the end."""
        try:
            status = self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None
        for reader in self.readers:
            reader.join(seconds)
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def message(message_id, body, pieces=1):
    """The page's strings for one message, cut into `pieces` as the bridge script cuts it."""
    text = json.dumps(body, ensure_ascii=False)
    step = -(-len(text) // pieces)
    return [f"{message_id}:{i}/{pieces}:{text[i * step:(i + 1) * step]}" for i in range(pieces)]


def save_request(message_id, default_path):
    return message(message_id, {"kind": "dialog.save", "options": {
        "defaultPath": default_path, "filters": [{"name": "PNG", "extensions": ["png"]}]}})


# --- The checks ----------------------------------------------------------------------------------


def open_shell(wine, exe):
    shell = Shell(wine, exe)
    wid = find_window("^Mirvane$")
    check(wid, "no visible window titled Mirvane")
    return shell, wid


def check_window(shell, wid, dpi, icons):
    scale = lambda n: n * dpi // 96
    client = f"{scale(1200)}x{scale(800)}"
    check(run("xprop", "-id", wid, "-notype", "_NET_WM_NAME").strip() == '_NET_WM_NAME = "Mirvane"',
          "the window's title is not Mirvane")
    check(poll(30, lambda: size_of(wid) == client), f"client area {size_of(wid)}, expected {client}")
    state = shell.state()
    # Per-monitor aware (DPI_AWARENESS_PER_MONITOR_AWARE), so sizes are physical pixels.
    want = {"client": client, "view": client, "dpi": str(dpi), "awareness": "2", "zoomed": "0"}
    check(all(state[k] == v for k, v in want.items()), f"window state {state}, expected {want}")
    print(f"{dpi} DPI: window titled Mirvane, client area and web view {client}")
    if icons:
        # The class icons are resource 32512 at the large and the small size of this scale.
        big, small = scale(32), scale(16)
        check(state["icon"] == f"{big}x{big}" and state["smallicon"] == f"{small}x{small}",
              f"class icons {state['icon']} and {state['smallicon']}")
        got = net_wm_icons(wid)
        for size in (32, 16):
            check(size in got, f"no {size}-pixel image in _NET_WM_ICON (has {sorted(got)})")
            worst = icon_difference(got[size], icons[size])
            check(worst <= 2, f"the {size}-pixel window icon differs from app.ico's by {worst}")
        print("the window's 32- and 16-pixel icons are app.ico's images (resource 32512)")


def drag_to_smallest(shell, wid, dpi):
    """Drags the frame's bottom-right corner far up and left with the mouse."""
    smallest = f"{900 * dpi // 96}x{640 * dpi // 96}"
    fx, fy, fw, fh = geometry(frame_of(wid))
    start = (fx + fw - 2, fy + fh - 2)
    run("xdotool", "mousemove", str(start[0]), str(start[1]))
    run("xdotool", "mousedown", "1")
    for i in range(1, 11):
        run("xdotool", "mousemove", str(start[0] - 120 * i), str(start[1] - 90 * i))
    run("xdotool", "mouseup", "1")
    # Wine 8 gives the window manager no minimum size for a resizable window, so the X window
    # follows the pointer; the window's own size stops where WM_GETMINMAXINFO says.
    check(poll(30, lambda: size_of(wid) != f"{1200 * dpi // 96}x{800 * dpi // 96}"),
          "the drag did not resize the window")
    check(poll(30, lambda: shell.state()["client"] == smallest),
          f"the client area is {shell.state()['client']} after the drag, expected {smallest}")
    check(shell.state()["view"] == smallest, "the web view does not fill the smaller client area")
    print(f"{dpi} DPI: an edge drag stops the client area at {smallest} "
          f"(the X window, which Wine leaves to the window manager, went to {size_of(wid)})")


def drag_own_frame_to_smallest(shell, wid):
    """With the frame drawn by Wine, as on Windows, the system's own sizing loop follows an
    edge drag and stops the whole window at the smallest size."""
    x, y, w, h = geometry(wid)  # the window with its frame
    frame_w, frame_h = w - 1200, h - 800
    run("xdotool", "mousemove", str(x + w - 2), str(y + h - 2))
    run("xdotool", "mousedown", "1")
    for i in range(1, 11):
        run("xdotool", "mousemove", str(x + w - 2 - 120 * i), str(y + h - 2 - 90 * i))
    run("xdotool", "mouseup", "1")
    outer = f"{900 + frame_w}x{640 + frame_h}"
    check(poll(30, lambda: size_of(wid) == outer),
          f"dragged to {size_of(wid)}, expected {outer}: 900x640 with the frame")
    check(shell.state()["client"] == "900x640", f"client area {shell.state()['client']}")
    check(shell.state()["view"] == "900x640", "the web view does not fill the client area")
    print(f"frame drawn by Wine: an edge drag stops the window at {outer}, client area 900x640")


def close_own_frame(shell, wid):
    """A click on the close button of the frame Wine draws (the window manager keeps Alt+F4):
    the last button of the title bar, a square as high as the bar, inside the border."""
    x, y, w, h = geometry(wid)
    client_w, client_h = (int(n) for n in shell.state()["client"].split("x"))
    border = (w - client_w) // 2
    bar = h - client_h - 2 * border
    run("xdotool", "mousemove", str(x + w - border - bar // 2), str(y + border + bar // 2),
        "click", "1")
    status = shell.wait_exit(30)
    check(status == 0, f"status {status} after the close button, expected 0")
    check(not shell.stderr, f"closing wrote {shell.stderr!r}")
    print("frame drawn by Wine: its close button ended the program with status 0, asking nothing")


def toggle_maximized(wid):
    """Double-clicks the title bar, as a person maximizes or restores a window."""
    fx, fy, fw, _ = geometry(frame_of(wid))
    _, cy, _, _ = geometry(wid)
    x, y = fx + fw // 2, (fy + cy) // 2
    run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")


def maximize(shell, wid, dpi):
    start = f"{1200 * dpi // 96}x{800 * dpi // 96}"
    toggle_maximized(wid)
    check(poll(30, lambda: shell.state()["zoomed"] == "1"), "the window did not maximize")
    client = shell.state()["client"]
    width, height = (int(n) for n in client.split("x"))
    check(width > 1200 * dpi // 96 and height > 800 * dpi // 96,
          f"maximized client area {client} is not larger than the start")
    check(poll(30, lambda: size_of(wid) == client), "the X window kept its size")
    check(shell.state()["view"] == client, "the web view does not fill the window")
    toggle_maximized(wid)
    check(poll(30, lambda: shell.state()["zoomed"] == "0"), "the window was not restored")
    check(poll(30, lambda: size_of(wid) == start and shell.state()["client"] == start),
          f"restored to {size_of(wid)}, expected {start}")
    print(f"{dpi} DPI: maximized to {client} with the web view, then restored to {start}")


def close_with_keys(shell, wid):
    """Alt+F4, which the window manager turns into WM_DELETE_WINDOW."""
    focus(wid)
    key("alt+F4")
    status = shell.wait_exit(30)
    check(status is not None, "the program did not end after the close")
    check(status == 0, f"status {status} after closing, expected 0")
    check(not shell.stderr, f"closing wrote {shell.stderr!r}")
    check(poll(30, lambda: not visible_windows(".")), "a window stayed open after the close")
    print("closing the window ended the program with status 0, asking nothing")


def check_bridge(shell, wine):
    folder = wine.drive_c("mirvane-test")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    content = "h\u00e9llo \u2713\r\nlast"
    long_content = "x" * 50000
    refused = "plugin:opener|open_url"
    shell.send(
        *message(1, {"kind": "invoke", "command": "save_text",
                     "args": {"path": r"C:\mirvane-test\a.txt", "content": content}}),
        *message(2, {"kind": "invoke", "command": "save_text",
                     "args": {"path": "C:/mirvane-test/long.txt", "content": long_content}}, 3),
        *message(3, {"kind": refused, "url": "https://example.org"}),
        "4:1/2:" + "{}",
        *message(5, {"kind": "invoke", "command": "save_png",
                     "args": {"path": r"C:\mirvane-test\bad.png", "base64Data": "not base64!"}}),
        *message(6, {"kind": "invoke", "command": "save_text",
                     "args": {"path": r"C:\mirvane-test\b.txt", "content": "second"}}))
    replies = [shell.reply() for _ in range(6)]
    ids = [r[0] for r in replies]
    check(ids == [1, 2, 3, 4, 5, 6], f"replies came back as {ids}, expected 1 to 6 in order")
    by_id = dict(replies)
    check(by_id[1] == {"ok": True, "value": None}, f"save_text replied {by_id[1]}")
    check(by_id[2] == {"ok": True, "value": None}, f"save_text in three pieces replied {by_id[2]}")
    check(by_id[3] == {"ok": False, "error": f"Command {refused} not allowed by ACL"},
          f"the refused operation replied {by_id[3]}")
    check(by_id[4] == {"ok": False, "error": "invalid bridge message"},
          f"a piece out of turn replied {by_id[4]}")
    check(by_id[5]["ok"] is False and by_id[5]["error"].startswith("failed to decode image data: "),
          f"save_png with bad data replied {by_id[5]}")
    check(by_id[6] == {"ok": True, "value": None}, f"save_text replied {by_id[6]}")
    with open(os.path.join(folder, "a.txt"), "rb") as f:
        check(f.read() == content.encode(), "a.txt does not hold what the page sent")
    with open(os.path.join(folder, "long.txt"), "rb") as f:
        check(f.read() == long_content.encode(), "long.txt does not hold the three pieces' text")
    check(not os.path.exists(os.path.join(folder, "bad.png")), "a failed save_png left bad.png")
    print("page calls reach the dispatcher and come back with their ids, in order; "
          f"'{refused}' is refused with the exact text")


# Wine titles the save dialog "Save", Windows "Save As".
SAVE_DIALOG = "^(Save|Save As)$"
QUESTION = "^(Save|Save As|Confirm Save As)$"


def save_dialog():
    return find_window(SAVE_DIALOG, 30)


def check_save_dialog(shell, wine):
    folder = wine.drive_c("mirvane-test")
    sheet = os.path.join(folder, "sheet.png")
    if os.path.exists(sheet):
        os.remove(sheet)

    # Cancel; a call made while the dialog is open is answered at once.
    shell.send(*save_request(10, r"C:\mirvane-test\x_packed.png"))
    dialog = save_dialog()
    check(dialog, "no save dialog")
    shell.send(*message(11, {"kind": "invoke", "command": "save_text",
                             "args": {"path": r"C:\mirvane-test\during.txt", "content": "ok"}}))
    check(shell.reply() == (11, {"ok": True, "value": None}),
          "a call made while the dialog was open was not answered")
    focus(dialog)
    key("Escape")
    check(shell.reply() == (10, {"ok": True, "value": None}), "cancelling did not give null")
    print("save dialog: Cancel gives null; calls made meanwhile are answered at once")

    # The proposed path opens the dialog in its folder with its name; a folder whose name needs
    # more than one UTF-16 unit per character comes back as the same UTF-8.
    fancy = "d\u00f6ssier \U0001f3a8"
    os.makedirs(os.path.join(folder, fancy), exist_ok=True)
    proposed = f"C:/mirvane-test/{fancy}/x_packed.png"
    shell.send(*save_request(12, proposed))
    dialog = save_dialog()
    check(dialog, "no second save dialog")
    focus(dialog)
    key("Return")
    got = shell.reply()
    want = f"C:\\mirvane-test\\{fancy}\\x_packed.png"
    check(got == (12, {"ok": True, "value": want}), f"taking the proposal gave {got}, not {want}")
    print(f"save dialog: the proposal {proposed!r} comes back as {want!r}")

    # A typed name without its extension gets .png.
    shell.send(*save_request(13, r"C:\mirvane-test\x_packed.png"))
    dialog = save_dialog()
    check(dialog, "no third save dialog")
    focus(dialog)
    key("ctrl+a")
    type_text("sheet")
    key("Return")
    got = shell.reply()
    check(got == (13, {"ok": True, "value": "C:\\mirvane-test\\sheet.png"}),
          f"typing sheet gave {got}")
    check(not os.path.exists(sheet), "the dialog wrote sheet.png")
    print(r"save dialog: typing sheet gives C:\mirvane-test\sheet.png")

    # Where sheet.png exists the dialog asks about that name before the page gets it; No goes
    # back to the dialog, Yes settles it. Nothing is written either way.
    with open(sheet, "wb") as f:
        f.write(b"taken")
    shell.send(*save_request(14, r"C:\mirvane-test\x_packed.png"))
    for answer in ("n", "y"):
        dialog = save_dialog()
        check(dialog, f"no save dialog before answering {answer}")
        focus(dialog)
        key("ctrl+a")
        type_text("sheet")
        key("Return")
        # The question is a message box over the dialog: Wine titles it as the dialog,
        # Windows "Confirm Save As". Only sheet.png exists, so it asks about that name.
        questions = lambda: [w for w in visible_windows(QUESTION) if w != dialog]
        question = poll(30, questions)
        check(question, "no question before replacing sheet.png")
        question = question[0]
        check(shell.no_line(), "the page got an answer before the question was answered")
        focus(question)
        key(answer)
        check(poll(30, lambda: question not in visible_windows(QUESTION)),
              "the question stayed open")
    got = shell.reply()
    check(got == (14, {"ok": True, "value": "C:\\mirvane-test\\sheet.png"}),
          f"replacing sheet.png gave {got}")
    with open(sheet, "rb") as f:
        check(f.read() == b"taken", "the dialog changed sheet.png")
    print("save dialog: sheet.png is asked about before the page gets it; nothing is written")


def writes_request(message_id, paths, image):
    return message(message_id, {"kind": "dialog.confirmWrites", "options": {"paths": paths, "image": image}})


def check_replace_question(shell, wine):
    """After the save dialog settled on sheet.png (which exists): an export's check before its
    first write. The name the dialog asked about is not asked about again, once; a file no
    dialog asked about is, in one message box; a file of the open image's name is refused, since
    the page's file input never shows the host where the image came from."""
    sheet = wine.drive_c("mirvane-test", "sheet.png")
    shell.send(*writes_request(20, [r"C:\mirvane-test\sheet.png", r"C:\mirvane-test\sheet.json"], "x.png"))
    got = shell.reply()
    check(got == (20, {"ok": True, "value": True}), f"the confirmed name was asked about again: {got}")
    for message_id, answer, want in ((21, "n", False), (22, "y", True)):
        shell.send(*writes_request(message_id, [r"C:\mirvane-test\sheet.png"], "x.png"))
        question = poll(30, lambda: visible_windows("^Replace File$"))
        check(question, "no question before replacing sheet.png")
        check(shell.no_line(), "the page got an answer before the question was answered")
        focus(question[0])
        key(answer)
        got = shell.reply()
        check(got == (message_id, {"ok": True, "value": want}), f"answering {answer} gave {got}")
    shell.send(*writes_request(23, [r"C:\mirvane-test\SHEET.png"], "sheet.png"))
    got = shell.reply()
    want = (r"the output C:\mirvane-test\SHEET.png may be the open image sheet.png, and this "
            "window cannot tell which folder that came from")
    check(got == (23, {"ok": False, "error": want}), f"a file of the open image's name gave {got}")
    with open(sheet, "rb") as f:
        check(f.read() == b"taken", "the check changed sheet.png")
    print("replace question: asked once for files no dialog asked about; the open image's name refused")


def check_program(exe):
    """Linked as the program is: graphical, a 1 MiB main-thread stack, no runtime DLLs."""
    headers = run("x86_64-w64-mingw32-objdump", "-p", exe)
    check(re.search(r"Subsystem\s+00000002", headers), "not a graphical program")
    check(re.search(r"SizeOfStackReserve\s+0*100000\n", headers), "the stack is not 1 MiB")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    runtime = [d for d in dlls if re.match(r"(libstdc\+\+|libgcc|libwinpthread)", d, re.I)]
    check(not runtime, f"the program needs {runtime} beside it")
    print(f"graphical program with a 1 MiB stack, needing only {', '.join(sorted(dlls))}")


def check_failure(wine, exe, mode):
    shell = Shell(wine, exe, MIRVANE_STANDIN_FAIL=mode)
    status = shell.wait_exit(60)
    check(status == 101, f"status {status} when the web view fails ({mode}), expected 101")
    err = shell.stderr.decode("utf-8", "replace")
    check(re.search(r"Failed to setup app: \S", err), f"stderr {err!r} has no setup report")
    check(poll(30, lambda: not visible_windows(".")), "a window stayed after the failure")
    print(f"web view failing ({mode}): status 101, stderr {err.strip()!r}, no window left")


def main():
    exe, fixture_prefix, work, ico = (os.path.abspath(a) for a in sys.argv[1:5])
    try:
        check_program(exe)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    os.makedirs(work, exist_ok=True)
    icons = ico_images(ico)
    display = Display()
    wine = Wine(os.path.join(work, "prefix"), fixture_prefix)
    shell = None
    try:
        wine.configure(96)
        shell, wid = open_shell(wine, exe)
        check_window(shell, wid, 96, icons)
        check_bridge(shell, wine)
        check_save_dialog(shell, wine)
        check_replace_question(shell, wine)
        maximize(shell, wid, 96)
        drag_to_smallest(shell, wid, 96)
        close_with_keys(shell, wid)
        for mode in ("now", "later"):
            check_failure(wine, exe, mode)

        wine.configure(144)
        shell, wid = open_shell(wine, exe)
        check_window(shell, wid, 144, None)
        drag_to_smallest(shell, wid, 144)
        close_with_keys(shell, wid)

        wine.configure(96, managed=False)
        shell, wid = open_shell(wine, exe)
        drag_own_frame_to_smallest(shell, wid)
        close_own_frame(shell, wid)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        names = [run("xdotool", "getwindowname", w, check_status=False).strip()
                 for w in visible_windows(".")]
        print(f"--- visible windows: {names}", file=sys.stderr)
        if shell and shell.stderr:
            print(f"--- shell stderr: {shell.stderr.decode('utf-8', 'replace')}", file=sys.stderr)
        return 1
    finally:
        if shell:
            shell.kill()
        wine.stop()
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
