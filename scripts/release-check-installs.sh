# The release installed the ways users install it today, sourced by scripts/release-check.sh
# after both versions are published (it uses that script's helpers, registry and builds):
#   check_windows_on_arm64  an install for Windows on ARM64 gets the x64 executable
#   check_windows_installs  Windows Node.js and npm from the npm registry under wine (below)
#   check_linux_installs    Node.js 24 and npm 12 from the npm registry, beside the machine's
#                           Node.js and npm 11: install scripts blocked by default, the command
#                           native from its second run on, upgrade, reinstall, uninstall, a
#                           root-owned install run by another user, first runs at once; start-up
#                           against the bare executable with hyperfine (at most 1.3 times).
#   check_pnpm_installs     pnpm from the npm registry: pnpm add -g with --allow-build and
#                           without, a tool command, an upgrade with pnpm, pnpm remove -g.
# Node.js and npm come from scripts/user-node.sh, kept in the dependency cache, and so does pnpm.

user_linux_node=${BRACKLE_USER_LINUX_NODE:-24.24.0}
user_npm=${BRACKLE_USER_NPM:-12.2.3}
user_pnpm=${BRACKLE_USER_PNPM:-12.4.2}
# The most that the installed command's start-up may cost over the bare executable's.
startup_bar=1.3

# is_native COMMAND: whether the launcher the command resolves to starts the executable itself.
is_native() { is_linked "$1"; }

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
  NPM_DIRS="$(dirname "$(readlink -f "$(command -v npm)")")/..:$npm12_dir" BRACKLE_EXE="$linux_exe" \
    timeout 300 node --test packaging/npm/tests/ >"$work/launcher-tests.out" 2>&1 ||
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
  # Kept for the start-up figures, and a copy for the machine's npm to install over. A copy's
  # first line still names the original's executable: one run through Node.js links it anew.
  cp -a "$prefix" "$work/up12"
  node "$work/up12/lib/node_modules/@direriroz/uvo/bin/brackle.exe" --version </dev/null >/dev/null
  head -n 1 "$work/up12/lib/node_modules/@direriroz/uvo/bin/brackle.exe" | grep -qF "#!$work/up12/" ||
    fail "the copy of the upgraded install was not linked anew"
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
  # Short enough for the executable's path to fit an interpreter line (125 bytes).
  prefix="$work/root12"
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
  "$command" --version >/dev/null </dev/null || fail "the command broke after six first runs at once"
  is_native "$command" || fail "the command is not the executable after six first runs at once and one more"
  [ -z "$(find "$prefix" -name '*.partial' -o -name '.brackle-*')" ] || fail "first runs at once left files behind"

  step "every state a first run leaves, then another version and npm uninstall -g, with npm 10, 11 and $user_npm"
  local npm10_cli state way_npm dir states state_command
  # A short folder, so that the executable's path can be the launcher's interpreter (at most 125
  # bytes); the path with a blank takes the sh line.
  states=$(mktemp -d /tmp/brs.XXXXXX)
  npm10_cli="$(scripts/user-node.sh win32 20.18.0 10.9.2)/node_modules/npm/bin/npm-cli.js"
  npm10() { timeout 300 node "$npm10_cli" "$@" </dev/null; }
  npm11() { timeout 300 npm "$@" </dev/null; }
  for way_npm in npm10 npm11 npm12; do
    for state in launcher linked linked-sh leftover moved; do
      dir="$states/$way_npm-$state"
      [ "$state" = linked-sh ] && dir="$states/with blank/$way_npm"
      mkdir -p "$(dirname "$dir")"
      $way_npm i -g --prefix "$dir" --ignore-scripts "@direriroz/uvo@$version_x" >/dev/null
      state_command="$dir/bin/brackle"
      [ "$state" = launcher ] || expect_eq "$way_npm, $state: first run" "$("$state_command" --version </dev/null)" "$version_x"
      case "$state" in
        linked) head -n 1 "$(readlink -f "$state_command")" | grep -q -- ' --npm$' || fail "$way_npm: not linked by its first line" ;;
        linked-sh) expect_eq "$way_npm: the first line for a path with a blank" "$(head -n 1 "$(readlink -f "$state_command")")" '#!/bin/sh' ;;
        leftover) : >"$dir/lib/node_modules/@direriroz/uvo/bin/brackle.exe.1-dead.partial" ;;
        moved)
          mv "$dir" "$dir-moved"
          dir="$dir-moved"
          state_command="$dir/bin/brackle"
          status=0
          "$state_command" --version </dev/null >/dev/null 2>"$work/moved.err" || status=$?
          [ "$status" -ne 0 ] && grep -qE 'bad interpreter|required file not found|No such file' "$work/moved.err" ||
            fail "$way_npm: a moved prefix ran ($status): $(cat "$work/moved.err")"
          # What the README gives as the mend: the same install again where it now lies.
          $way_npm i -g --prefix "$dir" "@direriroz/uvo@$version_x" >/dev/null || fail "$way_npm could not reinstall a moved prefix"
          expect_eq "$way_npm: a moved prefix reinstalled" "$("$state_command" --version </dev/null 2>&1)" "$version_x" ;;
      esac
      # Over it, npm's defaults (install scripts run by npm 10 and 11, not by npm 12).
      $way_npm i -g --prefix "$dir" "@direriroz/uvo@$version_next" >/dev/null ||
        fail "$way_npm could not install $version_next over the state $state"
      expect_eq "$way_npm over $state: --version" "$("$state_command" --version </dev/null 2>&1)" "$version_next"
      expect_eq "$way_npm over $state: --version again" "$("$state_command" --version </dev/null 2>&1)" "$version_next"
      is_native "$state_command" || fail "$way_npm over $state: not linked"
      $way_npm uninstall -g --prefix "$dir" @direriroz/uvo >/dev/null || fail "$way_npm uninstall -g over $state failed"
      [ ! -e "$state_command" ] && [ ! -L "$state_command" ] && [ ! -e "$dir/lib/node_modules/@direriroz/uvo" ] ||
        fail "$way_npm uninstall -g over $state left files: $(find "$dir" | head)"
    done
    rm -rf "$states"/*
    figure "$way_npm: reinstall and uninstall over the launcher, linked, linked by sh, a leftover, a moved prefix (bad interpreter, mended by npm i -g)"
  done
  rm -rf "$states"

  step "start-up from the second run on, installed against the bare executable"
  hyperfine -N --warmup 5 --runs 40 --style basic --export-json "$work/startup-installs.json" \
    --export-markdown "$work/startup-installs.md" \
    -n bare "$linux_exe --version" \
    -n "npm $user_npm" "$command --version" \
    -n "npm $user_npm, after brackle upgrade" "$work/up12/bin/brackle --version" \
    -n "npm $(npm --version)" "$with_scripts/bin/brackle --version" \
    -n "npm $(npm --version) --ignore-scripts" "$no_scripts/bin/brackle --version" </dev/null >/dev/null
  local name ratio measured launcher
  # The bar holds where the launcher's first line names the executable. Where the executable's path
  # is too long to stand there (over 125 bytes: the --ignore-scripts folder's is 126), the sh line
  # starts it at the cost of one sh start, which is reported, not barred.
  for measured in "npm $user_npm|$command" "npm $user_npm, after brackle upgrade|$work/up12/bin/brackle" \
    "npm $(npm --version)|$with_scripts/bin/brackle" "npm $(npm --version) --ignore-scripts|$no_scripts/bin/brackle"; do
    name=${measured%%|*}
    launcher=$(readlink -f "${measured#*|}")
    ratio=$(ratio_of "$work/startup-installs.json" "$name")
    if [ "$(head -n 1 "$launcher")" = '#!/bin/sh' ]; then
      figure "start-up, $name: $(printf '%.2f' "$ratio") x the bare executable (the sh line: the executable's path is over 125 bytes)"
      continue
    fi
    figure "start-up, $name: $(printf '%.2f' "$ratio") x the bare executable"
    awk -v r="$ratio" -v bar="$startup_bar" 'BEGIN { exit !(r <= bar) }' ||
      fail "start-up of the command installed with $name is $ratio x the bare executable's (bar: $startup_bar)"
  done
}

# pnpm_dir: pnpm USER_PNPM from the npm registry, installed once into the dependency cache with
# the machine's npm; prints the directory whose bin/ holds pnpm. The package carries pnpm's own
# executable for each system and needs no install script.
pnpm_dir() {
  local dir="$cache/pnpm/$user_pnpm" partial
  if [ ! -x "$dir/bin/pnpm" ]; then
    partial=$(mktemp -d "$cache/pnpm.XXXXXX")
    # The registry is the public one whatever the check set for its own packages.
    env -u npm_config_registry -u npm_config_userconfig -u npm_config_globalconfig \
      timeout 600 npm i -g --prefix "$partial" --ignore-scripts --no-audit --no-fund "pnpm@$user_pnpm" \
      </dev/null >/dev/null || { rm -rf "$partial"; fail "could not fetch pnpm $user_pnpm"; }
    mkdir -p "$(dirname "$dir")"
    rm -rf "$dir"
    mv "$partial" "$dir"
  fi
  echo "$dir"
}

# As a user has pnpm after `pnpm setup`: PNPM_HOME/bin holds the global commands and is on PATH; its
# data, cache, configuration and store are the test's own. The first argument names the user.
pnpm_as() {
  local user=$1
  shift
  env HOME="$work/$user" PNPM_HOME="$work/$user/pnpm" PATH="$work/$user/pnpm/bin:$pnpm_bin:$PATH" \
    XDG_DATA_HOME="$work/$user/data" XDG_CACHE_HOME="$work/$user/cache" XDG_CONFIG_HOME="$work/$user/config" \
    XDG_STATE_HOME="$work/$user/state" timeout 300 "$@" </dev/null
}

check_pnpm_installs() {
  local pnpm_bin way user label command package_file
  pnpm_bin="$(pnpm_dir)/bin"
  expect_eq "pnpm from the cache" "$(PATH="$pnpm_bin:$PATH" pnpm --version </dev/null)" "$user_pnpm"
  for way in "--allow-build=@direriroz/uvo" ""; do
    user="pnpm${way:+-allow-build}"
    label="pnpm $user_pnpm add -g${way:+ $way}"
    step "$label: install, run, upgrade, remove"
    mkdir -p "$work/$user/pnpm"
    pnpm_as "$user" pnpm add -g $way --registry "$registry" "@direriroz/uvo@$version_x" \
      >"$work/$user/add.out" 2>&1 || { cat "$work/$user/add.out" >&2; fail "$label failed"; }
    command="$work/$user/pnpm/bin/brackle"
    [ -x "$command" ] || fail "$label: no brackle command in PNPM_HOME"
    # pnpm keeps each global install in a folder of its own under PNPM_HOME/global.
    package_file=$(find "$work/$user/pnpm/global" -path '*/node_modules/@direriroz/uvo/bin/brackle.exe' | head -n 1)
    [ -n "$package_file" ] || fail "$label: the package is not under PNPM_HOME/global"
    if [ -n "$way" ]; then
      # The install script ran and linked the package's command file; pnpm's own launcher still
      # starts it through Node.js, which reads the same JavaScript.
      is_linked "$package_file" || fail "$label: the install script did not link the command file"
    else
      expect_eq "$label: no install script ran" "$(first_bytes "$package_file" 2)" '#!'
    fi
    expect_eq "$label: brackle --version" "$(pnpm_as "$user" brackle --version 2>&1)" "$version_x"
    expect_eq "$label: brackle --version again" "$(pnpm_as "$user" brackle --version 2>&1)" "$version_x"
    pnpm_as "$user" env BRACKLE_MCP_URL="$http_url" BRACKLE_API_KEY=mrv_dev_local \
      brackle get-release-status --zarn-id foostg | jq -e .latest_attempt.id >/dev/null ||
      fail "$label: the command could not run a tool command"

    pnpm_as "$user" pnpm add -g $way --registry "$registry" "@direriroz/uvo@latest" \
      >"$work/$user/upgrade.out" 2>&1 || { cat "$work/$user/upgrade.out" >&2; fail "$label: the upgrade failed"; }
    expect_eq "$label: brackle --version after the upgrade" "$(pnpm_as "$user" brackle --version 2>&1)" "$version_next"

    pnpm_as "$user" pnpm remove -g @direriroz/uvo >"$work/$user/remove.out" 2>&1 ||
      { cat "$work/$user/remove.out" >&2; fail "$label: pnpm remove -g failed"; }
    [ ! -e "$command" ] && [ ! -L "$command" ] || fail "$label: pnpm remove -g left $command"
    [ -z "$(find "$work/$user/pnpm/global" -path '*/node_modules/@direriroz/uvo' 2>/dev/null)" ] ||
      fail "$label: pnpm remove -g left the package"
    figure "$label: install, --version, a tool command, upgrade with pnpm, remove"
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
  expect_eq "bin/brackle.exe of an install for Windows on ARM64 is the launcher" "$(first_bytes "$package/bin/brackle.exe" 2)" '#!'
}

# -- Windows, under wine ----------------------------------------------------------------------------
# Windows Node.js and npm from the npm registry, laid out as the Node.js installer lays them out:
# node.exe, npm.cmd and node_modules\npm in C:\Program Files\nodejs, npm's global prefix in
# %APPDATA%\npm, both on PATH; a user profile whose path has a blank and a non-ASCII letter.
# Commands are typed at cmd.exe (cmd /d /s /c "..."), found through PATH and PATHEXT.
#
# What running Windows npm under wine needs: Node.js's sockets fail there, so npm runs offline
# from a cache that the same npm version filled on Linux (--os win32 --cpu x64); Node.js's standard
# streams are files; wine reports Windows 10. Wine gives a process started from Linux its own
# USERPROFILE and APPDATA, so a Windows parent (tests/windows-driver.js under the Windows node.exe)
# hands the chosen profile to the commands it starts. Its TEMP has no blank: wine's cmd.exe
# redirects the output of a FOR /F command (npm.cmd has one) into a file in TEMP without quoting
# its path (Windows itself gives such a profile TEMP in its short 8.3 form).
# npm 12 needs Node.js 22.22 or 24.15 and later. Node.js 24 (24.21.0) does not start under wine 8:
# V8 stops at once with "Fatal process out of memory: SegmentedTable::InitializeTable"; 22 does.
user_win_nodes=${BRACKLE_USER_WIN_NODES:-"22.23.3:$user_npm 20.18.0:10.9.2"}

# win_path UNIX_PATH: the path as Windows programs under wine see it.
win_path() { winepath -w "$1" 2>/dev/null; }

# win_cmd NAME COMMAND: runs COMMAND at cmd.exe with the test profile; its output goes to
# $work/win/NAME.out and .err, and its status is returned.
win_cmd() {
  local name=$1 command=$2 status=0
  timeout 600 wine "$win_node_dir/node.exe" "$(win_path "$repo/packaging/npm/tests/windows-driver.js")" \
    "$(win_path "$work/win/env.json")" "$(win_path "$work/win/$name.out")" "$(win_path "$work/win/$name.err")" \
    "$command" </dev/null >"$work/win/$name.driver" 2>&1 || status=$?
  return $status
}

# win_output NAME: what the command NAME printed on standard output, without carriage returns.
win_output() { tr -d '\r' <"$work/win/$1.out"; }

# The launchers npm wrote for the command, and the package's bin/brackle.exe.
win_npm_folder() { compgen -G "$WINEPREFIX/drive_c/users/Zo*Tester/AppData/Roaming/npm" | head -n 1; }

# The executable npm installed for Windows, and the command line that starts it at cmd.exe.
win_exe_line='"%APPDATA%\npm\node_modules\@direriroz\uvo\node_modules\@direriroz\uvo-win32-x64\bin\brackle.exe"'

# expect_win_native WHAT: bin/brackle.exe stays the launcher, and npm's three launchers start the
# executable with no node, each .cmd ending the batch file before it starts it.
expect_win_native() {
  local npm_dir
  npm_dir=$(win_npm_folder)
  expect_eq "$1: bin/brackle.exe" "$(first_bytes "$npm_dir/node_modules/@direriroz/uvo/bin/brackle.exe" 2)" '#!'
  tr -d '\r' <"$npm_dir/brackle.cmd" | grep -qxF 'endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & "%dp0%\node_modules\@direriroz\uvo\node_modules\@direriroz\uvo-win32-x64\bin\brackle.exe"   %*' ||
    fail "$1: brackle.cmd does not start brackle.exe: $(cat "$npm_dir/brackle.cmd")"
  ! grep -q 'node' <(grep -v node_modules "$npm_dir/brackle.cmd" "$npm_dir/brackle.ps1" "$npm_dir/brackle") ||
    fail "$1: a launcher names node"
  # wine's cmd.exe ends a batch file at its failed goto and runs nothing there (cmd.exe on Windows
  # runs the rest of the line): the executable is started as that line starts it, with no Node.js
  # on PATH at all.
  win_cmd no-node "set \"PATH=%APPDATA%\\npm;%SystemRoot%\\system32\" && $win_exe_line --version" ||
    fail "$1: brackle --version without Node.js on PATH failed: $(cat "$work/win/no-node.err")"
}

# win_switch_state WHAT LINKED: npm's three launchers of the installed package written anew in the
# node form by the writer of the npm under test, then a switch that stopped after LINKED of its
# three renames (a closed console, a killed run, a rename refused by a scanner), as the launcher
# does it; LINKED of the launchers then start brackle.exe, the others run node on the launcher.
win_switch_state() {
  local npm_dir linked
  npm_dir=$(win_npm_folder)
  node -e '
    const fs = require("fs"), path = require("path");
    const [npmDir, prefix, linked] = process.argv.slice(1);
    const module = (name) => require([["node_modules", name], ["node_modules", "bin-links", "node_modules", name]]
      .map((where) => path.join(npmDir, ...where)).find((dir) => fs.existsSync(dir)));
    const pkg = path.join(prefix, "node_modules", "@direriroz", "uvo");
    module("cmd-shim")(path.join(pkg, "bin", "brackle.exe"), path.join(prefix, "brackle")).then(() => {
      const native = require(path.join(pkg, "native.js"));
      const found = native.verifiedExecutable("win32-x64");
      if (!found.executable) throw new Error(found.problem);
      const rename = fs.renameSync;
      let calls = 0;
      fs.renameSync = (from, to) => {
        calls += 1;
        if (calls > Number(linked)) throw Object.assign(new Error("EBUSY: resource busy or locked"), { code: "EBUSY" });
        return rename(from, to);
      };
      native.link(found.executable, "win32");
    }).catch((error) => { console.error(error); process.exit(1); });' "$win_dir/node_modules/npm" "$npm_dir" "$2" ||
    fail "$1: the launchers could not be put in that state"
  linked=$(grep -l 'uvo-win32-x64' "$npm_dir/brackle.cmd" "$npm_dir/brackle" "$npm_dir/brackle.ps1" | wc -l)
  expect_eq "$1: launchers that start brackle.exe" "$linked" "$2"
}

# fill_win_cache NPM_COMMAND CACHE: the cache for npm run offline under wine, filled by the
# same steps (npm asks for other documents when it upgrades an installed package).
fill_win_cache() {
  local package_spec
  for package_spec in "@direriroz/uvo@$version_x" "@direriroz/uvo@latest"; do
    $1 i -g --prefix "$work/win/fill" --os win32 --cpu x64 --ignore-scripts --offline=false --cache "$2" \
      "$package_spec" </dev/null >/dev/null
  done
}

check_windows_installs() {
  local node_version npm_version win_dir cache status node24 linked
  local tested_ways=()
  node24=$(scripts/user-node.sh linux "$user_linux_node" "$user_npm")
  mkdir -p "$work/win"
  timeout 120 wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1
  for pair in $user_win_nodes; do
    node_version=${pair%%:*}
    npm_version=${pair#*:}
    step "Windows under wine: Node.js $node_version and npm $npm_version, as the installer lays them out"
    win_dir=$(scripts/user-node.sh win32 "$node_version" "$npm_version")
    win_node_dir="$WINEPREFIX/drive_c/Program Files/nodejs"
    rm -rf "$win_node_dir" "$WINEPREFIX"/drive_c/users/Zo*Tester
    mkdir -p "$(dirname "$win_node_dir")"
    cp -a "$win_dir" "$win_node_dir"
    cache="$work/win/cache-$npm_version"
    rm -rf "$work/win/fill"
    if [ "$npm_version" = "$user_npm" ]; then
      fill_win_cache "env PATH=$node24/bin:$PATH timeout 300 npm" "$cache"
    else
      fill_win_cache "timeout 300 node $win_dir/node_modules/npm/bin/npm-cli.js" "$cache"
    fi
    printf 'registry=%s\n' "$registry" >"$work/win/npmrc"
    : >"$work/win/npmrc-global"
    node -e '
      const [userconfig, globalconfig, cache, url] = process.argv.slice(1);
      const profile = "C:\\Users\\Zo\u00eb Tester";
      const roaming = `${profile}\\AppData\\Roaming`;
      const local = `${profile}\\AppData\\Local`;
      console.log(JSON.stringify({
        USERPROFILE: profile, HOMEDRIVE: "C:", HOMEPATH: profile.slice(2), APPDATA: roaming, LOCALAPPDATA: local,
        TEMP: "C:\\windows\\temp", TMP: "C:\\windows\\temp",
        PATH: `${roaming}\\npm;C:\\Program Files\\nodejs;C:\\windows\\system32;C:\\windows`,
        PATHEXT: ".COM;.EXE;.BAT;.CMD",
        npm_config_userconfig: userconfig, npm_config_globalconfig: globalconfig, npm_config_cache: cache,
        npm_config_offline: "true", npm_config_audit: "false", npm_config_fund: "false",
        npm_config_update_notifier: "false", npm_config_loglevel: "error",
        BRACKLE_MCP_URL: url, BRACKLE_API_KEY: "mrv_dev_local",
      }));' "$(win_path "$work/win/npmrc")" \
      "$(win_path "$work/win/npmrc-global")" "$(win_path "$cache")" "$http_url" >"$work/win/env.json"

    local ways=("--ignore-scripts")
    # npm 12 runs no install script by default; older ones do, unless told not to.
    if [ "$npm_version" = "$user_npm" ]; then ways=(""); else ways=("" "--ignore-scripts"); fi
    local way label
    for way in "${ways[@]}"; do
      label="npm $npm_version${way:+ $way}"
      win_cmd install "npm i -g $way @direriroz/uvo@$version_x" ||
        fail "$label: npm i -g failed: $(cat "$work/win/install.err")"
      # The launchers npm writes for a script end with "goto #_undefined_# 2>NUL || ... node ...":
      # cmd.exe runs the rest of that line after the failed goto, wine's cmd.exe ends the batch
      # file there and runs nothing (status 0). So under wine the first run goes the way that
      # launcher goes, node with the package's bin/brackle.exe; on Windows `brackle` does it.
      if grep -q '_prog' "$(win_npm_folder)/brackle.cmd"; then
        win_cmd version1 'node "%APPDATA%\npm\node_modules\@direriroz\uvo\bin\brackle.exe" --version' ||
          fail "$label: the first run failed: $(cat "$work/win/version1.err")"
      else
        # The install script linked npm's launchers, which under wine run nothing (see expect_win_native).
        win_cmd version1 "$win_exe_line --version" || fail "$label: brackle --version failed: $(cat "$work/win/version1.err")"
      fi
      expect_eq "$label: brackle --version" "$(win_output version1)" "$version_x"
      expect_eq "$label: brackle --version, standard error" "$(cat "$work/win/version1.err")" ""
      expect_win_native "$label, from the second run on"
      win_cmd tool "$win_exe_line get-release-status --zarn-id foostg" ||
        fail "$label: a tool command failed: $(cat "$work/win/tool.err")"
      jq -e .latest_attempt.id "$work/win/tool.out" >/dev/null || fail "$label: unexpected tool output: $(cat "$work/win/tool.out")"
      win_cmd upgrade "$win_exe_line upgrade" || fail "$label: brackle upgrade failed: $(cat "$work/win/upgrade.err")"
      expect_eq "$label: first line of brackle upgrade" "$(tr -d '\r' <"$work/win/upgrade.err" | head -n 1)" \
        "running: npm i -g @direriroz/uvo@latest"
      win_cmd version2 'node "%APPDATA%\npm\node_modules\@direriroz\uvo\bin\brackle.exe" --version' || fail "$label: brackle --version after upgrade failed: $(cat "$work/win/version2.err")"
      expect_eq "$label: brackle --version after upgrade" "$(win_output version2)" "$version_next"
      expect_win_native "$label, after brackle upgrade"
      # Another version installed, and the package uninstalled, over launchers that a switch left
      # part-way (npm must take each form for its own): flows cover one and two of three linked.
      linked=$(( ${#tested_ways[@]} % 2 + 1 ))
      tested_ways+=("$label")
      win_switch_state "$label, $linked of 3 launchers linked" "$linked"
      win_cmd reinstall "npm i -g $way @direriroz/uvo@$version_x" ||
        fail "$label: npm i -g $version_x over $linked linked launchers failed: $(cat "$work/win/reinstall.err")"
      win_cmd version3 'node "%APPDATA%\npm\node_modules\@direriroz\uvo\bin\brackle.exe" --version' ||
        fail "$label: brackle --version after the reinstall failed: $(cat "$work/win/version3.err")"
      expect_eq "$label: brackle --version after the reinstall" "$(win_output version3)" "$version_x"
      expect_win_native "$label, after a reinstall over $linked linked launchers"
      win_switch_state "$label, $(( 3 - linked )) of 3 launchers linked" "$(( 3 - linked ))"
      win_cmd uninstall 'npm uninstall -g @direriroz/uvo' ||
        fail "$label: npm uninstall -g failed: $(cat "$work/win/uninstall.err")"
      local npm_dir
      npm_dir=$(win_npm_folder)
      [ -z "$(compgen -G "$npm_dir/brackle*")" ] && [ ! -e "$npm_dir/node_modules/@direriroz/uvo" ] ||
        fail "$label: npm uninstall -g left $(ls "$npm_dir")"
      figure "Windows under wine, Node.js $node_version, $label: install, --version, a tool command, upgrade, a reinstall over $linked and uninstall over $(( 3 - linked )) of 3 launchers linked; launchers start brackle.exe directly"
    done
  done
}
