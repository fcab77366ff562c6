#!/bin/sh
# Compares the migration's tree copy with `cp -a` on a generated tree of about
# 1 GB in many small files. Usage: run_copy_bench.sh BUILD_DIR [SCRATCH_DIR [ROUNDS]]
# (build the migrate_copy_tree_bench target first; bench/run.sh does). The scratch
# folder is removed at the end.
set -eu
build=$1
scratch=${2:-/tmp/zeld-copy-bench}
rounds=${3:-2}
bench=$build/bench/migrate_copy_tree_bench
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch/source" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(1)
total = 0
folders = 0
files = 0
while total < 1 << 30:
    folder = os.path.join(root, f"s{folders // 40:03d}", f"d{folders:05d}")
    os.makedirs(folder)
    folders += 1
    for i in range(100):
        size = random.choice((0, 200, 2_000, 8_000, 20_000, 40_000))
        with open(os.path.join(folder, f"f{i:03d}.bin"), "wb") as f:
            f.write(os.urandom(size))
        total += size
        files += 1
print(f"tree: {files} files in {folders} folders, {total / 2**30:.2f} GiB")
PY
sync

for round in $(seq 1 "$rounds"); do
    rm -rf "$scratch/copy" "$scratch/cp"; sync
    echo "round $round: copy_tree $("$bench" "$scratch/source" "$scratch/copy") s"
    start=$(date +%s.%N); cp -a "$scratch/source" "$scratch/cp"; end=$(date +%s.%N)
    echo "round $round: cp -a     $(echo "$end - $start" | bc) s"
done
diff -r "$scratch/source" "$scratch/copy" >/dev/null && echo "copy identical to source"
