#!/usr/bin/env node
'use strict';
// The package's command: runs the native kestrune executable built beside
// the module, passing arguments and standard streams straight through.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const executable = path.join(__dirname, '..', 'build', 'Release', 'kestrune');
const result = spawnSync(executable, process.argv.slice(2), { stdio: 'inherit' });
if (result.error) {
  process.stderr.write(`kestrune: cannot run ${executable}: ${result.error.message} (run npm install)\n`);
  process.exit(1);
}
process.exit(result.status === null ? 1 : result.status);
