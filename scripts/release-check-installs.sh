# The release installed the ways users install it today, sourced by scripts/release-check.sh
# after both versions are published (it uses that script's helpers, registry and builds):
#   check_windows_on_arm64  an install for Windows on ARM64 gets the x64 executable
#   check_linux_installs    Node.js 24 and npm 12 from the npm registry, beside the machine's
#                           Node.js and npm 11: install scripts blocked by default, the command
#                           native from its second run on, upgrade, reinstall, uninstall, a
#                           root-owned install run by another user, first runs at once; start-up
#                           against the bare executable with hyperfine (at most 1.3 times).
# Node.js and npm come from scripts/user-node.sh, kept in the dependency cache.

user_linux_node=${BRACKLE_USER_LINUX_NODE:-24.24.0}
user_npm=${BRACKLE_USER_NPM:-12.2.3}
# The most that the installed command's start-up may cost over the bare executable's.
startup_bar=1.3

# is_native COMMAND: whether the file the command resolves to is the executable itself.
is_native() { [ "$(first_bytes "$(readlink -f "$1")" 4)" = '177ELF' ]; }

# ratio_of JSON NAME: NAME's median over the bare executable's in a hyperfine export (medians: the
# machine may be busy with other work, which lengthens a few runs of either).
ratio_of() {
  jq -r --arg name "$2" '(.results | map({ (.command): .median }) | add) as $m | $m[$name] / $m.bare' "$1"
}

check_linux_installs() {
  local node24 npm12_dir prefix command status first
  node24=$(scripts/user-node.sh linux "$user_linux_node" "$user_npm")
  npm12() { PATH="$node24/bin:$PATH" timeout 300 npm "$@" </dev/null; }
  expect_eq "npm from $node24" "$(npm12 --version)" "$user_npm"
  npm12_dir="$node24/lib/node_modules/npm"

  step "the launcher's own tests (npm's launcher writer and reader of npm $(npm --version) and $user_npm)"
  NPM_DIRS="$(dirname "$(readlink -f "$(command -v npm)")")/..:$npm12_dir" \
    timeout 120 node --test packaging/npm/tests/ >"$work/launcher-tests.out" 2>&1 ||
    { cat "$work/launcher-tests.out" >&2; fail "the launcher's tests failed"; }
  figure "launcher tests: $(grep -E '^# (pass|fail) ' "$work/launcher-tests.out" | tr '\n' ' ')"

  step "Node.js $user_linux_node and npm $user_npm: npm i -g with its defaults (install scripts blocked)"
  prefix="$work/npm12"
  command="$prefix/bin/brackle"
  npm12 i -g --prefix "$prefix" "@direriroz/uvo@$version_x" >/dev/null
  expect_eq "npm $user_npm ran no install script" "$(first_bytes "$(readlink -f "$command")" 2)" '#!'
  # First run: through Node.js, which then puts the executable in place; it prints nothing more.
  "$command" --version >"$work/first.out" 2>"$work/first.err" </dev/null
  expect_eq "the first run's output" "$(cat "$work/first.out")" "$version_x"
  expect_eq "the first run's standard error" "$(cat "$work/first.err")" ""
  is_native "$command" || fail "the command is not the executable after its first run"
  [ -z "$(find "$prefix" -name '*.partial' -o -name '.brackle-*')" ] || fail "the first run left files behind"
  run_tool "$command" "$http_url" | jq -e .latest_attempt.id >/dev/null ||
    fail "the command (npm $user_npm) could not run a tool command"

  step "npm $user_npm: brackle upgrade, then the command again"
  env PATH="$node24/bin:$PATH" npm_config_prefix="$prefix" HOME="$work/home" \
    timeout 300 "$command" upgrade </dev/null >"$work/upgrade12.out" 2>"$work/upgrade12.err" ||
    { cat "$work/upgrade12.err" >&2; fail "brackle upgrade (npm $user_npm) failed"; }
  expect_eq "brackle --version after upgrade (npm $user_npm)" "$("$command" --version)" "$version_next"
  is_native "$command" || fail "the upgraded command is not the executable after its first run"
  # Kept for the start-up figures, and a copy for the machine's npm to install over.
  cp -a "$prefix" "$work/npm12-upgraded"
  cp -a "$prefix" "$work/npm12-then-npm11"

  step "npm $user_npm: another version over the native command, then npm uninstall -g"
  npm12 i -g --prefix "$prefix" "@direriroz/uvo@$version_x" >/dev/null
  expect_eq "brackle --version after reinstalling $version_x" "$("$command" --version)" "$version_x"
  npm12 uninstall -g --prefix "$prefix" @direriroz/uvo >/dev/null
  [ ! -e "$command" ] && [ ! -L "$command" ] || fail "npm uninstall -g left $command"
  [ ! -e "$prefix/lib/node_modules/@direriroz/uvo" ] || fail "npm uninstall -g left the package"
  # The machine's npm 11 over what npm 12's command left.
  prefix="$work/npm12-then-npm11"
  command="$prefix/bin/brackle"
  timeout 300 npm i -g --prefix "$prefix" "@direriroz/uvo@$version_x" </dev/null >/dev/null
  expect_eq "npm $(npm --version) over the native command" "$("$command" --version)" "$version_x"
  timeout 300 npm uninstall -g --prefix "$prefix" @direriroz/uvo </dev/null >/dev/null
  [ ! -e "$command" ] && [ ! -L "$command" ] || fail "npm $(npm --version) uninstall -g left $command"

  step "npm $user_npm: a root-owned install run by another user, and first runs at once"
  prefix="$work/npm12-root"
  command="$prefix/bin/brackle"
  npm12 i -g --prefix "$prefix" "@direriroz/uvo@$version_x" >/dev/null
  chmod 0755 "$work"
  status=0
  runuser -u nobody -- "$command" --version </dev/null >"$work/nobody.out" 2>"$work/nobody.err" || status=$?
  expect_eq "exit status of another user's run" "$status" 0
  expect_eq "another user's run: output" "$(cat "$work/nobody.out")" "$version_x"
  expect_eq "another user's run: standard error" "$(cat "$work/nobody.err")" ""
  expect_eq "a root-owned install stays the launcher" "$(first_bytes "$(readlink -f "$command")" 2)" '#!'
  local i pids_first=()
  for i in 1 2 3 4 5 6; do
    "$command" --version </dev/null >"$work/first-$i.out" 2>"$work/first-$i.err" &
    pids_first+=($!)
  done
  for i in "${!pids_first[@]}"; do
    wait "${pids_first[$i]}" || fail "first run $((i + 1)) of six at once failed"
    expect_eq "first run $((i + 1)) of six at once" "$(cat "$work/first-$((i + 1)).out")$(cat "$work/first-$((i + 1)).err")" "$version_x"
  done
  # The launcher is replaced only while no other run is alive: at the latest by the next run alone.
  "$command" --version >/dev/null </dev/null || fail "the command broke after six first runs at once"
  is_native "$command" || fail "the command is not the executable after six first runs at once and one more"
  [ -z "$(find "$prefix" -name '*.partial' -o -name '.brackle-*')" ] || fail "first runs at once left files behind"

  step "start-up from the second run on, installed against the bare executable"
  hyperfine -N --warmup 5 --runs 40 --style basic --export-json "$work/startup-installs.json" \
    --export-markdown "$work/startup-installs.md" \
    -n bare "$linux_exe --version" \
    -n "npm $user_npm" "$command --version" \
    -n "npm $user_npm, after brackle upgrade" "$work/npm12-upgraded/bin/brackle --version" \
    -n "npm $(npm --version)" "$with_scripts/bin/brackle --version" \
    -n "npm $(npm --version) --ignore-scripts" "$no_scripts/bin/brackle --version" </dev/null >/dev/null
  local name ratio
  for name in "npm $user_npm" "npm $user_npm, after brackle upgrade" "npm $(npm --version)" "npm $(npm --version) --ignore-scripts"; do
    ratio=$(ratio_of "$work/startup-installs.json" "$name")
    figure "start-up, $name: $(printf '%.2f' "$ratio") x the bare executable"
    awk -v r="$ratio" -v bar="$startup_bar" 'BEGIN { exit !(r <= bar) }' ||
      fail "start-up of the command installed with $name is $ratio x the bare executable's (bar: $startup_bar)"
  done
}

# Windows on ARM64 gets the x64 executable, which it runs under emulation.
check_windows_on_arm64() {
  local prefix="$work/win32-arm64" package
  step "Windows on ARM64 (npm i --os win32 --cpu arm64)"
  install "$prefix" --os win32 --cpu arm64 >/dev/null
  package="$prefix/lib/node_modules/@direriroz/uvo"
  [ -f "$package/node_modules/@direriroz/uvo-win32-x64/bin/brackle.exe" ] ||
    fail "the win32-x64 package was not installed for Windows on ARM64"
  expect_eq "bin/brackle.exe of an install for Windows on ARM64" "$(first_bytes "$package/bin/brackle.exe" 2)" 'MZ'
}
