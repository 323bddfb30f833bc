#!/usr/bin/env bash
# Runs fuzz targets: first every regression input once, then fuzzing. Findings go to
# <build>/fuzz/findings.
#   --seconds N: fuzz each target for N s from the seeds and the corpus kept in
#                <build>/fuzz/corpus/<name>, which grows from session to session (open-ended).
#   --fixed:     fuzz each target for its fixed number of runs below, with a fixed seed, from the
#                seeds alone; the same build gives the same inputs and the same answer every time.
# usage: fuzz/run.sh [--seconds N | --fixed [--seed S]] [--build DIR] [target...]
#        (default: all targets, 30 s, build/dev)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=30
fixed=0
seed=1
build="$root/build/dev"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --fixed) fixed=1; shift ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(png_decode png_roundtrip base64 bridge commands grid)

fuzz="$build/fuzz"
symbolizer=$(command -v llvm-symbolizer-14 || echo /usr/lib/llvm-14/bin/llvm-symbolizer)
export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1
status=0
for name in "${targets[@]}"; do
  bin="$fuzz/instrumented/fuzz_$name"
  [ -x "$bin" ] || { echo "run.sh: $bin is missing: build the dev preset first" >&2; exit 1; }
  corpus="$fuzz/corpus/$name"
  findings="$fuzz/findings/$name"
  scratch="$fuzz/scratch/$name"
  rm -rf "$scratch"
  mkdir -p "$corpus" "$findings" "$scratch"
  export MIRVANE_FUZZ_SCRATCH=$scratch

  # Per target: the PNG decoder runs under limits of 16 MiB, so any single allocation of
  # 64 MiB or more is a limit it failed to keep.
  opts=(-rss_limit_mb=2048 -timeout=60 -print_final_stats=1)
  case "$name" in
    png_decode) opts+=(-malloc_limit_mb=64 -max_len=65536) ;;
    bridge) opts+=(-dict="$root/fuzz/bridge.dict" -max_len=8192) ;;
    commands) opts+=(-dict="$root/fuzz/bridge.dict" -max_len=8192) ;;
    *) opts+=(-max_len=8192) ;;
  esac

  # Runs of the fixed session: about 30 s of each target on one core (measured from the seeds).
  # png_decode stays well short of the runs after which its inputs grow to images of megabytes
  # (about 600,000 today): past there each run costs a hundred times more.
  case "$name" in
    png_decode) runs=500000 ;;
    png_roundtrip) runs=22000 ;;
    base64) runs=3600000 ;;
    bridge) runs=850000 ;;
    commands) runs=750000 ;;
    grid) runs=135000 ;;
    *) echo "run.sh: no fixed run count for $name" >&2; exit 1 ;;
  esac

  regressions=()
  for dir in "$root/fuzz/regressions/$name" "$fuzz/seeds/regressions/$name"; do
    [ -d "$dir" ] && while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "$dir" -type f -print0 | sort -z)
  done
  if [ $fixed -eq 1 ]; then
    echo "== $name: ${#regressions[@]} regression inputs, then $runs runs from seed $seed"
  else
    echo "== $name: ${#regressions[@]} regression inputs, then ${seconds} s of fuzzing"
  fi
  if [ ${#regressions[@]} -gt 0 ]; then
    "$bin" "${opts[@]}" -artifact_prefix="$findings/" "${regressions[@]}" || { status=1; continue; }
  fi
  if [ $fixed -eq 1 ]; then
    # A corpus of its own, emptied first: what earlier sessions found must not steer this one.
    # Without address randomisation and the timed corpus reload, the inputs tried depend only on
    # the seed (pointer values reach some branches, and the reload lands wherever the clock says).
    fresh="$fuzz/fixed-corpus/$name"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    setarch "$(uname -m)" -R "$bin" "${opts[@]}" -artifact_prefix="$findings/" -reload=0 \
      -seed="$seed" -runs="$runs" "$fresh" "$fuzz/seeds/$name" || status=1
  else
    "$bin" "${opts[@]}" -artifact_prefix="$findings/" -max_total_time="$seconds" \
      "$corpus" "$fuzz/seeds/$name" || status=1
  fi
done
exit $status
