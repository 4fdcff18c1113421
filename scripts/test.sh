#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite twice: a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz target briefly
# (FUZZ_SECONDS each, 30 by default; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRACKLE_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"

status=0
echo "== tests (release build)"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 </dev/null || status=1
echo "== tests (sanitizer build)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 300 </dev/null || status=1
fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds" || status=1
fi
exit $status
