#!/usr/bin/env bash
# Installs the dependencies, builds, checks that a configure without GoogleTest skips the tests,
# and runs the whole test suite four times: a normal build,
# one under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under wine, and the
# static linux-arm64 build under qemu-user; compiles every source file for macOS (not linked or
# run: scripts/macos-compile-check.sh); then runs every fuzz target briefly (FUZZ_SECONDS each, 30
# by default; 0 skips them).
# BRACKLE_SKIP_WINDOWS=1 leaves the Windows part out, BRACKLE_SKIP_ARM64=1 the arm64 part.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)
# Every build here must have its tests: ON makes a missing GoogleTest fail the configure rather
# than leave a suite that runs nothing.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRACKLE_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRACKLE_SANITIZE=ON -DBRACKLE_TESTS=ON >/dev/null
cmake --build build-sanitize -j "$jobs"

# A machine with only what building needs (scripts/install-deps.sh without --tests) has no
# GoogleTest: the configure must still succeed, say in one line that the tests are skipped, and
# leave the program and the local control plane to build. A configure takes seconds.
nogtest_check() {
  local dir log
  dir=$(mktemp -d)
  log="$dir.log"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$log" 2>&1 || {
    cat "$log" >&2; rm -rf "$dir" "$log"; return 1; }
  local said targets
  said=$(grep -c '^-- GoogleTest not found: the tests are skipped' "$log" || true)
  targets=$(ninja -C "$dir" -t targets all | grep -cE '^(brackle|brackle-dev-server|[a-z_]+_test):' || true)
  rm -rf "$dir" "$log"
  [ "$said" = 1 ] && [ "$targets" = 2 ] || {
    echo "test.sh: a configure without GoogleTest said the skip $said times and has $targets of brackle," \
      "brackle-dev-server and the test programs (want 1 and 2)" >&2
    return 1
  }
}

windows=${BRACKLE_SKIP_WINDOWS:-0}
if [ "$windows" != 1 ]; then
  cache=${BRACKLE_DEPS_CACHE:-/var/cache/brackle}
  started=$(date +%s)
  prefix=$(scripts/build-mingw-deps.sh)
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKLE_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBRACKLE_MINGW_PREFIX="$prefix" >/dev/null
  # One wineserver for the whole run, started before the build (test discovery runs the test
  # programs); wine's own services must not hold the pipes of this script or of ctest.
  export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 </dev/null || true  # already running is fine
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  # Without a display, the first window program (the system's browser opener in the sign-in
  # tests) waits a minute for a desktop that never comes; the null driver gives it one at once.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 || true
  cmake --build build-win -j "$jobs"
  echo "== windows build ready in $(( $(date +%s) - started )) s"
fi

arm64=${BRACKLE_SKIP_ARM64:-0}
if [ "$arm64" != 1 ]; then
  started=$(date +%s)
  # Built as the release builds it (static, the same libraries), so the end-to-end tests start
  # the executable that ARM64 users get.
  prefix=$(scripts/build-static-deps.sh linux-arm64)
  cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKLE_STATIC=ON -DBRACKLE_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build build-arm64 -j "$jobs"
  echo "== arm64 build ready in $(( $(date +%s) - started )) s"
fi

status=0
summary=()
if nogtest_check; then
  summary+=("configure without GoogleTest ok")
else
  summary+=("configure without GoogleTest FAILED")
  status=1
fi
# suite NAME COMMAND...: runs one build's tests and notes "NAME P/N passed" for the closing line.
suite() {
  local name=$1 log rc=0 counts skipped note=""
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || rc=1
  counts=$(sed -n 's/.* tests passed, \([0-9]*\) tests* failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)' "$log" || true)
  if [ "$skipped" -gt 0 ]; then note=", $skipped skipped"; fi
  if [ -n "$counts" ]; then
    set -- $counts
    summary+=("$name $(( $2 - $1 ))/$2 passed$note")
  else
    summary+=("$name did not run")
  fi
  rm -f "$log"
  return $rc
}
sanitized_ctest() {
  # The sanitizers make every frame several times larger, so the JSON readers' deepest accepted
  # nesting (10,000 levels) needs more than the usual 8 MB of stack there.
  ulimit -s 65536 2>/dev/null || true
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 300 </dev/null
}
echo "== tests (release build)"
suite release ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 </dev/null || status=1
echo "== tests (sanitizer build)"
suite sanitizer sanitized_ctest || status=1
if [ "$windows" != 1 ]; then
  echo "== tests (windows build under wine)"
  started=$(date +%s)
  suite windows ctest --test-dir build-win --output-on-failure -j "$jobs" --timeout 300 </dev/null || status=1
  echo "== windows tests ran in $(( $(date +%s) - started )) s"
  wineserver -k >/dev/null 2>&1 || true
fi
if [ "$arm64" != 1 ]; then
  echo "== tests (linux-arm64 build under qemu-user)"
  started=$(date +%s)
  if [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
    suite linux-arm64 ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 300 </dev/null || status=1
  else
    # The end-to-end tests start the arm64 brackle from an arm64 test program: only the kernel's
    # registration of qemu lets that happen.
    echo "test.sh: qemu-user is not registered for arm64 executables (scripts/install-deps.sh --tests does it, as root);" \
      "BRACKLE_SKIP_ARM64=1 leaves the arm64 part out" >&2
    summary+=("linux-arm64 did not run")
    status=1
  fi
  echo "== arm64 tests ran in $(( $(date +%s) - started )) s"
fi
echo "== macOS compile check (aarch64-macos: compiled, not linked or run)"
if scripts/macos-compile-check.sh </dev/null; then summary+=("macos compile ok"); else summary+=("macos compile FAILED"); status=1; fi
fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  if scripts/fuzz.sh "$fuzz_seconds"; then
    summary+=("fuzzing ${fuzz_seconds} s per target ok")
  else
    summary+=("fuzzing FAILED")
    status=1
  fi
fi
# The closing line says what ran and how it ended.
verdict=passed
[ "$status" = 0 ] || verdict=FAILED
printf '== test.sh %s: ' "$verdict"
(IFS=';'; printf '%s\n' "${summary[*]}" | sed 's/;/; /g')
exit $status
