#!/usr/bin/env bash
# Runs fuzz targets: first every regression input once, then fuzzing for the given time from the
# seeds and the corpus kept in <build>/fuzz/corpus/<name>. Findings go to <build>/fuzz/findings.
# usage: fuzz/run.sh [--seconds N] [--build DIR] [target...]   (default: all targets, 30 s, build/dev)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=30
build="$root/build/dev"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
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

  regressions=()
  for dir in "$root/fuzz/regressions/$name" "$fuzz/seeds/regressions/$name"; do
    [ -d "$dir" ] && while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "$dir" -type f -print0 | sort -z)
  done
  echo "== $name: ${#regressions[@]} regression inputs, then ${seconds} s of fuzzing"
  if [ ${#regressions[@]} -gt 0 ]; then
    "$bin" "${opts[@]}" -artifact_prefix="$findings/" "${regressions[@]}" || { status=1; continue; }
  fi
  "$bin" "${opts[@]}" -artifact_prefix="$findings/" -max_total_time="$seconds" \
    "$corpus" "$fuzz/seeds/$name" || status=1
done
exit $status
