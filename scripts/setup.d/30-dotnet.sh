#!/usr/bin/env bash
# Installs nothing: says when the .NET SDK is missing, which leaves the window out of the Windows build.
# That build restores the WebView2 SDK package (windows/webview2/webview2.csproj) with the .NET
# SDK's `dotnet restore` when it configures, and the .NET SDK is not a Debian package.
set -euo pipefail
if ! command -v dotnet >/dev/null; then
  echo "setup: no dotnet on PATH: the Windows build will leave the window (mirvane.exe) out" >&2
fi
