#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet. Safe to run again.
# Debian packages: scripts/deps/*.txt (one name per line). Then every scripts/setup.d/*.sh runs
# (sources for the wasm build, npm packages for the page).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

wanted=$(sed -e 's/#.*//' "$here"/deps/*.txt | tr -s ' \t\n' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $wanted; do
  # node and npm may come from another source than Debian's nodejs package
  if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -qx nodejs; then missing+=(npm); fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for hook in "$here"/setup.d/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook"
done
