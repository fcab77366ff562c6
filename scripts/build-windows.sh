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
#
# ZELD_APP_DIR=<folder> builds another application into build-windows-<name>/
# (<name> its program's name); ZELD_WINDOWS_RELEASE_DIR names another build
# folder. With a code-signing certificate, ZELD_SIGN_PKCS12 (a PKCS#12 file) and
# ZELD_SIGN_PASSWORD (its password), and optionally ZELD_SIGN_TIMESTAMP_URL, the
# program, the uninstaller and the installer are signed (scripts/sign-windows.sh);
# without, they are not, and the script says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=app-build-dir.sh
source "$root/scripts/app-build-dir.sh"
choose_app_build_dir "$root/build-windows" build-windows
build=${ZELD_WINDOWS_RELEASE_DIR:-$app_build_dir}
# shellcheck source=windows-inputs.sh
source "$root/scripts/windows-inputs.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"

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
signing=no
if [ -n "${ZELD_SIGN_PKCS12:-}" ]; then
  if [ ! -r "$ZELD_SIGN_PKCS12" ] || [ -z "${ZELD_SIGN_PASSWORD+set}" ]; then
    echo "build-windows: ZELD_SIGN_PKCS12 must name a readable PKCS#12 file and ZELD_SIGN_PASSWORD hold its password" >&2
    exit 2
  fi
  signing=yes
fi

"$root/scripts/install-deps.sh" windows

mkdir -p "$build"
[ "$webview" = OFF ] || restore_webview2_into "$build"
node_exe=$(windows_node_exe_in "$build")
node_license=$(windows_node_license)
# The boot page's embedding tool runs on this machine: built natively first.
embed_tool=$("$root/scripts/build-embed-tool.sh" "$build/host-tools")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELD_BUILD_TESTS=OFF -DZELD_EMBED_ASSETS="$embed_tool" -DZELD_WEBVIEW2="$webview" \
  -DZELD_WINDOWS_NODE="$node_exe" -DZELD_WINDOWS_NODE_LICENSE="$node_license" -DZELD_APP_DIR="$app_dir" \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$ZELD_JOBS"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" --strip >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G "ZIP;NSIS" >/dev/null)
if [ "$signing" = yes ]; then
  echo "build-windows: the program, the uninstaller and the installer are signed with $ZELD_SIGN_PKCS12" >&2
else
  echo "build-windows: unsigned: no code-signing certificate (set ZELD_SIGN_PKCS12 and ZELD_SIGN_PASSWORD to sign)" >&2
fi
[ "$webview" = ON ] || echo "build-windows: built without a web view (--no-webview): its zeld.exe shows nothing" >&2
echo "build-windows: $build/dist, $(ls "$build"/package/*.zip) and $(ls "$build"/package/*-setup.exe)" >&2
