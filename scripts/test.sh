#!/usr/bin/env bash
# Installs what is missing, builds zeld and runs every test: every CTest test of
# build/ under a virtual display when there is none, the tests under sanitizers
# (scripts/sanitize.sh), the Windows target's tests under Wine
# (scripts/test-windows.sh) and the fuzzers for a bounded time (scripts/fuzz.sh).
#
# After the install of the build's packages, these four run as lanes side by
# side. Builds keep both processors busy and take turns (ZELD_BUILD_LOCK); most
# tests wait on processes, windows and timers, so one lane's tests run while
# another lane builds. Each lane writes its own log (build/lanes/), printed when
# the lane ends; a table of every stage's time closes the output.
#
# ZELD_TEST_SERIAL=1 runs the lanes one after another instead. Arguments go to
# the CTest run of build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/stages.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"
build=${ZELD_BUILD_DIR:-$root/build}
lanes="$build/lanes"
mkdir -p "$lanes"
export ZELD_STAGE_LOG="$build/stages.tsv" ZELD_STAGE_START ZELD_BUILD_LOCK="$lanes/build.lock"
ZELD_STAGE_START=$(stage_now)
: >"$ZELD_STAGE_LOG"
trap stage_summary EXIT

# The packages of the native build first; those of the tests, the fuzzers and the
# Windows target are installed while the main lane builds (the other lanes start
# when they are in; the main lane's tests wait for them).
export ZELD_APT_UPDATE_STAMP="$lanes/apt-updated"
installed="$lanes/installed" install_failed="$lanes/install-failed"
rm -f "$ZELD_APT_UPDATE_STAMP" "$installed" "$install_failed"
stage "install (build packages)" "$root/scripts/install-deps.sh" build
install_the_rest() {
  if stage "install (test and Windows packages)" "$root/scripts/install-deps.sh" test windows wine; then
    touch "$installed"
  else
    touch "$install_failed"
    return 1
  fi
}
wait_for_installs() {
  until [ -e "$installed" ]; do
    if [ -e "$install_failed" ]; then
      echo "zeld: the test and Windows packages could not be installed" >&2
      return 1
    fi
    sleep 1
  done
}

main_lane() {
  stage_build "build" "$root/scripts/build.sh"
  wait_for_installs
  stage "tests" with_display_if_none ctest --test-dir "$build" --output-on-failure -j "$ZELD_TEST_JOBS" "$@"
}
sanitize_lane() { "$root/scripts/sanitize.sh"; }
windows_lane() { "$root/scripts/test-windows.sh"; }
fuzz_lane() { "$root/scripts/fuzz.sh"; }

# The lanes, in the order they should get the processors.
lane_names=(main windows sanitize fuzz)
declare -A lane_pid
start_lane() {
  local name=$1
  shift
  rm -f "$lanes/$name.queued"
  (
    # The lane's builds say when they wait for their turn (stage_build); a lane
    # that ends without a build says so when it ends.
    export ZELD_BUILD_QUEUED="$lanes/$name.queued"
    trap 'touch "$ZELD_BUILD_QUEUED"' EXIT
    "${name}_lane" "$@"
  ) >"$lanes/$name.log" 2>&1 &
  lane_pid[$name]=$!
}
# Waits until a started lane queues for the build lock (or has ended), so that the
# next lane queues after it.
wait_until_queued() {
  until [ -e "$lanes/$1.queued" ]; do sleep 0.05; done
}
# Prints a lane's log and returns its exit status.
finish_lane() {
  local name=$1 status=0
  wait "${lane_pid[$name]}" || status=$?
  echo "===== lane $name: $([ "$status" -eq 0 ] && echo passed || echo "FAILED (exit status $status)")"
  cat "$lanes/$name.log"
  return "$status"
}

failed=()
if [ "${ZELD_TEST_SERIAL:-0}" = 1 ]; then
  install_the_rest
  for name in "${lane_names[@]}"; do
    start_lane "$name" "$@"
    finish_lane "$name" || failed+=("$name")
  done
else
  start_lane main "$@"
  # The main lane's build takes the processors first.
  wait_until_queued main
  if ! install_the_rest; then
    finish_lane main || true
    echo "zeld: failing: the install of the test and Windows packages" >&2
    exit 1
  fi
  for name in "${lane_names[@]:1}"; do
    start_lane "$name" "$@"
    # Each lane queues for the processors after the one before it.
    wait_until_queued "$name"
  done
  for name in "${lane_names[@]}"; do
    finish_lane "$name" || failed+=("$name")
  done
fi

# The main suite's summary closes the output, before the stage table.
grep -E '^[0-9]+% tests passed' "$lanes/main.log" | tail -n 1 || true
if [ ${#failed[@]} -ne 0 ]; then
  echo "zeld: failing lanes: ${failed[*]} (logs in $lanes)" >&2
  exit 1
fi
