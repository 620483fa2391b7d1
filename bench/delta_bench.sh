#!/usr/bin/env bash
# Benchmark of delta packages (halvex-pack --previous) on real and synthetic release pairs,
# printed side by side in one run:
#
#   bash bench/delta_bench.sh [WORKDIR]
#   bash bench/delta_bench.sh --wine [WORKDIR]
#
# Pairs:
#   - typescript 5.5.4 -> 5.6.2 -> 5.6.3 from the npm registry: a large bundled application. The
#     compiler ships as a few multi-megabyte single-file bundles (typescript.js, tsc.js) beside
#     ~100 declaration files, the shape of a desktop client whose big files all change a little
#     in every release, so shipping changed files whole saves next to nothing and only patches
#     help. A minor release (5.5.4 -> 5.6.2) and a patch release (5.6.2 -> 5.6.3).
#   - lodash 4.17.20 -> 4.17.21: a library of ~1000 small files.
#   - a synthetic tree of 2000 files (text and binary, 200 B to 200 KB) where 5 % change slightly.
#   - a synthetic 100 MB bundle with a few hundred small edits and insertions: the largest file
#     the tool is meant for (time and memory; the patch levels are chosen for it).
# For each pair: the full package's bytes, the delta's bytes and their ratio, halvex-pack's
# time for the full package alone and with the delta, and its peak memory (/usr/bin/time -v).
# Then the real updater (bench/delta_apply.py) installs each pair over fresh installations of the
# old release, from the delta and from the full package, $HALVEX_BENCH_APPLY_RUNS times each
# (default 3; medians), and must end byte for byte with the new release having fetched only the
# package it chose: the time to apply the delta over the time to extract the full package, and
# the updater's peak resident size in both, and its peak private memory (what is resident
# besides the pages of mapped files, which belong to the file cache). The updater's download
# is capped at 256 KiB/s with no way to lift it, so these times run from its "download
# completed" console line to its "unzip completed" one; the wall clock of the whole run is
# printed below the table. Pairs whose label does not match the regular expression
# $HALVEX_BENCH_APPLY (default: all) are not installed (a full package of 50 MB takes over
# three minutes to download per run).
# With --wine only typescript 5.6.2 -> 5.6.3 is built, and installed by the win32 updater
# ($HALVEX_WIN32_BUILD_DIR, default build/win32) under Wine in a throw-away prefix.
# Tarballs are cached in $HALVEX_BENCH_CACHE (default ~/.cache/halvex-bench/npm), outside the
# work tree. halvex-pack is $HALVEX_PACK, the updater $HALVEX_UPDATER, else the native build's
# (built when missing). Not a test: scripts/test.sh does not run it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_mode=0
if [[ ${1:-} == --wine ]]; then
  wine_mode=1
  shift
fi
work=${1:-/tmp/halvex-delta-bench}
apply_runs=${HALVEX_BENCH_APPLY_RUNS:-3}
apply_pairs=${HALVEX_BENCH_APPLY:-.}
wine_args=()
apply_display=()
if ((wine_mode)); then
  win32=${HALVEX_WIN32_BUILD_DIR:-$root/build/win32}
  updater=$win32/bin/HalvexUpdater.exe
  wine_args=(--wine --skin "$win32/bin/skin")
  [[ -f $updater ]] || { echo "delta_bench: no $updater (cmake --build --preset win32)" >&2; exit 1; }
else
  updater=${HALVEX_UPDATER:-$root/build/native/bin/HalvexUpdater}
fi
cache=${HALVEX_BENCH_CACHE:-$HOME/.cache/halvex-bench/npm}
pack=${HALVEX_PACK:-$root/build/native/bin/halvex-pack}

if [[ ! -x $pack ]] || { ((!wine_mode)) && [[ ! -x $updater ]]; }; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j2 --target halvex-pack HalvexUpdater >/dev/null
fi
command -v /usr/bin/time >/dev/null || { echo "delta_bench: /usr/bin/time is needed" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work" "$cache"

# fetch NAME VERSION: the registry's tarball, downloaded once.
fetch() {
  local name=$1 version=$2
  local file="$cache/${name//\//_}-$version.tgz"
  if [[ ! -s $file ]]; then
    curl -sfL --retry 3 --max-time 300 -o "$file.part" \
      "https://registry.npmjs.org/$name/-/${name##*/}-$version.tgz"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# unpack NAME VERSION: the package's folder (the tarball's "package/") as a release folder.
unpack() {
  local name=$1 version=$2
  local folder="$work/releases/${name//\//_}-$version"
  mkdir -p "$folder"
  tar -xzf "$(fetch "$name" "$version")" -C "$folder" --strip-components=1
  echo "$folder"
}

# synthetic OLD NEW: 2000 files of text and binary; 5 % of them change by a few bytes.
synthetic() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
old, new = sys.argv[1], sys.argv[2]
rng = random.Random(19)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(3000)]
files = {}
for i in range(2000):
    size = int(200 * (1000 ** rng.random()))  # 200 B .. 200 KB, log-uniform
    path = 'module%02d/part%02d/file%04d.%s' % (i % 40, i % 7, i, 'js' if i % 5 else 'bin')
    if path.endswith('.bin'):
        data = bytes(rng.getrandbits(8) for _ in range(size))
    else:
        text = []
        while sum(map(len, text)) < size:
            text.append(' '.join(rng.choice(words) for _ in range(12)) + ';\n')
        data = ''.join(text)[:size].encode()
    files[path] = data
changed = set(rng.sample(sorted(files), len(files) // 20))
for root, mutate in ((old, False), (new, True)):
    for path, data in files.items():
        if mutate and path in changed:
            b = bytearray(data)
            for _ in range(rng.randint(1, 3)):  # a few small edits: replaced or inserted bytes
                at = rng.randrange(len(b) + 1)
                if rng.random() < 0.5 and at < len(b):
                    b[at:at + 4] = b'EDIT'
                else:
                    b[at:at] = b'/* inserted */'
            data = bytes(b)
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
PY
}

# large OLD NEW: one 100 MB text bundle, then the same with 200 four-byte edits and 50
# insertions of up to 1 KB.
large() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
old, new = sys.argv[1], sys.argv[2]
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
lines, size = [], 0
while size < 100 << 20:
    line = ' '.join(rng.choice(words) for _ in range(14)) + ';\n'
    lines.append(line)
    size += len(line)
data = ''.join(lines).encode()
edited = bytearray(data)
for _ in range(200):
    at = rng.randrange(len(edited))
    edited[at:at + 4] = b'EDIT'
for _ in range(50):
    at = rng.randrange(len(edited))
    edited[at:at] = b'/* new code here */\n' * rng.randint(1, 50)
for root, content in ((old, data), (new, bytes(edited))):
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, 'app.bundle.js'), 'wb') as f:
        f.write(content)
PY
}

# The time (s) and peak memory (MiB) of a command, from /usr/bin/time -v, into $elapsed and
# $peak_mib; its standard output into $out.
timed() {
  local log="$work/time.log"
  out=$(/usr/bin/time -v "$@" 2>"$log")
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
            for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f", s}' "$log")
  peak_mib=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
}

# measure_apply LABEL OLD NEW OLD_PACKAGE FULL_PACKAGE DELTA_PACKAGE DESCRIPTOR
# The real updater over fresh installations of OLD, once from the delta and once from the full
# package, $apply_runs times each (bench/delta_apply.py: served on 127.0.0.1, checked byte for
# byte against NEW and for the one GET it needed). Sets $apply_column: the time to apply the
# delta over the time to extract the full package (from the updater's console lines, since its
# download is capped), both times, and the peak resident size of each run.
measure_apply() {
  local label=$1
  if [[ ! $label =~ $apply_pairs ]]; then
    apply_column="not run (HALVEX_BENCH_APPLY)"
    return
  fi
  local result
  if ! result=$("${apply_display[@]}" python3 "$root/bench/delta_apply.py" --updater "$updater" \
      --old "$2" --new "$3" --old-package "$4" --full "$5" --delta "$6" --descriptor "$7" --runs "$apply_runs" \
      --work "$work/apply" "${wine_args[@]}" 2>>"$work/apply.log"); then
    apply_column="FAILED (see $work/apply.log)"
    return
  fi
  local -A r
  local kv
  for kv in $result; do r[${kv%%=*}]=${kv#*=}; done
  apply_column=$(printf '%.2f (%ss / %ss)  %s / %s MiB (private %s / %s)' \
    "$(python3 -c "print(${r[delta_apply_s]} / ${r[full_apply_s]})")" "${r[delta_apply_s]}" \
    "${r[full_apply_s]}" "${r[delta_peak_mib]}" "${r[full_peak_mib]}" "${r[delta_private_mib]}" \
    "${r[full_private_mib]}")
  apply_walls+=("$label: the updater's wall clock ${r[delta_wall_s]} s from the delta, \
${r[full_wall_s]} s from the full package (medians of ${r[runs]}; download capped at 256 KiB/s)")
}

printf '%-28s %6s %12s %12s %8s %10s %10s %9s  %s\n' pair files full_bytes delta_bytes \
  "delta/%" pack_full_s pack_both_s peak_MiB \
  "apply/extract (delta s / full s)  updater peak resident delta / full (private)"
apply_walls=()

# pair LABEL OLD NEW
pair() {
  local label=$1 old=$2 new=$3
  local dir="$work/pairs/$label"
  mkdir -p "$dir/old" "$dir/full" "$dir/both"
  "$pack" --release "$old" --url "https://dl.example/r/main.zip" --output "$dir/old/main.zip" \
    --id 1 >/dev/null
  timed "$pack" --release "$new" --url "https://dl.example/r/main.zip" \
    --output "$dir/full/main.zip" --id 2
  local full_s=$elapsed
  timed "$pack" --release "$new" --url "https://dl.example/r/main.zip" \
    --output "$dir/both/main.zip" --id 2 --previous "$dir/old/main.zip"
  local both_s=$elapsed both_peak=$peak_mib
  local full_bytes delta_bytes delta_file
  full_bytes=$(stat -c %s "$dir/both/main.zip")
  delta_bytes=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["deltas"][0]["size"])' "$out")
  delta_file=$(ls "$dir/both/"main-delta-*.zip)
  printf '%s\n' "$out" >"$dir/both/descriptor.json"
  measure_apply "$label" "$old" "$new" "$dir/old/main.zip" "$dir/both/main.zip" "$delta_file" \
    "$dir/both/descriptor.json"
  printf '%-28s %6d %12d %12d %8.2f %10s %10s %9s  %s\n' "$label" \
    "$(find "$new" -type f | wc -l)" "$full_bytes" "$delta_bytes" \
    "$(python3 -c "print(100 * $delta_bytes / $full_bytes)")" "$full_s" "$both_s" "$both_peak" \
    "$apply_column"
}

if ((wine_mode)); then
  # One real pair, updated by the win32 updater under Wine in a prefix of its own (thrown away
  # at the end), on a virtual display when there is none.
  export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX=$(mktemp -d /tmp/halvex-delta-wine.XXXXXX)
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  wineboot -i >/dev/null 2>&1
  wineserver -w
  if [[ -z ${DISPLAY:-} ]]; then
    command -v xvfb-run >/dev/null || { echo "delta_bench: --wine needs a display or xvfb-run" >&2; exit 1; }
    apply_display=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  ts2=$(unpack typescript 5.6.2)
  ts3=$(unpack typescript 5.6.3)
  pair "typescript 5.6.2->5.6.3" "$ts2" "$ts3"
  echo "win32 updater under Wine: $updater; every run: $work/apply.log"
  printf '%s\n' "${apply_walls[@]}"
  exit 0
fi

ts1=$(unpack typescript 5.5.4)
ts2=$(unpack typescript 5.6.2)
ts3=$(unpack typescript 5.6.3)
lo1=$(unpack lodash 4.17.20)
lo2=$(unpack lodash 4.17.21)
synthetic "$work/releases/synthetic-old" "$work/releases/synthetic-new"
large "$work/releases/large-old" "$work/releases/large-new"

pair "typescript 5.5.4->5.6.2" "$ts1" "$ts2"
pair "typescript 5.6.2->5.6.3" "$ts2" "$ts3"
pair "lodash 4.17.20->4.17.21" "$lo1" "$lo2"
pair "synthetic 2000 files, 5%" "$work/releases/synthetic-old" "$work/releases/synthetic-new"
pair "synthetic 100 MB bundle" "$work/releases/large-old" "$work/releases/large-new"
echo "halvex-pack: $pack; zstd levels of patches: see tools/halvex-pack/delta_pack.h"
echo "updater: $updater; every run: $work/apply.log"
printf '%s\n' "${apply_walls[@]}"
