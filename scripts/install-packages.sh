#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are present.
set -euo pipefail
. "$(dirname "$0")/common.sh"

PACKAGES=(
  # toolchains (as31 assembles the scanner controller's loader)
  g++ cmake ninja-build pkg-config ccache file as31
  # the fuzz tree: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  # running the Windows build (procps: pgrep finds the session's wineserver)
  wine64 xvfb xauth xdotool procps
  # network namespaces of the remote-client checks (ip); a minimal root lacks it
  iproute2
  # libraries
  googletest libgtest-dev libgmock-dev zlib1g-dev libz-mingw-w64-dev libmodplug-dev libqrcodegencpp-dev
  nlohmann-json3-dev libtiff-dev libssl-dev
  # what fetching source archives needs
  ca-certificates xz-utils
  # independent oracles of the tests
  libtiff-tools libimage-exiftool-perl libjpeg-turbo-progs imagemagick jq curl liblnk-utils
  sox zbar-tools openmpt123 ffmpeg
  python3 python3-numpy python3-pil python3-tifffile srecord python3-intelhex liblcms2-dev liblcms2-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "packages: all ${#PACKAGES[@]} present"
  exit 0
fi
echo "packages: installing ${missing[*]}"
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
