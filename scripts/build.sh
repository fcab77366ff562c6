#!/usr/bin/env bash
# Configures and builds zeld into build/, and lays out the shipped install tree in
# build/dist (zeld, zeld-keeper and the example web app as app/lib/bin.js).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$build/dist" >/dev/null
