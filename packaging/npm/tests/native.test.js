'use strict';
// The launcher and its switch to the native executable, on installs laid out as npm lays them out
// (a global prefix on Linux, a project's node_modules, a global prefix on Windows with npm's own
// launchers), run as users run them: through the command, by the system, with real processes.
//
//   node --test packaging/npm/tests/
// BRACKLE_NPM_SOURCE names the package folder to test (default: ../uvo); BRACKLE_EXE names the built executable that the runs start (default: build/brackle); NPM_DIRS
// (colon-separated npm package folders) names the npm versions whose launcher writer (cmd-shim)
// and reader (read-cmd-shim) are checked against; the default is the machine's npm.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');

const SOURCE = process.env.BRACKLE_NPM_SOURCE || path.resolve(__dirname, '..', 'uvo');
const BRACKLE = process.env.BRACKLE_EXE || path.resolve(__dirname, '..', '..', '..', 'build', 'brackle');
const VERSION = fs.existsSync(BRACKLE) ? execFileSync(BRACKLE, ['--version'], { encoding: 'utf8' }).trim() : null;
const MZ = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(4096, 9)]);
const LINUX_KEY = `linux-${process.arch}`;
const needsBrackle = VERSION ? {} : { skip: `no executable at ${BRACKLE} (set BRACKLE_EXE)` };

function npmDirs() {
  if (process.env.NPM_DIRS) return process.env.NPM_DIRS.split(':').filter(Boolean);
  const npm = execFileSync('sh', ['-c', 'readlink -f "$(command -v npm)"'], { encoding: 'utf8' }).trim();
  return [path.resolve(path.dirname(npm), '..')];
}

// npm's own module of that npm version (bundled at the top or under bin-links).
function npmModule(npmDir, name) {
  for (const where of [['node_modules', name], ['node_modules', 'bin-links', 'node_modules', name]]) {
    const dir = path.join(npmDir, ...where);
    if (fs.existsSync(dir)) return require(dir);
  }
  throw new Error(`no ${name} in ${npmDir}`);
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// An install of the package on system as npm lays it out with scripts blocked: the package with
// its launcher, the platform package holding executable (a file's path, or bytes), and the command
// (a symbolic link on Linux, npm's three launchers written by cmdShim on Windows). where: 'global'
// (the platform package inside the package) or 'project' (beside it, in node_modules/.bin).
// digestOf: the executable whose digest the release wrote (default: the one installed).
async function install({ system = 'linux', where = 'global', root, executable = BRACKLE, digestOf, cmdShim } = {}) {
  const prefix = fs.mkdtempSync(path.join(root || os.tmpdir(), 'brackle-native-'));
  const nodeModules = where === 'project' ? path.join(prefix, 'node_modules')
    : system === 'win32' ? path.join(prefix, 'node_modules') : path.join(prefix, 'lib', 'node_modules');
  const pkg = path.join(nodeModules, '@direriroz', 'uvo');
  fs.mkdirSync(path.join(pkg, 'bin'), { recursive: true });
  for (const file of ['native.js', 'platforms.js', 'install.js', 'bin/brackle.exe']) {
    fs.copyFileSync(path.join(SOURCE, file), path.join(pkg, file));
  }
  fs.chmodSync(path.join(pkg, 'bin', 'brackle.exe'), 0o755);
  const key = system === 'win32' ? 'win32-x64' : LINUX_KEY;
  const platformPkg = path.join(where === 'project' ? nodeModules : path.join(pkg, 'node_modules'), '@direriroz', `uvo-${key}`);
  fs.mkdirSync(path.join(platformPkg, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(platformPkg, 'package.json'), JSON.stringify({ version: '1.2.3' }));
  const exe = path.join(platformPkg, 'bin', system === 'win32' ? 'brackle.exe' : 'brackle');
  fs.writeFileSync(exe, Buffer.isBuffer(executable) ? executable : fs.readFileSync(executable), { mode: 0o755 });
  const manifest = { name: '@direriroz/uvo', version: '1.2.3', executableSha256: { [key]: sha256(digestOf || exe) } };
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify(manifest));
  const launcher = path.join(pkg, 'bin', 'brackle.exe');
  let command;
  if (system === 'win32') {
    command = path.join(prefix, 'brackle');
    await cmdShim(launcher, command);
  } else {
    const bin = where === 'project' ? path.join(nodeModules, '.bin') : path.join(prefix, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    command = path.join(bin, 'brackle');
    fs.symlinkSync(path.relative(bin, launcher), command);
  }
  // A fresh copy of the module per install: it works on the folder it lies in.
  delete require.cache[path.join(pkg, 'native.js')];
  delete require.cache[path.join(pkg, 'platforms.js')];
  const native = require(path.join(pkg, 'native.js'));
  return { prefix, pkg, launcher, executable: exe, command, native, key };
}

// Runs command with args; resolves to { status, signal, out, err, ms } once its output closes.
function run(command, args = ['--version'], options = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let out = '';
    let err = '';
    child.stdout.on('data', (data) => { out += data; });
    child.stderr.on('data', (data) => { err += data; });
    child.on('error', (error) => { err += error.message; });
    let ended = null;
    let closed = false;
    const finish = () => ended && closed && resolve({ ...ended, out, err, ms: Date.now() - started, pid: child.pid });
    child.on('exit', (status, signal) => { ended = { status, signal }; finish(); });
    child.stdout.on('close', () => { closed = true; finish(); });
    if (options.onStart) options.onStart(child);
  });
}

const firstLine = (file) => fs.readFileSync(file, 'utf8').split('\n')[0];
const body = (file) => fs.readFileSync(file, 'utf8').split('\n').filter((line) => !/^(#!|":" \/\/;)/.test(line)).join('\n');
const leftovers = (dir) => execFileSync('find', [dir, '-name', '*.partial'], { encoding: 'utf8' }).trim();
// The first line a link gives an install: the executable as its interpreter where the path fits
// in what every kernel reads of the line (a long TMPDIR makes it too long), else the sh line.
const linkedLine = (it) => (Buffer.byteLength(it.executable) <= 125 && !/\s/.test(it.executable)
  ? `#!${it.executable} --npm` : '#!/bin/sh');

test('linux: the first run links the command; from the second on the system starts the executable', needsBrackle, async () => {
  const it = await install();
  const original = fs.readFileSync(it.launcher, 'utf8');
  const first = await run(it.command);
  assert.deepEqual([first.status, first.out, first.err], [0, `${VERSION}\n`, '']);
  assert.equal(firstLine(it.launcher), linkedLine(it));
  // The rest is the launcher's JavaScript unchanged, which a Node.js that reads it still runs.
  assert.equal(body(it.launcher), body(path.join(SOURCE, 'bin', 'brackle.exe')));
  assert.equal(fs.statSync(it.launcher).mode & 0o777, 0o755);
  const second = await run(it.command, ['--version'], { env: { ...process.env, PATH: '/nonexistent' } });
  assert.deepEqual([second.status, second.out, second.err], [0, `${VERSION}\n`, ''], 'with no node on PATH');
  const throughNode = await run(process.execPath, [it.command, '--version']);
  assert.deepEqual([throughNode.status, throughNode.out], [0, `${VERSION}\n`]);
  assert.equal(leftovers(it.prefix), '');
  assert.notEqual(original, fs.readFileSync(it.launcher, 'utf8'));
});

test('linux: a path the system cannot take as an interpreter gets the sh line, and runs', needsBrackle, async () => {
  for (const root of [fs.mkdtempSync(path.join(os.tmpdir(), 'with blank ')),
    fs.mkdtempSync(path.join(os.tmpdir(), `${'long-'.repeat(20)}`))]) {
    const it = await install({ root });
    assert.equal((await run(it.command)).out, `${VERSION}\n`);
    assert.equal(firstLine(it.launcher), '#!/bin/sh');
    for (const options of [{}, { env: { ...process.env, PATH: `/nonexistent:${path.dirname(process.execPath)}` } }]) {
      const again = await run(it.command, ['--version'], options);
      assert.deepEqual([again.status, again.out, again.err], [0, `${VERSION}\n`, '']);
    }
    // Moved away from the executable, it falls back to Node.js, which links it anew.
    const moved = `${it.prefix} moved`;
    fs.renameSync(it.prefix, moved);
    const command = path.join(moved, 'bin', 'brackle');
    assert.deepEqual(Object.values(await run(command)).slice(0, 3), [0, null, `${VERSION}\n`]);
    assert.ok(fs.readFileSync(command, 'utf8').includes(`'${path.join(moved, path.relative(it.prefix, it.executable))}'`));
  }
  // A path with a quote is quoted for sh.
  const odd = await install({ root: fs.mkdtempSync(path.join(os.tmpdir(), "it's $(x) `y` ")) });
  assert.equal((await run(odd.command)).out, `${VERSION}\n`);
  assert.equal((await run(odd.command)).out, `${VERSION}\n`);
  assert.equal(firstLine(odd.launcher), '#!/bin/sh');
});

test('linux: eight first runs started around one switch all succeed, also through a node shim', needsBrackle, async () => {
  // A node that is a bash script, as version managers install it, which looks for the version
  // to run for a while before it starts Node.js.
  const shims = fs.mkdtempSync(path.join(os.tmpdir(), 'brackle-shims-'));
  fs.writeFileSync(path.join(shims, 'node'), `#!/bin/bash\nsleep 0.08\nexec "${process.execPath}" "$@"\n`, { mode: 0o755 });
  const failed = [];
  const installs = [];
  // Made slow to copy (a switch that copied it would take some 50 ms), as on a slow disk.
  const slow = path.join(shims, 'brackle');
  fs.writeFileSync(slow, Buffer.concat([fs.readFileSync(BRACKLE), Buffer.alloc(48 << 20)]), { mode: 0o755 });
  for (const pathVariable of [process.env.PATH, `${shims}:${process.env.PATH}`]) {
    // Runs that overlap, so that one of them switches while others are starting; one run alone,
    // then the others while it may be switching; runs spaced so that each may switch alone.
    const schedules = [[0, 60, 150, 250, 350, 450, 600, 750], [0, 700, 750, 800, 850, 900, 1000, 1100],
      [0, 300, 600, 900, 1200, 1500, 1800, 2100]];
    for (const [round, schedule] of schedules.entries()) {
      const it = await install({ executable: slow });
      const runs = schedule.map((delay) => new Promise((resolve) => {
        setTimeout(() => resolve(run(it.command, ['--version'], { env: { ...process.env, PATH: pathVariable } })), delay);
      }));
      for (const [i, result] of (await Promise.all(runs)).entries()) {
        if (result.status !== 0 || result.out !== `${VERSION}\n` || result.err !== '') {
          failed.push(`run ${i + 1} of round ${round}, PATH ${pathVariable}: ${result.status} ${result.err}`);
        }
      }
      installs.push(it);
    }
  }
  assert.deepEqual(failed, []);
  for (const it of installs) {
    assert.equal(firstLine(it.launcher), linkedLine(it));
    assert.equal(leftovers(it.prefix), '');
  }
});

test('linux: a planted platform package and a wrong executable are neither run nor linked', async (t) => {
  const planted = fs.mkdtempSync(path.join(os.tmpdir(), 'brackle-planted-'));
  const proof = path.join(planted, 'ran');
  const program = path.join(planted, 'program');
  fs.writeFileSync(program, `#!/bin/sh\ntouch '${proof}'\necho planted\n`, { mode: 0o755 });
  const cases = [
    // A project without its platform package, under a folder whose node_modules another user filled.
    ['planted in a parent node_modules', async () => {
      const it = await install({ where: 'project', root: planted, executable: program });
      fs.rmSync(path.dirname(path.dirname(it.executable)), { recursive: true });
      const parent = path.join(planted, 'node_modules', '@direriroz', `uvo-${LINUX_KEY}`, 'bin');
      fs.mkdirSync(parent, { recursive: true });
      fs.copyFileSync(program, path.join(parent, 'brackle'));
      fs.chmodSync(path.join(parent, 'brackle'), 0o755);
      fs.writeFileSync(path.join(parent, '..', 'package.json'), JSON.stringify({ version: '1.2.3' }));
      return { it, message: /is not installed — reinstall without omitting optional dependencies/ };
    }],
    ['another executable than the release shipped', async () => {
      const it = await install({ executable: program, digestOf: process.execPath });
      return { it, message: /is not the executable this package shipped, so it was not run — reinstall the package: npm i -g @direriroz\/uvo@latest/ };
    }],
    ['no digest at all', async () => {
      const it = await install({ executable: program });
      fs.writeFileSync(path.join(it.pkg, 'package.json'), JSON.stringify({ name: '@direriroz/uvo', version: '1.2.3' }));
      return { it, message: /is not the executable this package shipped/ };
    }],
  ];
  for (const [name, arrange] of cases) {
    await t.test(name, async () => {
      fs.rmSync(proof, { force: true });
      const { it, message } = await arrange();
      const before = fs.readFileSync(it.launcher);
      for (const attempt of [1, 2]) {
        const result = await run(it.command);
        assert.equal(result.status, 1, `attempt ${attempt}`);
        assert.equal(result.out, '');
        assert.match(result.err, message);
      }
      assert.equal(fs.existsSync(proof), false, 'the planted program ran');
      assert.deepEqual(fs.readFileSync(it.launcher), before);
    });
  }
});

test('linux: the launcher passes signals on and ends as the executable ended', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brackle-signals-'));
  const standIn = path.join(dir, 'stand-in');
  // Drops what the system adds when it starts the file as an interpreter, as the executable does.
  fs.writeFileSync(standIn, '#!/bin/sh\n[ "$1" = --npm ] && shift 2\n' +
    'case "$1" in sleep) echo started; exec sleep 10;; exit) exit "$2";; esac\n', { mode: 0o755 });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGQUIT']) {
    await t.test(`${signal} to the launcher`, async () => {
      const it = await install({ executable: standIn });
      const result = await run(it.command, ['sleep'], {
        onStart: (child) => child.stdout.once('data', () => { child.kill(signal); }),
      });
      // The pipe closes as soon as the executable ends: it got the signal.
      assert.ok(result.ms < 1000 + 300, `the caller's pipe closed after ${result.ms} ms`);
      assert.deepEqual([result.status, result.signal, result.out], [null, signal, 'started\n']);
    });
  }
  await t.test('an exit status', async () => {
    const it = await install({ executable: standIn });
    assert.equal((await run(it.command, ['exit', '7'])).status, 7);
    assert.equal((await run(it.command, ['exit', '7'])).status, 7, 'linked');
  });
});

test('linux: the install script links the command at once', needsBrackle, async () => {
  const it = await install();
  execFileSync(process.execPath, [path.join(it.pkg, 'install.js')], { cwd: it.pkg });
  assert.equal(firstLine(it.launcher), linkedLine(it));
  const other = await install();
  execFileSync(process.execPath, [path.join(other.pkg, 'install.js')], { cwd: other.pkg, env: { ...process.env, npm_config_os: 'win32' } });
  assert.equal(firstLine(other.launcher), '#!/usr/bin/env node', 'a tree installed for another system');
});

test('a write cut short leaves the file as it was, and what it left is removed by the next write', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brackle-write-'));
  const native = require(path.join(SOURCE, 'native.js'));
  const file = path.join(dir, 'brackle.exe');
  fs.writeFileSync(file, 'before');
  fs.writeFileSync(`${file}.123-abcd.partial`, 'left by a killed run');
  native.removeLeftovers(file);
  const rename = fs.renameSync;
  fs.renameSync = () => { throw Object.assign(new Error('EBUSY'), { code: 'EBUSY' }); };
  try {
    assert.equal(native.replaceFile(file, 'after', 0o755), false);
  } finally {
    fs.renameSync = rename;
  }
  assert.deepEqual(fs.readdirSync(dir), ['brackle.exe']);
  assert.equal(fs.readFileSync(file, 'utf8'), 'before');
  fs.writeFileSync(`${file}.1-abcd.partial`, 'left by a killed run');
  assert.equal(native.replaceFile(file, 'after', 0o755), true);
  assert.equal(fs.readFileSync(file, 'utf8'), 'after');
  native.removeLeftovers(file);
  assert.deepEqual(fs.readdirSync(dir), ['brackle.exe']);
});

for (const npmDir of npmDirs()) {
  const npmVersion = JSON.parse(fs.readFileSync(path.join(npmDir, 'package.json'), 'utf8')).version;
  const cmdShim = npmModule(npmDir, 'cmd-shim');
  const readCmdShim = npmModule(npmDir, 'read-cmd-shim');
  const SUFFIXES = ['.cmd', '', '.ps1'];

  // What each of npm's launchers starts: 'launcher' (node on bin\brackle.exe) or 'executable'.
  async function targets(it) {
    const found = [];
    for (const suffix of SUFFIXES) {
      const target = path.join(it.prefix, ...(await readCmdShim(it.command + suffix)).split(/[\\/]/));
      const text = fs.readFileSync(it.command + suffix, 'utf8');
      if (target === it.launcher) {
        assert.ok(it.native.isNodeLauncher(suffix, text), `${suffix} runs the launcher through node`);
        found.push('launcher');
      } else {
        assert.equal(target, it.executable);
        assert.equal(text, it.native.programLauncher(suffix, path.relative(it.prefix, it.executable),
          text.includes('basedir_win') ? 'basedir_win' : 'basedir'));
        found.push('executable');
      }
      // cmd.exe reads a batch file on after the program ends: every .cmd ends the batch first.
      if (suffix === '.cmd') assert.match(text, /\r\nendLocal & goto #_undefined_# 2>NUL \|\| [^\r\n]*%\*\r\n$/);
    }
    // The launcher is never anything but the launcher, whichever launcher runs node on it.
    assert.deepEqual(fs.readFileSync(it.launcher), fs.readFileSync(path.join(SOURCE, 'bin', 'brackle.exe')));
    return found;
  }

  test(`windows (launchers of npm ${npmVersion}): npm's launchers start the executable, and npm takes them for its own`, async () => {
    const it = await install({ system: 'win32', executable: MZ, cmdShim });
    assert.deepEqual(await targets(it), ['launcher', 'launcher', 'launcher']);
    assert.equal(it.native.link(it.executable, 'win32'), true);
    assert.deepEqual(await targets(it), ['executable', 'executable', 'executable']);
    assert.equal(it.native.link(it.executable, 'win32'), true);
    assert.equal(leftovers(it.prefix), '');
  });

  test(`windows (launchers of npm ${npmVersion}): a switch stopped after any step leaves launchers that work`, async (t) => {
    for (const stopAt of [1, 2, 3]) {
      await t.test(`stopped at rename ${stopAt}: refused, or killed before it`, async () => {
        const it = await install({ system: 'win32', executable: MZ, cmdShim });
        const rename = fs.renameSync;
        let calls = 0;
        fs.renameSync = (from, to) => {
          calls += 1;
          if (calls >= stopAt) throw Object.assign(new Error('EBUSY: resource busy or locked'), { code: 'EBUSY' });
          return rename(from, to);
        };
        try {
          assert.equal(it.native.link(it.executable, 'win32'), false);
        } finally {
          fs.renameSync = rename;
        }
        const states = await targets(it);
        assert.equal(states.filter((state) => state === 'executable').length, stopAt - 1);
        // A killed run leaves its temporary file; the next run removes it and completes the switch.
        fs.writeFileSync(`${it.command}.cmd.999-dead.partial`, 'half');
        assert.equal(it.native.link(it.executable, 'win32'), true);
        assert.deepEqual(await targets(it), ['executable', 'executable', 'executable']);
        assert.equal(leftovers(it.prefix), '');
      });
    }
  });
}

test('windows: launchers npm did not write for this package are left alone', async (t) => {
  const cmdShim = npmModule(npmDirs()[0], 'cmd-shim');
  const snapshot = (it) => ['.cmd', '', '.ps1'].map((suffix) => fs.readFileSync(it.command + suffix, 'utf8'));
  const cases = [
    ['a launcher of another package', (it) => {
      fs.writeFileSync(`${it.command}.cmd`, fs.readFileSync(`${it.command}.cmd`, 'utf8').replace('@direriroz\\uvo', '@other\\uvo'));
    }],
    ['a launcher written by hand', (it) => fs.writeFileSync(`${it.command}.cmd`, `@node "${it.launcher}" %*\r\n`)],
  ];
  for (const [name, arrange] of cases) {
    await t.test(name, async () => {
      const it = await install({ system: 'win32', executable: MZ, cmdShim });
      arrange(it);
      const before = snapshot(it);
      it.native.link(it.executable, 'win32');
      assert.equal(snapshot(it)[0], before[0]);
    });
  }
  await t.test('an executable outside the package (a project install) is not linked', async () => {
    const it = await install({ system: 'win32', executable: MZ, cmdShim });
    const before = snapshot(it);
    assert.equal(it.native.link(path.join(it.prefix, 'node_modules', '@direriroz', 'uvo-win32-x64', 'bin', 'brackle.exe'), 'win32'), false);
    assert.deepEqual(snapshot(it), before);
  });
});
