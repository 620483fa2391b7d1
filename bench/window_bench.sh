#!/usr/bin/env bash
# The window framework's speed: time from Create to the first complete paint of the updater's
# skin and of a progress repaint, on the headless backend and on X11 (a private Xvfb when no
# display is set).
#
#   bash bench/window_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build/native and must hold a build of the window_bench target. Not a
# test: it prints figures and asserts nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/native}
rounds=${2:-30}
cmake --build "$build" --target window_bench >/dev/null

echo "== headless"
HALVEX_HEADLESS=1 "$build/bench/window_bench" "$rounds"
echo "== X11"
if [ -n "${DISPLAY:-}" ]; then
  "$build/bench/window_bench" "$rounds"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/window_bench" "$rounds"
fi
