#!/usr/bin/env node
'use strict';
// The package's command: runs the native kestrune executable built beside
// the module, passing arguments and standard streams straight through.
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const executable = path.join(__dirname, '..', 'build', 'Release', 'kestrune');
// Signals that end the wrapper are passed on, so that the command (and its
// scorer worker) ends with it rather than running on as an orphan.
const FORWARDED = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// Listening before the command starts: a signal that arrives while it
// starts is then handled once `child` is set, instead of ending the wrapper
// by Node's default and leaving the command behind.
let child = null;
const forward = (signal) => child.kill(signal);
for (const signal of FORWARDED) process.on(signal, forward);
child = spawn(executable, process.argv.slice(2), { stdio: 'inherit' });

child.on('error', (error) => {
  const hint = error.code === 'ENOENT' || error.code === 'EACCES' ? ' (run npm install)' : '';
  process.stderr.write(`InternalError: cannot run ${executable}: ${error.message}${hint}\n`);
  process.exit(1);
});

child.on('exit', (status, signal) => {
  if (signal === null) process.exit(status);
  // End by the same signal, so that a shell or a parent process sees what
  // stopped the command rather than a plain failure. SIGUSR1 would start
  // Node's inspector instead, and Node ignores a few signals; for those,
  // exit as a shell reports the signal.
  for (const forwarded of FORWARDED) process.removeListener(forwarded, forward);
  if (signal !== 'SIGUSR1') process.kill(process.pid, signal);
  process.exit(128 + os.constants.signals[signal]);
});
