#!/usr/bin/env bash
# The main job: installs a release with HalvexUpdater, end to end, on this machine.
#
# Sets itself up (packages, build), makes a sample installation (an old client that is
# running, a launcher, "updater.bin") and a newer release packed with halvex-pack, serves the
# release on 127.0.0.1, runs the updater with the descriptor, and shows what changed: the
# files before and after, the client restarted, and the texts the user would have seen; then
# starts the client again the way a user does, through HalvexLauncher. Cleans up after itself.
# No arguments.
#
# With a display ($DISPLAY) the updater shows its window there, and screenshots of it are kept
# in build/native/demo-screenshots/ (or HALVEX_BUILD_DIR's). Without one it shows the flow on the console. To watch the
# window on a machine without a screen:
#   xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# HALVEX_BUILD_DIR: another build folder of the native preset than build/native.
build="${HALVEX_BUILD_DIR:-$root/build/native}"
echo "== setting up (packages, native build in $build)"
bash scripts/setup_packages.sh
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" >/dev/null

bin="$build/bin"
helpers="$build/tests_bin"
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
cp "$bin/HalvexLauncher" "$bin/HalvexLauncherUi.so" "$bin/HalvexUpdater" "$install/"
cp -r "$bin/skin" "$install/skin"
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
  (cd "$install" && find . -type f ! -name started.log ! -path './skin/*' | sort | while read -r f; do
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

shots="$build/demo-screenshots"
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "== running HalvexUpdater in its window on $DISPLAY (its texts also go to its output)"
  rm -rf "$shots" && mkdir -p "$shots"
  # A picture of the screen every half second while the updater runs.
  (n=0; while sleep 0.5; do n=$((n + 1)); import -window root "$shots/screen-$(printf %02d $n).png" \
     2>/dev/null || break; done) &
  shooter=$!
else
  echo "== running HalvexUpdater (no display: the console shows what the window would)"
  shooter=""
fi
set +e
TMPDIR="$work" "$install/HalvexUpdater" "$(cat "$work/descriptor.json")" | sed 's/\r$//; s/^/  /'
code=${PIPESTATUS[0]}
set -e
echo "exit code: $code"
if [ -n "$shooter" ]; then
  kill "$shooter" 2>/dev/null || true
  wait "$shooter" 2>/dev/null || true
  echo "screenshots of the window: $shots/"
fi

echo "== after"
snapshot
echo "client log (the old client was stopped and the new one started):"
sed 's/^/  /' "$install/started.log"
echo "version now: $(cat "$install/version.txt")"
[ ! -e "$install/main.zip.bak" ] && echo "backup archive removed after the successful update"
[ ! -e "$work/main.zip" ] && echo "downloaded package removed"
[ "$(cat "$install/version.txt")" = "2.0" ] || { echo "demo: the update did not install" >&2; exit 1; }

echo "== the user starts the client again through HalvexLauncher"
set +e
line=$("$install/HalvexLauncher")
code=$?
set -e
echo "launcher: \"$line\", exit code $code (1: the client was started, no window shown)"
for _ in $(seq 50); do [ "$(wc -l < "$install/started.log")" -ge 3 ] && break; sleep 0.1; done
echo "client log now:"
sed 's/^/  /' "$install/started.log"
