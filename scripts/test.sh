#!/usr/bin/env bash
# Builds both targets and runs every test: the native unit and end-to-end tests, the win32
# unit tests under Wine, the end-to-end tests of the win32 programs under Wine, and the native
# unit tests once more built with AddressSanitizer and UndefinedBehaviorSanitizer. Sets up
# whatever is missing first (Debian packages, the libraries built from Debian sources). Exits non-zero when
# anything fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup_packages.sh
bash scripts/build_deps.sh

echo "== build native"
cmake --preset native >/dev/null
cmake --build --preset native
echo "== build win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32
echo "== build native with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan

# A throw-away Wine prefix: nothing of an earlier run or of the user's own Wine is used.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/halvex-wine.XXXXXX)
export WINEDEBUG=-all
# Wine would otherwise offer to install Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
echo "== prepare Wine"
wineboot -i >/dev/null 2>&1
wineserver -w

export HALVEX_WIN32_BUILD_DIR="$root/build/win32"
status=0
run() {
  # GUI tests need a display; a private Xvfb serves when there is none.
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}
# Each phase has a display of its own: a Wine session left from the previous one (a client an
# update restarted through the desktop shell lives on) would keep a desktop shell whose display
# has gone, so every phase starts a session of its own.
new_wine_session() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
}
echo "== tests: native (and the win32 programs end to end)"
run ctest --preset native || status=1
echo "== tests: win32 under Wine"
new_wine_session
run ctest --preset win32 || status=1

echo "== tests: native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
new_wine_session
# Each report goes to a file of its own, also one from a helper program a test started or from a
# program started detached: any such file fails the run, even when no test noticed the report.
# Leaks count as well (the leak list of a suppressed library is not printed, so it leaves no
# file); UndefinedBehaviorSanitizer stops at its first finding.
sanitizer_logs=$(mktemp -d /tmp/halvex-sanitizers.XXXXXX)
if ! ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$sanitizer_logs/asan" \
    LSAN_OPTIONS="print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$sanitizer_logs/ubsan" \
    run ctest --preset native-asan; then
  status=1
fi
if [ -n "$(ls -A "$sanitizer_logs")" ]; then
  echo "== sanitizer reports"
  for report in "$sanitizer_logs"/*; do
    echo "-- $report"
    cat "$report"
  done
  status=1
fi
rm -rf "$sanitizer_logs"
echo "== fuzz targets: their seed corpora under the sanitizers (when clang is installed)"
bash tests/fuzz/replay.sh || status=1

# The output of a failing test sits in the middle of a long log; CI shows its head and tail.
# Repeat what each failing test said at the very end, where it is seen first, and the names of
# the failing tests last of all.
if [ "$status" -ne 0 ]; then
  echo "== what failed"
  for build in native win32 native-asan; do
    log="build/$build/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || continue
    grep -E -A8 ': Failure$|Exit code 0x|\*\*\*(Failed|Timeout|Exception)' "$log" \
      | head -n 80 | sed "s|^|[$build] |" || true
  done
  for build in native win32 native-asan; do
    log="build/$build/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || continue
    grep -E '^\[  FAILED  \] [^0-9]' "$log" | sed 's/ ([0-9]* ms)$//' | sort -u | sed "s|^|[$build] |" || true
  done
fi
exit $status
