#!/usr/bin/env bash
# Every speed and memory figure of the heavy-sheet work in one go, on the easy and the heavy
# sheet, each beside its reference measured in the same run, then one summary table:
#   1. mirvane_core_bench: PNG decode and encode beside libpng, the export beside a whole canvas
#   2. wasm/bench/run.mjs: the job in the page's core (wasm) beside native and Pillow
#   3. host/bench/run_bridge_bench.sh: save_png of a heavy-sized PNG through the real bridge
#   4. e2e/bench/compare.py: the window, headless Chromium and Pillow, with where the time goes
#
#   e2e/bench/run_all.sh [BUILD_DIR] [RUNS]        (build/release and 3 by default)
#
# The raw output of each lands in BUILD_DIR/bench-results/<UTC time>/; the summary is printed
# last (and kept there as summary.md). Takes 10-20 minutes on 2 cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
out="$build/bench-results/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$out"
cd "$root"
for program in core/mirvane_core_bench core/mirvane_make_sheet host/mirvane host/mirvane_bridge_bench_host \
  host/mirvane_bridge_native_bench wasm/mirvane_wasm_bench_native wasm/mirvane_core.wasm web/dist/main.js; do
  [ -e "$build/$program" ] || { echo "missing $build/$program: build the release preset first" >&2; exit 1; }
done
{ date -u; nproc; uptime; } >"$out/machine.txt"

echo "== 1/4 PNG decode, encode and export beside libpng and a whole canvas" >&2
"$build/core/mirvane_core_bench" --benchmark_filter='^BM_(Decode|Encode|Export)' \
  --benchmark_out="$out/core.json" --benchmark_out_format=json | tee "$out/core.txt"

echo "== 2/4 the job in wasm, native and Pillow" >&2
node wasm/bench/run.mjs "$build" "$runs" "$out/wasm.json" | tee "$out/wasm.txt"

echo "== 3/4 save_png through the real bridge" >&2
host/bench/run_bridge_bench.sh "$build/host/mirvane_bridge_bench_host" "$build/host/mirvane_bridge_native_bench" \
  "$build/host/bridge-bench-out" | tee "$out/bridge.txt"

echo "== 4/4 the window, headless Chromium and Pillow" >&2
/usr/bin/python3 e2e/bench/compare.py --build "$build" --runs "$runs" --json "$out/page.json" | tee "$out/page.txt"

uptime >>"$out/machine.txt"
/usr/bin/python3 e2e/bench/summary.py "$out" | tee "$out/summary.md"
