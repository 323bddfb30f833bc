"""One table of the figures that run_all.sh gathered in a folder: each figure on the easy and the
heavy sheet, beside its reference from the same run, and the goal it is held to (heavy sheet).

usage: summary.py RESULTS_DIR      (core.json, wasm.json, bridge.txt, page.json, machine.txt)
"""

import json
import os
import re
import statistics
import sys

SHEETS = ("easy", "heavy")


def load_json(folder, name):
    try:
        with open(os.path.join(folder, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def ms(v):
    return "-" if v is None else f"{v:,.0f} ms"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def x(v):
    return "-" if v is None else f"{v:.2f}×"


def verdict(ok):
    return "-" if ok is None else ("met" if ok else "**not met**")


def core_rows(core):
    """PNG decode and encode of the core beside libpng (mirvane_core_bench)."""
    if not core:
        return []
    # names read "BM_DecodePng/heavy/iterations:3"
    by = {"/".join(b["name"].split("/")[:2]): b for b in core.get("benchmarks", [])
          if b.get("run_type", "iteration") == "iteration"}

    def get(name, kind):
        b = by.get(f"{name}/{kind}")
        return (b["real_time"], b["cpu_time"], b.get("file_bytes")) if b else (None, None, None)

    def peak(name, kind):
        b = by.get(f"{name}/{kind}")
        return b.get("peak_added_MiB") if b else None

    rows = []
    cells, met = [], None
    for kind in SHEETS:
        ours, ours_cpu, _ = get("BM_DecodePng", kind)
        ref, ref_cpu, _ = get("BM_DecodeLibpng", kind)
        r = ratio(ref_cpu, ours_cpu)
        cells.append(f"{ms(ours)}, CPU {ms(ours_cpu)} (libpng {ms(ref)}, CPU {ms(ref_cpu)}: {x(r)} faster in CPU, "
                     f"{x(ratio(ref, ours))} wall)")
        if kind == "heavy" and r is not None:
            met = r >= 2
    rows.append(("PNG decode, native core", *cells, "≥ 2× libpng", verdict(met)))
    cells, met = [], None
    for kind in SHEETS:
        ours, ours_cpu, size = get("BM_EncodePng", kind)
        ref, ref_cpu, ref_size = get("BM_EncodeLibpngDefault", kind)
        r = ratio(ref_cpu, ours_cpu)
        sizes = f"; {size / 1e6:.2f} MB vs {ref_size / 1e6:.2f} MB" if size and ref_size else ""
        cells.append(f"{ms(ours)}, CPU {ms(ours_cpu)} (libpng default {ms(ref)}, CPU {ms(ref_cpu)}: {x(r)} faster "
                     f"in CPU, {x(ratio(ref, ours))} wall{sizes})")
        if r is not None and size and ref_size:
            ok = r >= 3 and size <= ref_size
            met = ok if met is None else (met and ok)
    rows.append(("PNG encode of the packed sheet, native core", *cells, "≥ 3× libpng at ≤ its size, both sheets",
                 verdict(met)))
    cells = []
    for kind in SHEETS:
        rows_ms, rows_cpu, _ = get("BM_ExportRows", kind)
        canvas_ms, canvas_cpu, _ = get("BM_ExportCanvas", kind)
        rows_peak, canvas_peak = peak("BM_ExportRows", kind), peak("BM_ExportCanvas", kind)
        mib = lambda v: "-" if v is None else f"{v:,.0f} MiB"
        cells.append(f"{ms(rows_ms)}, CPU {ms(rows_cpu)}, peak +{mib(rows_peak)} (whole canvas first: "
                     f"{ms(canvas_ms)}, CPU {ms(canvas_cpu)}, peak +{mib(canvas_peak)})")
    rows.append(("export of the packed sheet from painted rows, native core, one thread", *cells,
                 "no packed canvas", "-"))
    return rows


def wasm_rows(wasm):
    """The job in the page's core (wasm under node) beside native, and the Pillow peer (run.mjs)."""
    if not wasm:
        return []
    rows = []
    for step, label, goal in (("decode", "PNG decode: wasm (node) vs native", "wasm ≤ 1.3× native"),
                              ("exportEncode", "export PNG + base64: wasm vs native", "wasm ≤ 1.3× native"),
                              ("job", "whole job up to export: wasm vs native", "")):
        cells, met = [], None
        for kind in SHEETS:
            w = wasm.get(kind)
            if not w:
                cells.append("-")
                continue
            nat, was = w["native"][step], w["wasm"]["best"][step]
            r = ratio(was[1], nat[1])
            cells.append(f"{ms(was[0])}, CPU {ms(was[1])} (native {ms(nat[0])}, CPU {ms(nat[1])}: {x(r)} in CPU, "
                         f"{x(ratio(was[0], nat[0]))} wall)")
            if goal and r is not None:
                met = r <= 1.3 if met is None else (met and r <= 1.3)
        rows.append((label, *cells, goal, verdict(met) if goal else ""))
    cells = []
    for kind in SHEETS:
        w = wasm.get(kind)
        p = w and w.get("pillow")
        if not p:
            cells.append("-")
            continue
        cells.append(f"{ms(p['steps']['job'][0])}, CPU {ms(p['steps']['job'][1])} (Pillow / native job "
                     f"{x(ratio(p['steps']['job'][1], w['native']['job'][1]))} in CPU, "
                     f"Pillow / wasm job {x(ratio(p['steps']['job'][1], w['wasm']['best']['job'][1]))} in CPU)")
    rows.append(("Pillow job, trimmed (run.mjs's peer)", *cells, "", ""))
    return rows


def page_rows(page, wasm):
    if not page:
        return []
    rows = []

    def each(fn):
        return [fn(page[k]) if k in page else "-" for k in SHEETS]

    def chromium_total(r):
        c = r.get("chromium")
        return med(c["load"]) + med(c["export"]) if c else None

    def pillow_job(r):
        return med(r["pillow"]["job"]) if r.get("pillow") else None

    rows.append(("Pillow job, no trim (compare.py's peer)",
                 *each(lambda r: ms(pillow_job(r)) + (f", {r['pillow']['fileBytes'] / 1e6:.1f} MB" if r.get("pillow") else "")),
                 "", ""))
    rows.append(("Chromium: load → first preview",
                 *each(lambda r: ms(med(r["chromium"]["load"])) if r.get("chromium") else "-"), "", ""))
    rows.append(("Chromium: export, click → toast",
                 *each(lambda r: ms(med(r["chromium"]["export"])) if r.get("chromium") else "-"), "", ""))

    # A fresh page's or window's first job (run 0: code not yet tiered up, memory untouched)
    # beside the median of the warm runs after it.
    def first_and_warm(engine, key):
        def cell(r):
            xs = r[engine][key] if r.get(engine) else []
            if not xs:
                return "-"
            warm = ms(med(xs[1:])) if len(xs) > 1 else "-"
            return f"first job {ms(xs[0])}, warm median {warm}"
        return cell

    for engine, name in (("chromium", "Chromium"), ("webkitgtk", "window")):
        for key, what in (("load", "load → first preview"), ("export", "export → toast")):
            rows.append((f"{name}: {what}, first job", *each(first_and_warm(engine, key)), "", ""))
    def chromium_cpu(r):
        c = r.get("chromium")
        if not c or not c.get("loadCpu"):
            return None
        return med([sum(v.values()) for v in c["loadCpu"]]) + med([sum(v.values()) for v in c["exportCpu"]])

    def pillow_cpu(r):
        return med(r["pillow"]["jobCpu"]) if r.get("pillow") else None

    heavy = page.get("heavy", {})
    r = ratio(pillow_job(heavy), chromium_total(heavy)) if heavy else None
    rows.append(("Chromium: load + export, beside Pillow",
                 *each(lambda r: f"{ms(chromium_total(r))} (Pillow / Chromium {x(ratio(pillow_job(r), chromium_total(r)))}); "
                       f"CPU {ms(chromium_cpu(r))} (Pillow {ms(pillow_cpu(r))}: "
                       f"{x(ratio(pillow_cpu(r), chromium_cpu(r)))})"),
                 "Pillow / Chromium ≥ 3×", verdict(None if r is None else r >= 3)))

    def window(key):
        return lambda r: med(r["webkitgtk"][key]) if r.get("webkitgtk") else None

    def cpu(r, engine, key):
        e = r.get(engine)
        if not e or not e.get(key):
            return "-"
        parts = {k: med([v[k] for v in e[key]]) for k in e[key][0]}
        return " + ".join(f"{k} {v:,.0f}" if k != "all" else f"{v:,.0f}" for k, v in parts.items()) + " ms"

    load = window("load")
    rows.append(("window: load → first preview",
                 *each(lambda r: f"{ms(load(r))} (Chromium {ms(med(r['chromium']['load'])) if r.get('chromium') else '-'}); "
                       f"CPU {cpu(r, 'webkitgtk', 'loadCpu')} (Chromium {cpu(r, 'chromium', 'loadCpu')})"),
                 "≤ 1,500 ms", verdict(None if load(heavy) is None else load(heavy) <= 1500)))
    export = window("export")

    def export_cell(r):
        w = r.get("webkitgtk")
        if not w:
            return "-"
        split = {}
        for s in w["exportSplit"]:
            for k, v in s.items():
                split.setdefault(k, []).append(v)
        dialog = med(split.get("dialog: its answer reaching the page", []))
        bridge = med([sum(v for k, v in s.items() if k.startswith("bridge ")) for s in w["exportSplit"]])
        own = med(split.get("page's own JS and waiting", []))
        wasm_ms = med([sum(v for k, v in s.items() if k.startswith("wasm:") or k.startswith("TextDecoder"))
                       for s in w["exportSplit"]])
        before = med([sum(v for k, v in s.items() if k.startswith("(before Enter")) for s in w["exportSplit"]])
        return (f"{ms(export(r))}: dialog {ms(dialog)}, bridge + host {ms(bridge)}, "
                f"wasm encode + text {ms(wasm_ms)}, other page work {ms(own)}; CPU {cpu(r, 'webkitgtk', 'exportCpu')}; "
                f"not in the figure: the pack at the click, before the dialog shows, {ms(before)}")

    rows.append(("window: export, Enter → toast", *each(export_cell), "≤ 2,500 ms",
                 verdict(None if export(heavy) is None else export(heavy) <= 2500)))

    def save_png(r):
        w = r.get("webkitgtk")
        return med([s["toWritten"] for s in w["savePng"]]) if w and w.get("savePng") else None

    def save_png_cell(r):
        w = r.get("webkitgtk")
        if not w or not w.get("savePng"):
            return "-"
        s = {k: med([v[k] for v in w["savePng"]]) for k in w["savePng"][0]}
        return (f"{ms(s['toWritten'])} to the file in place, {ms(s['toReply'])} to the reply "
                f"({s['bytes'] / 1e6:.1f} MB PNG): JSON.stringify {ms(s['stringify'])}, passing + host parse + "
                f"base64 decode {ms(s['toCreated'] - s['stringify'])}, write + rename {ms(s['writeRename'])}")

    rows.append(("window: save_png, the page's call → file written", *each(save_png_cell), "≤ 1,000 ms",
                 verdict(None if save_png(heavy) is None else save_png(heavy) <= 1000)))

    def memory_cell(r, kind):
        parts = []
        w = wasm.get(kind) if wasm else None
        if w:
            parts.append(f"native job peak RSS {w['native']['jobPeakRssMiB']:.0f}")
        for name, key in (("window", "webkitgtk"), ("Chromium", "chromium")):
            e = r.get(key)
            if e and e.get("memoryAfterJob"):
                parts.append(f"{name} wasm memory after the job {e['memoryAfterJob'] / 2**20:.0f}")
        if r.get("webkitgtk", {}).get("webProcessPeakRssMiB"):
            parts.append(f"window web process peak RSS {r['webkitgtk']['webProcessPeakRssMiB']:.0f}")
        p = r.get("pillow")
        if p:
            packed = p["sheet"][0] * p["sheet"][1] * 4 / 2**20
            parts.append(f"Pillow peak RSS {p['peakRssMiB']:.0f} + packed sheet {packed:.0f}")
        return "; ".join(parts) + " (MiB)" if parts else "-"

    mem_met = None
    p = heavy.get("pillow")
    w = wasm.get("heavy") if wasm else None
    if p and w:
        limit = p["peakRssMiB"] + p["sheet"][0] * p["sheet"][1] * 4 / 2**20
        mem_met = w["native"]["jobPeakRssMiB"] <= limit
    rows.append(("memory", *[memory_cell(page[k], k) if k in page else "-" for k in SHEETS],
                 "native peak ≤ Pillow's + one packed sheet", verdict(mem_met)))
    return rows


def bridge_rows(folder):
    try:
        with open(os.path.join(folder, "bridge.txt")) as f:
            text = f.read()
    except OSError:
        return []
    m = re.search(r"^window: (\{.*\})$", text, re.M)
    window = json.loads(m.group(1)) if m else None
    native = re.findall(r"parse (\d+) ms, decode (\d+) ms \| plain write \(reference\) (\d+) ms.*save_png new "
                        r"file (\d+) ms", text)
    if not window or "medians" not in window:
        return [("bridge bench: save_png in a window", "-", window.get("error", "no figures") if window else "-",
                 "", "")]
    mb = window["sizes"]["bytes"] / 1e6
    host = ""
    if native:
        cols = list(zip(*[[int(v) for v in run] for run in native]))
        host = (f"; the host alone: parse {med(cols[0]):.0f}, base64 decode {med(cols[1]):.0f}, save_png "
                f"{med(cols[3]):.0f} ms (plain write {med(cols[2]):.0f} ms)")
    fresh = window["medians"]["fresh"]
    return [(f"bridge bench: save_png of {mb:.1f} MB in a window", "",
             f"{ms(fresh)} (the same message to an unknown command {ms(window['medians']['unknown'])}; "
             f"JSON.stringify {ms(window['medians']['stringify'])}{host})", "≤ 1,000 ms",
             verdict(fresh <= 1000))]


def main():
    folder = sys.argv[1]
    core, wasm, page = (load_json(folder, n) for n in ("core.json", "wasm.json", "page.json"))
    rows = core_rows(core) + wasm_rows(wasm) + bridge_rows(folder) + page_rows(page, wasm)
    try:
        with open(os.path.join(folder, "machine.txt")) as f:
            machine = " / ".join(line.strip() for line in f if line.strip())
    except OSError:
        machine = ""
    print(f"# Heavy-sheet figures, {os.path.basename(os.path.normpath(folder))}\n\n{machine}\n")
    print("| figure | easy sheet | heavy sheet | goal (heavy) | |\n|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


if __name__ == "__main__":
    main()
