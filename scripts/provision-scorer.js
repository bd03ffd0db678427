#!/usr/bin/env node
'use strict';
// Provisions the reference scorer runtime for local use: writes its model
// bundle, a scratch folder and an approval file under build/scorer/, and
// prints the approval's path. Re-run it after python3 or the runtime changes.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const target = path.join(root, 'build', 'scorer');
const runtime = path.join(root, 'scorer-runtime', 'kestrune_select_runtime');
const approval = path.join(target, 'approval.json');

fs.mkdirSync(path.join(target, 'scratch'), { recursive: true, mode: 0o700 });
const result = spawnSync('python3', ['-I', '-S', '-B', path.join(runtime, 'provision.py'),
  '--bundle', path.join(target, 'bundle'), '--scratch', path.join(target, 'scratch'),
  '--approval', approval], { stdio: ['ignore', 'ignore', 'inherit'] });
if (result.status !== 0) {
  console.error('provisioning the reference scorer runtime failed');
  process.exit(1);
}
console.log(approval);
