#!/usr/bin/env python3
"""The Windows zip, unpacked into a fresh folder and run from there under Wine.

    zip_wine_test.py ZIP FIXTURE_PREFIX WORK_DIR

Checks what the zip holds, that mirvane.exe is a graphical program with a 1 MiB stack that needs
no runtime DLL of the compiler, and, in a real X display with no WebView2 runtime (as under
Wine): mirvane.exe ends with status 101, its standard error carries "Failed to setup app: " and
the system's reason, and no window is left. mirvane-pack.exe runs from the same folder.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_wine_test import WINE_DIR, Display, Failure, Wine, check, poll, visible_windows  # noqa: E402

FILES = ["LICENSE.txt", "WebView2-LICENSE.txt", "WebView2-NOTICE.txt", "WebView2Loader.dll",
         "mirvane-pack.exe", "mirvane.exe"]
# DLLs of the compiler's runtime: a statically linked program imports none of them.
RUNTIME_DLLS = [b"libstdc++-6.dll", b"libgcc_s_seh-1.dll", b"libwinpthread-1.dll"]


def pe_header(path):
    """(subsystem, stack reserve) from a 64-bit PE file's optional header."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:2] == b"MZ", f"{path} is not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", f"{path} has no PE header")
    optional = pe + 24
    check(struct.unpack_from("<H", data, optional)[0] == 0x20B, f"{path} is not 64-bit")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    stack_reserve = struct.unpack_from("<Q", data, optional + 72)[0]
    return subsystem, stack_reserve, data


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

        subsystem, stack, data = pe_header(os.path.join(folder, "mirvane.exe"))
        check(subsystem == 2, f"mirvane.exe has subsystem {subsystem}, expected 2 (graphical)")
        check(stack == 1 << 20, f"mirvane.exe reserves {stack} bytes of stack, expected 1 MiB")
        for dll in RUNTIME_DLLS:
            check(dll not in data, f"mirvane.exe needs {dll.decode()}")
        print("mirvane.exe: graphical, 1 MiB stack, no runtime DLL")

        display = Display(work)
        wine = Wine(os.path.join(work, "prefix"), fixture_prefix)
        # Run from another folder: the loader must be found beside the program.
        done = subprocess.run([f"{WINE_DIR}/wine64", os.path.join(folder, "mirvane-pack.exe"),
                               "--version"], env=wine.env(), cwd=work, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=120)
        check(done.returncode == 0 and "0.1.0" in done.stdout,
              f"mirvane-pack.exe --version: {done.returncode} {done.stdout!r} {done.stderr!r}")
        done = subprocess.run([f"{WINE_DIR}/wine64", os.path.join(folder, "mirvane.exe")],
                              env=wine.env(), cwd=work, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        err = done.stderr.decode("utf-8", "replace")
        check(done.returncode == 101, f"mirvane.exe ended with {done.returncode}, expected 101; "
              f"stderr {err!r}")
        # No runtime: the loader's HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) with its text.
        check(re.search(r"Failed to setup app: \S", err), f"stderr {err!r} has no setup report")
        check("80070002" in err.lower(), f"stderr {err!r} does not name the loader's error")
        check(poll(10, lambda: not visible_windows(".")), "a window stayed after the failure")
        print(f"mirvane.exe without a runtime: status 101, stderr {err.strip()!r}, no window left")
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
