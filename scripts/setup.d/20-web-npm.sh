#!/usr/bin/env bash
# Installs the page's npm packages exactly as web/package-lock.json pins them, unless
# web/node_modules already holds every one of them at its pinned version. With --app, only the
# bundler (the package's dependencies, not its devDependencies: the tests' browser driver and
# the atlas engines they check against).
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
omit=()
[ "${1:-}" = --app ] && omit=(--omit=dev)
# Every package of the lock file (less the dev ones with --app) is installed at its version; an
# optional one (another platform's binary) may be absent.
if node -e '
  const fs = require("fs");
  const path = require("path");
  const lock = JSON.parse(fs.readFileSync(path.join(process.argv[1], "package-lock.json"), "utf8"));
  const appOnly = process.argv[2] === "--omit=dev";
  for (const [dir, want] of Object.entries(lock.packages || {})) {
    if (!dir || (appOnly && want.dev)) continue;
    let got;
    try {
      got = JSON.parse(fs.readFileSync(path.join(process.argv[1], dir, "package.json"), "utf8"));
    } catch {
      if (want.optional) continue;
      process.exit(1);
    }
    if (got.version !== want.version) process.exit(1);
  }
' "$web" "${omit[@]}" 2>/dev/null; then
  exit 0
fi
echo "setup: installing the page's npm packages${omit[*]:+ (the bundler only)}"
cd "$web"
npm ci --no-audit --no-fund "${omit[@]}"
