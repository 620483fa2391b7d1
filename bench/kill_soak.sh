#!/usr/bin/env bash
# The kill-point soak of the updater (a benchmark, not a test):
#
#   bash bench/kill_soak.sh [KILLS]      (default 200)
#
# Builds the native programs and kills HalvexUpdater with SIGKILL at KILLS random moments of
# its backup and extraction of a package of thousands of files (some large), starting it again
# after each kill; prints how many rounds left the installation byte for byte the old or the
# new release with nothing of the update left behind. See bench/kill_soak.py.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup_packages.sh
cmake --preset native >/dev/null
cmake --build --preset native --target HalvexUpdater halvex-pack stand_in_client >/dev/null
exec python3 "$root/bench/kill_soak.py" --bin "$root/build/native/bin" \
  --client "$root/build/native/tests_bin/stand_in_client" --kills "${1:-200}"
