"""The page's three figures in the real Mirvane window (WebKitGTK) beside headless Chromium, on
the same machine in the same run:

  load    the file chooser's change event -> status line of the loaded 8192 x 8192 sheet
          (the first preview is built just before the status line is written)
  redraw  one source-view redraw of 16,384 cells: the fit key's handler, and to the next frame
  export  the packed sheet from the moment the save dialog is confirmed (Chromium: the click,
          its stand-in dialog answers at once) to the closing toast

The window is driven with real input (xdotool, GTK's dialogs); times come from listeners that
bench/probe.js adds to the page through WebKit's remote inspector. Nothing in the program
is there for this.

usage: compare.py [--app PATH] [--dist DIR] [--runs N] [--env KEY=VALUE ...] [--skip-chromium]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))

from mirvane_e2e.inspector import Inspector  # noqa: E402
from mirvane_e2e.session import App, Display  # noqa: E402
from mirvane_e2e.ui import Ui  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(here))


def first(events, name):
    return next(e for e in events if e[0] == name)


def webview(app_path, sheet, runs, env, scratch):
    out = {"load": [], "loadFrame": [], "redraw": [], "redrawFrame": [], "export": []}
    with Display() as display:
        app = App(display, app_path, env=env, cwd=scratch).start()
        try:
            page = Inspector("127.0.0.1", app.port, timeout=300).connect()
            page.wait_for("document.readyState === 'complete' && !!document.getElementById('stage-info')", timeout=60)
            ui = Ui(app, page)
            with open(os.path.join(here, "probe.js")) as f:
                page.eval(f.read())
            for field, value in (("cell-w", 64), ("cell-h", 64), ("out-cols", 16), ("out-padding", 2)):
                ui.set_number(field, value)
            clear = "window.__mvBench.events = []"
            for _ in range(runs):
                page.eval(clear)
                ui.open_image(sheet)
                page.wait_for("window.__mvBench.events.some(e => e[0] === 'info-frame')", timeout=600, interval=0.25)
                ev = page.eval("window.__mvBench.events")
                t0 = first(ev, "change")[1]
                out["load"].append(first(ev, "info")[1] - t0)
                out["loadFrame"].append(first(ev, "info-frame")[1] - t0)
                out["status"] = first(ev, "info")[2]
            ui.click(".tab[data-view='source']")
            for _ in range(runs * 2):
                page.eval(clear)
                ui.key("f")
                page.wait_for("window.__mvBench.events.some(e => e[0] === 'key-frame')", timeout=60)
                ev = page.eval("window.__mvBench.events")
                down = first(ev, "keydown")[1]
                out["redraw"].append(first(ev, "keydone")[1] - down)
                out["redrawFrame"].append(first(ev, "key-frame")[1] - down)
            target = os.path.join(scratch, "exported")
            for _ in range(runs):
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)
                ui.wait_toast_hidden()
                page.eval(clear)
                ui.click("#export-btn")
                dlg = ui.save_dialog()
                ui.key("ctrl+a")
                ui.type(os.path.join(target, "bench"))
                t_enter = time.time() * 1000
                ui.key("Return")
                page.wait_for("window.__mvBench.events.some(e => e[0] === 'toast')", timeout=600, interval=0.25)
                ev = page.eval("window.__mvBench.events")
                toast = first(ev, "toast")
                out["export"].append(toast[1] - t_enter)
                # the share of the bridge and the host: each call until its reply
                bridge, pending = 0.0, None
                for e in ev:
                    if e[0] == "invoke":
                        pending = e[1]
                    elif e[0] == "reply" and pending is not None:
                        bridge, pending = bridge + e[1] - pending, None
                out.setdefault("exportBridge", []).append(bridge)
                # the dialog's own answer is the first reply after Enter
                answer = next((e[1] for e in ev if e[0] == "reply"), None)
                if answer is not None:
                    out.setdefault("exportDialog", []).append(answer - t_enter)
                out["toast"] = toast[2]
                out["written"] = sum(os.path.getsize(os.path.join(target, n)) for n in os.listdir(target))
            out["userAgent"] = page.eval("navigator.userAgent")
            page.close()
            app.close_like_wm()
        finally:
            app.stop()
    return out


def chromium(dist, sheet, runs):
    done = subprocess.run(["node", os.path.join(here, "chromium.mjs"), dist, sheet, str(runs)],
                          capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError(f"chromium side failed:\n{done.stderr[-3000:]}")
    r = json.loads(done.stdout.strip().splitlines()[-1])
    return {"load": [x["ms"] for x in r["load"]], "loadFrame": [x["frameMs"] for x in r["load"]],
            "redraw": r["redraw"], "redrawFrame": r["redrawFrame"], "export": [x["ms"] for x in r["exportMs"]],
            "status": r["load"][-1]["status"], "toast": r["exportMs"][-1]["toast"], "userAgent": r["userAgent"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", default=os.path.join(ROOT, "build/release/host/mirvane"))
    ap.add_argument("--dist", default=os.path.join(ROOT, "build/release/web/dist"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--env", action="append", default=[], help="KEY=VALUE for the program (JSC_* options)")
    ap.add_argument("--skip-chromium", action="store_true")
    ap.add_argument("--json", help="write the raw figures here")
    a = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="mirvane-bench-")
    try:
        sheet = os.path.join(scratch, "sheet8192.png")
        subprocess.run([sys.executable, os.path.join(here, "make_sheet.py"), sheet], check=True)
        env = dict(kv.split("=", 1) for kv in a.env)
        results = {}
        if not a.skip_chromium:
            results["chromium"] = chromium(a.dist, sheet, a.runs)
        results["webkitgtk"] = webview(a.app, sheet, a.runs, env, scratch)
        if a.json:
            with open(a.json, "w") as f:
                json.dump(results, f, indent=1)
        rows = [("load to first preview (ms)", "load"), ("  ... to the next frame", "loadFrame"),
                ("source redraw, 16,384 cells (ms)", "redraw"), ("  ... to the next frame", "redrawFrame"),
                ("export of the packed sheet (ms)", "export"),
                ("  ... of which the dialog closing and answering (ms)", "exportDialog"),
                ("  ... of which bridge + host writing (ms)", "exportBridge")]
        engines = list(results)
        print("| figure (median of runs) | " + " | ".join(engines) + (" | ratio |" if len(engines) == 2 else " |"))
        print("|---" * (len(engines) + 1 + (len(engines) == 2)) + "|")
        for label, key in rows:
            med = [statistics.median(results[e][key]) if results[e].get(key) else None for e in engines]
            cells = " | ".join("-" if m is None else f"{m:.0f}" for m in med)
            if None in med:
                print(f"| {label} | {cells} |")
                continue
            ratio = f" | {med[1] / med[0]:.2f}x" if len(med) == 2 and med[0] > 0 else ""
            print(f"| {label} | {cells}{ratio} |")
        for e in engines:
            print(f"{e}: {results[e]['userAgent']}\n  status: {results[e]['status']}\n  toast: {results[e]['toast']}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
