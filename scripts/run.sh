#!/usr/bin/env bash
# Installs the Debian packages and C sources the app needs, builds the window program and starts it.
# The build is preset app (build/app): no tests, benchmarks, fuzz targets or Windows build, and no
# node: Debian's esbuild bundles the page. Without a display Mirvane runs under Xvfb. One line
# per step; the tools' own output goes to build/run.log. scripts/test.sh installs and builds
# everything else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
log="$root/build/run.log"
: >"$log"

step() {
  local what=$1 start=$SECONDS
  shift
  printf 'run: %s... ' "$what"
  echo "== $what: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed. The end of $log:"
    tail -n 20 "$log"
    exit 1
  fi
  echo "done ($((SECONDS - start)) s)"
}

step "installing the Debian packages the app needs" scripts/setup.sh --app packages
step "fetching the sources of zlib, libspng and libdeflate for the wasm build" \
  scripts/setup.sh --app wasm-sources
step "configuring the build in build/app" cmake --preset app
step "building the window program" cmake --build --preset app

app="$root/build/app/host/mirvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, so starting Mirvane under Xvfb"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$app"
fi
echo "run: starting Mirvane"
exec "$app"
