"""One table of the figures that run_all.sh gathered in a folder: each figure on the easy, the
heavy and the heavy2 sheet, beside its reference from the same run, and the goal it is held to
on each heavy sheet (heavy and heavy2, judged apart).

usage: summary.py RESULTS_DIR      (core.json, wasm.json, bridge.txt, page.json, cli.json,
                                    huge-KIND.json, machine.txt; any of them may be missing)
"""

import json
import os
import re
import statistics
import sys

SHEETS = ("easy", "heavy", "heavy2")
HEAVY = ("heavy", "heavy2")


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


def verdicts(judge):
    """One verdict per heavy sheet that has the figure: judge(kind) -> True, False or None."""
    out = [(kind, judge(kind)) for kind in HEAVY]
    out = [(kind, ok) for kind, ok in out if ok is not None]
    return "; ".join(f"{kind} {verdict(ok)}" for kind, ok in out) if out else "-"


def at_least(v, goal):
    return None if v is None else v >= goal


def at_most(v, goal):
    return None if v is None else v <= goal


def mib(v):
    return "-" if v is None else f"{v:,.0f} MiB"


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

    def decode_cell(kind):
        ours, ours_cpu, _ = get("BM_DecodePng", kind)
        ref, ref_cpu, _ = get("BM_DecodeLibpng", kind)
        if ours is None:
            return "-"
        return (f"{ms(ours)}, CPU {ms(ours_cpu)} (libpng {ms(ref)}, CPU {ms(ref_cpu)}: "
                f"{x(ratio(ref_cpu, ours_cpu))} faster in CPU, {x(ratio(ref, ours))} wall)")

    def decode_ok(kind):
        r = ratio(get("BM_DecodeLibpng", kind)[1], get("BM_DecodePng", kind)[1])
        return None if r is None else r >= 2

    rows.append(("PNG decode, native core", *map(decode_cell, SHEETS), "≥ 2× libpng", verdicts(decode_ok)))

    def encode_cell(kind):
        ours, ours_cpu, size = get("BM_EncodePng", kind)
        ref, ref_cpu, ref_size = get("BM_EncodeLibpngDefault", kind)
        if ours is None:
            return "-"
        sizes = f"; {size / 1e6:.2f} MB vs {ref_size / 1e6:.2f} MB" if size and ref_size else ""
        return (f"{ms(ours)}, CPU {ms(ours_cpu)} (libpng default {ms(ref)}, CPU {ms(ref_cpu)}: "
                f"{x(ratio(ref_cpu, ours_cpu))} faster in CPU, {x(ratio(ref, ours))} wall{sizes})")

    def encode_ok(kind):
        _, ours_cpu, size = get("BM_EncodePng", kind)
        _, ref_cpu, ref_size = get("BM_EncodeLibpngDefault", kind)
        r = ratio(ref_cpu, ours_cpu)
        return None if r is None or not size or not ref_size else (r >= 3 and size <= ref_size)

    rows.append(("PNG encode of the packed sheet, native core", *map(encode_cell, SHEETS),
                 "≥ 3× libpng at ≤ its size", verdicts(encode_ok)))

    def export_cell(kind):
        rows_ms, rows_cpu, _ = get("BM_ExportRows", kind)
        canvas_ms, canvas_cpu, _ = get("BM_ExportCanvas", kind)
        if rows_ms is None:
            return "-"
        return (f"{ms(rows_ms)}, CPU {ms(rows_cpu)}, peak +{mib(peak('BM_ExportRows', kind))} (whole canvas "
                f"first: {ms(canvas_ms)}, CPU {ms(canvas_cpu)}, peak +{mib(peak('BM_ExportCanvas', kind))})")

    rows.append(("export of the packed sheet from painted rows, native core, one thread",
                 *map(export_cell, SHEETS), "no packed canvas", "-"))
    return rows


def wasm_rows(wasm):
    """The job in the page's core (wasm under node) beside native, and the Pillow peer (run.mjs)."""
    if not wasm:
        return []
    rows = []
    for step, label, goal in (("decode", "PNG decode: wasm (node) vs native", "wasm ≤ 1.3× native"),
                              ("exportEncode", "export PNG + base64: wasm vs native", "wasm ≤ 1.3× native"),
                              ("job", "whole job up to export: wasm vs native", "")):
        def cell(kind):
            w = wasm.get(kind)
            if not w:
                return "-"
            nat, was = w["native"][step], w["wasm"]["best"][step]
            return (f"{ms(was[0])}, CPU {ms(was[1])} (native {ms(nat[0])}, CPU {ms(nat[1])}: "
                    f"{x(ratio(was[1], nat[1]))} in CPU, {x(ratio(was[0], nat[0]))} wall)")

        def ok(kind):
            w = wasm.get(kind)
            r = w and ratio(w["wasm"]["best"][step][1], w["native"][step][1])
            return None if not r else r <= 1.3

        rows.append((label, *map(cell, SHEETS), goal, verdicts(ok) if goal else ""))

    def pillow_cell(kind):
        w = wasm.get(kind)
        p = w and w.get("pillow")
        if not p:
            return "-"
        return (f"{ms(p['steps']['job'][0])}, CPU {ms(p['steps']['job'][1])} (Pillow / native job "
                f"{x(ratio(p['steps']['job'][1], w['native']['job'][1]))} in CPU, "
                f"Pillow / wasm job {x(ratio(p['steps']['job'][1], w['wasm']['best']['job'][1]))} in CPU)")

    rows.append(("Pillow job, trimmed (run.mjs's peer)", *map(pillow_cell, SHEETS), "", ""))
    return rows


def page_rows(page, wasm, huge):
    if not page:
        return []
    rows = []

    def each(fn):
        return [fn(page[k]) if k in page else "-" for k in SHEETS]

    def judge(fn):
        return lambda kind: fn(page[kind]) if kind in page else None

    def pillow_job(r):
        return med(r["pillow"]["job"]) if r.get("pillow") else None

    def pillow_cpu(r):
        return med(r["pillow"]["jobCpu"]) if r.get("pillow") else None

    def pillow_ref(r):
        return (f"Pillow {ms(pillow_job(r))}, CPU {ms(pillow_cpu(r))}, peak RSS {mib(r['pillow']['peakRssMiB'])}"
                if r.get("pillow") else "Pillow -")

    rows.append(("Pillow job, no trim (compare.py's peer: the reference of the rows below)",
                 *each(lambda r: f"{ms(pillow_job(r))}, CPU {ms(pillow_cpu(r))}, peak RSS "
                       f"{mib(r['pillow']['peakRssMiB'])}, {r['pillow']['fileBytes'] / 1e6:.1f} MB"
                       if r.get("pillow") else "-"), "", ""))

    # Each run is a whole job (load, then export); run 0 is a fresh page's or window's first job.
    def jobs(r, engine):
        e = r.get(engine)
        return [a + b for a, b in zip(e["load"], e["export"])] if e else []

    def jobs_cpu(r, engine):
        e = r.get(engine)
        if not e or not e.get("loadCpu"):
            return []
        return [sum(a.values()) + sum(b.values()) for a, b in zip(e["loadCpu"], e["exportCpu"])]

    def first_ratio(engine):
        return lambda r: ratio(pillow_job(r), jobs(r, engine)[0]) if jobs(r, engine) else None

    def median_ratio(engine):
        return lambda r: ratio(pillow_job(r), med(jobs(r, engine)))

    def job_cell(engine, pick):
        def cell(r):
            xs, cs = jobs(r, engine), jobs_cpu(r, engine)
            if not xs:
                return "-"
            e = r[engine]
            t = pick(xs)
            load, export = (e["load"][0], e["export"][0]) if pick is first_of else (med(e["load"]), med(e["export"]))
            cpu = f"; CPU {ms(pick(cs))} (Pillow / it {x(ratio(pillow_cpu(r), pick(cs)))})" if cs else ""
            return (f"{ms(t)} (load {ms(load)}, export {ms(export)}); Pillow / it {x(ratio(pillow_job(r), t))} "
                    f"wall{cpu}; {pillow_ref(r)}")
        return cell

    rows.append(("Chromium, fresh page, first job: load → first preview, then export → toast",
                 *each(job_cell("chromium", first_of)), "Pillow / Chromium ≥ 3×",
                 verdicts(judge(lambda r: at_least(first_ratio("chromium")(r), 3)))))
    rows.append(("Chromium, median job of all runs (the first one included)",
                 *each(job_cell("chromium", med)), "Pillow / Chromium ≥ 4.5×",
                 verdicts(judge(lambda r: at_least(median_ratio("chromium")(r), 4.5)))))

    def long_task_cell(r):
        c = r.get("chromium")
        lt = c and c.get("exportLongTasks")
        if not lt:
            return "-"
        return (f"longest task: first job {ms(lt[0]['longestMs'])} ({lt[0]['over100']} over 100 ms), median "
                f"{ms(med([t['longestMs'] for t in lt]))}, worst {ms(max(t['longestMs'] for t in lt))}; "
                f"the load's longest, first job {ms(c['loadLongTasks'][0]['longestMs'])}")

    def long_task_ok(r):
        lt = r.get("chromium", {}).get("exportLongTasks")
        return None if not lt else max(t["longestMs"] for t in lt) <= 100

    rows.append(("Chromium: the page's own thread during the export (long-task observer)",
                 *each(long_task_cell), "no task > 100 ms, every run", verdicts(judge(long_task_ok))))

    def first_and_warm(engine, key):
        def cell(r):
            xs = r[engine][key] if r.get(engine) else []
            if not xs:
                return "-"
            warm = ms(med(xs[1:])) if len(xs) > 1 else "-"
            return f"first job {ms(xs[0])}, warm median {warm}, median {ms(med(xs))}"
        return cell

    for key, what in (("load", "load → first preview"), ("export", "export, click → toast")):
        rows.append((f"Chromium: {what}", *each(first_and_warm("chromium", key)), "", ""))

    def window(key):
        return lambda r: med(r["webkitgtk"][key]) if r.get("webkitgtk") else None

    def cpu(r, engine, key):
        e = r.get(engine)
        if not e or not e.get(key):
            return "-"
        parts = {k: med([v[k] for v in e[key]]) for k in e[key][0]}
        return " + ".join(f"{k} {v:,.0f}" if k != "all" else f"{v:,.0f}" for k, v in parts.items()) + " ms"

    load = window("load")
    def window_load_cell(r):
        if not r.get("webkitgtk"):
            return "-"
        chromium_load = ms(med(r["chromium"]["load"])) if r.get("chromium") else "-"
        return (f"{first_and_warm('webkitgtk', 'load')(r)} (Chromium {chromium_load}); "
                f"CPU {cpu(r, 'webkitgtk', 'loadCpu')} (Chromium {cpu(r, 'chromium', 'loadCpu')})")

    rows.append(("window: load → first preview", *each(window_load_cell),
                 "≤ 1,200 ms (median)", verdicts(judge(lambda r: at_most(load(r), 1200)))))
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
        return (f"{first_and_warm('webkitgtk', 'export')(r)}: dialog {ms(dialog)}, bridge + host {ms(bridge)}, "
                f"wasm encode + text {ms(wasm_ms)}, other page work {ms(own)}; CPU {cpu(r, 'webkitgtk', 'exportCpu')}; "
                f"not in the figure: the pack at the click, before the dialog shows, {ms(before)}")

    rows.append(("window: export, Enter → toast", *each(export_cell), "≤ 2,500 ms (median)",
                 verdicts(judge(lambda r: at_most(export(r), 2500)))))

    def window_job_cell(r):
        xs = jobs(r, "webkitgtk")
        if not xs:
            return "-"
        return (f"first job {ms(xs[0])} (Pillow / it {x(ratio(pillow_job(r), xs[0]))}), median {ms(med(xs))} "
                f"(Pillow / it {x(ratio(pillow_job(r), med(xs)))}); {pillow_ref(r)}")

    rows.append(("window: whole job (load + export, Enter → toast) beside Pillow", *each(window_job_cell),
                 "Pillow / window ≥ 3× (median)",
                 verdicts(judge(lambda r: at_least(median_ratio("webkitgtk")(r), 3)))))

    def save_png_cell(r):
        w = r.get("webkitgtk")
        if not w or not w.get("savePng"):
            return "-"
        s = {k: med([v[k] for v in w["savePng"]]) for k in w["savePng"][0]}
        return (f"{ms(s['toWritten'])} to the file in place, {ms(s['toReply'])} to the reply "
                f"({s['bytes'] / 1e6:.1f} MB PNG): message text made {ms(s['stringify'])}, passing + host parse + "
                f"base64 decode {ms(s['toCreated'] - s['stringify'])}, write + rename {ms(s['writeRename'])}")

    def save_png(r):
        w = r.get("webkitgtk")
        return med([s["toWritten"] for s in w["savePng"]]) if w and w.get("savePng") else None

    rows.append(("window: save_png, the page's call → file written", *each(save_png_cell), "≤ 1,000 ms",
                 verdicts(judge(lambda r: at_most(save_png(r), 1000)))))

    def page_memory(r):
        vals = [r[e]["memoryAfterJob"] / 2**20 for e in ("chromium", "webkitgtk") if r.get(e, {}).get("memoryAfterJob")]
        return max(vals) if vals else None

    def wasm_memory_cell(r, kind):
        parts = []
        for name, key in (("Chromium", "chromium"), ("window", "webkitgtk")):
            e = r.get(key)
            if e and e.get("memoryAfterJob"):
                parts.append(f"{name} {mib(e['memoryAfterJob'] / 2**20)} (after the first load "
                             f"{mib(e['memoryAfterLoad'] / 2**20)}, after all runs {mib(e['memoryAtEnd'] / 2**20)})")
        w = wasm.get(kind) if wasm else None
        if w:
            parts.append(f"node (run.mjs, trimmed) {mib(w['wasm']['jobMemoryMiB'])}")
        if r.get("webkitgtk", {}).get("webProcessPeakRssMiB"):
            parts.append(f"window web process peak RSS {mib(r['webkitgtk']['webProcessPeakRssMiB'])}")
        if r.get("pillow"):
            parts.append(f"Pillow peak RSS {mib(r['pillow']['peakRssMiB'])}")
        return "; ".join(parts) if parts else "-"

    rows.append(("wasm memory after the first job (fresh page)",
                 *[wasm_memory_cell(page[k], k) if k in page else "-" for k in SHEETS], "≤ 450 MiB (both engines)",
                 verdicts(judge(lambda r: at_most(page_memory(r), 450)))))

    def huge_cell(kind):
        h = huge.get(kind)
        if not h:
            return "-"
        return (f"wasm memory {mib(h['memoryMiB'])}; decode {ms(h['decodeMs'])}, export as one PNG "
                f"{ms(h['exportMs'])} (huge.mjs, the page's core under node; no Pillow peer)")

    rows.append(("16384² sheet through the page's core", *map(huge_cell, SHEETS), "≤ 1,536 MiB",
                 verdicts(lambda k: None if k not in huge else huge[k]["memoryMiB"] <= 1536)))

    def native_memory_cell(kind):
        w = wasm.get(kind) if wasm else None
        r = page.get(kind, {})
        if not w:
            return "-"
        cell = f"native job peak RSS {mib(w['native']['jobPeakRssMiB'])}"
        p = r.get("pillow")
        if p:
            cell += f" (Pillow peak RSS {mib(p['peakRssMiB'])} + packed sheet {mib(p['sheet'][0] * p['sheet'][1] * 4 / 2**20)})"
        return cell

    def native_memory_ok(kind):
        p = page.get(kind, {}).get("pillow")
        w = wasm.get(kind) if wasm else None
        if not p or not w:
            return None
        return w["native"]["jobPeakRssMiB"] <= p["peakRssMiB"] + p["sheet"][0] * p["sheet"][1] * 4 / 2**20

    rows.append(("native core, memory", *map(native_memory_cell, SHEETS), "≤ Pillow's peak + one packed sheet",
                 verdicts(native_memory_ok)))
    return rows


def first_of(xs):
    return xs[0] if xs else None


def cli_rows(cli):
    """mirvane-pack's whole job beside the Pillow job (trimmed), run after run (cli/bench/compare.py)."""
    if not cli:
        return []

    def cell(kind):
        c = cli.get(kind)
        if not c or not c["runs"]:
            return "-"
        runs = c["runs"]
        ratios = [ratio(r["pillow"][0], r["pack"][0]) for r in runs]
        cpu_ratios = [ratio(r["pillow"][1], r["pack"][1]) for r in runs]
        def series(side, i, unit):
            return ", ".join(f"{r[side][i] * 1000:,.0f}" for r in runs) + unit

        return (f"{series('pack', 0, ' ms')} (CPU {series('pack', 1, ' ms')}); peak RSS "
                f"{mib(max(r['pack'][2] for r in runs))}; Pillow {series('pillow', 0, ' ms')}, peak RSS "
                f"{mib(max(r['pillow'][2] for r in runs))}; Pillow / mirvane-pack "
                f"{', '.join(x(v) for v in ratios)} wall ({', '.join(x(v) for v in cpu_ratios)} CPU)")

    def speed_ok(kind):
        c = cli.get(kind)
        if not c or not c["runs"]:
            return None
        return all(r["pillow"][0] >= 7 * r["pack"][0] for r in c["runs"])

    def memory_ok(kind):
        c = cli.get(kind)
        if not c or not c["runs"]:
            return None
        return max(r["pack"][2] for r in c["runs"]) <= 300

    return [("mirvane-pack, whole job (trimmed), every run", *map(cell, SHEETS),
             "Pillow / it ≥ 7× wall, every run", verdicts(speed_ok)),
            ("mirvane-pack, peak RSS", *[mib(max(r["pack"][2] for r in cli[k]["runs"])) if cli.get(k, {}).get("runs")
                                         else "-" for k in SHEETS], "≤ 300 MiB", verdicts(memory_ok))]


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
                 "-", "", "")]
    mb = window["sizes"]["bytes"] / 1e6
    host = ""
    if native:
        cols = list(zip(*[[int(v) for v in run] for run in native]))
        host = (f"; the host alone: parse {med(cols[0]):.0f}, base64 decode {med(cols[1]):.0f}, save_png "
                f"{med(cols[3]):.0f} ms (plain write {med(cols[2]):.0f} ms)")
    fresh = window["medians"]["fresh"]
    return [(f"bridge bench: save_png of {mb:.1f} MB in a window", "",
             f"{ms(fresh)} (the same message to an unknown command {ms(window['medians']['unknown'])}; "
             f"JSON.stringify {ms(window['medians']['stringify'])}{host})", "-", "≤ 1,000 ms",
             f"heavy-sized message {verdict(fresh <= 1000)}")]


def main():
    folder = sys.argv[1]
    core, wasm, page, cli = (load_json(folder, n) for n in ("core.json", "wasm.json", "page.json", "cli.json"))
    huge = {k: v for k in SHEETS if (v := load_json(folder, f"huge-{k}.json"))}
    rows = (core_rows(core) + wasm_rows(wasm) + bridge_rows(folder) + page_rows(page, wasm, huge)
            + cli_rows(cli))
    try:
        with open(os.path.join(folder, "machine.txt")) as f:
            machine = " / ".join(line.strip() for line in f if line.strip())
    except OSError:
        machine = ""
    print(f"# Heavy-sheet figures, {os.path.basename(os.path.normpath(folder))}\n\n{machine}\n")
    print("| figure | " + " | ".join(f"{k} sheet" for k in SHEETS) + " | goal (heavy sheets) | |\n"
          + "|---" * (len(SHEETS) + 3) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


if __name__ == "__main__":
    main()
