#!/usr/bin/env sh
# if_built.sh <file> <command...>: runs the command when <file> was built, else says why not and
# exits 77, which the tests of the window's parts take as "skipped" (the build had no WebView2 SDK).
file=$1
shift
if [ ! -f "$file" ]; then
  echo "$file was not built: the build had no WebView2 SDK"
  exit 77
fi
exec "$@"
