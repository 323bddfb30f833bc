#!/usr/bin/env bash
# Installs what is missing, builds, and starts Mirvane (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" dev
app="$root/build/dev/host/mirvane"
if [ ! -x "$app" ]; then
  echo "The window is not built yet; see README.md for what there is to run." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Mirvane under Xvfb." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$app"
fi
exec "$app"
