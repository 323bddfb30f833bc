"""The page's figures in the real Mirvane window (WebKitGTK) beside headless Chromium and beside
a Pillow script doing the same job, on the easy and the heavy benchmark sheet (8192 x 8192,
written by mirvane_make_sheet) and on heavy2 (make_sheet2.py, a generator of its own), all in
one run on this machine. The job is the page's defaults
with 64 x 64 cells, 16 columns and padding 2 (empty cells skipped, no trim):

  load     the file chooser's change event -> the status line of the loaded sheet (written once
           the source view is drawn and the preview laid out), and to the next frame
  redraw   one source-view redraw (the fit key): its handler, and to the next frame
  export   window: Enter in GTK's save dialog -> the closing toast, split into the dialog's
           answer, each bridge call until its reply, and the page's own work; Chromium: the
           Export click -> the toast (its stand-in dialog and bridge answer at once)
  save_png window: the page's call -> the PNG in place, and -> the reply
  Pillow   /usr/bin/python3 wasm/bench/pillow_job.py --no-trim: the same job
  long tasks  Chromium: the tasks over 50 ms on the page's own thread during each load and
           export (a buffered long-task observer), the longest and how many over 100 ms
  memory   the page's wasm memory after the first load and the first job (read through the
           probes), the web process's peak RSS, the Pillow script's peak RSS

Each run is the whole job: a load, then an export (which packs afresh after a load).

The window is driven with real input (xdotool, GTK's dialogs); times come from listeners that
probe.js adds to the page through WebKit's remote inspector, and from timed wrappers that
probe-early.js puts around the wasm exports and a few platform calls before the page starts
(the inspector's bootstrap script). save_png is split by the written file's own times (birth,
change). Nothing in the program is there for this.

usage: compare.py [--build DIR] [--sheets easy,heavy,heavy2] [--runs N] [--env KEY=VALUE ...]
                  [--skip-chromium] [--skip-window] [--skip-pillow] [--json FILE]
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
from mirvane_e2e.session import App, Display, is_web_process, process_tree, web_processes  # noqa: E402
from mirvane_e2e.ui import Ui  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(here))
PILLOW_PYTHON = "/usr/bin/python3"
FIELDS = (("cell-w", 64), ("cell-h", 64), ("out-cols", 16), ("out-padding", 2))


def read(name):
    with open(os.path.join(here, name)) as f:
        return f.read()


def first(events, name):
    return next(e for e in events if e[0] == name)


def median(xs):
    return statistics.median(xs) if xs else None


def first_job(xs):
    return xs[0] if xs else None


def warm_median(xs):
    return median(xs[1:]) if len(xs) > 1 else None


def call_split(calls, t0, t1):
    """Time per timed call (wasm export or platform call) that started within [t0, t1]."""
    out = {}
    for name, a, b in calls:
        if t0 <= a <= t1:
            out[name] = out.get(name, 0.0) + (b - a)
    return out


def bridge_calls(events):
    """[(command, invoke, text made, reply)] in order: the bridge sends one message at a time."""
    out, pending = [], None
    for e in events:
        if e[0] == "invoke":
            pending = [e[2], e[1], e[1]]
        elif e[0] == "invoke-text" and pending:
            pending[2] = e[1]
        elif e[0] == "reply" and pending:
            out.append((pending[0], pending[1], pending[2], e[1]))
            pending = None
    return out


def load_split(marks):
    ev = marks["events"]
    t0, t1 = first(ev, "change")[1], first(ev, "info")[1]
    split = call_split(marks["calls"], t0, t1)
    split["page's own JS and waiting"] = (t1 - t0) - sum(split.values())
    split["status line -> next frame"] = first(ev, "info-frame")[1] - t1
    return split


def export_split(marks, t_start):
    """The export from t_start (Enter, or the click) to the toast, split into its parts."""
    ev = marks["events"]
    t_end = first(ev, "toast")[1]
    split, bridged = {}, 0.0
    for command, invoke, text, reply in bridge_calls(ev):
        if command == "dialog.save":
            # the window's dialog is called at the click and answers after Enter
            split["dialog: its answer reaching the page"] = max(0.0, reply - max(invoke, t_start))
            continue
        if not (t_start <= invoke <= t_end):
            continue
        key = f"bridge {command}: call -> reply"
        split[key] = split.get(key, 0.0) + reply - invoke
        split[f"{key} / its text made"] = split.get(f"{key} / its text made", 0.0) + text - invoke
        bridged += reply - invoke
    calls = call_split(marks["calls"], t_start, t_end)
    split.update(calls)
    accounted = bridged + sum(calls.values()) + split.get("dialog: its answer reaching the page", 0.0)
    split["page's own JS and waiting"] = (t_end - t_start) - accounted
    click = next((e[1] for e in ev if e[0] == "export-click"), t_start)
    if click < t_start:
        # the window packs at the click, before its dialog shows: outside Enter -> toast
        for name, v in call_split(marks["calls"], click, t_start).items():
            split[f"(before Enter, not counted) {name}"] = v
    return split


def medians_of(splits):
    keys = []
    for s in splits:
        keys += [k for k in s if k not in keys]
    return {k: median([s.get(k, 0.0) for s in splits]) for k in keys}


def install_probes(page):
    """The early probe as the inspector's bootstrap script, a reload so that it runs before the
    page's scripts, then the listeners."""
    page.call("Page.enable")  # the bootstrap script is only run while the Page domain is on
    page.call("Page.setBootstrapScript", {"source": read("probe-early.js")})
    page.eval("window.__mvReloaded = false")
    page.call("Page.reload", {"ignoreCache": False})
    page.wait_for("!('__mvReloaded' in window) && document.readyState === 'complete' && "
                  "!!document.getElementById('stage-info') && !!window.__mvCalls", timeout=60)
    page.call("Page.disable")
    page.eval(read("probe.js"))


def peak_rss_mib(pids):
    peak = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak / 1024


def tree_cpu_ms(root_pid):
    """CPU milliseconds (user + system) of the program and every process it started, as
    {"web": its WebKit web processes, "host": the rest (the program, WebKit's network process)}:
    on a busy machine the wall clock says little."""
    tick = 1000 / os.sysconf("SC_CLK_TCK")
    out = {"web": 0.0, "host": 0.0}
    for comm, ticks in process_tree(root_pid).values():
        out["web" if is_web_process(comm) else "host"] += ticks * tick
    return out


def cpu_since(root_pid, before):
    now = tree_cpu_ms(root_pid)
    return {k: now[k] - before[k] for k in now}


def export_once(page, ui, target, app_pid):
    """One export named in GTK's save dialog: Enter's moment, the page's marks, the CPU spent."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    ui.wait_toast_hidden()
    page.eval("window.__mvBench.events = []; window.__mvCalls.calls = []")
    ui.click("#export-btn")
    ui.save_dialog()
    ui.key("ctrl+a")
    ui.type(os.path.join(target, "bench"))
    cpu0 = tree_cpu_ms(app_pid)
    t_enter = time.time() * 1000
    ui.key("Return")
    page.wait_for("window.__mvBench.events.some(e => e[0] === 'toast')", timeout=900, interval=0.25)
    cpu = cpu_since(app_pid, cpu0)
    marks = page.eval("({events: window.__mvBench.events, calls: window.__mvCalls.calls})")
    return t_enter, marks, cpu


def file_times(path):
    """Birth and last change (the rename into place) of a file, wall-clock ms (the kernel's coarse
    clock: a few ms)."""
    out = subprocess.run(["stat", "-c", "%.9W %.9Z", path], capture_output=True, text=True, check=True)
    return [float(v) * 1000 for v in out.stdout.split()]


def save_png_figures(marks, target):
    """Each save_png call of an export from the page's call to the file in place, in pieces read
    from the file's own times: the host makes a fresh temporary file (its birth), writes it and
    renames it into place (its change time). (Its mtime is no help: a write() stamps it when it
    starts, and the host writes in one call.)"""
    calls = [c for c in bridge_calls(marks["events"]) if c[0] == "save_png"]
    pngs = sorted(n for n in os.listdir(target) if n.endswith(".png"))
    if not calls or len(calls) != len(pngs):
        return None
    out = {"toWritten": 0.0, "toReply": 0.0, "stringify": 0.0, "toCreated": 0.0, "writeRename": 0.0,
           "replyBack": 0.0, "bytes": 0}
    for (_, invoke, text, reply), name in zip(calls, pngs):
        born, renamed = file_times(os.path.join(target, name))
        out["stringify"] += text - invoke
        out["toCreated"] += born - invoke
        out["writeRename"] += renamed - born
        out["replyBack"] += reply - renamed
        out["toWritten"] += renamed - invoke
        out["toReply"] += reply - invoke
        out["bytes"] += os.path.getsize(os.path.join(target, name))
    return out


def webview(app_path, sheet, runs, env, scratch):
    out = {"load": [], "loadFrame": [], "loadSplit": [], "redraw": [], "redrawFrame": [],
           "export": [], "exportSplit": [], "savePng": []}
    with Display() as display:
        app = App(display, app_path, env=env, cwd=scratch).start()
        try:
            page = Inspector("127.0.0.1", app.port, timeout=300).connect()
            page.wait_for("document.readyState === 'complete' && !!document.getElementById('stage-info')", timeout=60)
            install_probes(page)
            ui = Ui(app, page)
            for field, value in FIELDS:
                ui.set_number(field, value)
            clear = "window.__mvBench.events = []; window.__mvCalls.calls = []"
            memory = "window.__mvCalls.memory && window.__mvCalls.memory.buffer.byteLength"
            target = os.path.join(scratch, "exported")
            # each run is the whole job: load, then export (which packs afresh after a load)
            for run in range(runs):
                ui.wait_toast_hidden()
                page.eval(clear)
                cpu0 = tree_cpu_ms(app.proc.pid)
                ui.open_image(sheet)
                page.wait_for("window.__mvBench.events.some(e => e[0] === 'info-frame')", timeout=600, interval=0.25)
                out.setdefault("loadCpu", []).append(cpu_since(app.proc.pid, cpu0))
                marks = page.eval("({events: window.__mvBench.events, calls: window.__mvCalls.calls})")
                t0 = first(marks["events"], "change")[1]
                out["load"].append(first(marks["events"], "info")[1] - t0)
                out["loadFrame"].append(first(marks["events"], "info-frame")[1] - t0)
                out["loadSplit"].append(load_split(marks))
                out["status"] = first(marks["events"], "info")[2]
                if run == 0:
                    out["memoryAfterLoad"] = page.eval(memory)

                t_enter, marks, cpu = export_once(page, ui, target, app.proc.pid)
                out.setdefault("exportCpu", []).append(cpu)
                toast = first(marks["events"], "toast")
                out["export"].append(toast[1] - t_enter)
                out["exportSplit"].append(export_split(marks, t_enter))
                figures = save_png_figures(marks, target)
                if figures:
                    out["savePng"].append(figures)
                out["toast"] = toast[2]
                if run == 0:
                    out["memoryAfterJob"] = page.eval(memory)
            out["memoryAtEnd"] = page.eval(memory)
            ui.click(".tab[data-view='source']")
            for _ in range(runs * 2):
                page.eval(clear)
                ui.key("f")
                page.wait_for("window.__mvBench.events.some(e => e[0] === 'key-frame')", timeout=60)
                ev = page.eval("window.__mvBench.events")
                down = first(ev, "keydown")[1]
                out["redraw"].append(first(ev, "keydone")[1] - down)
                out["redrawFrame"].append(first(ev, "key-frame")[1] - down)
            out["webProcessPeakRssMiB"] = peak_rss_mib(web_processes(app.proc.pid))
            out["userAgent"] = page.eval("navigator.userAgent")
            page.close()
            app.close_like_wm()
        finally:
            app.stop()
    return out


def chromium(dist, sheet, runs):
    done = subprocess.run(["node", os.path.join(here, "chromium.mjs"), dist, sheet, str(runs)],
                          capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        raise RuntimeError(f"chromium side failed:\n{done.stderr[-3000:]}")
    r = json.loads(done.stdout.strip().splitlines()[-1])
    exports = []
    for m in r["exportMarks"]:
        exports.append(export_split(m, first(m["events"], "export-click")[1]))
    return {"load": [x["ms"] for x in r["load"]], "loadFrame": [x["frameMs"] for x in r["load"]],
            "loadCpu": [{"all": x["cpu"]} for x in r["load"]], "exportCpu": [{"all": x["cpu"]} for x in r["exportMs"]],
            "loadSplit": [load_split(m) for m in r["loadMarks"]],
            "redraw": r["redraw"], "redrawFrame": r["redrawFrame"], "export": [x["ms"] for x in r["exportMs"]],
            "exportSplit": exports, "memoryAfterLoad": r["memoryAfterLoad"],
            "memoryAfterJob": r["memoryAfterJob"], "memoryAtEnd": r["memoryAtEnd"],
            "status": r["load"][-1]["status"], "toast": r["exportMs"][-1]["toast"], "userAgent": r["userAgent"],
            "loadLongTasks": r["loadLongTasks"], "exportLongTasks": r["exportLongTasks"]}


def pillow(sheet, runs, scratch):
    out = []
    for i in range(runs):
        folder = os.path.join(scratch, f"pillow-{i}")
        done = subprocess.run([PILLOW_PYTHON, os.path.join(ROOT, "wasm/bench/pillow_job.py"), "--no-trim",
                               sheet, folder], capture_output=True, text=True, timeout=3600)
        shutil.rmtree(folder, ignore_errors=True)
        if done.returncode != 0:
            raise RuntimeError(f"the Pillow job failed (python3-pil):\n{done.stderr[-2000:]}")
        out.append(json.loads(done.stdout.strip().splitlines()[-1]))
    return {"job": [r["steps"]["job"][0] for r in out], "jobCpu": [r["steps"]["job"][1] for r in out],
            "steps": {k: median([r["steps"][k][0] for r in out]) for k in out[0]["steps"]},
            "peakRssMiB": max(r["peakRssMiB"] for r in out), "sprites": out[0]["sprites"],
            "sheet": out[0]["sheet"], "fileBytes": out[0]["fileBytes"]}


def sheet_maker(build, kind):
    """The program that writes a benchmark sheet of this kind, called as PROGRAM KIND OUT [SIDE]:
    heavy2 comes from a generator of its own (make_sheet2.py), the others from the core's."""
    if kind == "heavy2":
        return [PILLOW_PYTHON, os.path.join(here, "make_sheet2.py")]
    return [os.path.join(build, "core/mirvane_make_sheet")]


def sheet_file(build, kind):
    """The benchmark sheet of the build (the same files wasm/bench/run.mjs uses), written once."""
    folder = os.path.join(build, "bench-sheets")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"sheet-{kind}-8192.png")
    if not os.path.exists(path):
        print(f"writing the {kind} benchmark sheet...", file=sys.stderr)
        subprocess.run(sheet_maker(build, kind) + [kind, path + ".tmp"], check=True)
        os.replace(path + ".tmp", path)
    return path


def fmt(v):
    return "-" if v is None else f"{v:.0f}"


def report(kind, r, runs):
    c, w, p = r.get("chromium"), r.get("webkitgtk"), r.get("pillow")
    print(f"\n## {kind} sheet, 8192 x 8192: medians of {runs} runs, one run for all, load average "
          f"{os.getloadavg()[0]:.1f}\n")
    print("| figure (ms) | Chromium | WebKitGTK window | window / Chromium |\n|---|---|---|---|")
    rows = [("load -> first preview (status line)", "load"), ("  ... to the next frame", "loadFrame"),
            ("source redraw", "redraw"), ("  ... to the next frame", "redrawFrame"),
            ("export (window: Enter -> toast; Chromium: click -> toast)", "export")]
    for label, key in rows:
        mc = median(c[key]) if c else None
        mw = median(w[key]) if w else None
        ratio = f"{mw / mc:.2f}x" if mc and mw else "-"
        print(f"| {label} | {fmt(mc)} | {fmt(mw)} | {ratio} |")
    # The first job of a fresh page or window (its first load and export: code not yet tiered
    # up, memory not yet touched) beside the warm runs after it.
    print("\n| figure (ms) | Chromium first job | Chromium warm median | window first job | "
          "window warm median |\n|---|---|---|---|---|")
    for label, key in (("load -> first preview", "load"), ("export -> toast", "export")):
        cells = []
        for e in (c, w):
            xs = e[key] if e else []
            cells += [fmt(first_job(xs)), fmt(warm_median(xs))]
        print(f"| {label} | " + " | ".join(cells) + " |")
    def cpu(e, key):
        return median([sum(x.values()) for x in e[key]]) if e and e.get(key) else None

    def cpu_parts(e, key):
        if not e or not e.get(key) or len(e[key][0]) < 2:
            return ""
        return " (" + ", ".join(f"{k} {median([x[k] for x in e[key]]):.0f}" for k in e[key][0]) + ")"

    print(f"| CPU of the engine's processes: load | {fmt(cpu(c, 'loadCpu'))} | "
          f"{fmt(cpu(w, 'loadCpu'))}{cpu_parts(w, 'loadCpu')} | |")
    print(f"| CPU of the engine's processes: export | {fmt(cpu(c, 'exportCpu'))} | "
          f"{fmt(cpu(w, 'exportCpu'))}{cpu_parts(w, 'exportCpu')} | |")
    for engine, e in (("Chromium", c), ("WebKitGTK window", w)):
        if not e:
            continue
        print(f"\n{engine}, where the time goes (medians of the runs; wasm: exports, canvas / Blob / "
              f"TextDecoder: platform calls):\n")
        for title, key in (("load -> first preview", "loadSplit"), ("export", "exportSplit")):
            split = medians_of(e[key])
            # largest first, each part's own pieces ("part / piece") right after it
            order = sorted(split, key=lambda k: (-split[k.split(" / ")[0]], k.split(" / ")[0], k))
            shown = [f"{k} {split[k]:.0f}" for k in order if abs(split[k]) >= 5 or k.startswith("page")]
            print(f"- {title}: " + "; ".join(shown))
    if w and w.get("savePng"):
        s = {k: median([x[k] for x in w["savePng"]]) for k in w["savePng"][0]}
        print(f"\nwindow save_png ({s['bytes'] / 1e6:.1f} MB PNG): the page's call -> the file in place "
              f"{s['toWritten']:.0f} ms, -> the reply {s['toReply']:.0f} ms. In pieces: the message text made "
              f"{s['stringify']:.0f}, then message passing + host parse + base64 decode until the temporary "
              f"file is made {s['toCreated'] - s['stringify']:.0f}, write + close + rename "
              f"{s['writeRename']:.0f}, reply back to the page {s['replyBack']:.0f}")
    if p:
        print(f"\nPillow job (no trim): {median(p['job']):.0f} ms wall ({median(p['jobCpu']):.0f} ms CPU), "
              f"{p['sprites']} sprites, sheet {p['sheet'][0]} x {p['sheet'][1]}, {p['fileBytes'] / 1e6:.1f} MB; "
              "steps " + ", ".join(f"{k} {v:.0f}" for k, v in p["steps"].items() if k != "job"))
    if c and c.get("exportLongTasks"):
        lt = c["exportLongTasks"]
        print(f"Chromium, the page's thread during the export: longest task first job {lt[0]['longestMs']:.0f} ms "
              f"({lt[0]['over100']} over 100 ms), median {median([t['longestMs'] for t in lt]):.0f} ms "
              f"({median([t['over100'] for t in lt]):.0f} over 100 ms)")
    if c and p:
        together = median(c["load"]) + median(c["export"])
        line = f"Chromium load + export {together:.0f} ms; Pillow / Chromium {median(p['job']) / together:.2f}x wall"
        if cpu(c, "loadCpu"):
            together_cpu = cpu(c, "loadCpu") + cpu(c, "exportCpu")
            line += (f"; CPU {together_cpu:.0f} ms, Pillow / Chromium "
                     f"{median(p['jobCpu']) / together_cpu:.2f}x CPU")
        print(line)
    if w and p:
        together = median(w["load"]) + median(w["export"])
        print(f"window load + export (Enter -> toast) {together:.0f} ms; Pillow / window "
              f"{median(p['job']) / together:.2f}x")
    mem = []
    for engine, e in (("Chromium", c), ("window", w)):
        if e and e.get("memoryAfterJob"):
            mem.append(f"{engine} wasm memory after the first load {e['memoryAfterLoad'] / 2**20:.0f} MiB, "
                       f"after the first job (load + export) {e['memoryAfterJob'] / 2**20:.0f} MiB, "
                       f"after all runs {e['memoryAtEnd'] / 2**20:.0f} MiB")
    if w and w.get("webProcessPeakRssMiB"):
        mem.append(f"window web process peak RSS {w['webProcessPeakRssMiB']:.0f} MiB")
    if p:
        mem.append(f"Pillow peak RSS {p['peakRssMiB']:.0f} MiB")
    if mem:
        print("memory: " + "; ".join(mem))
    for engine, e in (("Chromium", c), ("window", w)):
        if e:
            print(f"{engine}: status {e['status']!r}; toast {e['toast']!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    ap.add_argument("--app", help="the program (default: BUILD/host/mirvane)")
    ap.add_argument("--dist", help="the page (default: BUILD/web/dist)")
    ap.add_argument("--sheets", default="easy,heavy,heavy2")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--env", action="append", default=[], help="KEY=VALUE for the program (JSC_* options)")
    ap.add_argument("--skip-chromium", action="store_true")
    ap.add_argument("--skip-window", action="store_true")
    ap.add_argument("--skip-pillow", action="store_true")
    ap.add_argument("--json", help="write the raw figures here")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    app = a.app or os.path.join(build, "host/mirvane")
    dist = a.dist or os.path.join(build, "web/dist")
    env = dict(kv.split("=", 1) for kv in a.env)
    # exports are written to the build's disk, not to a memory file system
    scratch = tempfile.mkdtemp(prefix="mirvane-bench-", dir=build)
    results = {}
    try:
        for kind in a.sheets.split(","):
            sheet = sheet_file(build, kind)
            r = results[kind] = {"sheetBytes": os.path.getsize(sheet)}
            if not a.skip_pillow:
                r["pillow"] = pillow(sheet, a.runs, scratch)
            if not a.skip_chromium:
                r["chromium"] = chromium(dist, sheet, a.runs)
            if not a.skip_window:
                r["webkitgtk"] = webview(app, sheet, a.runs, env, scratch)
            if a.json:
                with open(a.json, "w") as f:
                    json.dump(results, f, indent=1)
            report(kind, r, a.runs)
        for e in ("chromium", "webkitgtk"):
            r = next((x[e] for x in results.values() if e in x), None)
            if r:
                print(f"{e}: {r['userAgent']}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
