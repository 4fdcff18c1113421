'use strict';
// Runs one command line at cmd.exe the way a user types it, with the environment of a chosen
// user profile. Started by the Windows node.exe under wine: a Windows parent process can hand its
// children a profile other than the one wine gives to programs started from Linux.
//
//   node windows-driver.js ENV_JSON OUT_FILE ERR_FILE "COMMAND LINE"
// ENV_JSON holds the variables to set; the folders of the profile are created first. The status is
// the command's.
const fs = require('fs');
const { spawnSync } = require('child_process');

const [envFile, outFile, errFile, command] = process.argv.slice(2);
const wanted = JSON.parse(fs.readFileSync(envFile, 'utf8'));
// Windows names variables without regard to case: one entry per name.
const env = {};
for (const [name, value] of Object.entries(process.env)) {
  if (!Object.keys(wanted).some((other) => other.toUpperCase() === name.toUpperCase())) env[name] = value;
}
Object.assign(env, wanted);
for (const folder of [`${wanted.APPDATA}\\npm`, wanted.LOCALAPPDATA, wanted.TEMP]) fs.mkdirSync(folder, { recursive: true });

const out = fs.openSync(outFile, 'w');
const err = fs.openSync(errFile, 'w');
const cmd = `${env.SystemRoot || env.SYSTEMROOT || 'C:\\windows'}\\system32\\cmd.exe`;
const result = spawnSync(cmd, ['/d', '/s', '/c', `"${command}"`], {
  env, stdio: ['ignore', out, err], windowsVerbatimArguments: true, timeout: 5 * 60 * 1000,
});
if (result.error) fs.writeSync(err, `driver: ${result.error.message}\n`);
process.exitCode = result.status === null ? 1 : result.status;
