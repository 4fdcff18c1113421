'use strict';
// Writes the npm packages of one release into outDir:
//   uvo/               @direriroz/uvo, the `brackle` command, with the platform packages as
//                      optional dependencies pinned to the same version
//   uvo-linux-x64/     the static linux-x64 executable
//   uvo-linux-arm64/   the static linux-arm64 executable
//   uvo-win32-x64/     brackle.exe
// A platform package is written only when its executable is given.
//
//   node make-packages.js VERSION OUT_DIR PLATFORM=EXECUTABLE...
//   e.g. linux-x64=out/linux-x64/brackle linux-arm64=out/linux-arm64/brackle win32-x64=out/brackle.exe
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { PLATFORMS, cpusOf } = require('./uvo/platforms.js');

function fail(message) {
  process.stderr.write(`make-packages: ${message}\n`);
  process.exit(1);
}

const [version, outDir, ...given] = process.argv.slice(2);
if (!version || !outDir || given.length === 0) {
  fail('usage: node make-packages.js VERSION OUT_DIR PLATFORM=EXECUTABLE...');
}
const executables = {};
for (const argument of given) {
  const at = argument.indexOf('=');
  const key = argument.slice(0, at);
  if (at <= 0 || !PLATFORMS[key]) {
    fail(`${argument}: expected PLATFORM=EXECUTABLE with PLATFORM one of ${Object.keys(PLATFORMS).join(', ')}`);
  }
  executables[key] = argument.slice(at + 1);
}
const here = __dirname;

function writeJson(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

function copyInto(dir, relative, from, mode) {
  const to = path.join(dir, relative);
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
  fs.chmodSync(to, mode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const main = JSON.parse(fs.readFileSync(path.join(here, 'uvo', 'package.json'), 'utf8'));
main.version = version;
main.optionalDependencies = {};
// The launcher runs and links only an executable with the digest written here.
main.executableSha256 = {};

for (const [key, { pkg, file }] of Object.entries(PLATFORMS)) {
  const executable = executables[key];
  if (!executable) {
    process.stderr.write(`make-packages: no executable for ${key}; ${pkg} is not written\n`);
    continue;
  }
  if (!fs.existsSync(executable)) fail(`${executable} does not exist`);
  const [os] = key.split('-');
  const dir = path.join(outDir, path.basename(pkg));
  copyInto(dir, file, executable, 0o755);
  writeJson(path.join(dir, 'package.json'), {
    name: pkg,
    version,
    description: `The ${key} executable of brackle, installed by @direriroz/uvo`,
    license: main.license,
    os: [os],
    cpu: cpusOf(key),
    files: [file],
  });
  main.optionalDependencies[pkg] = version;
  main.executableSha256[key] = crypto.createHash('sha256').update(fs.readFileSync(executable)).digest('hex');
}

const mainDir = path.join(outDir, 'uvo');
for (const file of main.files) {
  const mode = file.startsWith('bin/') ? 0o755 : 0o644;
  copyInto(mainDir, file, path.join(here, 'uvo', file), mode);
}
copyInto(mainDir, 'README.md', path.join(here, 'uvo', 'README.md'), 0o644);
writeJson(path.join(mainDir, 'package.json'), main);
