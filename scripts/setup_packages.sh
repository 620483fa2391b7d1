#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and only what is
# missing, so a warm machine pays nothing. Safe to run repeatedly.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  libz-mingw-w64-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev rapidjson-dev libpugixml-dev libsodium-dev libzstd-dev
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev libx11-dev libxext-dev xdotool xcompmgr fonts-wqy-microhei openbox
  googletest clang libclang-rt-dev
  libproxy-dev libproxy1-plugin-webkit winbind
  autoconf automake libtool
  wine wine32:i386 xvfb xauth
  zip unzip libarchive-tools p7zip-full python3 nginx-light openssl curl imagemagick
)

missing=()
for p in "${packages[@]}"; do
  # dpkg-query prints "install ok installed" for a fully installed package.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
