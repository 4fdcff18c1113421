#!/usr/bin/env bash
# Builds the libraries of the Windows cross build. Debian ships them only for the host, so
# zlib, libdeflate, simdjson and utf8proc are built from Debian's source packages and GoogleTest from the sources
# of the googletest package; nlohmann-json and cpp-httplib are used as headers. The result goes
# to a cache outside the work tree and is reused until the recipe below changes.
#
# Prints the prefix to give cmake as BRACKLE_MINGW_PREFIX (the toolchain file's default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/mingw
prefix=$cache/prefix
# Raise the number whenever what is built or how changes, so old caches are rebuilt.
recipe=3
stamp=$prefix/.recipe-$recipe

mkdir -p "$cache"
# One builder at a time: the release build may ask for the same cache.
exec 9>"$cache/.lock"
flock 9

if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

jobs=${BRACKLE_JOBS:-2}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
work=$cache/work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include"
cd "$work"

# Source packages come unpacked and patched as Debian builds them.
apt-get source -qq zlib libdeflate simdjson utf8proc cpp-httplib >sources.log 2>&1 || { cat sources.log >&2; exit 1; }

configure() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBRACKLE_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 \
    || { cat "$build.log" >&2; exit 1; }
}

build() {
  local build=$1
  shift
  cmake --build "$build" -j "$jobs" "$@" >>"$build.log" 2>&1 || { tail -50 "$build.log" >&2; exit 1; }
}

configure_and_install() {
  configure "$@"
  build "$2"
  cmake --install "$2" >>"$2.log" 2>&1 || { tail -50 "$2.log" >&2; exit 1; }
}

echo "building zlib for mingw" >&2
# The static library alone: Debian's source lacks the resource file of the DLL.
zlib_source=$(echo zlib-*/)
configure "$zlib_source" build-zlib
build build-zlib --target zlibstatic
mkdir -p "$prefix/lib"
cp build-zlib/libzlibstatic.a "$prefix/lib/libz.a"
cp "${zlib_source}zlib.h" build-zlib/zconf.h "$prefix/include/"
echo "building libdeflate for mingw" >&2
# Its source has only a Makefile for this version; the library is its C files, x86 parts included.
deflate_source=$(echo libdeflate-*/)
mkdir -p build-libdeflate
for file in "$deflate_source"lib/*.c "$deflate_source"lib/x86/*.c; do
  x86_64-w64-mingw32-gcc-posix -O2 -I"$deflate_source" -c "$file" -o "build-libdeflate/$(basename "${file%.c}").o"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libdeflate.a" build-libdeflate/*.o
cp "${deflate_source}libdeflate.h" "$prefix/include/"
echo "building simdjson for mingw" >&2
configure_and_install "$(echo simdjson-*/)" build-simdjson -DSIMDJSON_DEVELOPER_MODE=OFF
echo "building utf8proc for mingw" >&2
configure_and_install "$(echo utf8proc-*/)" build-utf8proc -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
echo "building GoogleTest for mingw" >&2
configure_and_install /usr/src/googletest build-googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Header-only: the host package's nlohmann-json headers serve as they are; cpp-httplib's host
# package is split into a header and a shared library, so its source package's single header is used.
cp -r /usr/include/nlohmann "$prefix/include/"
cp "$(echo cpp-httplib-*/)httplib.h" "$prefix/include/httplib.h"

cd "$cache"
rm -rf "$work"
touch "$stamp"
echo "$prefix"
