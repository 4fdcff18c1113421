'use strict';
// Copies this machine's native executable over bin/brackle.exe, the file the `brackle` command
// names. It runs before npm links the command, so npm's launchers on Windows start the
// executable itself, and on Linux the command is the executable with no Node.js in between.
// It is only a speed-up: when it is skipped or fails, bin/brackle.exe stays a launcher that
// starts the same executable. It never fails the install.
const fs = require('fs');
const path = require('path');
const { platformKey, nativeExecutable } = require('./platforms.js');

// npm exports --os and --cpu to install scripts: a tree installed for another system gets that
// system's executable.
const key = platformKey(process.env.npm_config_os || process.platform,
                        process.env.npm_config_cpu || process.arch);
const source = nativeExecutable(key);
const target = path.join(__dirname, 'bin', 'brackle.exe');

if (source && fs.existsSync(source)) {
  const partial = `${target}.${process.pid}.partial`;
  try {
    fs.copyFileSync(source, partial);
    fs.chmodSync(partial, 0o755);
    fs.renameSync(partial, target);
  } catch (error) {
    try { fs.rmSync(partial, { force: true }); } catch { /* nothing left to tidy */ }
    process.stderr.write(`brackle: kept the launcher (${error.message})\n`);
  }
}
