#!/usr/bin/env bash
# Remakes docs/mirvane.png from the built program (build/dev by default), under its own Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/dev/host/mirvane}")
mkdir -p "$root/docs"
exec python3 "$root/e2e/screenshot.py" "$program" "$root/docs/mirvane.png"
