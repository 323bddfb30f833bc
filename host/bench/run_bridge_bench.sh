#!/usr/bin/env bash
# Runs the bridge benchmark host in a real window under its own Xvfb and prints its figures.
#   run_bridge_bench.sh HOST OUT_DIR
set -u
host=$1
out=$2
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
"$host" >/dev/null 2>"$work/host.err" &
pids+=($!)
poll 600 test -s "$out/bench.json" || { echo "no figures"; tail "$work/host.err"; exit 1; }
cat "$out/bench.json"
echo
rm -f "$out"/*.png
