'use strict';
// npm test: builds and runs the C++ unit tests (CTest), then rebuilds the
// module and the command and runs the JavaScript tests (node's test
// runner). Exits non-zero on the first failing stage.
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build-tests');
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    console.error(`\nfailed: ${command} ${args.join(' ')}`);
    process.exit(result.status || 1);
  }
}

run(process.execPath, [path.join(__dirname, 'system-packages.js'), 'test']);
run('cmake', ['-S', root, '-B', buildDir, '-DKESTRUNE_TESTS=ON', '-DCMAKE_BUILD_TYPE=Release']);
run('cmake', ['--build', buildDir, '-j', jobs]);
run('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs]);
// The JavaScript tests load build/Release/kestrune.node and run
// build/Release/kestrune: bring both up to date with the sources first, as
// `npm run build` does, so that they test what the C++ tests just tested.
run(process.execPath, [require.resolve('cmake-js/bin/cmake-js'), 'compile', '--out', 'build']);
// A test that hangs fails after ten minutes instead of holding up the run.
run(process.execPath, ['--test', '--test-timeout=600000', path.join('tests', 'js')]);
