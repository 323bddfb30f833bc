#!/usr/bin/env bash
# Runs a cross-built Windows program under Debian's wine64 in a private prefix.
#   wine-run.sh <prefix-dir> <program.exe> [args...]   run it; its exit status is ours
#   wine-run.sh <prefix-dir> --start                    create the prefix when missing and keep a
#                                                       wineserver up, so each later run is quick;
#                                                       <prefix-dir>-pristine is its copy in which
#                                                       nothing ever runs, for tests to copy
#   wine-run.sh <prefix-dir> --stop                     end that prefix's wineserver
# No display is used: the programs run here are console programs.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
wine_dir=/usr/lib/wine
[ -x "$wine_dir/wine64" ] || { echo "wine-run: $wine_dir/wine64 is missing (install wine64)" >&2; exit 1; }
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko install prompts, no desktop menu entries for the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
--start)
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    "$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1
    "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1
  fi
  # A prefix in use changes under a copy (its server saves the registry, its device service links
  # the ports again), so tests that want a prefix of their own copy this one, taken while no
  # program of the prefix runs and renamed into place once whole.
  pristine=$prefix-pristine
  if [ ! -f "$pristine/system.reg" ] ||
    ! cmp -s "$prefix/.update-timestamp" "$pristine/.update-timestamp"; then
    "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$pristine.partial" "$pristine"
    cp -a "$prefix" "$pristine.partial"
    mv "$pristine.partial" "$pristine"
  fi
  # Stays up five minutes after the last program ends (or until --stop). The server and the
  # prefix's services outlive this script, so they must not hold on to its output streams: a test
  # runner waits for those to close.
  "$wine_dir/wineserver" -p300 </dev/null >/dev/null 2>&1
  # A first program starts the prefix's own services; later runs then find them running.
  "$wine_dir/wine64" cmd /c exit 0 </dev/null >/dev/null 2>&1
  ;;
--stop)
  "$wine_dir/wineserver" -k 2>/dev/null || true
  ;;
*)
  exec "$wine_dir/wine64" "$@"
  ;;
esac
