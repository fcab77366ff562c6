#!/usr/bin/env bash
# Builds zeld with sanitizers and runs the tests under them. Two builds:
#   build-asan/  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer; the
#                whole CTest suite, end-to-end tests included (they install the tree
#                and run the sanitized zeld and zeld-keeper). Leaks are checked in the
#                tests without GTK and WebKit; the tests labelled gui run without leak
#                detection, since GTK, WebKit and fontconfig keep process-wide caches.
#   build-tsan/  ThreadSanitizer, without the GTK application; every test of that build.
# Every sanitizer report fails the run, also one written by a child process: each
# sanitized program writes its reports to <build>/sanitizer-reports/report.<pid>, and
# a report file there after the tests is a failure even when every test passed.
# ZELD_SANITIZE_RUNS chooses the builds ("asan tsan" when unset; empty for none).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZELD_SANITIZE_RUNS-asan tsan}
suppressions="$root/tests/sanitize"
. "$root/scripts/stages.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"

# Configures and builds one sanitizer build; clears its report folder first, so
# that reports written while the build runs programs (test discovery) count too.
build() {
    local dir=$1 sanitize=$2
    shift 2
    rm -rf "$dir/sanitizer-reports"
    cmake -S "$root" -B "$dir" -G Ninja ${CMAKE_ARGS:-} -DZELD_SANITIZE="$sanitize" \
        -DZELD_SANITIZER_REPORT_DIR="$dir/sanitizer-reports" "$@" >/dev/null
    stage_build "$(basename "$dir"): build" cmake --build "$dir" -j "$ZELD_JOBS"
}

run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$ZELD_TEST_JOBS" "$@"
}

# Prints the reports of a build and fails when there is any.
check_reports() {
    local dir=$1 name=$2
    mapfile -t reports < <(find "$dir/sanitizer-reports" -type f 2>/dev/null | sort)
    if [ ${#reports[@]} -eq 0 ]; then
        echo "sanitize: $name: no sanitizer reports"
        return 0
    fi
    echo "sanitize: $name: ${#reports[@]} sanitizer report(s) in $dir/sanitizer-reports:"
    for report in "${reports[@]:0:5}"; do
        echo "--- $report"
        head -n 60 "$report"
    done
    return 1
}

asan() {
    local dir="$root/build-asan"
    local reports="$dir/sanitizer-reports/report"
    build "$dir" address,undefined
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports"
    local asan="halt_on_error=1:abort_on_error=0:log_path=$reports"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp"
    local status=0
    export ASAN_OPTIONS="$asan:detect_leaks=1"
    stage "build-asan: tests (no GUI)" run_ctest "$dir" -LE gui || status=1
    export ASAN_OPTIONS="$asan:detect_leaks=0"
    stage "build-asan: tests (GUI)" with_display_if_none ctest --test-dir "$dir" --output-on-failure \
        -j "$ZELD_TEST_JOBS" -L gui || status=1
    unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
    check_reports "$dir" "address, leak and undefined behaviour" || status=1
    return "$status"
}

tsan() {
    local dir="$root/build-tsan"
    build "$dir" thread -DZELD_BUILD_APP=OFF
    local status=0
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$dir/sanitizer-reports/report"
    TSAN_OPTIONS+=":suppressions=$suppressions/tsan.supp"
    stage "build-tsan: tests" run_ctest "$dir" || status=1
    unset TSAN_OPTIONS
    check_reports "$dir" "thread" || status=1
    return "$status"
}

failed=()
for run in $runs; do
    case $run in
        asan | tsan) ;;
        *)
            echo "sanitize: unknown run \"$run\" (asan or tsan)" >&2
            exit 2
            ;;
    esac
    echo "sanitize: $run"
    "$run" || failed+=("$run")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "sanitize: failing sanitizer runs: ${failed[*]}"
    exit 1
fi
echo "sanitize: every sanitizer run passed"
