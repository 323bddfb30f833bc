#!/usr/bin/env bash
# The Windows build restores the WebView2 SDK package (windows/webview2/webview2.csproj) with the
# .NET SDK's `dotnet restore` when it configures. The .NET SDK is not a Debian package: this only
# says when it is missing, in which case the Windows build leaves the window out.
set -euo pipefail
if ! command -v dotnet >/dev/null; then
  echo "setup: no dotnet on PATH: the Windows build will leave the window (mirvane.exe) out" >&2
fi
