#!/usr/bin/env bash
# Benchmark of the archive component against Info-ZIP zip/unzip and bsdtar, run side by side:
#
#   bash bench/zip_bench.sh [WORKDIR] [TREE_MB]
#
# Builds bench/zip_bench (Release, native) into build/bench-zip, generates an installation
# tree of about TREE_MB MB (default 300) and a 1 GiB package in WORKDIR (default
# /tmp/halvex-zip-bench; about 5 GB of free space needed), and prints times, ratios and the
# peak memory of each contender. Not a test: it asserts nothing and scripts/test.sh does not
# run it. Delete WORKDIR afterwards to get the space back.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/halvex-zip-bench}
tree_mb=${2:-300}

cmake -S "$root/bench/zip_bench" -B "$root/build/bench-zip" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/bench-zip" --target zip_bench >/dev/null
exec "$root/build/bench-zip/zip_bench" run "$work" "$tree_mb"
