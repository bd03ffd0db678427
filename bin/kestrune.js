#!/usr/bin/env node
'use strict';
// The package's command: runs the native kestrune executable built beside
// the module, passing arguments and standard streams straight through.
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const executable = path.join(__dirname, '..', 'build', 'Release', 'kestrune');
const result = spawnSync(executable, process.argv.slice(2), { stdio: 'inherit' });
if (result.error) {
  process.stderr.write(`kestrune: cannot run ${executable}: ${result.error.message} (run npm install)\n`);
  process.exit(1);
}
if (result.signal) {
  // End by the same signal, so that a shell or a parent process sees what
  // stopped the command rather than a plain failure; for a signal that Node
  // ignores, exit as a shell reports it.
  process.kill(process.pid, result.signal);
  process.exit(128 + os.constants.signals[result.signal]);
}
process.exit(result.status);
