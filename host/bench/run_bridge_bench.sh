#!/usr/bin/env bash
# The bridge benchmark: save_png with a PNG-sized payload in a real window under its own Xvfb,
# then the host's share of the same call without a window, in the same run.
#   run_bridge_bench.sh BENCH_HOST NATIVE_BENCH OUT_DIR
# OUT_DIR is the folder the page writes to, fixed when BENCH_HOST was built
# (<build>/host/bridge-bench-out); a copy of the host may be timed against another build's.
# The page's figures (ms, medians of its runs) are printed as JSON, then the CPU time of the host
# and of each of its web view's processes over the whole page, payload making included (far
# steadier than the page's times on a busy machine); the host's stderr is kept in OUT_DIR/host.err.
set -u
host=$1
native=$2
out=$3
work=$(mktemp -d /tmp/mirvane-bridge-bench-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
poll 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
rm -rf "$out" && mkdir -p "$out"
"$host" >/dev/null 2>"$out/host.err" &
pids+=($!)
poll 900 test -s "$out/bench.json" || { echo "the page wrote no figures" >&2; exit 1; }
echo "window: $(cat "$out/bench.json")"
# The host's process and its children, and their CPU time (user + system) in ms.
tree() {
  echo "$1"
  local c
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done
}
tick=$(getconf CLK_TCK)
cpu="window CPU (ms):"
for p in $(tree "${pids[-1]}"); do
  stat=$(cat /proc/"$p"/stat 2>/dev/null) || continue
  name=${stat#*(}
  name=${name%%)*}
  read -r -a f <<<"${stat##*) }"
  cpu+=" $name $(((f[11] + f[12]) * 1000 / tick))"
done
echo "$cpu"
kill "${pids[-1]}" 2>/dev/null
rm -f "$out"/*.png
"$native" "$out"
