#!/usr/bin/env bash
# Builds the libraries Debian does not package for our targets into the keyed cache ($NORVALE_DEPS_DIR):
#   native/   jpegli + highway (static)
#   mingw64/  jpegli + highway, libmodplug, QR Code generator, GoogleTest, nlohmann-json headers
#   mingw32/  the same for i686 with SSE2 arithmetic
# Sources come from Debian's source archives through the machine's own apt configuration (scripts/debsrc.sh).
# Each prefix is built once: a finished prefix carries a .complete stamp and is skipped afterwards.
set -euo pipefail
. "$(dirname "$0")/common.sh"

D=$NORVALE_DEPS_DIR
SRC=$D/src
B=$D/build
mkdir -p "$D"

# One builder at a time per cache (CI and a developer shell may share it).
exec 9>"$D/.lock"
flock 9

have() { [ -f "$D/$1/.complete" ]; }
if have native && have mingw64 && have mingw32; then
  echo "deps: cached in $D"
  exit 0
fi

fetch() {
  [ -f "$SRC/.complete" ] && return
  rm -rf "$D/dl" "$SRC"
  "$ROOT/scripts/debsrc.sh" "$D/dl" trixie jpeg-xl highway libjpeg-turbo libmodplug qr-code-generator
  mkdir -p "$SRC"
  for p in jpeg-xl highway libjpeg-turbo libmodplug qr-code-generator; do
    mkdir -p "$SRC/$p"
    tar xf "$D"/dl/src/${p}_*.orig.tar.* -C "$SRC/$p" --strip-components=1
  done
  rm -rf "$D/dl/apt"
  touch "$SRC/.complete"
}

jpegli() {  # prefix, build name, extra cmake args...
  local prefix=$1 name=$2; shift 2
  cmake -G Ninja -S "$ROOT/cmake/deps/jpegli" -B "$B/jpegli-$name" "$@" -DCMAKE_BUILD_TYPE=Release \
    -DJXL_SRC="$SRC/jpeg-xl" -DLJT_SRC="$SRC/libjpeg-turbo" -DHWY_SRC="$SRC/highway" \
    -DCMAKE_INSTALL_PREFIX="$prefix" > "$B/jpegli-$name.log"
  cmake --build "$B/jpegli-$name" -j "$JOBS" >> "$B/jpegli-$name.log"
  cmake --install "$B/jpegli-$name" >> "$B/jpegli-$name.log"
}

modplug() {  # prefix, triple, extra flags
  local prefix=$1 triple=$2 flags=$3 o=$B/modplug-$2 s=$SRC/libmodplug/src
  mkdir -p "$o" "$prefix/include/libmodplug" "$prefix/lib"
  ls "$s"/*.cpp | xargs -P "$JOBS" -I{} sh -c '"$1" $2 -O2 -fno-exceptions -ffast-math -fno-common -w \
     -DMODPLUG_BUILD=1 -DMODPLUG_STATIC -DHAVE_STDINT_H=1 -DHAVE_INTTYPES_H=1 -DHAVE_MALLOC_H=1 -DHAVE_SINF=1 \
     -I"$3" -I"$3/libmodplug" -c "$4" -o "$5/$(basename "$4" .cpp).o"' _ "$triple-g++-posix" "$flags" "$s" {} "$o"
  rm -f "$prefix/lib/libmodplug.a"
  "$triple-ar" rcs "$prefix/lib/libmodplug.a" "$o"/*.o
  cp "$s/modplug.h" "$prefix/include/libmodplug/"
}

qrcodegen() {  # prefix, triple, extra flags
  local prefix=$1 triple=$2 flags=$3 o=$B/qr-$2
  mkdir -p "$o" "$prefix/include/qrcodegen" "$prefix/lib"
  "$triple-g++-posix" $flags -O2 -std=c++17 -c "$SRC/qr-code-generator/cpp/qrcodegen.cpp" -o "$o/qrcodegen.o"
  rm -f "$prefix/lib/libqrcodegencpp.a"
  "$triple-ar" rcs "$prefix/lib/libqrcodegencpp.a" "$o/qrcodegen.o"
  cp "$SRC/qr-code-generator/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
}

gtest() {  # prefix, toolchain
  local prefix=$1 tc=$2 name; name=$(basename "$tc" .cmake)
  cmake -G Ninja -S /usr/src/googletest -B "$B/gtest-$name" -DCMAKE_TOOLCHAIN_FILE="$tc" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" > "$B/gtest-$name.log"
  cmake --build "$B/gtest-$name" -j "$JOBS" >> "$B/gtest-$name.log"
  cmake --install "$B/gtest-$name" >> "$B/gtest-$name.log"
}

json() {  # prefix: headers and CMake config copied in, so no mingw compile ever sees /usr/include
  local prefix=$1
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

windows_prefix() {  # name, triple, toolchain, extra flags
  local name=$1 triple=$2 tc=$3 flags=$4 prefix=$D/$1
  have "$name" && return
  log "deps: $name"
  rm -rf "$prefix"
  jpegli "$prefix" "$name" -DCMAKE_TOOLCHAIN_FILE="$tc"
  modplug "$prefix" "$triple" "$flags"
  qrcodegen "$prefix" "$triple" "$flags"
  gtest "$prefix" "$tc"
  json "$prefix"
  touch "$prefix/.complete"
}

mkdir -p "$B"
log "deps: sources"
fetch
if ! have native; then
  log "deps: native"
  rm -rf "$D/native"
  jpegli "$D/native" native
  touch "$D/native/.complete"
fi
windows_prefix mingw64 x86_64-w64-mingw32 "$ROOT/cmake/toolchain-mingw-x64.cmake" ""
windows_prefix mingw32 i686-w64-mingw32 "$ROOT/cmake/toolchain-mingw-x86.cmake" "-msse2 -mfpmath=sse"
rm -rf "$B"
echo "deps: built in $D"
