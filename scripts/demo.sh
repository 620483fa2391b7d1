#!/usr/bin/env bash
# The main job: installs a release with HalvexUpdater, end to end, on this machine.
#
# Sets itself up (packages, build), makes a sample installation (an old client that is
# running, a launcher, "updater.bin") and a newer release packed with halvex-pack, serves the
# release on 127.0.0.1, runs the updater with the descriptor, and shows what changed: the
# files before and after, the client restarted, and the texts the user would have seen.
# Cleans up after itself. No arguments.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

echo "== setting up (packages, native build)"
bash scripts/setup_packages.sh
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

bin="$root/build/native/bin"
helpers="$root/build/native/tests_bin"
work=$(mktemp -d /tmp/halvex-demo.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  pkill -KILL -f "^$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

install="$work/Halvex Client"
release="$work/release-2.0"
served="$work/served"
mkdir -p "$install/res" "$release/res" "$release/plugins" "$served"

echo "== the installation as the user has it (version 1.0)"
cp "$helpers/stand_in_client" "$install/Halvex"
cp "$helpers/stand_in_client" "$install/HalvexLauncher"
cp "$bin/HalvexUpdater" "$install/HalvexUpdater"
echo "1.0" > "$install/version.txt"
echo "old logo" > "$install/res/logo.txt"
echo "user settings, not part of any release" > "$install/settings.ini"

# The new release: a new version file, new resources, a new plugin folder.
cp "$helpers/stand_in_client" "$release/Halvex"
echo "2.0" > "$release/version.txt"
echo "new logo" > "$release/res/logo.txt"
echo "brand new icon" > "$release/res/icon.txt"
echo "plugin" > "$release/plugins/spell.txt"

echo "== packing the release with halvex-pack"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$bin/halvex-pack" --release "$release" --output "$served/main.zip" \
  --url "http://127.0.0.1:$port/releases/main.zip" --name Halvex --version 2.0 \
  --description "更新说明: new logo" --build 20261212 --id 7 \
  --descriptor "$work/descriptor.json" \
  --installation "$install" --backup-list "$install/updater.bin"
echo "descriptor: $(cat "$work/descriptor.json")"
echo "updater.bin suggested:"; sed 's/\r$//; s/^/  /' "$install/updater.bin"

snapshot() {
  (cd "$install" && find . -type f ! -name started.log | sort | while read -r f; do
     printf '  %-22s %s\n' "$f" "$(sha256sum "$f" | cut -c1-12)"; done)
}
echo "== before"
snapshot
"$install/Halvex" & disown
sleep 0.5
echo "client log: $(cat "$install/started.log")"

echo "== serving the release on 127.0.0.1:$port"
# The updater asks for the file name percent-encoded ("main%2Ezip"); the server decodes it.
mkdir -p "$served/releases" && mv "$served/main.zip" "$served/releases/main.zip"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$served" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done

echo "== running HalvexUpdater (what the user would have seen)"
set +e
TMPDIR="$work" "$install/HalvexUpdater" "$(cat "$work/descriptor.json")" | sed 's/\r$//; s/^/  /'
code=${PIPESTATUS[0]}
set -e
echo "exit code: $code"

echo "== after"
snapshot
echo "client log (the old client was stopped and the new one started):"
sed 's/^/  /' "$install/started.log"
echo "version now: $(cat "$install/version.txt")"
[ ! -e "$install/main.zip.bak" ] && echo "backup archive removed after the successful update"
[ ! -e "$work/main.zip" ] && echo "downloaded package removed"
[ "$(cat "$install/version.txt")" = "2.0" ] || { echo "demo: the update did not install" >&2; exit 1; }
