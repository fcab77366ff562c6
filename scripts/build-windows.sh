#!/usr/bin/env bash
# Builds the Windows target (MinGW-w64 cross compiler, Release, no tests) into
# build-windows/ and lays out the Windows tree in build-windows/dist (zeld.exe,
# WebView2Loader.dll when the WebView2 SDK has been restored into
# build-windows/webview2 by scripts/restore-webview2.sh build-windows, and
# app/lib/bin.js), then packs it as a .zip with CPack. Installs what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_WINDOWS_RELEASE_DIR:-$root/build-windows}

packages=(g++-mingw-w64-x86-64-posix nlohmann-json3-dev cmake ninja-build g++ pkg-config libbrotli-dev
  libglib2.0-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "build-windows: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$build"
# The boot page's embedding tool runs on this machine: built natively first.
embed_tool=$("$root/scripts/build-embed-tool.sh" "$build/host-tools")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELD_BUILD_TESTS=OFF -DZELD_EMBED_ASSETS="$embed_tool" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" >/dev/null
(cd "$build" && cpack -G ZIP -B "$build/package" >/dev/null)
[ -f "$build/dist/zeld.exe" ] || echo "build-windows: the build has no zeld target yet: the tree has no zeld.exe" >&2
echo "build-windows: $build/dist and $(ls "$build"/package/*.zip)" >&2
