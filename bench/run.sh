#!/usr/bin/env bash
# Measures brackle against the tools a shell user would otherwise reach for, on generated
# catalogues served by the local control plane over loopback:
#   - a tool command (tools/list + tools/call) against curl making the same two POSTs over one
#     connection, at 50, 1,000 and 5,000 tools (targets: at most 1.2x, 0.8x and 1.5x);
#   - `brackle commands` from a warm cache of 1,000 tools against jq listing the same file
#     (target: at most 0.15x);
#   - the peak resident memory of a tool command at 5,000 tools (target: under 40 MB);
#   - tab completion from a warm cache, the first word and the last tool's flags (with descriptions, as
#     zsh, fish and PowerShell ask for them), beside `brackle commands` in the same run, at 1,000
#     and 5,000 tools (targets: medians of at most 15 ms and 50 ms);
#   - one Tab for the first word in bash and zsh (brackle asked and the answer taken in by the
#     shell's completion system; the shell's start and the harness measured apart and taken off)
#     with a cache of 2,000 tools, friendly and with one tool named by 50,000 bytes, and brackle's
#     own share (targets: at most 300 ms and 100 ms).
# It is a benchmark: it reports, it never fails on a missed target.
# Every run is bounded: hyperfine takes a fixed number of runs, the servers are stopped on exit.
#
# What is measured by default is the executable users install: the static one, built as
# scripts/release.sh builds it (into build-bench/). The development build loads a few dozen shared
# libraries at every start, some 20 ms that users never pay; BENCH_EXE=development measures it.
# BRACKLE_BUILD_DIR chooses the development build directory, which provides the control plane
# (default: build); BENCH_RUNS the runs per command; BRACKLE_EXE another executable to measure;
# BRACKLE_SERVER another control plane; BENCH_TOOLS the catalogue sizes (default: 50 1000 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BRACKLE_BUILD_DIR:-build}
runs=${BENCH_RUNS:-40}

for tool in hyperfine jq curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
jobs=$(nproc 2>/dev/null || echo 2)
# Given both programs, nothing is built.
if [ -z "${BRACKLE_EXE:-}" ] || [ -z "${BRACKLE_SERVER:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target brackle brackle-dev-server -j "$jobs" >/dev/null
fi
if [ -z "${BRACKLE_EXE:-}" ] && [ "${BENCH_EXE:-static}" = static ]; then
  prefix=$(BRACKLE_JOBS=$jobs scripts/build-static-deps.sh)
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKLE_STATIC=ON -DBRACKLE_TESTS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build build-bench --target brackle -j "$jobs" >/dev/null 2>&1
  BRACKLE_EXE=$(pwd)/build-bench/brackle
fi
brackle=${BRACKLE_EXE:-$(cd "$build" && pwd)/brackle}
server=${BRACKLE_SERVER:-$(cd "$build" && pwd)/brackle-dev-server}
echo "== measuring $brackle"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

key=mrv_bench
# start_server TOOLS: serves a generated catalogue; sets url.
start_server() {
  local out="$work/server-$1.out"
  "$server" --api-key "$key" --generated-tools "$1" >"$out" 2>"$work/server-$1.err" &
  pids+=("$!")
  url=""
  for _ in $(seq 100); do # at most ten seconds
    url=$(head -n 1 "$out" 2>/dev/null || true)
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  echo "bench: the control plane did not start" >&2
  cat "$work/server-$1.err" >&2
  exit 1
}

# median COMMAND-INDEX: the median in milliseconds from the last hyperfine export; cpu: the mean
# user + system time, which a busy machine disturbs less than the wall clock.
median() { jq -r ".results[$1].median * 1000" "$work/last.json"; }
cpu() { jq -r "(.results[$1].user + .results[$1].system) * 1000" "$work/last.json"; }
cpu_note() { printf '(CPU %.1f vs %.1f ms, %sx)' "$(cpu 0)" "$(cpu 1)" "$(ratio "$(cpu 0)" "$(cpu 1)")"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'; }

summary=()
list_body='{"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}}'
call_body='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"param_1":"alpha","param_2":"beta","param_3":7},"name":"bench_tool_0001"}}'
headers="-H 'Authorization: Bearer $key' -H 'Content-Type: application/json'"

for tools in ${BENCH_TOOLS:-50 1000 5000}; do
  start_server "$tools"
  export BRACKLE_MCP_URL="$url" BRACKLE_API_KEY="$key" BRACKLE_CACHE="$work/tools-$tools.json"
  export BRACKLE_CREDENTIALS="$work/credentials"
  "$brackle" --refresh >/dev/null
  bytes=$(curl -s -H "Authorization: Bearer $key" -d "$list_body" "$url" | wc -c)
  gzipped=$(curl -s -H "Authorization: Bearer $key" -H 'Accept-Encoding: gzip' -d "$list_body" "$url" | wc -c)
  echo "== $tools tools: tools/list answer of $bytes bytes, $gzipped bytes gzip-compressed"

  tool_command="$brackle bench-tool-0001 --param-1 alpha --param-2 beta --param-3 7"
  curl_command="curl -s --compressed $headers -d '$list_body' $url --next -s --compressed $headers -d '$call_body' $url"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/last.json" \
    -n "brackle tool command" "$tool_command" -n "curl, same two POSTs" "$curl_command"
  ours=$(median 0)
  theirs=$(median 1)
  case "$tools" in 50) target=1.2 ;; 1000) target=0.8 ;; *) target=1.5 ;; esac
  r=$(ratio "$ours" "$theirs")
  summary+=("$(printf '%-40s %9.1f ms %9.1f ms %7sx  target <= %sx  %-6s %s' "tool command vs curl, $tools tools" \
    "$ours" "$theirs" "$r" "$target" "$(verdict "$r" "$target")" "$(cpu_note)")")

  if [ "$tools" = 1000 ]; then
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/last.json" \
      -n "brackle commands (warm cache)" "$brackle commands" \
      -n "jq -r .tools[].name" "jq -r '.tools[].name' $BRACKLE_CACHE"
    ours=$(median 0)
    theirs=$(median 1)
    r=$(ratio "$ours" "$theirs")
    summary+=("$(printf '%-40s %9.1f ms %9.1f ms %7sx  target <= 0.15x %-6s %s' "commands vs jq, 1000 tools" \
      "$ours" "$theirs" "$r" "$(verdict "$r" 0.15)" "$(cpu_note)")")
  fi

  if [ "$tools" = 1000 ] || [ "$tools" = 5000 ]; then
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/last.json" \
      -n "brackle commands (warm cache)" "$brackle commands" \
      -n "complete the first word" "$brackle --complete zsh brackle ''" \
      -n "complete one tool's flags" "$brackle --complete zsh brackle $(printf 'bench-tool-%04d' "$tools") --param-1 x --"
    [ "$tools" = 1000 ] && bar=15 || bar=50
    listing=$(median 0)
    for i in 1 2; do
      [ "$i" = 1 ] && what="first word" || what="one tool's flags"
      ours=$(median "$i")
      summary+=("$(printf '%-40s %9.1f ms %9.1f ms %7sx  target <= %s ms  %-6s (CPU %.1f ms)' \
        "completion, $what, $tools tools" "$ours" "$listing" "$(ratio "$ours" "$listing")" "$bar" \
        "$(awk -v m="$ours" -v b="$bar" 'BEGIN { print (m <= b ? "ok" : "MISSED") }')" "$(cpu "$i")")")
    done
  fi

  if [ "$tools" = 5000 ]; then
    peak=0
    for _ in 1 2 3; do
      kb=$(/usr/bin/time -f '%M' "$brackle" bench-tool-0001 --param-1 alpha --param-2 beta 2>&1 >/dev/null | tail -n 1)
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
    mb=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
    summary+=("$(printf '%-40s %9s MB %12s  target < 40 MB  %s' "peak memory, tool command, $tools tools" "$mb" "" \
      "$(awk -v m="$mb" 'BEGIN { print (m < 40 ? "ok" : "MISSED") }')")")
  fi
done

# One Tab against a catalogue a hostile server could send: 2,000 tools, one of them named by
# 50,000 bytes (which no shell is offered), beside the same catalogue without it. The caches are
# written as a server's answer would be, without the command index, so that completion reads the
# whole file: the slower of its two ways.
for shell in bash zsh; do
  command -v "$shell" >/dev/null || { echo "bench: $shell is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
mkdir -p "$work/tab-bin" "$work/tab-home"
ln -sf "$brackle" "$work/tab-bin/brackle"
for kind in friendly hostile; do
  jq -n --arg kind "$kind" '{tools: ([range(2000) | {name: "tab_tool_\(.)", description: "a tool", inputSchema: null}]
    + (if $kind == "hostile" then [{name: ("n" * 50000), description: "d", inputSchema: null}] else [] end))}' \
    >"$work/tab-$kind.json"
done
tab_env="env PATH=$work/tab-bin:$PATH HOME=$work/tab-home BRACKLE_CREDENTIALS=$work/tab-home/credentials"
for kind in friendly hostile; do
  tab="$tab_env BRACKLE_CACHE=$work/tab-$kind.json"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/last.json" \
    -n "brackle for bash" "$tab brackle --complete bash ' ' 'brackle '" \
    -n "brackle for zsh" "$tab brackle --complete zsh brackle ''" \
    -n "one Tab in bash" "$tab bash --norc --noprofile tests/support/shells/capture.bash 'brackle '" \
    -n "one Tab in zsh" "$tab zsh -f bench/tab.zsh 'brackle '" \
    -n "bash, no Tab" "$tab bash --norc --noprofile -c 'eval \"\$(brackle --completion bash)\"'" \
    -n "zsh, no Tab" "$tab zsh -f bench/tab.zsh 'true '"
  for i in 0 1; do
    ours=$(median "$i")
    # The shell's own start, the script's load and the harness are taken off.
    total=$(awk -v a="$(median $((i + 2)))" -v b="$(median $((i + 4)))" 'BEGIN { printf "%.1f", a - b }')
    [ "$i" = 0 ] && what=bash || what=zsh
    summary+=("$(printf '%-40s %9.1f ms %9.1f ms %8s  target <= 100 / 300 ms  %-6s' "one Tab, $what, 2000 tools, $kind" \
      "$ours" "$total" "" "$(awk -v a="$ours" -v b="$total" 'BEGIN { print (a <= 100 && b <= 300 ? "ok" : "MISSED") }')")")
  done
done

echo
echo "== medians ($runs runs each)"
printf '%-40s %12s %12s %8s\n' "" "brackle" "reference" "ratio"
echo "(the reference of the completion lines is \`brackle commands\` in the same run; of the Tab lines, the whole Tab)"
printf '%s\n' "${summary[@]}"
