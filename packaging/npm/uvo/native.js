'use strict';
// Finds this package's native executable and links the `brackle` command to it, so that from the
// second run on no Node.js starts: on an install whose install script did not run (npm 12 by
// default, --ignore-scripts, pnpm without --allow-build) the launcher's first run does it, and the
// install script, where it runs, does the same at once.
//
// No run can fail because of it, whenever it starts and wherever a switch stops:
// - POSIX: bin/brackle.exe is only ever replaced by the same JavaScript under another first line,
//   which Node.js skips: either "#!<executable> <marker>", so that the system starts the executable
//   (which drops the marker and the file's path), or, where a path cannot be an interpreter (a
//   blank, too long), "#!/bin/sh" and a line that sh runs and JavaScript reads as a string and a
//   comment. A Node.js that started on the old file, or that reads the new one, runs the launcher
//   either way; so nothing waits for other runs, and there is no lock and no marker file.
// - Windows: bin\brackle.exe stays the launcher. npm's three launchers are rewritten one by one
//   to start the executable, each .cmd ending the batch before the program starts (as npm's own
//   node form does), so cmd.exe never reads on in a file that changed under it. Old and new
//   launchers work in any mix: a switch stopped half way needs no repair, the next run goes on.
// - Every file is written beside its place, flushed to disk and renamed over it.
// - Only the executable of this package's own platform package, found where npm puts it and
//   whose SHA-256 is the one the release wrote into package.json, is run or linked.
// Nothing here writes to standard output or standard error, and linking never throws.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { servingKey, platformKey, nativeExecutable, missingExecutableMessage } = require('./platforms.js');

const PACKAGE_DIR = __dirname;
const LAUNCHER = path.join(PACKAGE_DIR, 'bin', 'brackle.exe');
const COMMAND = 'brackle';
// Must match kInterpreterMarker in the executable (platform/console.h).
const MARKER = '--npm';
// Kernels before Linux 5.1 (RHEL 8, hosts of containers) read 127 bytes of a "#!" line and cut the
// rest, newer ones 255: a path that fits in 127 with "#!" is whole on either, and the executable
// allows for a marker cut short. Longer paths take the sh line.
const MAX_INTERPRETER_PATH = 125;
const SH_LINE = '":" //; ';

// --- the executable -------------------------------------------------------------------------------

// { executable } when this package's executable for key is installed where npm puts it and is the
// one the release shipped, else { problem }: a message that says what to do.
function verifiedExecutable(key = platformKey(), packageDir = PACKAGE_DIR) {
  const executable = nativeExecutable(key, packageDir);
  if (!executable) return { problem: missingExecutableMessage(key) };
  // Linked after its digest was checked: runs that still come through Node.js (pnpm's launchers)
  // trust it as the system does when it starts the executable by the launcher's first line.
  const head = packageDir === PACKAGE_DIR && process.platform !== 'win32' && headFor(executable);
  if (head && (readText(LAUNCHER) || '').startsWith(head)) return { executable };
  try {
    const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
    const wanted = (manifest.executableSha256 || {})[servingKey(key)];
    const actual = crypto.createHash('sha256').update(fs.readFileSync(executable)).digest('hex');
    if (typeof wanted === 'string' && actual === wanted) return { executable };
  } catch { /* unreadable: not the executable that was shipped either */ }
  return {
    problem: `brackle: ${executable} is not the executable this package shipped, so it was not run — ` +
      `reinstall the package: npm i -g @direriroz/uvo@latest (in a project: npm ci)\n`,
  };
}

// --- files ----------------------------------------------------------------------------------------

// Removes what interrupted writes of file left beside it (other runs' writes in progress too: their
// rename then fails, which costs them nothing).
function removeLeftovers(file) {
  const prefix = `${path.basename(file)}.`;
  try {
    for (const name of fs.readdirSync(path.dirname(file))) {
      if (name.startsWith(prefix) && name.endsWith('.partial')) fs.rmSync(path.join(path.dirname(file), name), { force: true });
    }
  } catch { /* left for the next run, or for npm with the package */ }
}

// Puts content at file: written beside it, flushed to disk, renamed over it, and the folder flushed
// too, so that a power loss leaves the old file or the new one. Returns whether it did.
function replaceFile(file, content, mode) {
  const temporary = `${file}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.partial`;
  try {
    const fd = fs.openSync(temporary, 'wx', mode);
    try {
      fs.writeFileSync(fd, content);
      fs.fchmodSync(fd, mode);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temporary, file);
  } catch {
    try { fs.rmSync(temporary, { force: true }); } catch { /* removed by the next run's write */ }
    return false;
  }
  try {
    const dir = fs.openSync(path.dirname(file), 'r');
    try { fs.fsyncSync(dir); } finally { fs.closeSync(dir); }
  } catch { /* Windows opens no folder; its renames are flushed with the file system's log */ }
  return true;
}

function readText(file) {
  try {
    const stat = fs.lstatSync(file);
    return stat.isFile() && stat.size <= 64 * 1024 ? fs.readFileSync(file, 'utf8') : null;
  } catch {
    return null;
  }
}

// --- POSIX: the launcher's first line -------------------------------------------------------------

// The first line(s) that start executable for the launcher, or null for a path that would end a
// line or a comment in sh or JavaScript.
function headFor(executable) {
  if (!path.isAbsolute(executable) || /[\0-\x1f\x7f\u2028\u2029]/.test(executable)) return null;
  const line = `#!${executable} ${MARKER}`;
  if (!/\s/.test(executable) && Buffer.byteLength(executable) <= MAX_INTERPRETER_PATH) return `${line}\n`;
  const quoted = `'${executable.split("'").join("'\\''")}'`;
  return `#!/bin/sh\n${SH_LINE}[ -x ${quoted} ] && exec ${quoted} "$@"; exec node "$0" "$@"\n`;
}

// The launcher's JavaScript without the lines that a switch puts first.
function bodyOf(text) {
  let body = text.startsWith('#!') ? text.slice(text.indexOf('\n') + 1) : text;
  if (body.startsWith(SH_LINE)) body = body.slice(body.indexOf('\n') + 1);
  return body;
}

function linkPosix(executable) {
  removeLeftovers(LAUNCHER);
  const text = readText(LAUNCHER);
  const head = headFor(executable);
  if (text === null || head === null || !text.startsWith('#!') || !text.includes("require('../native.js')")) return false;
  const wanted = head + bodyOf(text);
  return wanted === text || replaceFile(LAUNCHER, wanted, 0o755);
}

// --- Windows: npm's launchers, as npm's cmd-shim writes them --------------------------------------

const CMD_HEAD = '@ECHO off\r\nGOTO start\r\n:find_dp0\r\nSET dp0=%~dp0\r\nEXIT /b\r\n:start\r\nSETLOCAL\r\nCALL :find_dp0\r\n';
const SH_HEAD = '#!/bin/sh\n' +
  'basedir=$(dirname "$(echo "$0" | sed -e \'s,\\\\,/,g\')")\n';
const PWSH_HEAD = '#!/usr/bin/env pwsh\n$basedir=Split-Path $MyInvocation.MyCommand.Definition -Parent\n';

// npm's launcher of kind suffix for a program at relativeTarget (from the launcher's folder). The
// shell launcher comes in the two forms that npm's versions write: with basedir_win (npm 12) or
// without. The .cmd ends the batch before the program starts, as npm's node form does.
function programLauncher(suffix, relativeTarget, shellForm) {
  const cmdTarget = relativeTarget.split('/').join('\\');
  const shTarget = relativeTarget.split('\\').join('/');
  if (suffix === '.cmd') {
    return `${CMD_HEAD}\r\nendLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & "%dp0%\\${cmdTarget}"   %*\r\n`;
  }
  if (suffix === '.ps1') {
    return `${PWSH_HEAD}\n$exe=""\nif ($PSVersionTable.PSVersion -lt "6.0" -or $IsWindows) {\n` +
      '  # Fix case when both the Windows and Linux builds of Node\n  # are installed in the same directory\n' +
      '  $exe=".exe"\n}\n# Support pipeline input\nif ($MyInvocation.ExpectingInput) {\n' +
      `  $input | & "$basedir/${shTarget}"   $args\n} else {\n  & "$basedir/${shTarget}"   $args\n}\nexit $LASTEXITCODE\n`;
  }
  const convert = shellForm === 'basedir_win'
    ? 'basedir_win="$basedir"\n\ncase `uname -a` in\n  *CYGWIN*|*MINGW*|*MSYS*)\n' +
      '    if command -v cygpath > /dev/null 2>&1; then\n      basedir_win=`cygpath -w "$basedir"`\n    fi\n  ;;\n' +
      '  *WSL2*)\n    if command -v wslpath > /dev/null 2>&1; then\n' +
      '      basedir_win="$(wslpath -w "$basedir" 2> /dev/null)"\n' +
      '      if [ $? -ne 0 ] || [ -z "$basedir_win" ]; then\n' +
      '        echo "Error: wslpath failed to convert path. WSL environment may be misconfigured." >&2\n' +
      '        exit 1\n      fi\n    fi\n  ;;\nesac\n'
    : '\ncase `uname` in\n    *CYGWIN*|*MINGW*|*MSYS*)\n        if command -v cygpath > /dev/null 2>&1; then\n' +
      '            basedir=`cygpath -w "$basedir"`\n        fi\n    ;;\nesac\n';
  return `${SH_HEAD}${convert}\nexec "$basedir/${shTarget}"   "$@"\n`;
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

function samePath(a, b) {
  return path.resolve(a).toLowerCase() === path.resolve(b).toLowerCase();
}

// Rewrites each of npm's launchers that starts this package's launcher through node to start
// executable, which must lie inside this package (so that npm still takes the launchers for its
// own when it uninstalls or installs over them). Returns whether it left no such launcher.
function linkWindows(executable) {
  const inside = path.relative(PACKAGE_DIR, executable);
  if (!inside || inside.startsWith('..') || path.isAbsolute(inside)) return false;
  // PACKAGE_DIR is <node_modules>/@direriroz/uvo; npm's launchers lie beside a global prefix's
  // node_modules or in node_modules/.bin.
  const nodeModules = path.resolve(PACKAGE_DIR, '..', '..');
  let done = true;
  for (const folder of [path.dirname(nodeModules), path.join(nodeModules, '.bin')]) {
    for (const suffix of ['.cmd', '', '.ps1']) {
      const file = path.join(folder, COMMAND + suffix);
      removeLeftovers(file);
      const text = readText(file);
      const target = text === null ? null : launcherTarget(suffix, text);
      if (!target || !isNodeLauncher(suffix, text) || !samePath(path.join(folder, ...target.split(/[\\/]/)), LAUNCHER)) continue;
      const form = text.includes('basedir_win') ? 'basedir_win' : 'basedir';
      done = replaceFile(file, programLauncher(suffix, path.relative(folder, executable), form), 0o755) && done;
    }
  }
  return done;
}

// Links the command to executable, which verifiedExecutable returned. Returns whether it did.
function link(executable, platform = process.platform) {
  try {
    return platform === 'win32' ? linkWindows(executable) : linkPosix(executable);
  } catch {
    return false;
  }
}

module.exports = {
  verifiedExecutable, link, removeLeftovers, headFor, bodyOf, programLauncher, launcherTarget, isNodeLauncher, replaceFile, LAUNCHER, MARKER,
};
