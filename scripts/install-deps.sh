#!/usr/bin/env bash
# Installs dependencies from Debian's packages. Safe to run again: it asks apt only when something
# is missing.
#
#   scripts/install-deps.sh           what building brackle and scripts/demo.sh need: the compiler,
#                                     CMake, Ninja, pkg-config and the libraries' development files;
#                                     it changes no apt source, adds no architecture, registers nothing
#   scripts/install-deps.sh --tests   that, and what the whole test suite and the release add:
#                                     GoogleTest, the shells, wine and mingw-w64, clang, qemu and the
#                                     arm64 packages, debootstrap, Node.js and npm, Debian's source
#                                     packages (an apt source of deb-src entries), the arm64
#                                     architecture and qemu's registration for arm64 executables
set -euo pipefail

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: scripts/install-deps.sh [--tests]" >&2; exit 2 ;;
esac

build_packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsimdjson-dev
  libcpp-httplib-dev libutf8proc-dev libdeflate-dev libfast-float-dev
  # The local control plane compresses its answers as the real one does.
  zlib1g-dev
  # The demo reads brackle's output with it.
  jq
)

test_packages=(
  libgtest-dev libgmock-dev git curl hyperfine ccache
  # The completion scripts' tests run them in the shells themselves (bash is always there).
  zsh fish
  dpkg-dev
  # The static release build: libcurl is built from Debian's source package.
  autoconf automake libtool libc-ares-dev python3
  # The release check: minimal Debian roots, a test CA, and the trace that shows no NSS module loads.
  debootstrap openssl strace
  # The Windows cross build and its tests (scripts/build-mingw-deps.sh builds the libraries).
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest
  # The fuzz targets: libFuzzer through clang.
  clang-14 libclang-rt-14-dev
  # The linux-arm64 cross build and its tests under qemu: the static archives of Debian's arm64
  # packages beside the host's (scripts/build-static-deps.sh linux-arm64 builds the rest), and the
  # arm64 C++ runtime for the test programs, which are not static.
  g++-aarch64-linux-gnu qemu-user-static binfmt-support
  libssl-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64 libutf8proc-dev:arm64 libc-ares-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64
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

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
need_update=0

packages=("${build_packages[@]}")
if [ "$tests" -eq 1 ]; then
  packages+=("${test_packages[@]}")
  # The :arm64 packages come from the same archive as the host's, installed side by side (multiarch).
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    need_update=1
  fi
  enable_sources
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The npm packages and their check need node and npm. A machine that has them from elsewhere
# (a newer Node.js) keeps them; otherwise Debian's come.
if [ "$tests" -eq 1 ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then need_update=1; fi
if [ "$need_update" -eq 1 ]; then $sudo apt-get update -qq; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The arm64 programs run through qemu: the kernel hands it every arm64 executable, which the
# end-to-end tests need (a test under qemu starts the arm64 brackle) and so do chroots into an
# arm64 root. The registration is the one qemu-user-static ships; it lasts until the next boot.
if [ "$tests" -eq 1 ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  $sudo update-binfmts --enable qemu-aarch64 ||
    echo "install-deps: could not register qemu for arm64 executables; the arm64 tests cannot run" >&2
fi
