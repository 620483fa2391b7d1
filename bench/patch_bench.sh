#!/usr/bin/env bash
# Applying a delta package against extracting the full package over the same installation,
# side by side: time, ratio, and peak memory (resident, and anonymous alone) of each.
#
#   bash bench/patch_bench.sh [WORKDIR] [FILE_MB]
#
# Builds bench/zip_bench's project (Release, native) into build/bench-zip (or
# $HALVEX_BENCH_BUILD), makes a FILE_MB MB file (default 100) with about 5 % of it changed and
# 50 small files, and runs each extraction three times in a child process of its own (median
# shown). Not a test: it asserts nothing and scripts/test.sh does not run it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/halvex-patch-bench}
file_mb=${2:-100}
build=${HALVEX_BENCH_BUILD:-$root/build/bench-zip}

cmake -S "$root/bench/zip_bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target patch_bench -j2 >/dev/null
"$build/patch_bench" run "$work" "$file_mb"
rm -rf "$work"
