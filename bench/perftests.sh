#!/usr/bin/env bash
# Runs the perftests: each speed trick measured with and without it, on a tool command's sizes
# (5,000 tools). A benchmark: it reports, it never fails on a figure. Every run is bounded:
# hyperfine takes a fixed number of runs, the in-process programs a fixed number of rounds.
# BRACKLE_BUILD_DIR chooses the build directory (default: build); BENCH_RUNS the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BRACKLE_BUILD_DIR:-build}
runs=${BENCH_RUNS:-20}
for tool in hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "perftests: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target perf_catalog_paths perf_string_escaper perf_memory_tricks perf_gzip_decoding -j 2 >/dev/null
bin=$(cd "$build/bench" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/perf_catalog_paths" 5000 15
"$bin/perf_string_escaper" 5000 20
"$bin/perf_gzip_decoding" 5000 15

body="$work/tools-5000.json"
"$bin/perf_memory_tricks" write-catalogue "$body" 5000
pair() { # NAME WITH-COMMAND WITHOUT-COMMAND
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/last.json" -n "with" "$2" -n "without" "$3" >/dev/null
  jq -r --arg name "$1" '"\($name | .[0:44] | . + (" " * (44 - length)))with \(.results[0].median * 1000 | . * 100 | round / 100) ms   without \(.results[1].median * 1000 | . * 100 | round / 100) ms   \(.results[1].median / .results[0].median | . * 100 | round / 100)x"' "$work/last.json"
}
pair "allocator tuning (whole process)" "$bin/perf_memory_tricks allocator tuned $body" "$bin/perf_memory_tricks allocator plain $body"
pair "large-page advice, 32 MB buffer" "$bin/perf_memory_tricks large-pages advised 32" "$bin/perf_memory_tricks large-pages plain 32"
