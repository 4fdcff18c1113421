#!/usr/bin/env bash
# The release end to end, as a user meets it, with nothing leaving this machine:
#   1. release two versions, X and X+1 (scripts/release.sh);
#   2. a local npm registry (verdaccio, pinned by packaging/registry/package-lock.json) on
#      127.0.0.1; publish X; `npm i -g` it with and without install scripts; run a tool command
#      against the development control plane;
#   3. publish X+1 and let the installed X run `brackle upgrade`;
#   4. install the ways users install today (scripts/release-check-installs.sh): Node.js 24 and
#      npm 12 from the npm registry, whose defaults run no install script; pnpm 12 with
#      --allow-build and without; read the launcher npm
#      writes for a Windows install (`--os win32 --cpu x64`); install for Linux on ARM64
#      (`--os linux --cpu arm64`) and start that executable under qemu-user;
#   5. start the linux-x64 executable in minimal Debian 11 and 12 roots, with only ca-certificates
#      added: --version, a tool command over http, and over https with a test CA given by
#      SSL_CERT_FILE (certificate checks stay on throughout). The linux-arm64 executable has no
#      root of its own: it is built from the same sources with the same static libraries, has no
#      dynamic section (checked below, and by scripts/release.sh), runs its whole test suite under
#      qemu-user in scripts/test.sh, and runs a tool command from its npm install in step 4;
#      a minimal arm64 root (some 14 minutes to make on a new machine) would add little more;
#   6. print the figures: sizes, dynamic section, install times, start-up with hyperfine.
# Runs as root (chroot) with no standard input. Every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
started=$SECONDS

version_x=${BRACKLE_CHECK_VERSION:-0.4.11}
version_next=${BRACKLE_CHECK_NEXT_VERSION:-0.4.12}
cache="${BRACKLE_DEPS_CACHE:-/var/cache/brackle}"
build=${BRACKLE_BUILD_DIR:-build}
jobs=${BRACKLE_JOBS:-2}

work=$(mktemp -d /tmp/brackle-release-check.XXXXXX)
pids=()
roots_used=()
figures=()
wine_started=0
cleanup() {
  if [ "$wine_started" -eq 1 ]; then wineserver -k >/dev/null 2>&1 </dev/null || true; fi
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  local root
  for root in "${roots_used[@]}"; do rm -rf "$root/tmp/brackle-check"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "release check FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR

step() { echo "== release check: $*"; }
fail() {
  echo "release check FAILED: $*" >&2
  exit 1
}
figure() { figures+=("$*"); }
# expect_eq WHAT GOT WANT
expect_eq() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

[ "$(id -u)" -eq 0 ] || fail "run as root: the Debian roots are entered with chroot"

# -- builds -------------------------------------------------------------------------------------
step "building the development control plane"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$jobs" --target brackle-dev-server >/dev/null
dev_server="$repo/$build/brackle-dev-server"

step "releasing $version_x and $version_next"
t0=$(now)
scripts/release.sh "$version_x" "$work/release-x" </dev/null
t1=$(now)
scripts/release.sh "$version_next" "$work/release-next" </dev/null
t2=$(now)
figure "release build: $version_x $(elapsed "$t0" "$t1") s (static dependencies from the cache when built before), $version_next $(elapsed "$t1" "$t2") s"
linux_exe="$work/release-x/linux-x64/brackle"
arm64_exe="$work/release-x/linux-arm64/brackle"
has_win32=0
[ -f "$work/release-x/win32-x64/brackle.exe" ] && has_win32=1

# -- services on 127.0.0.1 ------------------------------------------------------------------------
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_for WHAT SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds or time runs out.
wait_for() {
  local what=$1 seconds=$2 tries
  shift 2
  for ((tries = seconds * 5; tries > 0; tries--)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "$what did not come up within $seconds s"
}

# start_dev_server NAME VARIABLE [ARGS...]: starts the control plane and sets VARIABLE to its MCP
# URL. It runs in this shell, not in a command substitution, so that cleanup knows its pid.
start_dev_server() {
  local name=$1 variable=$2
  shift 2
  "$dev_server" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pids+=($!)
  wait_for "the $name control plane" 20 test -s "$work/$name.out"
  printf -v "$variable" '%s' "$(head -n 1 "$work/$name.out")"
}

step "making a test CA and a certificate for 127.0.0.1"
tls="$work/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=brackle release check CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null

start_dev_server http http_url
start_dev_server https https_url --tls-cert "$tls/server.pem" --tls-key "$tls/server.key"
case "$https_url" in https://127.0.0.1:*) ;; *) fail "the TLS control plane printed '$https_url'" ;; esac

# -- the local registry -----------------------------------------------------------------------------
registry_dir="$cache/verdaccio"
lock_sum=$(cat packaging/registry/package.json packaging/registry/package-lock.json | sha256sum | cut -c1-64)
if [ "$(cat "$registry_dir/stamp" 2>/dev/null)" != "$lock_sum" ]; then
  step "installing verdaccio from the lock file into $registry_dir"
  rm -rf "$registry_dir"
  mkdir -p "$registry_dir"
  cp packaging/registry/package.json packaging/registry/package-lock.json "$registry_dir/"
  (cd "$registry_dir" && timeout 600 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error </dev/null)
  echo "$lock_sum" >"$registry_dir/stamp"
fi

step "starting verdaccio on 127.0.0.1"
registry_port=$(free_port)
registry="http://127.0.0.1:$registry_port/"
mkdir -p "$work/registry"
cat >"$work/registry/config.yaml" <<EOF
storage: $work/registry/storage
auth:
  htpasswd:
    file: $work/registry/htpasswd
    max_users: 10
uplinks: {}
packages:
  '**':
    access: \$all
    publish: \$authenticated
log: { type: stdout, format: pretty, level: warn }
EOF
node "$registry_dir/node_modules/verdaccio/bin/verdaccio" --config "$work/registry/config.yaml" \
  --listen "127.0.0.1:$registry_port" >"$work/registry/log" 2>&1 </dev/null &
pids+=($!)
wait_for "verdaccio" 60 curl -sf --max-time 2 "${registry}-/ping"

# npm talks to this registry only, with its own configuration and cache.
token=$(curl -sf --max-time 10 -X PUT -H 'content-type: application/json' \
  -d '{"name":"release-check","password":"release-check-password"}' \
  "${registry}-/user/org.couchdb.user:release-check" | jq -r .token)
[ -n "$token" ] && [ "$token" != null ] || fail "verdaccio did not hand out a token"
printf 'registry=%s\n//127.0.0.1:%s/:_authToken=%s\n' "$registry" "$registry_port" "$token" >"$work/npmrc"
export npm_config_userconfig="$work/npmrc" npm_config_globalconfig="$work/npmrc-global"
export npm_config_cache="$work/npm-cache" npm_config_registry="$registry"
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false npm_config_loglevel=error
touch "$work/npmrc-global"

# publish RELEASE_DIR VERSION: the platform packages first, so the main one never dangles.
publish() {
  local package tarball
  for package in uvo-linux-x64 uvo-linux-arm64 uvo-win32-x64 uvo; do
    tarball="$1/direriroz-$package-$2.tgz"
    [ -f "$tarball" ] || continue
    timeout 120 npm publish "$tarball" </dev/null >/dev/null
  done
}

# install PREFIX [NPM ARGS...]: a global install from the registry; prints the seconds it took.
install() {
  local prefix=$1 t
  shift
  t=$(now)
  timeout 300 npm i -g --prefix "$prefix" "$@" @direriroz/uvo@latest </dev/null >/dev/null
  elapsed "$t" "$(now)"
}

# run_tool BRACKLE URL: a tool command with the development API key; prints its output.
run_tool() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" BRACKLE_MCP_URL="$2" BRACKLE_API_KEY=mrv_dev_local \
    timeout 60 "$1" get-release-status --zarn-id foostg </dev/null
}

first_bytes() { head -c "$2" "$1" | od -An -c | tr -d ' \n'; }

# is_linked COMMAND: whether the launcher the command resolves to starts the executable by its first
# line(s): "#!<executable> --npm", or the sh line for a path that cannot be an interpreter.
is_linked() {
  local file
  file=$(readlink -f "$1")
  head -n 1 "$file" | grep -qE '^#!/.*/uvo-linux-(x64|arm64)/bin/brackle --npm$' ||
    { [ "$(head -n 1 "$file")" = '#!/bin/sh' ] && sed -n 2p "$file" | grep -q '^":" //; \[ -x '; }
}

step "publishing $version_x"
publish "$work/release-x" "$version_x"

step "installing $version_x with install scripts"
# A folder name that keeps the executable's path within the 125 bytes an interpreter line takes.
with_scripts="$work/scripts"
seconds=$(install "$with_scripts")
figure "npm i -g from the local registry, with install scripts: $seconds s"
command="$with_scripts/bin/brackle"
target=$(readlink -f "$command")
is_linked "$command" || fail "the install script did not link the command: $(head -n 2 "$target")"
expect_eq "brackle --version after install" "$("$command" --version)" "$version_x"
run_tool "$command" "$http_url" | jq -e .latest_attempt.id >/dev/null ||
  fail "the installed brackle could not run a tool command"

step "installing $version_x with --ignore-scripts"
no_scripts="$work/no-scripts"
seconds=$(install "$no_scripts" --ignore-scripts)
figure "npm i -g from the local registry, --ignore-scripts: $seconds s"
expect_eq "the installed command (no scripts) is the launcher" "$(first_bytes "$(readlink -f "$no_scripts/bin/brackle")" 2)" '#!'
# The launcher ends with the executable's status (here a refused extra argument), and only an
# executable that started puts itself in the launcher's place.
status=0
"$no_scripts/bin/brackle" --version extra </dev/null >/dev/null 2>&1 || status=$?
expect_eq "exit status through the launcher" "$status" 1
expect_eq "brackle --version (no scripts)" "$("$no_scripts/bin/brackle" --version)" "$version_x"
is_linked "$no_scripts/bin/brackle" || fail "the command (no scripts) is not linked after its first run"
run_tool "$no_scripts/bin/brackle" "$http_url" | jq -e .latest_attempt.id >/dev/null ||
  fail "the command (no scripts) could not run a tool command"

step "the message on a platform without a package"
launcher="$work/release-x/npm/uvo/bin/brackle.exe"
status=0
message=$(node -e "
  Object.defineProperty(process, 'platform', { value: 'darwin' });
  Object.defineProperty(process, 'arch', { value: 'arm64' });
  require(process.argv[1]);" "$launcher" 2>&1 >/dev/null) || status=$?
expect_eq "exit status without a package" "$status" 1
expect_eq "message without a package" "$message" "brackle: the npm package has no executable for darwin-arm64; it covers linux-x64, linux-arm64 and win32-x64.
Build brackle from source instead: with CMake, Ninja and a C++20 compiler, run
  cmake -S . -B build -G Ninja && cmake --build build
in the brackle sources; their README lists the libraries it needs."

step "publishing $version_next and running brackle upgrade from $version_x"
publish "$work/release-next" "$version_next"
env PATH="$with_scripts/bin:$PATH" npm_config_prefix="$with_scripts" HOME="$work/home" \
  timeout 300 brackle upgrade </dev/null >"$work/upgrade.out" 2>"$work/upgrade.err" ||
  { cat "$work/upgrade.err" >&2; fail "brackle upgrade failed"; }
expect_eq "first line of brackle upgrade" "$(head -n 1 "$work/upgrade.err")" "running: npm i -g @direriroz/uvo@latest"
expect_eq "brackle --version after upgrade" "$("$command" --version)" "$version_next"
is_linked "$command" || fail "the upgraded command is not linked after its first run"

# -- as users install today --------------------------------------------------------------------------
source scripts/release-check-installs.sh
check_linux_installs
check_pnpm_installs

if [ "$has_win32" -eq 1 ]; then
  step "the Windows layout (npm i --os win32 --cpu x64)"
  windows="$work/windows"
  install "$windows" --os win32 --cpu x64 >/dev/null
  package="$windows/lib/node_modules/@direriroz/uvo"
  [ -f "$package/node_modules/@direriroz/uvo-win32-x64/bin/brackle.exe" ] || fail "the win32-x64 package was not installed"
  [ ! -e "$package/node_modules/@direriroz/uvo-linux-x64" ] || fail "the linux-x64 package was installed for win32"
  expect_eq "bin/brackle.exe of a Windows install stays the launcher" "$(first_bytes "$package/bin/brackle.exe" 2)" '#!'
  # npm writes Windows launchers with its cmd-shim only when it runs on Windows; write them here
  # with the same module, from the same bin entry, where npm puts them beside the node_modules.
  cmd_shim="$(dirname "$(readlink -f "$(command -v npm)")")/../node_modules/cmd-shim"
  node -e "require(process.argv[1])(process.argv[2], process.argv[3]).catch(e => { console.error(e); process.exit(1); })" \
    "$cmd_shim" "$package/bin/brackle.exe" "$windows/lib/brackle"
  grep -q '_prog' "$windows/lib/brackle.cmd" || fail "npm's .cmd launcher does not run node: $(cat "$windows/lib/brackle.cmd")"
  # The launcher's link on Windows, as its first run there does it.
  node -e "const n = require(process.argv[1]); const f = n.verifiedExecutable('win32-x64');
    process.exit(f.executable && n.link(f.executable, 'win32') ? 0 : 1);" "$package/native.js" ||
    fail "the launchers were not linked to the win32-x64 executable"
  # A launcher for a script names an interpreter (_prog, node$exe); one for a program starts it,
  # after ending the batch file so that cmd.exe never reads on in it.
  start_line='endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & "%dp0%\node_modules\@direriroz\uvo\node_modules\@direriroz\uvo-win32-x64\bin\brackle.exe"   %*'
  # Launchers are written with CRLF line ends, as cmd.exe reads them.
  tr -d '\r' <"$windows/lib/brackle.cmd" | grep -qxF "$start_line" ||
    fail "the .cmd launcher does not start brackle.exe: $(cat "$windows/lib/brackle.cmd")"
  ! grep -q '_prog' "$windows/lib/brackle.cmd" || fail "the .cmd launcher goes through node: $(cat "$windows/lib/brackle.cmd")"
  ! grep -qF 'node$exe' "$windows/lib/brackle.ps1" || fail "the .ps1 launcher goes through node: $(cat "$windows/lib/brackle.ps1")"
  figure "Windows launcher (.cmd): $start_line"
  check_windows_on_arm64
  if command -v wine >/dev/null; then
    # As the test script runs wine, in a prefix of its own: one persistent wineserver that holds
    # none of this script's pipes, stopped at the end.
    export WINEPREFIX="${BRACKLE_CHECK_WINEPREFIX:-$cache/wine-release-check}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wine_started=1
    wineserver -p >/dev/null 2>&1 </dev/null || true
    timeout 120 wine "$package/node_modules/@direriroz/uvo-win32-x64/bin/brackle.exe" --version </dev/null >"$work/wine.out" 2>/dev/null || true
    expect_eq "brackle.exe --version under wine" "$(tr -d '\r' <"$work/wine.out")" "$version_next"
    figure "the installed brackle.exe ran under wine: --version"
    check_windows_installs
  fi
else
  step "no win32-x64 executable in this release: the Windows layout is not checked"
fi

step "the Linux ARM64 layout (npm i --os linux --cpu arm64), started under qemu-user"
# This machine runs arm64 executables through qemu-user, registered with the kernel
# (scripts/install-deps.sh --tests), so the installed command starts as it would on an ARM64 machine.
arm64="$work/arm64"
install "$arm64" --os linux --cpu arm64 >/dev/null
package="$arm64/lib/node_modules/@direriroz/uvo"
[ -f "$package/node_modules/@direriroz/uvo-linux-arm64/bin/brackle" ] || fail "the linux-arm64 package was not installed"
[ ! -e "$package/node_modules/@direriroz/uvo-linux-x64" ] || fail "the linux-x64 package was installed for arm64"
# A tree installed for another system is linked by its first run there, here an arm64 Node.js's.
expect_eq "the arm64 command (installed from another system) is the launcher" "$(first_bytes "$(readlink -f "$arm64/bin/brackle")" 2)" '#!'
expect_eq "brackle --version through the launcher for arm64" "$(timeout 60 node -e "
  Object.defineProperty(process, 'arch', { value: 'arm64' });
  require(process.argv[1]);" "$package/bin/brackle.exe" --version </dev/null)" "$version_next"
is_linked "$arm64/bin/brackle" || fail "the arm64 command is not linked after its first run"
expect_eq "brackle --version of the linked arm64 install" "$(timeout 60 "$arm64/bin/brackle" --version </dev/null)" "$version_next"
run_tool "$arm64/bin/brackle" "$http_url" | jq -e .latest_attempt.id >/dev/null ||
  fail "the arm64 install could not run a tool command"
figure "linux-arm64 install: the command is the arm64 executable, the launcher finds it; both started under qemu-user"

# -- minimal Debian roots -----------------------------------------------------------------------------
chroot_bin=$(command -v chroot)
# SUITE ARCH PLATFORM: the roots, and the executable each one starts.
for entry in "bullseye amd64 linux-x64" "bookworm amd64 linux-x64"; do
  read -r suite arch platform <<<"$entry"
  step "the $platform executable in a minimal Debian $suite $arch root"
  root=$(scripts/debian-root.sh "$suite" "$arch")
  roots_used+=("$root")
  inside="$root/tmp/brackle-check"
  rm -rf "$inside"
  mkdir -p "$inside/home"
  cp "$work/release-x/$platform/brackle" "$inside/brackle"
  cp "$tls/ca.pem" "$inside/ca.pem"
  # in_root [VAR=VALUE...] -- ARGS...: the executable in the root, with nothing of this environment.
  in_root() {
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    env -i HOME=/tmp/brackle-check/home BRACKLE_API_KEY=mrv_dev_local "${vars[@]}" \
      timeout 60 "$chroot_bin" "$root" /tmp/brackle-check/brackle "$@" </dev/null
  }
  expect_eq "--version in $suite" "$(in_root -- --version)" "$version_x"
  in_root BRACKLE_MCP_URL="$http_url" -- get-release-status --zarn-id foostg | jq -e .latest_attempt.id >/dev/null ||
    fail "a tool command over http failed in $suite"
  # https with the test CA; traced, to show that no shared library or NSS module is opened.
  env -i HOME=/tmp/brackle-check/home BRACKLE_API_KEY=mrv_dev_local BRACKLE_MCP_URL="$https_url" \
    SSL_CERT_FILE=/tmp/brackle-check/ca.pem timeout 60 strace -f -qq -e trace=execve,openat,open \
    -o "$work/strace-$suite" "$chroot_bin" "$root" /tmp/brackle-check/brackle get-release-status --zarn-id foostg \
    </dev/null >"$work/https-$suite.out" || fail "a tool command over https with SSL_CERT_FILE failed in $suite"
  jq -e .latest_attempt.id "$work/https-$suite.out" >/dev/null || fail "unexpected https output in $suite"
  opened=$(awk '/execve\("\/tmp\/brackle-check\/brackle"/ { on = 1 } on && /open/' "$work/strace-$suite")
  ! grep -E '\.so' <<<"$opened" || fail "the executable opened a shared library in $suite"
  # Without the test CA the system's own CA certificates are used, and the server is refused.
  status=0
  in_root BRACKLE_MCP_URL="$https_url" -- get-release-status --zarn-id foostg >/dev/null 2>"$work/refused-$suite" || status=$?
  expect_eq "https without the test CA in $suite (exit status)" "$status" 1
  grep -q 'certificate' "$work/refused-$suite" || fail "no certificate error in $suite: $(cat "$work/refused-$suite")"
  figure "$platform ran in Debian $(cat "$root/etc/debian_version") ($suite $arch, minbase + ca-certificates): --version, http and https tool commands"
done

# -- figures ----------------------------------------------------------------------------------------
step "start-up, installed against the bare executable"
hyperfine -N --warmup 5 --runs 40 --style basic --export-markdown "$work/startup.md" \
  -n bare "$linux_exe --version" \
  -n "npm i -g" "$command --version" \
  -n "npm i -g --ignore-scripts" "$no_scripts/bin/brackle --version" </dev/null >/dev/null
figure "linux-x64 size: $(stat -c %s "$linux_exe") bytes"
figure "linux-arm64 size: $(stat -c %s "$arm64_exe") bytes"
if [ "$has_win32" -eq 1 ]; then figure "win32-x64 size: $(stat -c %s "$work/release-x/win32-x64/brackle.exe") bytes"; fi
figure "linux-x64 dynamic section: $(LC_ALL=C readelf -d "$linux_exe" | tr -d '\n')"
figure "linux-arm64 dynamic section: $(LC_ALL=C readelf -d "$arm64_exe" | tr -d '\n')"
# Without a root of its own, the arm64 executable must need nothing a root would provide.
LC_ALL=C readelf -d "$arm64_exe" | grep -q 'There is no dynamic section' || fail "the linux-arm64 executable has a dynamic section"
figure "release check time: $((SECONDS - started)) s"

echo
echo "== release check passed"
printf '  %s\n' "${figures[@]}"
cat "$work/startup.md"
echo
cat "$work/startup-installs.md"
