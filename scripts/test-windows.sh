#!/usr/bin/env bash
# Builds the Windows target (MinGW-w64 cross compiler) into build-win/, packs its
# tree as the zip and the installer, and runs its tests under Wine: the portable
# core's test tables, the Windows-only cases of the Win32 platform services and
# user interface, the WebView2 host's, with the real Node.js for Windows (the
# node.exe the tree ships) for the sidecar tests, the Win32 window and tray icon on
# a private virtual X display, and the installer and the zip as a user meets them.
# The WebView2 SDK comes from NuGet through dotnet; without dotnet the build has no
# web view and the script says which tests it could not build. Installs what is
# missing. The Wine prefix is private to the build folder and made once per run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_WINDOWS_BUILD_DIR:-$root/build-win}
# shellcheck source=windows-inputs.sh
source "$root/scripts/windows-inputs.sh"
. "$root/scripts/stages.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"

"$root/scripts/install-deps.sh" windows wine

require_npm

# Debian does not put the Wine programs on PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

mkdir -p "$build"
# The WebView2 SDK, or a build without a web view that says so.
webview=ON
if command -v dotnet >/dev/null; then
  restore_webview2_into "$build"
else
  webview=OFF
  echo "test-windows: dotnet (the .NET SDK) is missing: built without a web view; not built: webview2_win_tests," \
    "webview2_host_win_tests (the WebView2 host's tests); install the .NET SDK to run them" >&2
fi
# Node.js for Windows: node.exe from the npm package, never committed.
node_exe=$(windows_node_exe_in "$build")
node_license=$(windows_node_license)

# A private Wine prefix reporting Windows 10 (node 22 refuses older).
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# Without Mono and Gecko; and without the menu builder, which would write launcher
# entries and icons for the test prefix's programs into the real home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# What Wine's menu builder writes into the home, looked at after the run.
wine_menu_folders=("$HOME/.local/share/applications/wine" "$HOME/.config/menus/applications-merged"
  "$HOME/.local/share/icons")
run_started=$(mktemp)
written_into_home() { find "${wine_menu_folders[@]}" -type f -newer "$run_started" 2>/dev/null || true; }
[ -d "$WINEPREFIX" ] && "$wineserver" -k >/dev/null 2>&1 || true

# Windows (the window and tray tests) need an X display, fixed for the whole
# Wine session by its first program: a private Xvfb without a window manager,
# where Wine itself keeps every window state (no asynchronous window manager).
start_xvfb "$build/xvfb.log"
stop_display() { kill "$xvfb_pid" 2>/dev/null || true; }
trap stop_display EXIT
rm -rf "$WINEPREFIX"
echo "test-windows: making the Wine prefix" >&2
stage "windows: Wine prefix" "$wine" wineboot -i >/dev/null 2>&1
"$wine" winecfg -v win10 >/dev/null 2>&1
# Without a window manager, Wine waits 2 s for one whenever a visible top-level
# window is hidden or destroyed. The web-view programs do that in nearly every
# case: their windows are left unmanaged, which Wine hides at once (timings in
# docs/measurements.md), and every case passes the same, its foreground checks
# included. The window and tray program keeps managed windows:
# unmanaged, a window its tray shows again does not become the foreground one.
for program in webview2_win_tests.exe webview2_host_win_tests.exe; do
  "$wine" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
done
"$wineserver" -w
# One wine server for the whole run: each test program then starts in well under a second.
"$wineserver" -p
trap '"$wineserver" -k >/dev/null 2>&1 || true; stop_display' EXIT
# Wine starts its services (services.exe, rpcss, plug and play) with the first
# program and they stay with the server. Started by a test program they would
# inherit CTest's output pipe and hold the test open: start them here instead,
# their output going nowhere.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

# A throw-away code-signing certificate, new each run, that the packages are
# signed with as build-windows.sh signs them with the builder's
# (package_signatures checks them). Its password goes to files only.
signing="$build/signing"
rm -rf "$signing"
mkdir -m 700 "$signing"
(umask 077 && openssl rand -hex 16 | tr -d '\n' >"$signing/password")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/certificate.pem" -days 2 \
  -subj "/CN=zeld test signing" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/certificate.pem" -out "$signing/certificate.p12" \
  -passout "file:$signing/password"

# The boot page's embedding tool runs on this machine: built natively first.
embed_tool=$("$root/scripts/build-embed-tool.sh" "$build/host-tools")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DZELD_WINDOWS_NODE="$node_exe" -DZELD_WINDOWS_NODE_LICENSE="$node_license" -DZELD_WEBVIEW2="$webview" \
  -DZELD_NSIS_COMPRESSOR=zlib -DZELD_EMBED_ASSETS="$embed_tool" -DZELD_TEST_SIGNING_DIR="$signing" \
  ${CMAKE_ARGS:-} >/dev/null
stage_build "windows: build" cmake --build "$build" -j "$ZELD_JOBS"
# The zip and the installer, which the package tests install and unpack, signed.
package_signed() {
  ZELD_SIGN_PKCS12="$signing/certificate.p12" ZELD_SIGN_PASSWORD="$(cat "$signing/password")" \
    cmake --build "$build" --target package
}
stage "windows: zip and installer" package_signed >/dev/null
status=0
stage "windows: tests (Wine)" ctest --test-dir "$build" --output-on-failure -j "$ZELD_TEST_JOBS" "$@" || status=$?
if [ -n "$(written_into_home)" ]; then
  echo "test-windows: the run wrote into the home's menus:" >&2
  written_into_home >&2
  status=1
fi
rm -f "$run_started"
[ "$webview" = ON ] || echo "test-windows: not built (no dotnet): webview2_win_tests, webview2_host_win_tests" >&2
exit "$status"
