#!/usr/bin/env bash
# Builds the Windows target (MinGW-w64 cross compiler, Release, no tests) into
# build-windows/, lays out the Windows tree in build-windows/dist (zeld.exe,
# WebView2Loader.dll, bin/node.exe with Node.js's licence, app/lib/bin.js) and packs
# it as a .zip and an installer (NSIS) in build-windows/package. The WebView2 SDK
# (NuGet, through dotnet) and Node.js for Windows (npm) are restored at their pinned
# versions. Installs the Debian packages that are missing.
#
#   --no-webview   a build without a web view (its zeld.exe shows nothing), made
#                  only when asked for; needs no dotnet
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_WINDOWS_RELEASE_DIR:-$root/build-windows}
# shellcheck source=windows-inputs.sh
source "$root/scripts/windows-inputs.sh"

webview=ON
for argument in "$@"; do
  case $argument in
    --no-webview) webview=OFF ;;
    *) echo "build-windows: unknown option $argument (known: --no-webview)" >&2; exit 2 ;;
  esac
done
if [ "$webview" = ON ] && ! command -v dotnet >/dev/null; then
  echo "build-windows: dotnet (the .NET SDK) is missing: it restores the WebView2 SDK from NuGet; install the .NET SDK, or build without a web view with --no-webview" >&2
  exit 1
fi
require_npm

"$root/scripts/install-deps.sh" windows

mkdir -p "$build"
[ "$webview" = OFF ] || restore_webview2_into "$build"
node_exe=$(windows_node_exe_in "$build")
node_license=$(windows_node_license)
# The boot page's embedding tool runs on this machine: built natively first.
embed_tool=$("$root/scripts/build-embed-tool.sh" "$build/host-tools")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELD_BUILD_TESTS=OFF -DZELD_EMBED_ASSETS="$embed_tool" -DZELD_WEBVIEW2="$webview" \
  -DZELD_WINDOWS_NODE="$node_exe" -DZELD_WINDOWS_NODE_LICENSE="$node_license" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" --strip >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G "ZIP;NSIS" >/dev/null)
[ "$webview" = ON ] || echo "build-windows: built without a web view (--no-webview): its zeld.exe shows nothing" >&2
echo "build-windows: $build/dist, $(ls "$build"/package/*.zip) and $(ls "$build"/package/*-setup.exe)" >&2
