#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet. Safe to run again.
# Debian packages: scripts/deps/*.txt (one name per line). Then every scripts/setup.d/*.sh runs
# (sources for the wasm build, npm packages for the page).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

wanted=$(sed -e 's/#.*//' "$here"/deps/*.txt | tr -s ' \t\n' '\n' | sed '/^$/d' | sort -u)
# One query for the whole list (a query per name costs a pass over dpkg's database each).
installed=$(dpkg-query -W -f='${Package}\t${db:Status-Status}\n' $wanted 2>/dev/null |
  awk -F'\t' '$2 == "installed" { print $1 }' | sort -u || true)
missing=()
for p in $wanted; do
  if grep -qxF "$p" <<<"$installed"; then continue; fi
  # node and npm may come from another source than Debian's nodejs package
  if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
  missing+=("$p")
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
