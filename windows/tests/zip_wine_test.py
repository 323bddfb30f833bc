#!/usr/bin/env python3
"""The Windows zip, unpacked into a fresh folder and run from there under Wine.

    zip_wine_test.py ZIP FIXTURE_PREFIX WORK_DIR

Checks what the zip holds, that mirvane.exe is a graphical program with a 1 MiB stack that needs
no runtime DLL of the compiler and loads the WebView2 loader itself, and, in a real X display
with no WebView2 runtime (as under Wine): mirvane.exe ends with status 101, its standard error
carries "Failed to setup app: " and the system's reason, and no window is left; the same when
WebView2Loader.dll is missing from beside it. mirvane-pack.exe runs from the same folder.
"""

import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_wine_test import (WINE_DIR, Display, Failure, Wine, check, check_program,  # noqa: E402
                              poll, run, visible_windows)

FILES = ["LICENSE.txt", "WebView2-LICENSE.txt", "WebView2-NOTICE.txt", "WebView2Loader.dll",
         "mirvane-pack.exe", "mirvane.exe"]


def run_failing(wine, folder, work):
    """Runs mirvane.exe from `folder`, expecting the start-up failure; its standard error."""
    done = subprocess.run([f"{WINE_DIR}/wine64", os.path.join(folder, "mirvane.exe")],
                          env=wine.env(), cwd=work, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    err = done.stderr.decode("utf-8", "replace")
    check(done.returncode == 101, f"mirvane.exe ended with {done.returncode}, expected 101; "
          f"stderr {err!r}")
    check(re.search(r"Failed to setup app: \S", err), f"stderr {err!r} has no setup report")
    check(poll(10, lambda: not visible_windows(".")), "a window stayed after the failure")
    return err


def main():
    zip_path, fixture_prefix, work = (os.path.abspath(a) for a in sys.argv[1:4])
    name = os.path.basename(zip_path)[:-len(".zip")]
    shutil.rmtree(work, ignore_errors=True)
    unpacked = os.path.join(work, "unpacked")
    os.makedirs(unpacked)
    display = None
    wine = None
    try:
        with zipfile.ZipFile(zip_path) as z:
            listed = sorted(n for n in z.namelist() if not n.endswith("/"))
            check(listed == sorted(f"{name}/{f}" for f in FILES), f"the zip holds {listed}")
            z.extractall(unpacked)
        folder = os.path.join(unpacked, name)
        print(f"zip: {', '.join(FILES)} in {name}/")

        check_program(os.path.join(folder, "mirvane.exe"))
        # Loaded at run time, so that its absence reaches the program's own report.
        imports = run("x86_64-w64-mingw32-objdump", "-p", os.path.join(folder, "mirvane.exe"))
        check("webview2loader" not in imports.lower(), "mirvane.exe imports WebView2Loader.dll")
        display = Display()
        wine = Wine(os.path.join(work, "prefix"), fixture_prefix)
        # Both run from another folder: what they need must be found beside them.
        done = subprocess.run([f"{WINE_DIR}/wine64", os.path.join(folder, "mirvane-pack.exe"),
                               "--version"], env=wine.env(), cwd=work, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=120)
        check(done.returncode == 0 and "0.1.0" in done.stdout,
              f"mirvane-pack.exe --version: {done.returncode} {done.stdout!r} {done.stderr!r}")
        err = run_failing(wine, folder, work)
        # No runtime: the loader's HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) with its text.
        check("80070002" in err.lower(), f"stderr {err!r} does not name the loader's error")
        print(f"mirvane.exe without a runtime: status 101, stderr {err.strip()!r}, no window left")

        # Without the loader beside it: the program's own report, not the system's refusal.
        bare = os.path.join(work, "no-loader")
        shutil.copytree(folder, bare)
        os.remove(os.path.join(bare, "WebView2Loader.dll"))
        err = run_failing(wine, bare, work)
        check("WebView2Loader.dll" in err and "8007007e" in err.lower(),
              f"stderr {err!r} does not say the loader is missing")
        print(f"mirvane.exe without WebView2Loader.dll: status 101, stderr {err.strip()!r}")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if wine:
            wine.stop()
        if display:
            display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
