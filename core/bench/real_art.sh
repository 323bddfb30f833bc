#!/usr/bin/env bash
# PNG encoding on real game art beside libpng's defaults: sprite sheets from Debian game data
# packages, downloaded (not installed) into a temporary folder that is removed afterwards.
#
#   core/bench/real_art.sh [build dir]        (build dir: build/release by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package : files inside it (rendered units, pixel-art tiles, a small game's one sheet)
samples=(
  "freeciv-data:usr/share/games/freeciv/cimpletoon/orient_units.png"
  "freeciv-data:usr/share/games/freeciv/hex2t/overlays.png"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/MshockXotto+/tiles.png"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/ChibiUltica/normal.png"
  "teeworlds-data:usr/share/games/teeworlds/data/game.png"
)
mkdir -p "$work/art" "$work/x"
for pkg in $(printf '%s\n' "${samples[@]}" | cut -d: -f1 | sort -u); do
  (cd "$work" && apt-get download -q "$pkg" >/dev/null)
  dpkg-deb -x "$work"/"$pkg"_*.deb "$work/x"
done
for s in "${samples[@]}"; do
  file=${s#*:}
  # Name each copy after its folder too: several packages call their sheet tiles.png.
  name=$(echo "$file" | awk -F/ '{print $(NF-1) "-" $NF}')
  cp "$work/x/$file" "$work/art/$name"
done
MIRVANE_BENCH_ART="$work/art" "$build/core/mirvane_core_bench" --benchmark_filter='Art'
