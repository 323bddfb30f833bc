#!/usr/bin/env bash
# PNG encoding on real game art beside libpng's defaults: sprite sheets from Debian game data
# packages, fetched (not installed) by scripts/fetch_game_data.sh into a temporary folder that is
# removed afterwards.
#
#   core/bench/real_art.sh [build dir]        (build dir: build/release by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=$(mktemp -d)
chmod 755 "$work"  # apt downloads as its own user when it can
trap 'rm -rf "$work"' EXIT

# package : files inside it (rendered units, pixel-art tiles, a small game's one sheet)
samples=(
  "freeciv-data:usr/share/games/freeciv/cimpletoon/orient_units.png"
  "freeciv-data:usr/share/games/freeciv/hex2t/overlays.png"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/MshockXotto+/tiles.png"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/ChibiUltica/normal.png"
  "teeworlds-data:usr/share/games/teeworlds/data/game.png"
)
mkdir -p "$work/art"
"$root/scripts/fetch_game_data.sh" "$work/x" $(printf '%s\n' "${samples[@]}" | cut -d: -f1 | sort -u)
for s in "${samples[@]}"; do
  pkg=${s%%:*}
  file=${s#*:}
  # Name each copy after its folder too: several packages call their sheet tiles.png.
  name=$(echo "$file" | awk -F/ '{print $(NF-1) "-" $NF}')
  cp "$work/x/$pkg/$file" "$work/art/$name"
done
MIRVANE_BENCH_ART="$work/art" "$build/core/mirvane_core_bench" --benchmark_filter='Art'
