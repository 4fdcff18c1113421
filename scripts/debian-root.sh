#!/usr/bin/env bash
# Makes a minimal Debian root with nothing added but ca-certificates, for starting the release
# binary on a system that has none of the build machine's libraries. Roots are kept outside the
# work tree and reused: a root that exists is left as it is.
#
#   scripts/debian-root.sh SUITE [ARCH]    (bullseye, bookworm, ...; amd64, arm64, ...) prints
#                                          the root's path
# A root of another architecture than the machine's runs its programs through qemu-user, which
# scripts/install-deps.sh --tests registers with the kernel (for arm64).
set -euo pipefail

suite=${1:?usage: debian-root.sh SUITE [ARCH]}
native=$(dpkg --print-architecture)
arch=${2:-$native}
roots="${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/roots"
root="$roots/$suite"
if [ "$arch" != "$native" ]; then root="$roots/$suite-$arch"; fi
mirror=${BRACKLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ ! -x "$root/bin/sh" ]; then
  mkdir -p "$roots"
  partial="$root.partial"
  rm -rf "$partial"
  echo "debootstrap: making a minimal $suite $arch root in $root" >&2
  # Bounded: a stalled mirror must not hold the check for ever.
  timeout 1200 debootstrap --arch="$arch" --variant=minbase --include=ca-certificates "$suite" "$partial" \
    "$mirror" >"$root.log" 2>&1 </dev/null || {
    echo "debootstrap failed for $suite $arch; see $root.log" >&2
    exit 1
  }
  # Downloaded packages are not needed to run programs in the root.
  rm -rf "$partial/var/cache/apt/archives/"*.deb
  mv "$partial" "$root"
fi
echo "$root"
