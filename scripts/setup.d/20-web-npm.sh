#!/usr/bin/env bash
# Installs the tests' npm packages as web/package-lock.json pins them, unless all are there already.
# They are the page tests' browser driver, the atlas engines they check against and esbuild's
# JavaScript API for the binding's bundle tests. The app needs none of them (Debian's esbuild
# bundles the page), so with --app this does nothing.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
[ "${1:-}" = --app ] && exit 0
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
echo "setup: installing the tests' npm packages"
cd "$web"
npm ci --no-audit --no-fund
