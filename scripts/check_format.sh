#!/usr/bin/env bash
# Fails when a tracked C++ or JavaScript file differs from its formatter's output (clang-format with
# the root .clang-format; prettier with the root .prettierrc.json), naming each such file.
#   check_format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prettier="$root/web/node_modules/.bin/prettier"
fix=0
[ "${1:-}" = --fix ] && fix=1

mapfile -t cpp < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc')
mapfile -t js < <(git ls-files '*.js' '*.mjs')

status=0
if [ $fix -eq 1 ]; then
  clang-format-14 -i "${cpp[@]}"
  "$prettier" --log-level warn --write "${js[@]}"
  exit 0
fi
for f in "${cpp[@]}"; do
  if ! clang-format-14 "$f" | cmp -s - "$f"; then
    echo "not formatted (clang-format): $f"
    status=1
  fi
done
if ! "$prettier" --log-level warn --check "${js[@]}"; then status=1; fi
[ $status -eq 0 ] || echo "run scripts/check_format.sh --fix to format them"
exit $status
