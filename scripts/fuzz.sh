#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting
# from its seed corpus. Fails (exit status 1) when any target crashes, hangs, leaks
# or triggers a sanitizer report; the report is printed and the reproducing input
# kept under the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/stages.sh"
# shellcheck source=common.sh
. "$root/scripts/common.sh"
fuzz_build=${ZELD_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${ZELD_FUZZ_SECONDS:-30}
targets_file="$root/tests/fuzz/targets.txt"
if [ ! -f "$targets_file" ]; then
  exit 0
fi
mapfile -t targets < <(grep -v '^[[:space:]]*$' "$targets_file")

cmake -S "$root" -B "$fuzz_build" -G Ninja -DZELD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
stage_build "fuzz: build" cmake --build "$fuzz_build" -j "$ZELD_JOBS" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$fuzz_build/fuzz-artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
run_targets() {
  for target in "${targets[@]}"; do
    corpus="$work/$target"
    mkdir -p "$corpus"
    cp -r "$root/tests/fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
    log="$work/$target.log"
    echo "fuzz: $target for ${seconds}s"
    status=0
    "$fuzz_build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1 || status=$?
    # A sanitizer report without a failing exit status still counts as a failure.
    if [ "$status" -eq 0 ] && grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
      status=1
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$status" -ne 0 ]; then
      echo "fuzz: $target FAILED (exit status $status); report:"
      grep -n -m 1 -E '==[0-9]+==|runtime error:|ERROR: libFuzzer|deadly signal' "$log" >/dev/null &&
        sed -n "$(grep -n -m 1 -E '==[0-9]+==|runtime error:|ERROR: libFuzzer|deadly signal' "$log" | cut -d: -f1),\$p" "$log" |
        head -n 80 || tail -n 40 "$log"
      failed+=("$target")
    else
      echo "fuzz: $target passed: ${executions:-?} executions, corpus $(ls "$corpus" | wc -l) inputs"
    fi
  done
}
stage "fuzz: run (${seconds}s a target)" run_targets

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
