#!/usr/bin/env bash
# Restores the Microsoft.Web.WebView2 SDK (the version pinned in
# third_party/webview2/webview2.csproj) into the Windows build folder, where the
# next configure of that folder finds it: <build>/webview2/packages. Needs the .NET
# SDK and a NuGet source. build-windows.sh and test-windows.sh run it (through
# windows-inputs.sh) when the folder has no SDK yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZELD_WINDOWS_BUILD_DIR:-$root/build-win}}
command -v dotnet >/dev/null || { echo "restore-webview2: dotnet (the .NET SDK) is needed" >&2; exit 1; }
mkdir -p "$build/webview2"
# dotnet takes the intermediate folder relative to the project: an absolute path.
build=$(cd "$build" && pwd)
# The restore's own files (project.assets.json) go to the build folder too, never
# beside the project.
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$root/third_party/webview2/webview2.csproj" \
  --packages "$build/webview2/packages" -p:BaseIntermediateOutputPath="$build/webview2/obj/"
echo "restore-webview2: restored into $build/webview2/packages; reconfigure $build to use it" >&2
