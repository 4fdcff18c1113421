'use strict';
// Which native executable serves this machine, and where it lies once npm has installed the
// optional dependency that carries it. Shared by the launcher and the install step.
const fs = require('fs');
const path = require('path');

// npm installs only the package whose os and cpu fields match; each carries one executable.
const PLATFORMS = {
  'linux-x64': { pkg: '@direriroz/uvo-linux-x64', file: 'bin/brackle' },
  'linux-arm64': { pkg: '@direriroz/uvo-linux-arm64', file: 'bin/brackle' },
  'win32-x64': { pkg: '@direriroz/uvo-win32-x64', file: 'bin/brackle.exe' },
};

// Systems that another system's executable serves: Windows on ARM64 runs x64 programs under its
// emulation, so the win32-x64 package lists arm64 among its cpus too.
const RUNS_AS = {
  'win32-arm64': 'win32-x64',
};

// The PLATFORMS key whose executable serves key, or undefined.
function servingKey(key) {
  return PLATFORMS[key] ? key : RUNS_AS[key];
}

// The PLATFORMS entry that serves key, or undefined.
function entryFor(key) {
  return PLATFORMS[servingKey(key)];
}

// The cpus (npm's cpu field) of the package for key: its own and those it serves.
function cpusOf(key) {
  const served = Object.keys(RUNS_AS).filter((other) => RUNS_AS[other] === key);
  return [key.split('-')[1], ...served.map((other) => other.split('-')[1])];
}

// "linux-x64" and the like, as npm's os and cpu fields name them.
function platformKey(platform = process.platform, arch = process.arch) {
  return `${platform}-${arch}`;
}

// The folders where npm puts this package's platform package, and nowhere else: the package's own
// node_modules (a global install), and the node_modules folder that holds the package (a project,
// pnpm's store). A parent folder, HOME or NODE_PATH may hold a package that another user planted.
function platformPackageDirs(pkg, packageDir = __dirname) {
  const dirs = [path.join(packageDir, 'node_modules', pkg)];
  const scope = path.dirname(packageDir);
  if (path.basename(scope) === pkg.split('/')[0] && path.basename(path.dirname(scope)) === 'node_modules') {
    dirs.push(path.join(path.dirname(scope), pkg));
  }
  return dirs;
}

// The executable for key where npm put it for the package in packageDir, or null when there is no
// package for key or it is not installed.
function nativeExecutable(key = platformKey(), packageDir = __dirname) {
  const entry = entryFor(key);
  if (!entry) return null;
  for (const dir of platformPackageDirs(entry.pkg, packageDir)) {
    const executable = path.join(dir, entry.file);
    if (fs.existsSync(executable)) return executable;
  }
  return null;
}

// What to tell a user for whose machine no executable was installed.
function missingExecutableMessage(key = platformKey()) {
  const keys = Object.keys(PLATFORMS);
  const supported = `${keys.slice(0, -1).join(', ')} and ${keys[keys.length - 1]}`;
  const entry = entryFor(key);
  if (entry) {
    return `brackle: the package ${entry.pkg}, which holds the executable for ${key}, is not installed — ` +
      'reinstall without omitting optional dependencies: npm i -g @direriroz/uvo@latest\n';
  }
  return `brackle: the npm package has no executable for ${key}; it covers ${supported}.\n` +
    'Build brackle from source instead: with CMake, Ninja and a C++20 compiler, run\n' +
    '  cmake -S . -B build -G Ninja && cmake --build build\n' +
    'in the brackle sources; their README lists the libraries it needs.\n';
}

module.exports = { PLATFORMS, servingKey, entryFor, platformKey, cpusOf, nativeExecutable, missingExecutableMessage };
