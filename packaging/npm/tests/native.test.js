'use strict';
// The launcher's step that puts the native executable in its place, on installs laid out as npm
// lays them out (a global prefix on Linux, a global prefix on Windows with npm's own launchers).
//
//   node --test packaging/npm/tests/
// NPM_DIRS (colon-separated npm package folders) names the npm versions whose launcher writer
// (cmd-shim) and reader (read-cmd-shim) are checked against; the default is the machine's npm.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const SOURCE = path.resolve(__dirname, '..', 'uvo');
const ELF = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(4096, 7)]);
const MZ = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(4096, 9)]);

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

// A global install of version on system, as npm lays it out with scripts blocked: the package with
// its launcher, the platform package beside it, and the command (a symbolic link on Linux, npm's
// three launchers written by cmdShim on Windows).
async function install({ system, version = '1.2.3', platformVersion = version, cmdShim }) {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'brackle-native-'));
  const nodeModules = system === 'win32' ? path.join(prefix, 'node_modules') : path.join(prefix, 'lib', 'node_modules');
  const pkg = path.join(nodeModules, '@direriroz', 'uvo');
  fs.mkdirSync(path.join(pkg, 'bin'), { recursive: true });
  for (const file of ['native.js', 'platforms.js', 'bin/brackle.exe']) {
    fs.copyFileSync(path.join(SOURCE, file), path.join(pkg, file));
  }
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify({ name: '@direriroz/uvo', version }));
  const platformPkg = path.join(pkg, 'node_modules', '@direriroz', `uvo-${system}-x64`);
  fs.mkdirSync(path.join(platformPkg, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(platformPkg, 'package.json'), JSON.stringify({ version: platformVersion }));
  const executable = path.join(platformPkg, 'bin', system === 'win32' ? 'brackle.exe' : 'brackle');
  fs.writeFileSync(executable, system === 'win32' ? MZ : ELF, { mode: 0o755 });
  const launcher = path.join(pkg, 'bin', 'brackle.exe');
  let command;
  if (system === 'win32') {
    command = path.join(prefix, 'brackle');
    await cmdShim(launcher, command);
  } else {
    fs.mkdirSync(path.join(prefix, 'bin'));
    command = path.join(prefix, 'bin', 'brackle');
    fs.symlinkSync(path.relative(path.dirname(command), launcher), command);
  }
  // A fresh copy of the module per install: it works on the folder it lies in.
  delete require.cache[path.join(pkg, 'native.js')];
  const native = require(path.join(pkg, 'native.js'));
  return { prefix, pkg, launcher, executable, command, native };
}

function snapshot(dir) {
  const files = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isSymbolicLink()) files[path.relative(dir, p)] = `-> ${fs.readlinkSync(p)}`;
      else files[path.relative(dir, p)] = fs.readFileSync(p).toString('base64');
    }
  };
  walk(dir);
  return files;
}

const leftovers = (dir) => Object.keys(snapshot(dir)).filter((f) => /\.partial$|\.lock$/.test(f));

test('linux: the executable takes the launcher\'s place behind npm\'s link', async () => {
  const it = await install({ system: 'linux' });
  assert.equal(it.native.makeNative(it.executable, 'linux'), true);
  assert.deepEqual(fs.readFileSync(it.launcher), ELF);
  assert.deepEqual(fs.readFileSync(it.command), ELF);
  assert.equal(fs.statSync(it.launcher).mode & 0o777, 0o755);
  assert.deepEqual(leftovers(it.prefix), []);
  // Nothing more to do the second time.
  assert.equal(it.native.makeNative(it.executable, 'linux'), true);
});

test('linux: nothing changes unless npm linked the command here and the versions agree', async (t) => {
  const cases = [
    ['another package manager\'s launcher', { system: 'linux' }, (it) => {
      fs.rmSync(it.command);
      fs.writeFileSync(it.command, `#!/bin/sh\nexec node "${it.launcher}" "$@"\n`);
    }],
    ['platform package of another version', { system: 'linux', platformVersion: '1.2.4' }, () => {}],
    ['a run holds the lock', { system: 'linux' }, (it) => {
      fs.writeFileSync(path.join(it.pkg, 'bin', '.brackle-native.lock'), '');
    }],
    ['another run of the launcher is alive', { system: 'linux' }, (it) => {
      fs.writeFileSync(path.join(it.pkg, 'bin', `.brackle-run-${process.ppid}`), '');
    }],
    ['the executable is not one', { system: 'linux' }, (it) => fs.writeFileSync(it.executable, '#!/bin/sh\n')],
  ];
  for (const [name, options, arrange] of cases) {
    await t.test(name, async () => {
      const it = await install(options);
      arrange(it);
      const before = snapshot(it.prefix);
      assert.equal(it.native.makeNative(it.executable, 'linux'), false);
      assert.deepEqual(snapshot(it.prefix), before);
    });
  }
});

test('linux: what a run that died left is cleared', async () => {
  const it = await install({ system: 'linux' });
  const lock = path.join(it.pkg, 'bin', '.brackle-native.lock');
  fs.writeFileSync(lock, '');
  const old = new Date(Date.now() - 120 * 1000);
  fs.utimesSync(lock, old, old);
  assert.equal(it.native.makeNative(it.executable, 'linux'), false);
  assert.equal(fs.existsSync(lock), false);
  // A run marker whose process has ended does not hold the change back.
  const dead = execFileSync('sh', ['-c', 'echo $$'], { encoding: 'utf8' }).trim();
  fs.writeFileSync(path.join(it.pkg, 'bin', `.brackle-run-${dead}`), '');
  assert.equal(it.native.makeNative(it.executable, 'linux'), true);
  assert.deepEqual(leftovers(it.prefix), []);
  assert.deepEqual(fs.readdirSync(path.join(it.pkg, 'bin')), ['brackle.exe']);
});

test('linux: a node process still reading the launcher holds the change back', async () => {
  const it = await install({ system: 'linux' });
  // As the system starts a #! script: env, then node, with the command's path.
  const { spawn } = require('child_process');
  const reader = spawn('env', ['sh', '-c', 'sleep 5', it.command], { stdio: 'ignore' });
  const nodeLike = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 5000)', it.command], { stdio: 'ignore' });
  try {
    // env sh ... is not a node run; node -e ... names no script: only a real run counts.
    assert.equal(it.native.makeNative(it.executable, 'linux'), true);
  } finally {
    reader.kill();
    nodeLike.kill();
  }
  const again = await install({ system: 'linux' });
  const run = spawn('env', ['node', again.command], { stdio: 'ignore', detached: false });
  try {
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(again.native.makeNative(again.executable, 'linux'), false);
  } finally {
    run.kill();
  }
});

for (const npmDir of npmDirs()) {
  const npmVersion = JSON.parse(fs.readFileSync(path.join(npmDir, 'package.json'), 'utf8')).version;
  const cmdShim = npmModule(npmDir, 'cmd-shim');
  const readCmdShim = npmModule(npmDir, 'read-cmd-shim');

  test(`windows (launchers of npm ${npmVersion}): npm's launchers take the form npm writes for a program`, async () => {
    const it = await install({ system: 'win32', cmdShim });
    assert.equal(it.native.makeNative(it.executable, 'win32'), true);
    assert.deepEqual(fs.readFileSync(it.launcher), MZ);
    // Byte for byte what the same npm writes when the target is a program.
    const expected = await install({ system: 'win32', cmdShim: async () => {} });
    fs.writeFileSync(expected.launcher, MZ);
    await cmdShim(expected.launcher, expected.command);
    for (const suffix of ['', '.cmd', '.ps1']) {
      assert.equal(fs.readFileSync(it.command + suffix, 'utf8'), fs.readFileSync(expected.command + suffix, 'utf8'), suffix);
      // npm reads them back as launchers of this package, so it uninstalls and reinstalls over them.
      assert.equal(path.join(it.prefix, ...(await readCmdShim(it.command + suffix)).split(/[\\/]/)), it.launcher);
    }
    assert.deepEqual(leftovers(it.prefix), []);
  });
}

test('windows: launchers npm did not write for this package are left alone, and so is the executable', async (t) => {
  const cmdShim = npmModule(npmDirs()[0], 'cmd-shim');
  const cases = [
    ['a launcher of another package', (it) => {
      const other = fs.readFileSync(`${it.command}.cmd`, 'utf8').replace('@direriroz\\uvo', '@other\\uvo');
      fs.writeFileSync(`${it.command}.cmd`, other);
    }],
    ['a launcher written by hand', (it) => fs.writeFileSync(`${it.command}.cmd`, `@node "${it.launcher}" %*\r\n`)],
    ['one of the three is missing', (it) => fs.rmSync(`${it.command}.ps1`)],
  ];
  for (const [name, arrange] of cases) {
    await t.test(name, async () => {
      const it = await install({ system: 'win32', cmdShim });
      arrange(it);
      const before = snapshot(it.prefix);
      assert.equal(it.native.makeNative(it.executable, 'win32'), false);
      assert.deepEqual(snapshot(it.prefix), before);
    });
  }
});

test('windows: a rename refused half way puts every file back as it was', async (t) => {
  const cmdShim = npmModule(npmDirs()[0], 'cmd-shim');
  // The first rename is the executable (held by antivirus software, say); later ones the launchers.
  for (const failing of [1, 2, 4]) {
    await t.test(`rename ${failing} refused`, async () => {
      const it = await install({ system: 'win32', cmdShim });
      const before = snapshot(it.prefix);
      const rename = fs.renameSync;
      let calls = 0;
      fs.renameSync = (from, to) => {
        calls += 1;
        if (calls === failing) throw Object.assign(new Error('EBUSY: resource busy or locked'), { code: 'EBUSY' });
        return rename(from, to);
      };
      try {
        assert.equal(it.native.makeNative(it.executable, 'win32'), false);
      } finally {
        fs.renameSync = rename;
      }
      assert.deepEqual(snapshot(it.prefix), before);
    });
  }
});

test('a copy that does not read back as written is thrown away', async () => {
  const it = await install({ system: 'linux' });
  const before = snapshot(it.prefix);
  const write = fs.writeFileSync;
  fs.writeFileSync = (file, data, options) => write(file, Buffer.from(data).subarray(0, 100), options);
  try {
    assert.equal(it.native.makeNative(it.executable, 'linux'), false);
  } finally {
    fs.writeFileSync = write;
  }
  assert.deepEqual(snapshot(it.prefix), before);
});
