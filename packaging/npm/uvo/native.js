'use strict';
// Makes an install on which the install script did not run (npm 12 by default, --ignore-scripts,
// package managers that block scripts) look as if it had: the native executable takes the place
// of bin/brackle.exe, and on Windows npm's three launchers take the form npm writes for a program
// rather than for a Node.js script. From then on the command starts the executable directly.
//
// It touches only what npm itself wrote for this package, and every step can fail without harm:
// files are written under temporary names, checked, and renamed into place, so the command keeps
// working (through the Node.js launcher at worst) whatever stops it half way. It never writes to
// standard output or standard error.
const fs = require('fs');
const path = require('path');

const PACKAGE_DIR = __dirname;
const LAUNCHER = path.join(PACKAGE_DIR, 'bin', 'brackle.exe');
const COMMAND = 'brackle';
// A lock older than this was left by a run that died; it is cleared, and the next run tries again.
const STALE_LOCK_MS = 60 * 1000;

// --- npm's launchers on Windows, as npm's cmd-shim writes them -----------------------------------

const CMD_HEAD = '@ECHO off\r\nGOTO start\r\n:find_dp0\r\nSET dp0=%~dp0\r\nEXIT /b\r\n:start\r\nSETLOCAL\r\nCALL :find_dp0\r\n';
const SH_HEAD = '#!/bin/sh\n' +
  'basedir=$(dirname "$(echo "$0" | sed -e \'s,\\\\,/,g\')")\n';
const PWSH_HEAD = '#!/usr/bin/env pwsh\n$basedir=Split-Path $MyInvocation.MyCommand.Definition -Parent\n';

// The three launchers for a program (not a script) at target, relative to their folder. The shell
// launcher comes in the two forms that npm's versions write: with basedir_win (npm 12) or without.
function nativeLaunchers(relativeTarget, shellForm = 'basedir_win') {
  const cmdTarget = relativeTarget.split('/').join('\\');
  const shTarget = relativeTarget.split('\\').join('/');
  const cmd = `${CMD_HEAD}"%dp0%\\${cmdTarget}"   %*\r\n`;
  const sh = SH_HEAD + (shellForm === 'basedir_win'
    ? 'basedir_win="$basedir"\n' +
      '\n' +
      'case `uname -a` in\n' +
      '  *CYGWIN*|*MINGW*|*MSYS*)\n' +
      '    if command -v cygpath > /dev/null 2>&1; then\n' +
      '      basedir_win=`cygpath -w "$basedir"`\n' +
      '    fi\n' +
      '  ;;\n' +
      '  *WSL2*)\n' +
      '    if command -v wslpath > /dev/null 2>&1; then\n' +
      '      basedir_win="$(wslpath -w "$basedir" 2> /dev/null)"\n' +
      '      if [ $? -ne 0 ] || [ -z "$basedir_win" ]; then\n' +
      '        echo "Error: wslpath failed to convert path. WSL environment may be misconfigured." >&2\n' +
      '        exit 1\n' +
      '      fi\n' +
      '    fi\n' +
      '  ;;\n' +
      'esac\n'
    : '\n' +
      'case `uname` in\n' +
      '    *CYGWIN*|*MINGW*|*MSYS*)\n' +
      '        if command -v cygpath > /dev/null 2>&1; then\n' +
      '            basedir=`cygpath -w "$basedir"`\n' +
      '        fi\n' +
      '    ;;\n' +
      'esac\n') +
    '\n' +
    `exec "$basedir/${shTarget}"   "$@"\n`;
  const pwsh = PWSH_HEAD +
    '\n' +
    '$exe=""\n' +
    'if ($PSVersionTable.PSVersion -lt "6.0" -or $IsWindows) {\n' +
    '  # Fix case when both the Windows and Linux builds of Node\n' +
    '  # are installed in the same directory\n' +
    '  $exe=".exe"\n' +
    '}\n' +
    '# Support pipeline input\n' +
    'if ($MyInvocation.ExpectingInput) {\n' +
    `  $input | & "$basedir/${shTarget}"   $args\n` +
    '} else {\n' +
    `  & "$basedir/${shTarget}"   $args\n` +
    '}\n' +
    'exit $LASTEXITCODE\n';
  return { '.cmd': cmd, '': sh, '.ps1': pwsh };
}

// The target that npm's own reader of its launchers finds in text (relative to the launcher's
// folder), or null; the same patterns, so that what npm recognises as its own is what is changed.
function launcherTarget(suffix, text) {
  const pattern = suffix === '.cmd' ? /"%(?:~dp0|dp0%)\\([^"]+?)"\s+%[*]/
    : suffix === '.ps1' ? /"[$]basedir[/]([^"]+?)"\s+[$]args/
      : /"[$]basedir(?:_win)?[/]([^"]+?)"\s+"[$]@"/;
  const match = text.match(pattern);
  return match ? match[1] : null;
}

// Whether text is a launcher npm wrote that runs its target with node.
function isNodeLauncher(suffix, text) {
  if (suffix === '.cmd') return text.startsWith(CMD_HEAD) && text.includes('"%_prog%"');
  if (suffix === '.ps1') return text.startsWith(PWSH_HEAD) && text.includes('node$exe');
  return text.startsWith(SH_HEAD) && /PROG_EXE=node|exec node /.test(text);
}

function samePath(a, b, platform) {
  const left = path.resolve(a);
  const right = path.resolve(b);
  return platform === 'win32' ? left.toLowerCase() === right.toLowerCase() : left === right;
}

// Where npm puts the command for this package: beside a global prefix, or in node_modules/.bin.
function launcherFolders(platform) {
  // PACKAGE_DIR is <node_modules>/@direriroz/uvo.
  const nodeModules = path.resolve(PACKAGE_DIR, '..', '..');
  const globalFolder = platform === 'win32' ? path.dirname(nodeModules)
    : path.join(path.dirname(path.dirname(nodeModules)), 'bin');
  return [globalFolder, path.join(nodeModules, '.bin')];
}

function readText(file) {
  try {
    const stat = fs.lstatSync(file);
    if (!stat.isFile() || stat.size > 64 * 1024) return null;
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// The Windows launchers npm wrote for this package that still start it through node:
// [{ file, text, native }], all three of one folder, or an empty list.
function nodeLaunchersOfThisPackage(platform = process.platform) {
  for (const folder of launcherFolders(platform)) {
    const base = path.join(folder, COMMAND);
    const found = [];
    for (const suffix of ['.cmd', '', '.ps1']) {
      const text = readText(base + suffix);
      if (text === null || !isNodeLauncher(suffix, text)) break;
      const target = launcherTarget(suffix, text);
      if (!target || !samePath(path.join(folder, ...target.split(/[\\/]/)), LAUNCHER, platform)) break;
      found.push({ file: base + suffix, text, suffix });
    }
    if (found.length === 3) {
      const relative = path.relative(folder, LAUNCHER);
      const shellForm = found.find((launcher) => launcher.suffix === '').text.includes('basedir_win') ? 'basedir_win' : 'basedir';
      const native = nativeLaunchers(relative, shellForm);
      return found.map((launcher) => ({ ...launcher, native: native[launcher.suffix] }));
    }
  }
  return [];
}

// Whether npm linked the command to this package's launcher (POSIX: a symbolic link to it).
function linkedByNpm(platform = process.platform) {
  return launcherFolders(platform).some((folder) => {
    const link = path.join(folder, COMMAND);
    try {
      return fs.lstatSync(link).isSymbolicLink() && samePath(fs.realpathSync(link), fs.realpathSync(LAUNCHER), platform);
    } catch {
      return false;
    }
  });
}

// --- other runs -----------------------------------------------------------------------------------
// A run that started the launcher a moment ago may not have read it yet: Node.js reads its script
// by path some tens of milliseconds after the start, and would then read the executable as a
// script. So the launcher is replaced only while no other run of it is alive. Each run marks
// itself with a file beside the launcher; on Linux, /proc also shows the runs that have not got
// as far as that.

function markerOf(pid) {
  return path.join(PACKAGE_DIR, 'bin', `.brackle-run-${pid}`);
}

// Marks this run as alive until leave(); quietly does nothing where the folder cannot be written.
function enter() {
  try { fs.writeFileSync(markerOf(process.pid), ''); } catch { /* then this run replaces nothing */ }
}

function leave() {
  removeQuietly(markerOf(process.pid));
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Other live runs that marked themselves; markers of runs that ended are removed.
function markedRunsAlive() {
  let found = false;
  for (const name of fs.readdirSync(path.join(PACKAGE_DIR, 'bin'))) {
    const match = /^\.brackle-run-(\d+)$/.exec(name);
    if (!match || Number(match[1]) === process.pid) continue;
    if (alive(Number(match[1]))) found = true;
    else removeQuietly(path.join(PACKAGE_DIR, 'bin', name));
  }
  return found;
}

// Whether another process runs node on the launcher (Linux; elsewhere there is no /proc to read).
function nodeRunsAlive() {
  let entries;
  try {
    entries = fs.readdirSync('/proc');
  } catch {
    return false;
  }
  const launcher = fs.realpathSync(LAUNCHER);
  for (const pid of entries) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
      // node SCRIPT, or env node SCRIPT while a #! line is being followed.
      const program = path.basename(args[0]);
      const script = program === 'env' ? args[2] : /^node/.test(program) ? args[1] : null;
      if (!script || !script.includes('brackle')) continue;
      const cwd = fs.readlinkSync(`/proc/${pid}/cwd`);
      if (fs.realpathSync(path.resolve(cwd, script)) === launcher) return true;
    } catch { /* the process ended meanwhile, or is not ours to look at */ }
  }
  return false;
}

// --- files ----------------------------------------------------------------------------------------

function temporaryName(file) {
  return `${file}.${process.pid}.partial`;
}

function removeQuietly(file) {
  try { fs.rmSync(file, { force: true }); } catch { /* left for npm to remove with the package */ }
}

// Writes content under a temporary name beside file and reads it back; returns that name.
function stage(file, content, mode) {
  const partial = temporaryName(file);
  try {
    fs.writeFileSync(partial, content, { mode });
    fs.chmodSync(partial, mode);
    if (!fs.readFileSync(partial).equals(Buffer.isBuffer(content) ? content : Buffer.from(content))) {
      throw new Error(`${partial} does not read back as written`);
    }
    return partial;
  } catch (error) {
    removeQuietly(partial);
    throw error;
  }
}

// Whether the bytes look like an executable for platform.
function isExecutableImage(bytes, platform) {
  if (platform === 'win32') return bytes.length > 2 && bytes[0] === 0x4d && bytes[1] === 0x5a;
  return bytes.length > 4 && bytes[0] === 0x7f && bytes.subarray(1, 4).toString('latin1') === 'ELF';
}

function packageVersion(dir) {
  return JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).version;
}

// The platform package's folder from the executable's path (<package>/bin/<file>).
function platformPackageDir(executable) {
  return path.dirname(path.dirname(executable));
}

// Holds an exclusive lock file beside the launcher while fn runs; skips fn when another run holds it.
function withLock(fn) {
  const lock = path.join(PACKAGE_DIR, 'bin', '.brackle-native.lock');
  let fd;
  try {
    fd = fs.openSync(lock, 'wx');
  } catch {
    try {
      if (Date.now() - fs.statSync(lock).mtimeMs > STALE_LOCK_MS) removeQuietly(lock);
    } catch { /* gone meanwhile */ }
    return false;
  }
  try {
    return fn();
  } finally {
    fs.closeSync(fd);
    removeQuietly(lock);
  }
}

// Renames staged files into place in order; when one fails, puts back what was there before.
function commit(changes) {
  const done = [];
  try {
    for (const change of changes) {
      fs.renameSync(change.partial, change.file);
      done.push(change);
    }
    return true;
  } catch {
    for (const change of changes) removeQuietly(change.partial);
    for (const change of done.reverse()) {
      try {
        fs.renameSync(stage(change.file, change.previous, change.mode), change.file);
      } catch { /* nothing better to do; the next run of the launcher tries again */ }
    }
    return false;
  }
}

// Puts the native executable in place of the launcher (and on Windows npm's launchers in their
// native form) when executable, which has just run on this machine, is the right one.
// Returns whether the install now starts the executable directly. Never throws.
function makeNative(executable, platform = process.platform) {
  try {
    if (packageVersion(platformPackageDir(executable)) !== packageVersion(PACKAGE_DIR)) return false;
    const launchers = platform === 'win32' ? nodeLaunchersOfThisPackage(platform) : [];
    if (platform === 'win32' ? launchers.length === 0 : !linkedByNpm(platform)) return false;
    return withLock(() => {
      const image = fs.readFileSync(executable);
      if (!isExecutableImage(image, platform)) return false;
      const launcher = fs.readFileSync(LAUNCHER);
      if (isExecutableImage(launcher, platform)) return true;
      if (markedRunsAlive() || nodeRunsAlive()) return false;
      const changes = [];
      try {
        // The executable first: it is the file that antivirus software is most likely to hold.
        changes.push({ file: LAUNCHER, partial: stage(LAUNCHER, image, 0o755), previous: launcher, mode: 0o755 });
        for (const { file, text, native } of launchers) {
          changes.push({ file, partial: stage(file, native, 0o755), previous: text, mode: 0o755 });
        }
      } catch {
        for (const change of changes) removeQuietly(change.partial);
        return false;
      }
      return commit(changes);
    }) === true;
  } catch {
    return false;
  }
}

module.exports = {
  enter, leave, makeNative, nativeLaunchers, launcherTarget, isNodeLauncher, nodeLaunchersOfThisPackage, linkedByNpm,
  isExecutableImage, stage, LAUNCHER,
};
