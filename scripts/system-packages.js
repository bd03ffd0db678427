'use strict';
// Makes sure the Debian packages a build or test run needs are present.
// Usage: node scripts/system-packages.js build|test
// Missing packages are installed with apt-get when running as root (as on
// a fresh CI machine); otherwise the script says what to install and fails.
const { spawnSync } = require('node:child_process');

const PACKAGES = {
  build: ['cmake', 'g++', 'make', 'libssl-dev', 'libsimdjson-dev', 'python3'],
  test: ['cmake', 'g++', 'make', 'libssl-dev', 'libsimdjson-dev', 'python3', 'libgtest-dev', 'libgmock-dev', 'libicu-dev'],
};

function isInstalled(name) {
  const result = spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' });
  return result.status === 0 && result.stdout.includes('install ok installed');
}

function main() {
  const purpose = process.argv[2];
  const wanted = PACKAGES[purpose];
  if (!wanted) {
    console.error('usage: node scripts/system-packages.js build|test');
    process.exit(2);
  }
  if (spawnSync('dpkg-query', ['--version']).status !== 0) return;  // not Debian: trust the machine
  const missing = wanted.filter((name) => !isInstalled(name));
  if (missing.length === 0) return;
  if (process.getuid?.() !== 0) {
    console.error(`kestrune needs these Debian packages: sudo apt-get install -y ${missing.join(' ')}`);
    process.exit(1);
  }
  console.error(`installing ${missing.join(' ')}`);
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  let result = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', ...missing], { stdio: 'inherit', env });
  if (result.status !== 0) {
    spawnSync('apt-get', ['update'], { stdio: 'inherit', env });
    result = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', ...missing], { stdio: 'inherit', env });
  }
  if (result.status !== 0) process.exit(1);
}

main();
