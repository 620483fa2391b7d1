#!/usr/bin/env bash
# The programs' own start-up: what the launcher adds to the client's start (against starting
# the client directly), and the updater's time from its start to its first painted window
# (natively, and the win32 build under Wine when one is named). Not a test: it prints figures
# and asserts nothing.
#
#   bash bench/programs_bench.sh [BUILD_DIR] [WIN32_BUILD_DIR]
#
# BUILD_DIR defaults to build/native; a private Xvfb serves when no display is set.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The updater's part needs a display. Without one the script runs that part of itself again
# under xvfb-run (as "programs_bench.sh --updater-part BUILD_DIR WIN32_BUILD_DIR"): xvfb-run
# starts its command from sh, which does not pass a bash function on.
run_updater_bench() {
  local build=$1 win32=$2
  "$build/bench/updater_first_paint_bench" "$build/bin" 20
  if [ -n "$win32" ]; then
    # A Wine prefix of its own, prepared once; Wine's first start is not what is measured.
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d /tmp/halvex-bench-wine.XXXXXX)
    export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1
    "$build/bench/updater_first_paint_bench" "$win32/bin" 10 --wine
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
}
if [ "${1:-}" = "--updater-part" ]; then
  run_updater_bench "$2" "${3:-}"
  exit
fi

build=${1:-$root/build/native}
win32=${2:-}
cmake --build "$build" --target launcher_bench bench_stamp_client updater_first_paint_bench \
  HalvexLauncher HalvexUpdater >/dev/null

echo "== the launcher: start to the client's main"
"$build/bench/launcher_bench" "$build/bin" "$build/bench/bench_stamp_client" 300

echo "== the updater: start to the first painted window"
if [ -n "${DISPLAY:-}" ]; then
  run_updater_bench "$build" "$win32"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "${BASH_SOURCE[0]}" --updater-part "$build" "$win32"
fi
