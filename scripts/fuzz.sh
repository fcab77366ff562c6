#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Fails on any crash or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_build=${ZELD_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${ZELD_FUZZ_SECONDS:-60}
if [ ! -f "$root/tests/fuzz/targets.txt" ]; then
  exit 0
fi
cmake -S "$root" -B "$fuzz_build" -G Ninja -DZELD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$fuzz_build" -j "$(nproc)"
while read -r target; do
  [ -n "$target" ] || continue
  corpus=$(mktemp -d)
  cp -r "$root/tests/fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
  echo "fuzz: $target for ${seconds}s"
  "$fuzz_build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done < "$root/tests/fuzz/targets.txt"
