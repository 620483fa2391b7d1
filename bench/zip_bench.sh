#!/usr/bin/env bash
# Benchmark of the archive component against Info-ZIP zip/unzip and bsdtar, run side by side:
#
#   bash bench/zip_bench.sh [WORKDIR] [TREE_MB] [--extraction-only]
#
# Builds bench/zip_bench (Release, native) into build/bench-zip (or $HALVEX_BENCH_BUILD, so
# that two people's runs on one machine do not build over each other), generates an
# installation tree of about TREE_MB MB (default 300) and a 1 GiB package in WORKDIR (default
# /tmp/halvex-zip-bench; about 5 GB of free space needed), and prints times, ratios and the
# peak memory of each contender: backup, extraction into an empty folder and over an existing
# installation of the same files, and the 1 GiB package. --extraction-only runs just the two
# extractions (the archive they read is made once). Not a test: it asserts nothing and
# scripts/test.sh does not run it. Delete WORKDIR afterwards to get the space back.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/halvex-zip-bench}
tree_mb=${2:-300}
build=${HALVEX_BENCH_BUILD:-$root/build/bench-zip}

cmake -S "$root/bench/zip_bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zip_bench >/dev/null
exec "$build/zip_bench" run "$work" "$tree_mb" "${@:3}"
