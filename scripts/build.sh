#!/usr/bin/env bash
# Configures and builds zeld into build/, and lays out the shipped install tree in
# build/dist (zeld, zeld-keeper and the example web app as app/lib/bin.js).
#
# ZELD_APP_DIR=<folder> builds another application (see docs/shipping.md,
# "Shipping your own app") into build-<name>/, <name> its program's name; ZELD_BUILD_DIR
# names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=app-build-dir.sh
source "$root/scripts/app-build-dir.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"
choose_app_build_dir "$root/build" build
build=${ZELD_BUILD_DIR:-$app_build_dir}
cmake -S "$root" -B "$build" -G Ninja -DZELD_APP_DIR="$app_dir" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$ZELD_JOBS"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" >/dev/null
