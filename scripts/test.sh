#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: core, wasm binding, page, host, and the
# whole app in a real window under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" dev
cd "$root"
ctest --preset dev -j 2
