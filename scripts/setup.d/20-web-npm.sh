#!/usr/bin/env bash
# Installs the page's npm packages (esbuild, playwright-core) exactly as web/package-lock.json
# pins them, unless web/node_modules already holds every one of them at its pinned version.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
# Every package of the lock file is installed at its version; an optional one (another
# platform's binary) may be absent.
if node -e '
  const fs = require("fs");
  const path = require("path");
  const lock = JSON.parse(fs.readFileSync(path.join(process.argv[1], "package-lock.json"), "utf8"));
  for (const [dir, want] of Object.entries(lock.packages || {})) {
    if (!dir) continue;
    let got;
    try {
      got = JSON.parse(fs.readFileSync(path.join(process.argv[1], dir, "package.json"), "utf8"));
    } catch {
      if (want.optional) continue;
      process.exit(1);
    }
    if (got.version !== want.version) process.exit(1);
  }
' "$web" 2>/dev/null; then
  exit 0
fi
echo "setup: installing the page's npm packages"
cd "$web"
npm ci --no-audit --no-fund
