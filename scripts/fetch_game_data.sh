#!/usr/bin/env bash
# Fetches Debian game-data packages with `apt-get download` and unpacks each into DEST/<package>,
# for the tests that read real sprite sheets. Nothing here is committed; a package already
# unpacked is kept. A package that cannot be fetched is reported and left out: the tests that
# need it skip, naming it.
#   scripts/fetch_game_data.sh DEST PACKAGE...
set -uo pipefail
dest=$1
shift
mkdir -p "$dest"
for pkg in "$@"; do
  [ -f "$dest/$pkg/.unpacked" ] && continue
  work=$(mktemp -d "$dest/.fetch.XXXXXX")
  if (cd "$work" && apt-get download -q "$pkg" >/dev/null 2>"$work/err") &&
    rm -rf "${dest:?}/$pkg" && mkdir -p "$dest/$pkg" &&
    dpkg-deb -x "$work"/*.deb "$dest/$pkg"; then
    touch "$dest/$pkg/.unpacked"
  else
    echo "game data: could not fetch $pkg: $(tail -n 1 "$work/err" 2>/dev/null)" >&2
  fi
  rm -rf "$work"
done
exit 0
