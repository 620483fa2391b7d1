#!/usr/bin/env bash
# The kill-point soak of the updater (a benchmark, not a test):
#
#   bash bench/kill_soak.sh [KILLS]          (default 200) the native programs, SIGKILL
#   bash bench/kill_soak.sh --wine [KILLS]   the win32 programs under Wine, "taskkill /F"
#   bash bench/kill_soak.sh [--wine] --delta [KILLS]
#                                            the update comes as a delta package
#
# Builds the programs and kills HalvexUpdater at KILLS random moments of its backup and
# extraction of a package of thousands of files (some large), starting it again after each
# kill; prints how many rounds left the installation byte for byte the old or the new release
# with nothing of the update left behind. The driver is the test suite's own,
# tests/soak/kill_soak.py, which also runs the short kill soak among the tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
wine=0
delta=()
while [ "${1:-}" = "--wine" ] || [ "${1:-}" = "--delta" ]; do
  if [ "$1" = "--wine" ]; then wine=1; else delta=(--delta); fi
  shift
done
kills=${1:-200}
bash scripts/setup_packages.sh
cmake --preset native >/dev/null
cmake --build --preset native --target HalvexUpdater HalvexLauncher halvex-pack stand_in_client \
  >/dev/null
if [ $wine = 0 ]; then
  exec python3 "$root/tests/soak/kill_soak.py" --bin "$root/build/native/bin" \
    --pack "$root/build/native/bin/halvex-pack" \
    --client "$root/build/native/tests_bin/stand_in_client" --kills "$kills" "${delta[@]}"
fi

bash scripts/build_deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target HalvexUpdater halvex_skin stand_in_client >/dev/null
# A throw-away Wine prefix, as the test command uses.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
WINEPREFIX=$(mktemp -d /tmp/halvex-soak-wine.XXXXXX)
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# The Win32 updater always has its window: a private X server when there is no display.
display=()
if [ -z "${DISPLAY:-}" ]; then
  display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
"${display[@]}" python3 "$root/tests/soak/kill_soak.py" --wine --bin "$root/build/win32/bin" \
  --pack "$root/build/native/bin/halvex-pack" \
  --client "$root/build/win32/tests_bin/stand_in_client.exe" --kills "$kills" "${delta[@]}"
