"""A private X display with a window manager, the program in it, and their clean end.

Everything started here is ended here: processes are killed by their own id (never by name),
and every wait has a deadline, so a hung program fails the test instead of hanging it.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time


class SessionError(RuntimeError):
    pass


def xwd_to_image(blob, x0=0, y0=0, width=None, height=None):
    """Crops a 24/32-bit TrueColor XWD dump into an opaque RGBA Image."""
    from .png import Image
    f = struct.unpack(">25I", blob[:100])
    header_size, depth, w, h, byte_order, bpp, bpl = f[0], f[3], f[4], f[5], f[7], f[11], f[12]
    masks, ncolors = f[14:17], f[19]
    if bpp != 32 or depth not in (24, 32):
        raise SessionError(f"unexpected frame buffer format: depth {depth}, {bpp} bits per pixel")
    width = w - x0 if width is None else width
    height = h - y0 if height is None else height
    data = memoryview(blob)[header_size + ncolors * 12:]
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    order = "little" if byte_order == 0 else "big"
    out = Image(width, height)
    for y in range(height):
        row = data[(y0 + y) * bpl:(y0 + y + 1) * bpl]
        for x in range(width):
            v = int.from_bytes(row[(x0 + x) * 4:(x0 + x) * 4 + 4], order)
            out.set(x, y, ((v & masks[0]) >> shifts[0], (v & masks[1]) >> shifts[1], (v & masks[2]) >> shifts[2], 255))
    return out


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(grace)


class Display:
    """Xvfb on a free display number (chosen by the server itself) plus openbox."""

    def __init__(self, width=1600, height=1000):
        self.width, self.height = width, height
        self.xvfb = self.wm = None
        self.name = None
        self.logdir = tempfile.mkdtemp(prefix="mirvane-e2e-x-")
        # the server keeps its screen in this folder as an XWD file: screenshots need no client
        self.fbdir = self.logdir
        self.configdir = os.path.join(self.logdir, "config")
        os.makedirs(os.path.join(self.configdir, "gtk-3.0"))
        with open(os.path.join(self.configdir, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink = false\n")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self, **extra):
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "GDK_SCALE", "GDK_DPI_SCALE", "GDK_BACKEND"):
            env.pop(key, None)
        env["DISPLAY"] = self.name
        env["GDK_BACKEND"] = "x11"
        env["NO_AT_BRIDGE"] = "1"
        # A text cursor that never blinks, so that a dialog at rest shows one still picture.
        env["XDG_CONFIG_HOME"] = self.configdir
        env.update(extra)
        return env

    def start(self):
        if not shutil.which("Xvfb"):
            raise SessionError("Xvfb is not installed")
        r, w = os.pipe()
        # -r: no key autorepeat. xdotool presses and releases a key as two requests; on a busy
        # machine the release can come later than the repeat delay, and the server then types the
        # key again: a Ctrl+A whose Ctrl is let go first types "aaa" into the field.
        args = ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.width}x{self.height}x24",
                "-nolisten", "tcp", "-noreset", "-r"]
        args += ["-fbdir", self.fbdir]
        with open(os.path.join(self.logdir, "xvfb.log"), "wb") as log:
            self.xvfb = subprocess.Popen(args, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(w)
        number = b""
        end = time.monotonic() + 20
        with os.fdopen(r, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not number.endswith(b"\n"):
                if time.monotonic() > end or self.xvfb.poll() is not None:
                    raise SessionError("Xvfb did not report a display number")
                try:
                    chunk = pipe.read(16)
                except BlockingIOError:
                    chunk = None
                if chunk:
                    number += chunk
                else:
                    time.sleep(0.02)
        self.name = ":" + number.decode().strip()
        with open(os.path.join(self.logdir, "openbox.log"), "wb") as log:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=log)
        # openbox owns the WM selection once it manages the root window
        self.wait_until(lambda: "_NET_SUPPORTING_WM_CHECK" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), 20, "openbox to start")

    def stop(self):
        _stop(self.wm)
        _stop(self.xvfb)
        shutil.rmtree(self.logdir, ignore_errors=True)

    def screenshot(self, x=0, y=0, width=None, height=None):
        """The screen (or a part of it) as an RGBA Image, read from the server's XWD frame buffer."""
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            blob = f.read()
        return xwd_to_image(blob, x, y, width, height)

    def raw_area(self, x, y, width, height):
        """An area of the screen as the server stores it, uncropped to pixels: cheap enough to
        poll for whether it changed."""
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            blob = f.read()
        f = struct.unpack(">25I", blob[:100])
        header_size, w, h, bpp, bpl, ncolors = f[0], f[4], f[5], f[11], f[12], f[19]
        data = memoryview(blob)[header_size + ncolors * 12:]
        step = bpp // 8
        x0, x1 = max(0, x) * step, min(w, x + width) * step
        return b"".join(data[row * bpl + x0:row * bpl + x1] for row in range(max(0, y), min(h, y + height)))

    def run(self, args, check=True, timeout=20):
        """Runs an X client (xdotool, xprop, ...) on this display and returns its stdout."""
        done = subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise SessionError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def geometry(self, window):
        """A window's client area: (x, y, width, height) in root coordinates."""
        out = self.run(["xwininfo", "-id", window])
        vals = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    vals[key] = int(line.split(":")[1])
        return (vals["Absolute upper-left X"], vals["Absolute upper-left Y"], vals["Width"], vals["Height"])

    def focus(self, window, timeout=20):
        """Activates a window and waits until it holds the keyboard, so that keys sent next
        reach it."""
        def focused():
            if self.run(["xdotool", "getwindowfocus"], check=False).strip() == window:
                return True
            self.run(["xdotool", "windowactivate", window], check=False)
            return False
        self.wait_until(focused, timeout, f"window {window} to take the keyboard")

    def wait_still(self, window, timeout=20, quiet_s=0.5):
        """Waits until a window has shown the same picture for quiet_s: what it was drawing (a
        dialog's widgets, text typed into it and the completions its toolkit offers for it, a
        hover) is on screen."""
        end = time.monotonic() + timeout
        area = self.geometry(window)
        last, since = None, time.monotonic()
        while time.monotonic() < end:
            now = self.raw_area(*area)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet_s:
                return
            time.sleep(0.05)
        raise SessionError(f"window {window} kept changing for {timeout}s")

    @staticmethod
    def wait_until(predicate, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return
            time.sleep(0.05)
        raise SessionError(f"timed out after {timeout}s waiting for {what}")


class App:
    """The real program on a Display, with WebKit's remote inspector on a free loopback port."""

    def __init__(self, display, executable, env=None, inspector=True, cwd=None):
        self.display = display
        self.executable = os.path.abspath(executable)
        self.extra_env = dict(env or {})
        self.port = _free_port() if inspector else None
        if inspector:
            self.extra_env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.port}"
        self.cwd = cwd
        self.proc = None
        self.window = None
        self.log = tempfile.NamedTemporaryFile(prefix="mirvane-e2e-app-", suffix=".log", delete=False)

    def start(self, timeout=60):
        # its own process group, so that its web processes end with it if it is killed
        self.proc = subprocess.Popen([self.executable], env=self.display.env(**self.extra_env),
                                     stdout=self.log, stderr=subprocess.STDOUT, cwd=self.cwd,
                                     start_new_session=True)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise SessionError(f"the program exited with {self.proc.returncode} at start:\n{self.output()}")
            out = self.display.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                    "--name", "^Mirvane$"], check=False)
            ids = [w for w in out.split() if w.isdigit()]
            if ids:
                self.window = ids[0]
                return self
            time.sleep(0.1)
        raise SessionError(f"no visible window titled Mirvane within {timeout}s:\n{self.output()}")

    def output(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")[-4000:]

    def geometry(self):
        """The client area of the window: (x, y, width, height) in root coordinates."""
        return self.display.geometry(self.window)

    def close_like_wm(self, timeout=20):
        """Asks the window manager to close the window (Alt+F4 = openbox's Close, which sends
        WM_DELETE_WINDOW) and returns the exit status."""
        self.display.focus(self.window)
        self.display.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SessionError(f"the program did not exit within {timeout}s of the close request")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        elif self.proc is not None:
            # the program is gone; end any web process it left in its group
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self.log.close()
        try:
            os.unlink(self.log.name)
        except OSError:
            pass


def process_tree(root_pid):
    """{pid: (command name, CPU ticks: user + system)} of root_pid and every process descending
    from it, read from /proc."""
    procs = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        procs[int(entry)] = (comm, int(fields[1]), int(fields[11]) + int(fields[12]))

    def descends(pid):
        seen = set()
        while pid in procs and pid not in seen:
            if pid == root_pid:
                return True
            seen.add(pid)
            pid = procs[pid][1]
        return False

    return {pid: (comm, ticks) for pid, (comm, _, ticks) in procs.items() if descends(pid)}


def is_web_process(comm):
    return comm.startswith("WebKitWebProces")


def web_processes(root_pid):
    """Ids of the WebKit web processes that descend from root_pid (the program started them)."""
    return [pid for pid, (comm, _) in process_tree(root_pid).items() if is_web_process(comm)]


class Paused:
    """Holds the page's process still (SIGSTOP) so that the files on disk can change between the
    save dialog closing and the first write, with no race."""

    def __init__(self, app):
        self.pids = web_processes(app.proc.pid)
        if not self.pids:
            raise SessionError("no web process found in the program's session")

    def __enter__(self):
        for pid in self.pids:
            os.kill(pid, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
