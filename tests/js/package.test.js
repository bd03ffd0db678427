'use strict';
// The package as a user gets it: what `npm pack` puts in it (everything the
// install-time build needs, and none of the development trees beside it; a
// nested node_modules under a listed folder is not excluded by npm on its
// own), and the names that ES modules can import from it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');

test('the package holds the build inputs and no development trees', () => {
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = spawnSync(npm, ['pack', '--dry-run', '--json', '--ignore-scripts'], {
    cwd: root,
    encoding: 'utf8',
  });
  assert.equal(result.status, 0, result.stderr);
  const files = new Set(JSON.parse(result.stdout)[0].files.map((file) => file.path));
  for (const needed of [
    'package.json',
    'CMakeLists.txt',
    'scripts/system-packages.js',
    'tools/vocab/embed_vocabulary.js',
    'src/tokenizer/CMakeLists.txt',
    'cli/CMakeLists.txt',
    'js/index.js',
    'js/index.d.ts',
    'bin/kestrune.js',
    'scripts/provision-scorer.js',  // a command of the package
    'docs/architecture.md',  // the README links to it
  ]) {
    assert.ok(files.has(needed), `${needed} is missing from the package`);
  }
  const unwanted = /(^|\/)node_modules\/|^(build[^/]*|tests|bench|fuzz|tools\/unicode)\//;
  assert.deepEqual([...files].filter((file) => unwanted.test(file)), []);
});

test('ES modules import every export by name', async () => {
  const entry = path.join(root, 'js', 'index.js');
  const namespace = await import(pathToFileURL(entry).href);
  const named = Object.keys(namespace).filter((name) => name !== 'default').sort();
  assert.deepEqual(named, Object.keys(require(entry)).sort());
  assert.equal(namespace.count, require(entry).count);
});
