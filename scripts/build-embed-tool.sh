#!/usr/bin/env bash
# Builds the boot page's embedding tool (src/bootpage/tool) for this build machine
# into FOLDER and prints the program's path. A cross build (the Windows target)
# runs it at build time and takes its path as ZELD_EMBED_ASSETS.
#
#   scripts/build-embed-tool.sh FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?usage: build-embed-tool.sh FOLDER}
# The cross compiler's launcher settings (ccache) suit the native build as well.
cmake -S "$root/src/bootpage/tool" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-} >/dev/null
cmake --build "$folder" >&2
echo "$folder/zeld_embed_assets"
