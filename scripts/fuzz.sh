#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 60), starting from its seed corpus under
# fuzz/corpus. New corpus entries stay in build-fuzz/corpus; a crash or leak is saved under
# build-fuzz/artifacts and makes the script fail. FUZZ_JOBS runs that many targets at once.
#   scripts/fuzz.sh [seconds] [target...]      e.g. scripts/fuzz.sh 600 catalog_fuzz args_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}
build=build-fuzz

# Debian's clang-14 package installs clang-14 and clang++-14; plain clang++ comes with another.
suffix=""
if ! command -v clang++ >/dev/null && command -v clang++-14 >/dev/null; then suffix="-14"; fi
CC=${CC_FUZZ:-clang$suffix} CXX=${CXX_FUZZ:-clang++$suffix} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRACKLE_FUZZ=ON -DBRACKLE_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

mkdir -p "$build/artifacts" "$build/logs"
# Sanitized frames are several times larger; the readers' deepest accepted nesting (10,000 levels)
# needs more than the usual 8 MB of stack here.
ulimit -s 65536 2>/dev/null || true
run_one() {
  local target=$1 corpus="$build/corpus/${1%_fuzz}"
  mkdir -p "$corpus"
  # Every run starts from the committed seeds plus what earlier runs found.
  cp -n fuzz/corpus/"${target%_fuzz}"/* "$corpus"/ 2>/dev/null || true
  local status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" </dev/null >"$build/logs/$target.log" 2>&1 || status=$?
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/logs/$target.log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-22s ok      %10s runs  %7s exec/s  corpus %s\n' "$target" "${runs:-?}" "${rate:-?}" "$(ls "$corpus" | wc -l)"
  else
    printf '%-22s FAILED  (exit %s) see %s\n' "$target" "$status" "$build/logs/$target.log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*check failed|artifact_prefix|Test unit written)' "$build/logs/$target.log" | head -5 || true
  fi
  return "$status"
}

echo "== fuzzing: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
failed=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
