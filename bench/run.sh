#!/usr/bin/env bash
# Measures zeld beside a plain WebKitGTK window and a Chromium app window:
#
#   ./bench/run.sh [ROUNDS] [--cpus N] [--skip-start] [--skip-tree] [--skip-log] [--skip-copy] [--only NAME]
#
# Builds zeld (scripts/build.sh) and the benchmark programs, installs Debian's
# chromium when it is missing, and runs bench/run.py under a virtual display
# (ROUNDS defaults to 15). Prints one table of medians; the raw figures go to
# build/bench/results.json. Not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build}
# shellcheck source=common.sh
. "$root/scripts/common.sh"

"$root/scripts/build.sh"
cmake --build "$build" -j "$ZELD_JOBS" --target bench_webview migrate_copy_tree_bench

if ! command -v chromium >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y chromium
fi

exec "$root/scripts/with-display.sh" /usr/bin/python3 "$root/bench/run.py" --build "$build" "$@"
