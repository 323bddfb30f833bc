#!/usr/bin/env bash
# Every speed and memory figure of the heavy-sheet work in one go, on the easy, the heavy and the
# heavy2 sheet (heavy2: e2e/bench/make_sheet2.py, a generator independent of the core's), each
# beside its reference measured in the same run, then one summary table:
#   1. mirvane_core_bench: PNG decode and encode beside libpng, the export beside a whole canvas
#   2. wasm/bench/run.mjs: the job in the page's core (wasm) beside native and Pillow
#   3. host/bench/run_bridge_bench.sh: save_png of a heavy-sized PNG through the real bridge
#   4. e2e/bench/compare.py: the window, headless Chromium and Pillow, with where the time goes
#      and Chromium's long tasks during the export
#   5. cli/bench/compare.py: mirvane-pack's whole job beside Pillow, every run, with peak RSS
#   6. wasm/bench/huge.mjs: a 16384² sheet through the page's core, its wasm memory
#
#   e2e/bench/run_all.sh [BUILD_DIR] [RUNS]        (build/release and 3 by default)
#
# Environment: SHEETS (easy,heavy,heavy2) for steps 2, 4 and 5; HUGE (heavy,heavy2; empty leaves
# out step 6, which takes minutes and a few GiB); BATCH (0: mirvane-pack's batch of small sheets
# is left out).
#
# The raw output of each lands in BUILD_DIR/bench-results/<UTC time>/; the summary is printed
# last (and kept there as summary.md). Takes 30-60 minutes on 2 cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
sheets=${SHEETS:-easy,heavy,heavy2}
huge=${HUGE-heavy,heavy2}
batch=${BATCH:-0}
out="$build/bench-results/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$out"
cd "$root"
for program in core/mirvane_core_bench core/mirvane_make_sheet host/mirvane host/mirvane_bridge_bench_host \
  host/mirvane_bridge_native_bench wasm/mirvane_wasm_bench_native wasm/mirvane_core.wasm web/dist/main.js \
  cli/mirvane-pack; do
  [ -e "$build/$program" ] || { echo "missing $build/$program: build the release preset first" >&2; exit 1; }
done
{ date -u; nproc; uptime; } >"$out/machine.txt"

echo "== 1/6 PNG decode, encode and export beside libpng and a whole canvas" >&2
"$build/core/mirvane_core_bench" --benchmark_filter='^BM_(Decode|Encode|Export)' \
  --benchmark_out="$out/core.json" --benchmark_out_format=json | tee "$out/core.txt"

echo "== 2/6 the job in wasm, native and Pillow" >&2
node wasm/bench/run.mjs "$build" "$runs" "$out/wasm.json" "$sheets" | tee "$out/wasm.txt"

echo "== 3/6 save_png through the real bridge" >&2
host/bench/run_bridge_bench.sh "$build/host/mirvane_bridge_bench_host" "$build/host/mirvane_bridge_native_bench" \
  "$build/host/bridge-bench-out" | tee "$out/bridge.txt"

echo "== 4/6 the window, headless Chromium and Pillow" >&2
/usr/bin/python3 e2e/bench/compare.py --build "$build" --sheets "$sheets" --runs "$runs" --json "$out/page.json" |
  tee "$out/page.txt"

echo "== 5/6 mirvane-pack's whole job beside Pillow" >&2
/usr/bin/python3 cli/bench/compare.py --pack "$build/cli/mirvane-pack" --work "$build/bench-cli" \
  --sheet-dir "$build/bench-sheets" --sheets "$sheets" --runs "$runs" --batch "$batch" --json "$out/cli.json" |
  tee "$out/cli.txt"

echo "== 6/6 a 16384² sheet through the page's core" >&2
for kind in ${huge//,/ }; do
  node wasm/bench/huge.mjs "$build" "$kind" "$out/huge-$kind.json" | tee -a "$out/huge.txt"
done

uptime >>"$out/machine.txt"
/usr/bin/python3 e2e/bench/summary.py "$out" | tee "$out/summary.md"
