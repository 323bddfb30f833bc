#!/usr/bin/env bash
# Installs the page's npm packages (esbuild, playwright-core) exactly as web/package-lock.json
# pins them, when web/node_modules is missing or was installed from another lock file.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
stamp="$web/node_modules/.mirvane-lock.sha256"
want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$web/node_modules/esbuild" ]; then
  exit 0
fi
echo "setup: installing the page's npm packages"
cd "$web"
npm ci --no-audit --no-fund
echo "$want" >"$stamp"
