#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again: it asks
# apt only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsimdjson-dev
  libcpp-httplib-dev libutf8proc-dev libdeflate-dev libgtest-dev libgmock-dev
  curl jq hyperfine ccache
  # The completion scripts' tests run them in the shells themselves (bash is always there).
  zsh fish
  dpkg-dev
  # The static release build: libcurl is built from Debian's source package.
  autoconf automake libtool libc-ares-dev zlib1g-dev python3
  # The release check: minimal Debian roots, a test CA, and the trace that shows no NSS module loads.
  debootstrap openssl strace
  # The Windows cross build and its tests (scripts/build-mingw-deps.sh builds the libraries).
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest
  # The fuzz targets: libFuzzer through clang.
  clang-14 libclang-rt-14-dev
)

# Source packages (apt-get source) build the dependencies that Debian ships only for the host:
# the Windows cross build and the static release build. They need the deb-src entries.
enable_sources() {
  local list=/etc/apt/sources.list.d/brackle-src.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
    $sudo tee "$list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
  fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The npm packages and their check need node and npm. A machine that has them from elsewhere
# (a newer Node.js) keeps them; otherwise Debian's come.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
need_update=0
enable_sources
if [ ${#missing[@]} -gt 0 ]; then need_update=1; fi
if [ "$need_update" -eq 1 ]; then $sudo apt-get update -qq; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
