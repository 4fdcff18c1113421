'use strict';
// Which native executable serves this machine, and where it lies once npm has installed the
// optional dependency that carries it. Shared by the launcher and the install step.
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

// The PLATFORMS entry that serves key, or undefined.
function entryFor(key) {
  return PLATFORMS[key] || PLATFORMS[RUNS_AS[key]];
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

// The installed executable for key, or null when there is no package for it or it is missing.
function nativeExecutable(key = platformKey()) {
  const entry = entryFor(key);
  if (!entry) return null;
  try {
    const manifest = require.resolve(`${entry.pkg}/package.json`, { paths: [__dirname] });
    return path.join(path.dirname(manifest), entry.file);
  } catch {
    return null;
  }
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

module.exports = { PLATFORMS, platformKey, cpusOf, nativeExecutable, missingExecutableMessage };
