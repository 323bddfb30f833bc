"""mirvane-pack beside a Pillow script doing the same job, in the same run.

1. The whole job on one 8192 x 8192 sheet, heavy (rendered art), easy (pixel art) and heavy2
   (rendered art from a generator of its own, e2e/bench/make_sheet2.py): decode, 64 x 64 cells,
   drop the empty ones, trim the rest, pack them 16 columns with padding 2, write PNG + JSON.
   Pillow runs wasm/bench/pillow_job.py, the same job, right after each run. Wall and processor
   time, and each process's peak resident memory, for every run.
2. A batch of 32 heavy sheets of 2048 x 2048: mirvane-pack on one core and on all of them, beside
   the Pillow script run over the batch one sheet after another and on all cores.

usage: /usr/bin/python3 cli/bench/compare.py --pack build/release/cli/mirvane-pack
           [--work DIR] [--sheet-dir DIR] [--sheets heavy,easy,heavy2] [--runs 1] [--size 8192]
           [--batch 32] [--batch-size 2048] [--generator PROGRAM] [--json FILE]
--batch 0 leaves out the batch.
--generator: the program that writes the heavy and easy sheets, called as PROGRAM heavy|easy
OUT.png SIDE (default: the core's mirvane_make_sheet in the same build as --pack); heavy2 always
comes from make_sheet2.py. Sheets are kept in --sheet-dir (default: --work) as
sheet-KIND-SIZE.png, the names the other benchmarks use. The batch is 32 copies of one heavy
sheet, each its own input.
--json: the whole-job figures, every run, per sheet.
"""
import argparse
import concurrent.futures
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = sys.executable


def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd):
    """Wall seconds; the processor seconds it used go to CPU[0], its peak RSS in MiB to RSS[0]."""
    c, t = cpu(), time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, cmd)
    CPU[0] = cpu() - c
    RSS[0] = usage.ru_maxrss / 1024  # KiB on Linux
    return wall


CPU = [0.0]
RSS = [0.0]


def make(generator, kind, size, path):
    """The sheet at path, written once (through a temporary name: never a partial file)."""
    if not os.path.exists(path):
        if kind == "heavy2":
            generator = [PY, os.path.join(HERE, "../../e2e/bench/make_sheet2.py")]
        subprocess.run(generator + [kind, path + ".tmp", str(size)], check=True)
        os.replace(path + ".tmp", path)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--work", default="/tmp/mirvane-pack-bench")
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--batch-size", type=int, default=2048)
    ap.add_argument("--generator")
    ap.add_argument("--sheet-dir")
    ap.add_argument("--sheets", default="heavy,easy,heavy2")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--json")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    sheet_dir = a.sheet_dir or a.work
    os.makedirs(sheet_dir, exist_ok=True)
    build = os.path.dirname(os.path.dirname(os.path.abspath(a.pack)))
    generator = [a.generator or os.path.join(build, "core", "mirvane_make_sheet")]
    pillow = [PY, os.path.join(HERE, "../../wasm/bench/pillow_job.py")]
    job = ["--cell-w", "64", "--cell-h", "64", "--trim", "--out-cols", "16", "--out-padding", "2", "-q"]
    cores = os.cpu_count() or 1

    print(f"cores: {cores}, load average before: {os.getloadavg()[0]:.1f}")
    print("whole job, one sheet               mirvane-pack wall (cpu) peak RSS   Pillow wall (cpu) peak RSS"
          "    ratio wall (cpu)")
    figures = {}
    for kind in a.sheets.split(","):
        src = make(generator, kind, a.size, os.path.join(sheet_dir, f"sheet-{kind}-{a.size}.png"))
        mb = os.path.getsize(src) / 1e6
        runs = figures[kind] = {"side": a.size, "fileBytes": os.path.getsize(src), "runs": []}
        for _ in range(a.runs):
            ours = timed([a.pack, *job, "-o", os.path.join(a.work, f"out_{kind}.png"), src])
            ours_cpu, ours_rss = CPU[0], RSS[0]
            ref = timed([*pillow, src, os.path.join(a.work, f"pil_{kind}")])
            ref_cpu, ref_rss = CPU[0], RSS[0]
            runs["runs"].append({"pack": [ours, ours_cpu, ours_rss], "pillow": [ref, ref_cpu, ref_rss]})
            print(f"  {kind:6} {a.size}² ({mb:5.1f} MB PNG) {ours:7.2f} s ({ours_cpu:6.2f} s) {ours_rss:5.0f} MiB"
                  f"  {ref:7.2f} s ({ref_cpu:6.2f} s) {ref_rss:5.0f} MiB"
                  f"  {ref / ours:5.1f}x ({ref_cpu / ours_cpu:4.1f}x)")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1)
    if a.batch == 0:
        return

    sheets = [make(generator, "heavy", a.batch_size, os.path.join(a.work, f"batch_{i:02}.png"))
              for i in range(a.batch)]
    out = os.path.join(a.work, "batch_out")
    os.makedirs(out, exist_ok=True)
    one = timed([a.pack, *job, "-j", "1", "-o", out, *sheets])
    one_cpu = CPU[0]
    allc = timed([a.pack, *job, "-j", str(cores), "-o", out, *sheets])
    all_cpu = CPU[0]

    def pil(i_s):
        i, s = i_s
        subprocess.run([*pillow, s, os.path.join(out, f"pil_{i:02}")], check=True, stdout=subprocess.DEVNULL)

    t = time.perf_counter()
    for item in enumerate(sheets):
        pil(item)
    pil_one = time.perf_counter() - t
    t = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        list(pool.map(pil, enumerate(sheets)))
    pil_all = time.perf_counter() - t
    print(f"batch of {a.batch} heavy sheets of {a.batch_size}²   mirvane-pack   Pillow    ratio")
    print(f"  1 core                                 {one:8.2f} s {pil_one:8.2f} s {pil_one / one:6.1f}x")
    print(f"  {cores} cores                                {allc:8.2f} s {pil_all:8.2f} s {pil_all / allc:6.1f}x")
    print(f"  scaling with cores: mirvane-pack {one / allc:.2f}x, Pillow {pil_one / pil_all:.2f}x")
    # On a machine that others load, wall time cannot show scaling; the cores' worth of processor
    # time used per second of wall time still shows whether the work spread over the cores.
    print(f"  mirvane-pack processor use: -j 1 {one_cpu / one:.2f} cores, -j {cores} {all_cpu / allc:.2f} cores"
          f" (load average {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
