#!/usr/bin/env bash
# Installs what is missing, builds zeld and runs every test (CTest), under a virtual
# display when there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${ZELD_BUILD_DIR:-$root/build}
run_tests() { ctest --test-dir "$build" --output-on-failure -j 2 "$@"; }
if [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run_tests "$@"
else
  export -f run_tests; export build
  "$root/scripts/with-display.sh" bash -c 'run_tests "$@"' run_tests "$@"
fi
"$root/scripts/fuzz.sh"
