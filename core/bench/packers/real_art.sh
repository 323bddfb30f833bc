#!/usr/bin/env bash
# The tight packer beside the npm packers on sprite sheets from Debian game data packages,
# downloaded (not installed) into a temporary folder that is removed afterwards; each sheet is
# cut on its game's grid and its cells trimmed as the page does.
#
#   core/bench/packers/real_art.sh [build dir] [compare.mjs options]   (build/release by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
shift || true
work=$(mktemp -d)
chmod 755 "$work"  # apt downloads as its own user when it can
trap 'rm -rf "$work"' EXIT

# package : file inside it : cell width height offset-x offset-y spacing-x spacing-y, as the
# game's own tile description gives them (rendered units, pixel-art monsters and terrain
# objects, a small game's items)
samples=(
  "freeciv-data:usr/share/games/freeciv/cimpletoon/orient_units.png:64 48 1 1 1 1"
  "freeciv-data:usr/share/games/freeciv/amplio2/units.png:64 48 1 1 1 1"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/ChibiUltica/normal.png:32 32 0 0 0 0"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/ChibiUltica/ChibiNormalMonster.png:32 32 0 0 0 0"
  "cataclysm-dda-data:usr/share/games/cataclysm-dda/gfx/MshockXotto+/tiles.png:32 32 0 0 0 0"
  "teeworlds-data:usr/share/games/teeworlds/data/game.png:32 32 0 0 0 0"
)
mkdir -p "$work/art"
"$root/scripts/fetch_game_data.sh" "$work/x" $(printf '%s\n' "${samples[@]}" | cut -d: -f1 | sort -u)
for s in "${samples[@]}"; do
  pkg=${s%%:*}
  rest=${s#*:}
  file=${rest%%:*}
  # Name each copy after its folder too: several packages share file names.
  name=$(echo "$file" | awk -F/ '{print $(NF-1) "-" $NF}')
  cp "$work/x/$pkg/$file" "$work/art/$name"
  echo "$name ${rest#*:}" >>"$work/art/cells.txt"
done
node --no-warnings "$here/compare.mjs" "$build" --art "$work/art" "$@"
