#!/usr/bin/env bash
# Builds one release: the static linux-x64 and linux-arm64 `brackle`, the win32-x64 `brackle.exe`,
# and the four npm packages, all at one version.
#
#   scripts/release.sh VERSION [OUT_DIR]
#
# OUT_DIR (default build-release/out/VERSION) receives
#   linux-x64/brackle        one executable that needs no shared library
#   linux-arm64/brackle      the same for ARM64, cross-built with Debian's aarch64 compiler
#   win32-x64/brackle.exe    when the mingw-w64 cross build is available, or BRACKLE_WIN32_EXE
#   npm/uvo, npm/uvo-linux-x64, npm/uvo-linux-arm64, npm/uvo-win32-x64   the package directories
#   *.tgz                    the same, packed for `npm publish`
# BRACKLE_WIN32_EXE=path ships a brackle.exe built elsewhere instead of cross-building one.
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:?usage: scripts/release.sh VERSION [OUT_DIR]}
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "release: VERSION must be MAJOR.MINOR.PATCH with an optional -suffix: $version" >&2
  exit 1
fi
out=$(realpath -m "${2:-build-release/out/$version}")
jobs=${BRACKLE_JOBS:-2}
log() { echo "release: $*" >&2; }

scripts/install-deps.sh --tests

# build_linux PLATFORM: the static executable for linux-x64 or linux-arm64, as PLATFORM/brackle.
build_linux() {
  local platform=$1 prefix build=build-release/$1 cross=() strip=strip
  if [ "$platform" = linux-arm64 ]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
    strip=aarch64-linux-gnu-strip
  fi
  prefix=$(BRACKLE_JOBS=$jobs scripts/build-static-deps.sh "$platform")
  log "building the static $platform executable, version $version"
  cmake -S . -B "$build" -G Ninja "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DBRACKLE_STATIC=ON \
    -DBRACKLE_TESTS=OFF -DBRACKLE_VERSION="$version" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$build" -j "$jobs" --target brackle
  mkdir -p "$out/$platform"
  "$strip" -o "$out/$platform/brackle" "$build/brackle"
  # The point of this build: nothing for the dynamic loader to do.
  if ! LC_ALL=C readelf -d "$out/$platform/brackle" | grep -q 'There is no dynamic section'; then
    log "the $platform executable has a dynamic section:"
    readelf -d "$out/$platform/brackle" >&2
    exit 1
  fi
}

# brackle.exe from the mingw-w64 cross build, when this tree has it; prints its path or nothing.
build_win32() {
  if [ -n "${BRACKLE_WIN32_EXE:-}" ]; then
    realpath "$BRACKLE_WIN32_EXE"
    return
  fi
  local toolchain=cmake/mingw-w64-x86_64.cmake build=build-release/win32-x64
  if [ ! -f "$toolchain" ]; then
    log "no $toolchain in this tree: the win32-x64 package is left out"
    return
  fi
  local prefix
  prefix=$(BRACKLE_JOBS=$jobs scripts/build-mingw-deps.sh | tail -n 1)
  log "cross-building the win32-x64 executable, version $version"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBRACKLE_TESTS=OFF -DBRACKLE_VERSION="$version" -DBRACKLE_MINGW_PREFIX="$prefix" >/dev/null
  cmake --build "$build" -j "$jobs" --target brackle >&2
  mkdir -p "$out/win32-x64"
  x86_64-w64-mingw32-strip -o "$out/win32-x64/brackle.exe" "$build/brackle.exe"
  # Only DLLs that every Windows has may be named here.
  log "brackle.exe imports: $(x86_64-w64-mingw32-objdump -p "$out/win32-x64/brackle.exe" | awk '/DLL Name/ { printf "%s ", $3 }')"
  echo "$out/win32-x64/brackle.exe"
}

rm -rf "$out"
mkdir -p "$out"
build_linux linux-x64
build_linux linux-arm64
win32=$(build_win32)

log "writing the npm packages"
node packaging/npm/make-packages.js "$version" "$out/npm" linux-x64="$out/linux-x64/brackle" \
  linux-arm64="$out/linux-arm64/brackle" ${win32:+"win32-x64=$win32"}
for dir in "$out"/npm/*/; do
  (cd "$dir" && npm pack --silent --pack-destination "$out" >/dev/null)
done

log "done: $out"
ls -l "$out"/linux-*/brackle ${win32:+"$win32"} "$out"/*.tgz >&2
