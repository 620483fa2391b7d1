#!/usr/bin/env bash
# shellcheck disable=SC2034  # <dep>_rev / <dep>_files are read indirectly by ensure()
# Builds the third-party libraries that do not come ready from Debian's binary packages, from
# Debian's own source packages: those the win32 (i686, mingw-w64 "posix" thread model) build
# links against, as STATIC libraries, and the native minizip (below):
#
#   curl        -> libcurl.a   (Schannel TLS, zlib, CURL_STATICLIB)
#   zlib        -> libminizip.a (contrib/minizip, incl. iowin32 wide-path file functions)
#   pugixml     -> libpugixml.a (char/UTF-8 interface)
#   googletest  -> libgtest.a libgtest_main.a libgmock.a libgmock_main.a
#   libsodium   -> libsodium.a (Ed25519 release signatures; SODIUM_STATIC)
#   libzstd     -> libzstd.a (delta packages: patches against the installed files)
#
# zlib itself comes from Debian's libz-mingw-w64-dev (/usr/i686-w64-mingw32/lib/libz.a).
#
# One native part as well, built with the system's gcc against zlib1g-dev:
#
#   zlib        -> native minizip: libminizip.a (unzip) and its sources
#
# Debian's own libminizip (1.1) misreads the Zip64 fields of the central directory on 64-bit
# Linux, so the native build reads archives with the minizip of Debian's zlib source package,
# as the win32 build does. Its sources are installed too: sanitizer and fuzzer builds compile
# them with their own flags (HALVEX_MINIZIP_FROM_SOURCE).
#
# Everything is installed into prefixes outside the work tree:
#   ${HALVEX_DEPS_CACHE:-$HOME/.cache/halvex-deps}/win32-i686/{include,lib}
#   ${HALVEX_DEPS_CACHE:-$HOME/.cache/halvex-deps}/native-<machine>/{include,lib,src}
# the defaults of HALVEX_WIN32_DEPS (cmake/mingw-w64-i686.cmake) and HALVEX_NATIVE_DEPS
# (cmake/HalvexDependencies.cmake).
#
# A dependency is rebuilt only when its stamp file or one of its installed files is
# missing, or when its recipe or the compiler version changed, so a warm run costs almost
# nothing. Each build happens in a scratch folder, is installed, and only then stamped,
# so an interrupted run is simply redone by the next one. Verbose output goes to
# <cache>/logs/<dep>.log; on failure the log tail is printed and the script exits non-zero.
#
# Source packages are fetched with `apt-get source` through a private sources list and
# private state/cache folders under <cache>/apt: the machine's apt configuration and lists
# are neither read for sources nor modified. Downloaded source packages are kept in
# <cache>/downloads, so a rebuild needs no network. Delete that folder to pick up newer
# Debian revisions.
#
# Environment:
#   HALVEX_DEPS_CACHE   cache folder (default $HOME/.cache/halvex-deps)
#   HALVEX_DEPS_JOBS    parallel build jobs (default 2)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(dirname "$script_dir")
toolchain="$repo_root/cmake/mingw-w64-i686.cmake"

cache_root="${HALVEX_DEPS_CACHE:-$HOME/.cache/halvex-deps}"
prefix="$cache_root/win32-i686"
native_prefix="$cache_root/native-$(uname -m)"
log_dir="$cache_root/logs"
dl_dir="$cache_root/downloads"
apt_dir="$cache_root/apt"
tmp_root="$cache_root/tmp"
jobs="${HALVEX_DEPS_JOBS:-2}"

triplet=i686-w64-mingw32
cc="$triplet-gcc-posix"
cxx="$triplet-g++-posix"
ar="$triplet-ar"
sysroot="/usr/$triplet"

# Debian suites to take sources from; same mirrors as the machine's own sources.
debian_suite=bookworm
apt_sources_text="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $debian_suite $debian_suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $debian_suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"

say() { printf 'deps: %s\n' "$*"; }
die() { printf 'deps: error: %s\n' "$*" >&2; exit 1; }

mkdir -p "$cache_root" "$prefix/lib" "$prefix/include" "$prefix/.stamps" "$log_dir" "$dl_dir"

# One run at a time per cache folder.
exec 9>"$cache_root/.lock"
if command -v flock >/dev/null 2>&1; then
  flock 9
fi

# Leftovers of an interrupted run; nothing else uses this folder.
rm -rf "$tmp_root"
mkdir -p "$tmp_root"
trap 'rm -rf "$tmp_root"' EXIT

# Flags from the caller's environment are meant for native builds; keep them out.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CC CXX AR
# Never let host pkg-config files leak into the cross build.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

# Identifies the cross toolchain (compiler, mingw-w64 CRT/headers, zlib); when it changes,
# everything is rebuilt.
compiler_id() {
  local v
  v=$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-i686-posix mingw-w64-i686-dev \
        libz-mingw-w64-dev 2>/dev/null | tr '\n' ',') || true
  if [ -z "$v" ] && command -v "$cxx" >/dev/null 2>&1; then
    v=$("$cxx" --version | head -n 1)
  fi
  printf '%s' "${v:-missing}" | tr -s ' ' '_'
}
compiler_key=$(compiler_id)

# The same for the native parts: the system's compiler and zlib.
native_compiler_id() {
  local v
  v=$(dpkg-query -W -f='${Package}=${Version}\n' gcc zlib1g-dev 2>/dev/null | tr '\n' ',') || true
  if [ -z "$v" ] && command -v gcc >/dev/null 2>&1; then
    v=$(gcc --version | head -n 1)
  fi
  printf '%s' "${v:-missing}" | tr -s ' ' '_'
}
native_compiler_key=$(native_compiler_id)

# ---------------------------------------------------------------------------------------
# Cache bookkeeping. A dep named native_* is installed into $native_prefix and keyed on the
# native compiler; every other one into $prefix, keyed on the cross compiler.

dep_prefix() {
  case $1 in
    native_*) printf '%s' "$native_prefix" ;;
    *) printf '%s' "$prefix" ;;
  esac
}

# stamp_key <dep> <recipe-revision>: first line of the stamp; a change forces a rebuild.
stamp_key() {
  local key=$compiler_key
  case $1 in native_*) key=$native_compiler_key ;; esac
  printf '%s recipe=%s compiler=%s' "$1" "$2" "$key"
}

# is_current <dep> <recipe-revision> <installed file>...
is_current() {
  local dep=$1 rev=$2 f p stamp
  shift 2
  p=$(dep_prefix "$dep")
  stamp="$p/.stamps/$dep.stamp"
  [ -f "$stamp" ] || return 1
  [ "$(head -n 1 "$stamp")" = "$(stamp_key "$dep" "$rev")" ] || return 1
  for f in "$@"; do
    [ -e "$p/$f" ] || return 1
  done
}

# ---------------------------------------------------------------------------------------
# Debian source packages

apt_opts=()
apt_updated=0
setup_apt() {
  [ "$apt_updated" = 1 ] && return 0
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf '%s' "$apt_sources_text" >"$apt_dir/sources.sources"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.sources"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
  )
  echo "+ apt-get update (private lists in $apt_dir)"
  apt-get "${apt_opts[@]}" update
  apt_updated=1
}

# fetch_source <source package> <destination folder>: extracts the newest downloaded
# version (downloading it first if none is cached) into <destination folder>.
# Sets $src_version to the Debian version used.
src_version=""
fetch_source() {
  local pkg=$1 dest=$2 dsc
  dsc=""
  if [ -d "$dl_dir/$pkg" ]; then
    dsc=$(find "$dl_dir/$pkg" -maxdepth 1 -name "${pkg}_*.dsc" | sort -V | tail -n 1)
  fi
  if [ -z "$dsc" ]; then
    setup_apt
    local dl="$tmp_root/download-$pkg"
    rm -rf "$dl" && mkdir -p "$dl"
    # A version listed in the security suite may be missing from its pool; fall back
    # to the main suite then.
    if ! (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only "$pkg"); then
      echo "+ retrying with $pkg/$debian_suite"
      rm -rf "$dl" && mkdir -p "$dl"
      (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only "$pkg/$debian_suite")
    fi
    rm -rf "${dl_dir:?}/$pkg"
    mv "$dl" "$dl_dir/$pkg"
    dsc=$(find "$dl_dir/$pkg" -maxdepth 1 -name "${pkg}_*.dsc" | sort -V | tail -n 1)
    [ -n "$dsc" ] || { echo "no .dsc downloaded for $pkg"; return 1; }
  fi
  dpkg-source -x "$dsc" "$dest"
  src_version=$(sed -n 's/^Version: //p' "$dsc" | head -n 1)
}

cmake_cross() {
  # cmake_cross <source dir> <build dir> [extra cmake args...]
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DHALVEX_WIN32_DEPS="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  cmake --build "$bld" -j "$jobs"
  cmake --install "$bld"
}

# ---------------------------------------------------------------------------------------
# Recipes. Bump a *_rev when its recipe changes so existing caches rebuild it.
# <dep>_rev and <dep>_files are read indirectly by ensure().

curl_rev=1
curl_files=(lib/libcurl.a include/curl/curl.h lib/cmake/CURL/CURLConfig.cmake)
build_curl() {
  local w=$1
  fetch_source curl "$w/src"
  cmake_cross "$w/src" "$w/build" \
    -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF \
    -DCURL_ENABLE_SSL=ON \
    -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF \
    -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_NSS=OFF \
    -DCURL_WINDOWS_SSPI=ON \
    -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none \
    -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF \
    -DUSE_NGTCP2=OFF \
    -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF \
    -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF \
    -DENABLE_ARES=OFF \
    -DENABLE_THREADED_RESOLVER=ON \
    -DENABLE_UNIX_SOCKETS=OFF \
    -DENABLE_WEBSOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON \
    -DCURL_DISABLE_RTSP=ON \
    -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_GOPHER=ON \
    -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_POP3=ON \
    -DCURL_DISABLE_SMTP=ON \
    -DCURL_DISABLE_SMB=ON \
    -DCURL_DISABLE_TELNET=ON \
    -DCURL_DISABLE_TFTP=ON \
    -DCURL_DISABLE_MQTT=ON \
    -DCURL_DISABLE_FTP=ON \
    -DCURL_ENABLE_EXPORT_TARGET=ON
  # The configuration curl settled on, for the log.
  grep -E '^(Enabled features|Enabled protocols|Enabled SSL backends):' \
    "$w/build/CMakeCache.txt" 2>/dev/null || true
  sed -n 's/^Libs.private: */libcurl Libs.private: /p' "$prefix/lib/pkgconfig/libcurl.pc" || true
}

minizip_rev=1
minizip_files=(lib/libminizip.a include/minizip/unzip.h include/minizip/zip.h
               include/minizip/ioapi.h include/minizip/iowin32.h)
build_minizip() {
  local w=$1
  fetch_source zlib "$w/src"
  local mz="$w/src/contrib/minizip" obj="$w/obj" f
  mkdir -p "$obj"
  local objs=()
  for f in ioapi iowin32 unzip zip mztools; do
    echo "+ $cc -c $f.c"
    "$cc" -O2 -DNDEBUG -Wall -I"$mz" -I"$sysroot/include" -c "$mz/$f.c" -o "$obj/$f.o"
    objs+=("$obj/$f.o")
  done
  rm -f "$obj/libminizip.a"
  "$ar" rcs "$obj/libminizip.a" "${objs[@]}"
  install -d "$prefix/lib" "$prefix/include/minizip" "$prefix/lib/pkgconfig"
  install -m 644 "$obj/libminizip.a" "$prefix/lib/libminizip.a"
  install -m 644 "$mz/unzip.h" "$mz/zip.h" "$mz/ioapi.h" "$mz/iowin32.h" "$mz/mztools.h" \
    "$mz/crypt.h" "$prefix/include/minizip/"
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: Minizip zip file manipulation library (static, win32 i686)
Version: $(v=${src_version#*:}; printf %s "${v%%.dfsg*}")
Libs: -L\${libdir} -lminizip -lz
Cflags: -I\${includedir}
EOF
}

native_minizip_rev=1
native_minizip_files=(lib/libminizip.a include/minizip/unzip.h include/minizip/ioapi.h
                      src/minizip/unzip.c src/minizip/ioapi.c)
build_native_minizip() {
  local w=$1
  fetch_source zlib "$w/src"
  local mz="$w/src/contrib/minizip" obj="$w/obj" f
  mkdir -p "$obj"
  local objs=()
  # Only the reader: the archive writer is our own.
  for f in ioapi unzip; do
    echo "+ gcc -c $f.c"
    gcc -O2 -fPIC -DNDEBUG -Wall -I"$mz" -c "$mz/$f.c" -o "$obj/$f.o"
    objs+=("$obj/$f.o")
  done
  rm -f "$obj/libminizip.a"
  ar rcs "$obj/libminizip.a" "${objs[@]}"
  local p=$native_prefix
  rm -rf "$p/include/minizip" "$p/src/minizip"
  install -d "$p/lib" "$p/include/minizip" "$p/src/minizip"
  install -m 644 "$obj/libminizip.a" "$p/lib/libminizip.a"
  install -m 644 "$mz/unzip.h" "$mz/ioapi.h" "$mz/crypt.h" "$p/include/minizip/"
  install -m 644 "$mz/unzip.c" "$mz/ioapi.c" "$mz/unzip.h" "$mz/ioapi.h" "$mz/crypt.h" \
    "$p/src/minizip/"
}

pugixml_rev=1
pugixml_files=(lib/libpugixml.a include/pugixml.hpp include/pugiconfig.hpp)
build_pugixml() {
  local w=$1
  fetch_source pugixml "$w/src"
  cmake_cross "$w/src" "$w/build" \
    -DPUGIXML_WCHAR_MODE=OFF \
    -DPUGIXML_BUILD_TESTS=OFF \
    -DPUGIXML_USE_VERSIONED_LIBDIR=OFF \
    -DPUGIXML_USE_POSTFIX=OFF
}

googletest_rev=1
googletest_files=(lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a
                  include/gtest/gtest.h include/gmock/gmock.h lib/cmake/GTest/GTestConfig.cmake)
build_googletest() {
  local w=$1 src
  # The installed `googletest` Debian package ships exactly Debian's (patched) sources,
  # matching the native libgtest-dev; use it when present, else fetch the source package.
  if [ -f /usr/src/googletest/CMakeLists.txt ] && [ -d /usr/src/googletest/googlemock ]; then
    src=/usr/src/googletest
    src_version="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown) (/usr/src/googletest)"
  else
    fetch_source googletest "$w/src"
    src="$w/src"
  fi
  cmake_cross "$src" "$w/build" \
    -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON \
    -Dgtest_build_tests=OFF \
    -Dgtest_build_samples=OFF \
    -Dgtest_disable_pthreads=OFF
}

libsodium_rev=1
libsodium_files=(lib/libsodium.a include/sodium.h include/sodium/crypto_sign_ed25519.h)
build_libsodium() {
  local w=$1
  fetch_source libsodium "$w/src"
  # Debian's source is the upstream tree without its generated build files; they are made the
  # way Debian's own build makes them (autoreconf). Only the static library: the updater links
  # it into its one executable.
  (
    cd "$w/src"
    autoreconf -fi
    ./configure --host="$triplet" --prefix="$prefix" --libdir="$prefix/lib" \
      --disable-shared --enable-static --disable-dependency-tracking \
      CC="$cc" AR="$ar" RANLIB="$triplet-ranlib" CFLAGS="-O2"
    make -j "$jobs"
    make install
  )
}

libzstd_rev=1
libzstd_files=(lib/libzstd.a include/zstd.h include/zstd_errors.h)
build_libzstd() {
  local w=$1
  fetch_source libzstd "$w/src"
  # The library alone, static and without its legacy formats; its own CMake build, as Debian
  # builds it. Multithreaded compression is left out: only the release tool compresses, natively.
  cmake_cross "$w/src/build/cmake" "$w/build" \
    -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON \
    -DZSTD_LEGACY_SUPPORT=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF
}

# ---------------------------------------------------------------------------------------

need_tools_checked=0
check_tools() {
  [ "$need_tools_checked" = 1 ] && return 0
  local t missing=()
  for t in "$cc" "$cxx" "$ar" gcc ar make autoreconf libtoolize cmake ninja apt-get \
      dpkg-source; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  [ -f "$sysroot/lib/libz.a" ] || missing+=("$sysroot/lib/libz.a (libz-mingw-w64-dev)")
  [ -f "$toolchain" ] || missing+=("$toolchain")
  if [ ${#missing[@]} -gt 0 ]; then
    die "missing: ${missing[*]} (run scripts/setup_packages.sh)"
  fi
  need_tools_checked=1
}

total_start=$(date +%s)
built_any=0

# ensure <dep>: build, install and stamp <dep> unless its cache entry is current.
ensure() {
  local dep=$1 rev_var="${1}_rev" files_var="${1}_files[@]"
  local rev=${!rev_var}
  local files=("${!files_var}")
  local p stamp_dir
  p=$(dep_prefix "$dep")
  stamp_dir="$p/.stamps"
  if is_current "$dep" "$rev" "${files[@]}"; then
    say "$dep: cached ($(sed -n 's/^source=//p' "$stamp_dir/$dep.stamp"))"
    return 0
  fi
  check_tools
  mkdir -p "$stamp_dir"
  rm -f "$stamp_dir/$dep.stamp"
  local log="$log_dir/$dep.log" w start rc
  w=$(mktemp -d "$tmp_root/$dep.XXXXXX")
  start=$(date +%s)
  src_version=""
  set +e
  (
    set -Eeuo pipefail
    trap 'echo "== $dep: command failed (exit $?): $BASH_COMMAND"' ERR
    echo "== $dep: build started $(date -u '+%Y-%m-%dT%H:%M:%SZ'), prefix $p"
    "build_$dep" "$w"
    printf '%s\n' "$src_version" >"$w/.version"
  ) >"$log" 2>&1
  rc=$?
  set -e
  local secs=$(( $(date +%s) - start ))
  if [ $rc -ne 0 ]; then
    say "$dep: FAILED after ${secs}s (exit $rc); last lines of $log:" >&2
    tail -n 40 "$log" | sed 's/^/    /' >&2
    exit 1
  fi
  local f
  for f in "${files[@]}"; do
    if [ ! -e "$p/$f" ]; then
      say "$dep: build finished but $p/$f is missing; see $log" >&2
      exit 1
    fi
  done
  local version
  version=$(cat "$w/.version" 2>/dev/null || true)
  rm -rf "$w"
  # The stamp is written last: its presence means the install above completed.
  {
    stamp_key "$dep" "$rev"; echo
    echo "source=$version"
    echo "built=$(date -u '+%Y-%m-%dT%H:%M:%SZ')"
    echo "seconds=$secs"
  } >"$stamp_dir/$dep.stamp.tmp"
  mv -f "$stamp_dir/$dep.stamp.tmp" "$stamp_dir/$dep.stamp"
  say "$dep: built $version in ${secs}s (log: $log)"
  built_any=1
}

ensure curl
ensure minizip
ensure pugixml
ensure googletest
ensure libsodium
ensure libzstd
ensure native_minizip

total=$(( $(date +%s) - total_start ))
if [ "$built_any" = 1 ]; then
  say "done in ${total}s; prefix $prefix:"
else
  say "all cached; prefix $prefix:"
fi
(
  cd "$prefix"
  for f in lib/*.a; do
    printf '    %-24s %8s KiB\n' "$f" "$(( $(stat -c %s "$f") / 1024 ))"
  done
  printf '    include/: %s\n' "$(cd include && ls -d -- * | tr '\n' ' ')"
  if [ -d lib/cmake ]; then
    printf '    lib/cmake/: %s\n' "$(cd lib/cmake && ls -d -- * | tr '\n' ' ')"
  fi
)
say "native prefix $native_prefix:"
(
  cd "$native_prefix"
  for f in lib/*.a; do
    printf '    %-24s %8s KiB\n' "$f" "$(( $(stat -c %s "$f") / 1024 ))"
  done
)
