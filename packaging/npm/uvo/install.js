'use strict';
// Links the `brackle` command to this machine's native executable as soon as npm has installed the
// package, as the launcher's first run does where this script is not run (see native.js), so that
// even the first run starts no Node.js. It runs after npm wrote its launchers, which on Windows it
// rewrites. It is only a speed-up: it prints nothing and never fails the install.
const { platformKey } = require('./platforms.js');
const native = require('./native.js');

// npm exports --os and --cpu to install scripts: a tree installed for another system is linked by
// the launcher's first run there.
const wanted = platformKey(process.env.npm_config_os || process.platform, process.env.npm_config_cpu || process.arch);
if (wanted === platformKey()) {
  try {
    const found = native.verifiedExecutable();
    if (found.executable) native.link(found.executable);
  } catch { /* the launcher links it on its first run */ }
}
