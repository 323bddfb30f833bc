#!/usr/bin/env bash
# Fetches with `apt-get source` the C libraries' sources that the wasm and Windows builds compile.
# They go to <repo>/third_party_src/<name>: zlib, libspng and libdeflate for the wasm build, at
# exactly the versions of the installed -dev packages, so the page's core links the same library
# code as the native one. The Windows cross build compiles these too, plus libpng (the tests'
# reference decoder) and brotli (the page table's decoder). With --app, only the three the wasm
# build needs. Nothing here is committed.
# Safe to run again: a library whose stamp names the wanted version is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dest="$root/third_party_src"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# name of the folder under third_party_src : the -dev package whose source we want
libs=("zlib:zlib1g-dev" "libspng:libspng-dev" "libdeflate:libdeflate-dev")
[ "${1:-}" = --app ] || libs+=("libpng:libpng-dev" "brotli:libbrotli-dev")

# One query for every -dev package: "package source=version" per line.
devs=()
for entry in "${libs[@]}"; do devs+=("${entry#*:}"); done
versions=$(dpkg-query -W -f='${Package} ${source:Package}=${source:Version}\n' "${devs[@]}" \
  2>/dev/null || true)
todo=()
for entry in "${libs[@]}"; do
  name=${entry%%:*}
  dev=${entry#*:}
  src=$(awk -v p="$dev" '$1 == p { print $2; exit }' <<<"$versions")
  if [ -z "$src" ] || [ "${src#*=}" = "" ]; then
    echo "wasm sources: $dev is not installed (scripts/deps lists it)" >&2
    exit 1
  fi
  if [ -f "$dest/$name/.mirvane-source" ] && [ "$(cat "$dest/$name/.mirvane-source")" = "$src" ]; then
    continue
  fi
  todo+=("$name:$src")
done
[ ${#todo[@]} -eq 0 ] && exit 0

# apt-get source needs deb-src entries. Derive them from the machine's own Debian entries: the
# deb822 file (Types: deb -> deb-src) or the one-line sources.list (deb -> deb-src).
have_deb_src() {
  grep -rqsE --include='*.list' --include='*.sources' '^(Types:.*deb-src|deb-src[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      as_root tee /etc/apt/sources.list.d/mirvane-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ] && grep -qE '^deb[[:space:]]' /etc/apt/sources.list; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^deb([[:space:]])/deb-src\1/' |
      as_root tee /etc/apt/sources.list.d/mirvane-deb-src.list >/dev/null
  else
    echo "wasm sources: found no Debian apt sources to derive deb-src entries from" >&2
    exit 1
  fi
  as_root apt-get update -q
fi

mkdir -p "$dest"
work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Versions of a source package that apt knows, newest first.
known_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
    while read -r v; do echo "$v"; done | sort -r -V
}

# Tries the pinned version first. A mirror may lack that exact upload (say a point-release or
# security revision); then the newest other revision of the same upstream release is taken,
# with a warning, since the upstream code is what the wasm build compiles.
fetch_one() {
  local dir=$1 pkg=$2 ver=$3 upstream v
  if (cd "$dir" && apt-get source -q "$pkg=$ver" >/dev/null 2>"$dir.err"); then return 0; fi
  upstream=${ver%-*}
  for v in $(known_versions "$pkg"); do
    [ "$v" = "$ver" ] && continue
    [ "${v%-*}" = "$upstream" ] || continue
    rm -rf "${dir:?}"/*
    if (cd "$dir" && apt-get source -q "$pkg=$v" >/dev/null 2>>"$dir.err"); then
      echo "wasm sources: $pkg=$ver could not be fetched; using $pkg=$v (same upstream release)" >&2
      return 0
    fi
  done
  # apt can resolve a version to the security suite's record of the same source even when the
  # mirror lacks that upload; the release suite's own upload then serves if its upstream matches.
  local suite dsc
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -n "$suite" ]; then
    rm -rf "${dir:?}"/*
    if (cd "$dir" && apt-get source -q "$pkg/$suite" >/dev/null 2>>"$dir.err"); then
      dsc=$(cd "$dir" && ls ./*.dsc 2>/dev/null | head -n 1)
      v=${dsc#./"${pkg}"_}
      v=${v%.dsc}
      if [ "${v%-*}" = "$upstream" ]; then
        echo "wasm sources: $pkg=$ver could not be fetched; using $pkg=$v from $suite" >&2
        return 0
      fi
    fi
  fi
  cat "$dir.err" >&2
  return 1
}

for item in "${todo[@]}"; do
  name=${item%%:*}
  src=${item#*:}
  echo "wasm sources: fetching $src"
  mkdir "$work/$name"
  chmod 777 "$work" "$work/$name"  # apt downloads as its own user when it can
  if ! fetch_one "$work/$name" "${src%%=*}" "${src#*=}"; then
    # The package lists may predate the deb-src entry: refresh once and try again.
    as_root apt-get update -q
    fetch_one "$work/$name" "${src%%=*}" "${src#*=}"
  fi
  tree=$(find "$work/$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || { echo "wasm sources: apt-get source $src unpacked nothing" >&2; exit 1; }
  # The stamp holds the wanted (installed) version so that a rerun skips this library.
  echo "$src" >"$tree/.mirvane-source"
  rm -rf "${dest:?}/$name"
  mv "$tree" "$dest/$name"
done
