#!/usr/bin/env bash
# Installs the missing Debian packages, C sources and npm packages that building and testing need.
#   setup.sh [--app] [part...]
# Parts: `packages` (Debian packages: scripts/deps/*.txt, one name per line), then each hook
# scripts/setup.d/NN-<name>.sh by its <name> (sources for the wasm build, npm packages for the
# tests); no part given runs them all, in that order. --app keeps to what building and running
# the app needs: the packages of the app's layers (deps/core, wasm, web, host.txt) and, passed
# on to each hook, its share for the app. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

app=0
parts=()
for arg in "$@"; do
  case $arg in
    --app) app=1 ;;
    -*) echo "setup: unknown option $arg" >&2; exit 2 ;;
    *) parts+=("$arg") ;;
  esac
done
wants() { [ ${#parts[@]} -eq 0 ] || printf '%s\n' "${parts[@]}" | grep -qxF "$1"; }
hook_name() { local n=${1##*/}; n=${n#[0-9][0-9]-}; echo "${n%.sh}"; }

for part in "${parts[@]}"; do
  known=0
  [ "$part" = packages ] && known=1
  for hook in "$here"/setup.d/*.sh; do [ "$(hook_name "$hook")" = "$part" ] && known=1; done
  [ $known -eq 1 ] || { echo "setup: unknown part $part" >&2; exit 2; }
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local lists=("$here"/deps/*.txt)
  if [ $app -eq 1 ]; then
    lists=("$here"/deps/core.txt "$here"/deps/wasm.txt "$here"/deps/web.txt "$here"/deps/host.txt)
  fi
  local wanted installed p
  wanted=$(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t\n' '\n' | sed '/^$/d' | sort -u)
  # One query for the whole list (a query per name costs a pass over dpkg's database each).
  installed=$(dpkg-query -W -f='${Package}\t${db:Status-Status}\n' $wanted 2>/dev/null |
    awk -F'\t' '$2 == "installed" { print $1 }' | sort -u || true)
  local missing=()
  for p in $wanted; do
    if grep -qxF "$p" <<<"$installed"; then continue; fi
    # node and npm may come from another source than Debian's nodejs package
    if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
    missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    if printf '%s\n' "${missing[@]}" | grep -qx nodejs; then missing+=(npm); fi
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends)
    as_root apt-get update -q
    # dpkg syncs every file it unpacks; eatmydata drops those syncs, which take most of an
    # install of hundreds of packages on a slow disk. A machine that dies mid-install reinstalls.
    if ! command -v eatmydata >/dev/null; then as_root "${apt[@]}" eatmydata; fi
    as_root eatmydata "${apt[@]}" "${missing[@]}"
  fi
}

if wants packages; then install_packages; fi

hook_args=()
[ $app -eq 1 ] && hook_args=(--app)
for hook in "$here"/setup.d/*.sh; do
  [ -e "$hook" ] || continue
  wants "$(hook_name "$hook")" || continue
  bash "$hook" "${hook_args[@]}"
done
