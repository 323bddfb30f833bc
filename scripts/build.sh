#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (preset given as $1, dev by
# default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-dev}
"$root/scripts/setup.sh"
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset"
