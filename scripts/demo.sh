#!/usr/bin/env bash
# Installs the dependencies, builds brackle and the local control plane, and shows brackle at work
# against it: the command list, a tool's help page, tool calls with typed and JSON flags, JSON read
# from standard input, the output piped into jq, and a command refused before anything is sent.
#
# BRACKLE_BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BRACKLE_BUILD_DIR:-build}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target brackle brackle-dev-server -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The control plane listens on a port the system picks and prints its MCP URL first.
"$build/brackle-dev-server" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
url=""
for _ in $(seq 100); do # at most ten seconds
  url=$(head -n 1 "$work/server.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo: the development control plane did not start" >&2
  cat "$work/server.err" >&2
  exit 1
fi

export BRACKLE_MCP_URL="$url"
export BRACKLE_API_KEY=mrv_dev_local
export BRACKLE_CACHE="$work/tools.json"
export BRACKLE_CREDENTIALS="$work/credentials"

brackle() { "$root/$build/brackle" "$@"; }

# Prints a command line the way one would type it, then runs it.
quoted() {
  local word out=""
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@+,-]+$ ]]; then
      out+=" $word"
    else
      out+=" '${word//\'/\'\\\'\'}'"
    fi
  done
  printf '%s' "${out# }"
}
show() {
  printf '\n$ %s\n' "$(quoted "$@")"
  "$@"
}
show_stdin() { # show_stdin TEXT COMMAND...: the command reads TEXT on standard input
  local text=$1
  shift
  printf '\n$ echo %s | %s\n' "$(quoted "$text")" "$(quoted "$@")"
  printf '%s\n' "$text" | "$@"
}

echo "== brackle against the local control plane at $url"
show brackle commands
show brackle help browser-check
show brackle get-release-status --zarn-id foostg
show brackle query-logs --zarn-id foostg --limit 3 --include-debug
show brackle scale-zarn --zarn-id foo --replicas 2 --cpu 0.5
show brackle browser-check --zarn-id foostg --url https://foostg.mervane.app \
  --checks '[{"type":"contains_text","text":"Welcome"}]'
show_stdin '{"LOG_LEVEL":"debug","FEATURE_X":"on"}' brackle set-env-vars --zarn-id foostg --vars-file -

printf '\n$ brackle get-release-status --zarn-id foostg | jq -r .latest_attempt.id\n'
deployment=$(brackle get-release-status --zarn-id foostg | jq -r .latest_attempt.id)
echo "$deployment"
sha=$(brackle get-release-status --zarn-id foostg | jq -r .latest_attempt.artifact_sha256)

# Without its pins promote is refused locally, before any tools/call is sent.
if show brackle promote --zarn-id foo 2>&1; then
  echo "demo: promote without pins should have been refused" >&2
  exit 1
fi
echo "(exit status 1: refused before anything was sent)"

show brackle promote --zarn-id foo --source-deployment-id "$deployment" --source-artifact-sha256 "$sha"
echo
echo "== done"
