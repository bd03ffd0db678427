'use strict';
// The kestrune command, run as a user runs it: outputs, exit statuses and
// the one-line error reports.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const { provision } = require('./fixtures/scorer');

const bin = path.join(__dirname, '..', '..', 'bin', 'kestrune.js');
const executable = path.join(__dirname, '..', '..', 'build', 'Release', 'kestrune');

// Gone, or a zombie that nothing here reaps.
function ended(pid) {
  return !fs.existsSync(`/proc/${pid}`) ||
    fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
}

function exited(child) {
  return new Promise((resolve) => child.on('exit', (...ended) => resolve(ended)));
}

// Polls `probe` every 10 ms, for up to 10 s, until it returns something truthy.
async function until(probe) {
  for (let tries = 0; tries < 1000; tries++) {
    const value = probe();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('timed out waiting');
}

function run(args, input) {
  const result = spawnSync(process.execPath, [bin, ...args], { input, encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

test('count prints exact counts and chat estimates', () => {
  assert.deepEqual(run(['count'], 'hello world'), { status: 0, stdout: '2\n', stderr: '' });
  assert.equal(run(['count', '--encoding', 'cl100k_base', '-'], '<|endoftext|>').stdout, '1\n');
  // Invalid UTF-8 is counted as U+FFFD, not refused.
  assert.equal(run(['count'], Buffer.from([0x61, 0xff, 0x62])).status, 0);
  const request = JSON.stringify({ model: 'gpt-4o-2024-08-06', messages: [{ role: 'user', content: 'hello world' }] });
  assert.equal(run(['count', '--openai'], request).stdout, '{"tokens":9,"basis":"estimated"}\n');
});

test('errors exit non-zero with the code name on one line', () => {
  const cases = [
    [['count', '--encoding', 'p50k_base'], 'hi', 1, /^ConfigError: unsupported encoding\n$/],
    [['count', '--openai'], 'not json', 1, /^AccountingError/],
    [['count', '/no/such/file'], '', 1, /^InvalidInputError: cannot read \/no\/such\/file\n$/],
    [['count', '--bogus'], '', 2, /unknown option --bogus/],
    [['receipt'], '{}', 1, /^InvalidInputError: missing receipt field\n$/],
    [['fit', '--target', '5'], '{"kind":"text"}', 1, /^InvalidInputError\n$/],
    [['fit'], '{}', 2, /needs --target/],
    [['nonsense'], '', 2, /unknown command/],
    // An empty FILE is a name, not standard input; a path's control
    // characters do not break the one line.
    [['count', ''], 'hi', 1, /^InvalidInputError: cannot read \n$/],
    [['count', 'no\nsuch'], 'hi', 1, /^InvalidInputError: cannot read no\\x0asuch\n$/],
    [['count', 'no\u009b31msuch'], 'hi', 1, /^InvalidInputError: cannot read no\\xc2\\x9b31msuch\n$/],
    [['fit', '--target', '5', '--mode\u009b'], '', 2, /^kestrune: unknown option --mode\\xc2\\x9b /],
    [['count', '--openai', '--encoding', 'p50k_base'], '{}', 2, /--openai takes no --encoding/],
    [['fit', '--target', '5', '--counter', 'custom:x'], '{"kind":"text","text":"hi"}', 2, /custom counter/],
    // A memory store would end with the command, and the pruned items with it.
    [['compress', '--kind', 'json', '--lossy', '--backend', 'memory'], '[1]', 2, /memory backend/],
    [['compress', '--kind', 'json', '--in-memory'], '[1]', 2, /--in-memory/],
    [['compress', '--kind', 'json', '--lossyy'], '[1]', 2, /unknown option --lossyy /],
    // Every 64-bit target is a number to the command; the fit itself refuses
    // what it cannot count to.
    [['fit', '--target', '18446744073709551615'], '{"kind":"text","text":"x"}', 1, /^InvalidInputError/],
    [['fit', '--target', '18446744073709551616'], '{"kind":"text","text":"x"}', 2, /64-bit integer/],
  ];
  for (const [args, input, status, stderr] of cases) {
    const result = run(args, input);
    assert.equal(result.status, status, args.join(' '));
    assert.match(result.stderr, stderr, args.join(' '));
    assert.equal(result.stdout, '', args.join(' '));
  }
});

test('an input of 4 GiB or more is refused, not counted wrongly', () => {
  // A run of one byte is a single piece, which the merge cannot index past
  // 32 bits; a sparse file costs no disk.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-cli-big-'));
  try {
    const big = path.join(dir, 'zeros');
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 2 ** 32 + 10);
    for (const args of [['count', big], ['compress', '--kind', 'plain_text', big]]) {
      const result = run(args, '');
      assert.equal(result.status, 1, args[0]);
      assert.equal(result.stderr, `InvalidInputError: ${big} is 4 GiB or more\n`, args[0]);
      assert.equal(result.stdout, '', args[0]);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('output that cannot be written is an error, not a success', () => {
  const full = fs.openSync('/dev/full', 'w');
  try {
    const request = JSON.stringify({ model: 'gpt-4o-2024-08-06', messages: [{ role: 'user', content: 'hi' }] });
    const cases = [
      [['count'], 'hello'],
      [['count', '--openai'], request],
      [['compress', '--kind', 'json'], '{"a":1}'],
      [['decode', '--from', 'json'], '{"a":1}'],
      [['--help'], ''],
      [['--version'], ''],
    ];
    for (const [args, input] of cases) {
      const result = spawnSync(process.execPath, [bin, ...args],
        { input, stdio: ['pipe', full, 'pipe'], encoding: 'utf8' });
      assert.deepEqual([result.status, result.stderr], [1, 'InternalError\n'], args.join(' '));
    }
  } finally {
    fs.closeSync(full);
  }
});

test('fit prints the payload and the receipt, and receipt normalises it', () => {
  const document = JSON.stringify({
    kind: 'context', query: 'q',
    groups: [
      { id: 'a', required: true, content: { kind: 'text', text: 'kept' } },
      { id: 'b', content: { kind: 'text', text: 'dropped '.repeat(50) } },
    ],
  });
  const result = run(['fit', '--target', '10', '--no-selection'], document);
  assert.equal(result.status, 0);
  const { payload, receipt } = JSON.parse(result.stdout);
  assert.ok(payload.startsWith('q\n\nkept'));
  assert.equal(receipt.reason, 'selection_disabled');
  const normalised = run(['receipt'], JSON.stringify(receipt, null, 2));
  assert.equal(normalised.status, 0);
  assert.deepEqual(JSON.parse(normalised.stdout), receipt);
});

test('compress and decode round-trip a folded document', () => {
  const rows = Array.from({ length: 30 }, (_, i) => ({ id: i, region: 'eu-west-1', healthy: true }));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-cli-'));
  try {
    const report = path.join(dir, 'report.json');
    const compressed = run(['compress', '--kind', 'json', '--report', report], JSON.stringify(rows));
    assert.equal(compressed.status, 0);
    assert.ok(compressed.stdout.includes('__kr_cols__'));
    const parsed = JSON.parse(fs.readFileSync(report, 'utf8'));
    assert.deepEqual(parsed.transforms.map((t) => t.name),
      ['secret_redaction', 'json_minify', 'json_field_fold', 'json_value_dict']);
    const decoded = run(['decode', '--from', 'json'], compressed.stdout);
    assert.deepEqual(JSON.parse(decoded.stdout), rows);
    const toon = run(['compress', '--kind', 'json', '--toon'], JSON.stringify({ a: 1, b: [1, 2] }));
    assert.equal(toon.stdout, 'a: 1\nb[2]: 1,2');
    assert.deepEqual(JSON.parse(run(['decode', '--from', 'toon'], toon.stdout).stdout), { a: 1, b: [1, 2] });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('--help explains every command, and --version is the package version', () => {
  const help = run(['--help']);
  assert.equal(help.status, 0);
  for (const command of ['count', 'fit', 'receipt', 'compress', 'decode']) {
    assert.match(help.stdout, new RegExp(`^  ${command} `, 'm'), command);
  }
  assert.equal(run(['--version']).stdout, `${require('../../package.json').version}\n`);
});

test('a command ended by a signal ends the wrapper by the same signal', async () => {
  const wrapper = spawn(process.execPath, [bin, 'count'], { stdio: ['pipe', 'ignore', 'ignore'] });
  // The native command waits on standard input; find it among the
  // wrapper's children and stop it.
  const children = `/proc/${wrapper.pid}/task/${wrapper.pid}/children`;
  let child = '';
  for (let tries = 0; child === '' && tries < 500; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    child = fs.readFileSync(children, 'utf8').trim();
  }
  assert.notEqual(child, '', 'the native command did not start');
  process.kill(Number(child), 'SIGTERM');
  const [status, signal] = await exited(wrapper);
  assert.deepEqual([status, signal], [null, 'SIGTERM']);

  // A signal to the wrapper reaches the command, which must not run on. Its
  // input is a pipe held open here, so that only the signal can end it.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-cli-fifo-'));
  const fifo = path.join(folder, 'input');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const input = fs.openSync(fifo, 'r+');
  try {
    const second = spawn(process.execPath, [bin, 'count'], { stdio: [input, 'ignore', 'ignore'] });
    const command = await until(() => fs.readFileSync(`/proc/${second.pid}/task/${second.pid}/children`, 'utf8').trim());
    second.kill('SIGTERM');
    assert.deepEqual(await exited(second), [null, 'SIGTERM']);
    // Ended: gone, or a zombie that nothing here reaps.
    await until(() => ended(command));

    // A signal its caller ignores (nohup, a script's background job) does
    // not end the command.
    const ignoring = spawn('sh', ['-c', `trap '' HUP; exec "$0" count`, executable], { stdio: [input, 'ignore', 'ignore'] });
    await until(() => fs.readFileSync(`/proc/${ignoring.pid}/comm`, 'utf8').trim() === 'kestrune');
    ignoring.kill('SIGHUP');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(ended(ignoring.pid), false);
    ignoring.kill('SIGTERM');
    assert.deepEqual(await exited(ignoring), [null, 'SIGTERM']);
  } finally {
    fs.closeSync(input);
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('with a scorer, closed streams, a reader that leaves and signals fail the fit and leave no worker folder', async () => {
  const assets = provision('misbehaving', { inferenceMs: 5000 });
  const scratch = path.join(assets.root, 'scratch');
  // Over budget, so that the fit asks the scorer; the query steers the worker.
  const documentFor = (query) => {
    const file = path.join(assets.root, `${query.split(' ')[0]}.json`);
    const groups = [{ id: 'rules', required: true, content: { kind: 'text', text: 'Answer briefly.' } },
      ...['alpha', 'bravo', 'charlie'].map((word) => ({ id: word, content: { kind: 'text', text: `${word} `.repeat(40) } }))];
    fs.writeFileSync(file, JSON.stringify({ kind: 'context', query, groups }));
    return file;
  };
  const fitArgs = (query) => ['fit', '--target', '60', '--approval', assets.approval, documentFor(query)];
  try {
    // Closed, the output's descriptor would go to the worker's pipes, and the
    // output into the worker.
    const closed = spawnSync('sh', ['-c', 'exec "$0" "$@" <&- >&-', executable, ...fitArgs('positional')],
      { encoding: 'utf8' });
    assert.deepEqual([closed.status, closed.stderr], [1, 'InternalError\n']);
    assert.deepEqual(fs.readdirSync(scratch), []);

    const left = spawn(executable, fitArgs('wait 300'), { stdio: ['ignore', 'pipe', 'pipe'] });
    left.stdout.destroy();
    let stderr = '';
    left.stderr.on('data', (chunk) => { stderr += chunk; });
    assert.deepEqual(await exited(left), [1, null]);
    assert.equal(stderr, 'InternalError\n');
    assert.deepEqual(fs.readdirSync(scratch), []);

    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const child = spawn(executable, fitArgs('hang'), { stdio: 'ignore' });
      await until(() => fs.readdirSync(scratch).length > 0);
      child.kill(signal);
      assert.deepEqual(await exited(child), [null, signal]);
      assert.deepEqual(fs.readdirSync(scratch), [], signal);
    }

    // As process 1 of a container the kernel drops a signal's default
    // action; the command must still end, as a container's stop expects.
    if (process.getuid() === 0) {
      const contained = spawn('unshare', ['--pid', '--fork', executable, ...fitArgs('hang')], { stdio: 'ignore' });
      await until(() => fs.readdirSync(scratch).length > 0);
      const inner = fs.readFileSync(`/proc/${contained.pid}/task/${contained.pid}/children`, 'utf8').trim();
      process.kill(Number(inner), 'SIGTERM');
      const [status, signal] = await exited(contained);
      assert.ok(status === 128 + os.constants.signals.SIGTERM || signal === 'SIGTERM', `${status} ${signal}`);
      assert.deepEqual(fs.readdirSync(scratch), []);
    }
  } finally {
    assets.remove();
  }
});

test('a report that cannot be written whole leaves the previous one in place', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-report-'));
  try {
    const report = path.join(folder, 'report.json');
    fs.writeFileSync(report, 'previous\n');
    const limited = spawnSync('prlimit', ['--fsize=100', executable, 'compress', '--kind', 'json', '--report', report],
      { input: '{"a":1}', encoding: 'utf8' });
    assert.deepEqual([limited.status, limited.stdout], [1, '{"a":1}']);
    assert.match(limited.stderr, /^InternalError: cannot write /);
    assert.deepEqual([fs.readFileSync(report, 'utf8'), fs.readdirSync(folder)], ['previous\n', ['report.json']]);

    const written = spawnSync(executable, ['compress', '--kind', 'json', '--report', report], { input: '{"a":1}' });
    assert.equal(written.status, 0);
    assert.equal(JSON.parse(fs.readFileSync(report, 'utf8')).kind, 'json');
    assert.deepEqual(fs.readdirSync(folder), ['report.json']);

    // A report named after the file the output goes to follows the output
    // there, rather than replacing or truncating it.
    const output = path.join(folder, 'output.txt');
    for (const target of ['/dev/stdout', output]) {
      const shared = spawnSync('sh', ['-c', 'exec "$0" compress --kind json --report "$1" > "$2"', executable, target, output],
        { input: '{"a":1}', encoding: 'utf8' });
      assert.equal(shared.status, 0, shared.stderr);
      const content = fs.readFileSync(output, 'utf8');
      assert.ok(content.startsWith('{"a":1}'), target);
      assert.equal(JSON.parse(content.slice('{"a":1}'.length)).kind, 'json', target);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a command that runs out of memory reports InternalError', () => {
  // The native command itself, capped at 64 MB of address space: the
  // wrapper's Node would need more than that.
  const result = spawnSync('prlimit', ['--as=64000000', executable, 'count'],
    { input: Buffer.alloc(64_000_000, 'a'), encoding: 'utf8' });
  assert.deepEqual([result.status, result.stdout, result.stderr], [1, '', 'InternalError: out of memory\n']);
});
