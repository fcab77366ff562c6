#!/usr/bin/env bash
# Installs what is missing, builds zeld and runs every test: the fuzzers for a
# bounded time, the tests under sanitizers (scripts/sanitize.sh), the Windows
# target's tests under Wine (scripts/test-windows.sh), then every CTest test,
# under a virtual display when there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/fuzz.sh"
"$root/scripts/sanitize.sh"
windows_status=0
"$root/scripts/test-windows.sh" || windows_status=$?

build=${ZELD_BUILD_DIR:-$root/build}
log="$build/ctest-output.txt"
run_tests() { ctest --test-dir "$build" --output-on-failure -j 2 "$@"; }
status=0
if [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run_tests "$@" 2>&1 | tee "$log" || status=$?
else
  export -f run_tests; export build
  "$root/scripts/with-display.sh" bash -c 'run_tests "$@"' run_tests "$@" 2>&1 | tee "$log" || status=$?
fi
# Services of the virtual display may print after the tests end: repeat the
# test runner's summary so that it closes the output.
grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true
if [ "$windows_status" -ne 0 ]; then
  echo "zeld: the Windows tests failed (exit status $windows_status)" >&2
  [ "$status" -ne 0 ] || status=$windows_status
fi
exit "$status"
