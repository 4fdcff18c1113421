#!/usr/bin/env bash
# Makes a minimal Debian root with nothing added but ca-certificates, for starting the release
# binary on a system that has none of the build machine's libraries. Roots are kept outside the
# work tree and reused: a root that exists is left as it is.
#
#   scripts/debian-root.sh SUITE    (bullseye, bookworm, ...) prints the root's path
set -euo pipefail

suite=${1:?usage: debian-root.sh SUITE}
roots="${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/roots"
root="$roots/$suite"
mirror=${BRACKLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ ! -x "$root/bin/sh" ]; then
  mkdir -p "$roots"
  partial="$root.partial"
  rm -rf "$partial"
  echo "debootstrap: making a minimal $suite root in $root" >&2
  # Bounded: a stalled mirror must not hold the check for ever.
  timeout 1200 debootstrap --variant=minbase --include=ca-certificates "$suite" "$partial" "$mirror" \
    >"$roots/$suite.log" 2>&1 </dev/null || {
    echo "debootstrap failed for $suite; see $roots/$suite.log" >&2
    exit 1
  }
  # Downloaded packages are not needed to run programs in the root.
  rm -rf "$partial/var/cache/apt/archives/"*.deb
  mv "$partial" "$root"
fi
echo "$root"
