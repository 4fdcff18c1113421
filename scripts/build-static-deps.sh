#!/usr/bin/env bash
# Builds the static libraries that the portable Linux executables link and that Debian ships
# only as shared ones, from Debian's source packages:
#   - libcurl with http and https only, OpenSSL for TLS, zlib, and c-ares as the resolver, so that
#     resolving a name never loads a glibc NSS module;
#   - simdjson and cpp-httplib.
# OpenSSL, zlib, libdeflate, c-ares and utf8proc come as static archives with Debian's -dev packages
# (for linux-arm64, the :arm64 ones, built with Debian's cross compiler).
#
#   scripts/build-static-deps.sh [linux-x64|linux-arm64]    (linux-x64 by default)
#
# Everything lands in ${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/static (static-arm64 for
# linux-arm64), outside the work tree, and is reused: a library is rebuilt only when its source
# version or its build options change. Prints the install prefix on standard output.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

platform=${1:-linux-x64}
case "$platform" in
  linux-x64)
    cache="${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/static"
    configure_host=()
    cmake_cross=()
    ;;
  linux-arm64)
    cache="${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/static-arm64"
    # autoconf's cross build: the compiler by its triplet, and pkg-config reading arm64 .pc files.
    configure_host=(--host=aarch64-linux-gnu CC=aarch64-linux-gnu-gcc
      PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
    cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake")
    ;;
  *)
    echo "usage: scripts/build-static-deps.sh [linux-x64|linux-arm64]" >&2
    exit 1
    ;;
esac
prefix="$cache/prefix"
sources="$cache/src"
jobs=${BRACKLE_JOBS:-2}
mkdir -p "$prefix" "$sources"

log() { echo "static deps ($platform): $*" >&2; }

# The source version apt would fetch now, e.g. 7.88.1-10+deb12u15.
source_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# Unpacks a source package (Debian's patches applied) once and prints its directory.
unpack() {
  local package=$1 version=$2 dir="$sources/$1-$2"
  if [ ! -d "$dir" ]; then
    log "fetching the $package $version source package"
    local work="$sources/.fetch-$package"
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && timeout 600 apt-get source -qq "$package=$version" </dev/null >"$cache/$package-source.log" 2>&1) ||
      { log "apt-get source failed, see $cache/$package-source.log"; exit 1; }
    local unpacked
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$unpacked" "$dir"
    rm -rf "$work"
  fi
  echo "$dir"
}

# True when the stamp of a library records exactly this description of its build.
fresh() { [ -f "$cache/$1.stamp" ] && [ "$(cat "$cache/$1.stamp")" = "$2" ]; }
stamp() { echo "$2" >"$cache/$1.stamp"; }

build_curl() {
  local version options
  version=$(source_version curl)
  # Only what the client uses: HTTP(S) with proxies, compressed bodies and c-ares. No CA path is
  # compiled in: the client finds the system's certificates at run time, wherever they live, and
  # the build machine's OpenSSL configuration is never read.
  options="--disable-shared --enable-static --with-pic --with-openssl --with-zlib --enable-ares
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
    --disable-gopher --disable-mqtt --disable-manual --disable-ntlm --disable-ntlm-wb
    --disable-cookies --disable-netrc --disable-doh --disable-mime --disable-openssl-auto-load-config
    --without-ca-bundle --without-ca-path --without-ca-fallback --without-libpsl --without-libidn2
    --without-nghttp2 --without-brotli --without-zstd --without-librtmp --without-libssh2
    --without-libssh --without-gssapi --without-libgsasl"
  fresh curl "$version $options" && return
  local dir
  dir=$(unpack curl "$version")
  # Debian's series ends with the patches that make the GnuTLS and NSS flavours of the library;
  # Debian's own OpenSSL build takes them off again, and so does this one.
  if [ ! -f "$dir/.openssl-flavour" ]; then
    local patch
    for patch in 99_nss.patch 90_gnutls.patch; do
      patch -R -p1 -s -d "$dir" <"$dir/debian/patches/$patch"
    done
    touch "$dir/.openssl-flavour"
  fi
  log "building libcurl $version"
  (
    cd "$dir"
    # Debian's patches touch the autotools inputs; regenerate as Debian's own build does.
    autoreconf -fi >/dev/null 2>&1
    # shellcheck disable=SC2086
    ./configure --prefix="$prefix" "${configure_host[@]}" $options >"$cache/curl-configure.log" 2>&1 ||
      { log "configure failed, see $cache/curl-configure.log"; exit 1; }
    make -j"$jobs" -C lib >"$cache/curl-build.log" 2>&1 ||
      { log "build failed, see $cache/curl-build.log"; exit 1; }
    make -C lib install >/dev/null && make -C include install >/dev/null
    make install-pkgconfigDATA >/dev/null
  )
  stamp curl "$version $options"
}

build_simdjson() {
  local version options="-DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF -DCMAKE_BUILD_TYPE=Release"
  version=$(source_version simdjson)
  fresh simdjson "$version $options" && return
  local dir
  dir=$(unpack simdjson "$version")
  log "building simdjson $version"
  # shellcheck disable=SC2086
  cmake -S "$dir" -B "$dir/build" -G Ninja "${cmake_cross[@]}" $options -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$dir/build" -j "$jobs" >/dev/null
  cmake --install "$dir/build" >/dev/null
  stamp simdjson "$version $options"
}

build_httplib() {
  # The loopback server of sign-in serves plain HTTP on 127.0.0.1: no TLS or compression here.
  local version options="-DHTTPLIB_COMPILE=ON -DBUILD_SHARED_LIBS=OFF -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF
    -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF -DCMAKE_BUILD_TYPE=Release"
  version=$(source_version cpp-httplib)
  fresh httplib "$version $options" && return
  local dir
  dir=$(unpack cpp-httplib "$version")
  log "building cpp-httplib $version"
  # shellcheck disable=SC2086
  cmake -S "$dir" -B "$dir/build" -G Ninja "${cmake_cross[@]}" $options -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$dir/build" -j "$jobs" >/dev/null
  cmake --install "$dir/build" >/dev/null
  # The program finds the library through pkg-config, under Debian's name for it.
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
Name: cpp-httplib
Description: A C++ HTTP library (static, without TLS)
Version: ${version%%+*}
Libs: -L\${prefix}/lib -lhttplib
Cflags: -I\${prefix}/include
PC
  stamp httplib "$version $options"
}

build_curl
build_simdjson
build_httplib
echo "$prefix"
