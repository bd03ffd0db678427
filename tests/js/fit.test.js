'use strict';
// NativeClient, NativeCancellation and NativeFit as a host drives them:
// the action texts, count replies, cancellation, closing, and a fit that
// selects groups with scores from the reference scorer runtime.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const k = require('../..');

const options = (extra = {}) => JSON.stringify({
  target: 100, mode: 'strict', allow_selection: false, counter_kind: 'custom', counter_value: 'host', ...extra,
});
const textInput = (text) => JSON.stringify({ kind: 'text', text });

function codeError(code) {
  return (error) => error.message === code && error.code === 'GenericFailure';
}

test('a custom counter receives count actions and its replies are checked', async () => {
  const client = new k.NativeClient(null, 4, 1000);
  const fit = await client.begin(textInput('hello world'), options(), new k.NativeCancellation());
  assert.equal(fit.action,
    '{"action":"count","format":"text","scope":"rendered_text","payload":"hello world"}');
  await assert.rejects(fit.step('{"tokens":2,"basis":"exact"}', 'someone else'), codeError('AccountingError'));
  fit.finish();

  const second = await client.begin(textInput('hello world'), options(), new k.NativeCancellation());
  await assert.rejects(second.step('{"tokens":2}', 'host'), codeError('AccountingError'));
  // The count was consumed by the bad reply; nothing is pending any more.
  await assert.rejects(second.step('{"tokens":2,"basis":"exact"}', 'host'), codeError('InternalError'));
  second.finish();

  const third = await client.begin(textInput('hello world'), options(), new k.NativeCancellation());
  const done = JSON.parse(await third.step('{"tokens":2,"basis":"exact"}', 'host'));
  assert.equal(done.action, 'done');
  assert.equal(done.payload, 'hello world');
  assert.equal(typeof done.receipt, 'string');
  assert.equal(k.receiptJson(done.receipt), done.receipt);
  assert.equal(JSON.parse(done.receipt).budget_status, 'met');
  third.finish();
  third.finish();
  assert.throws(() => third.action, codeError('ClosedError'));
  assert.throws(() => third.checkCancelled(), codeError('ClosedError'));
  assert.throws(() => third.onScore(() => {}), codeError('ClosedError'));
  await assert.rejects(third.step(), codeError('ClosedError'));
  await client.close();
});

test('begin checks its documents and the client limits', async () => {
  for (const [capacity, timeout] of [[129, 1000], [0, 0], [0, 120001]]) {
    assert.throws(() => new k.NativeClient(null, capacity, timeout), codeError('ConfigError'));
  }
  const client = new k.NativeClient(undefined, 128, 120000);
  const begin = (input, opts) => client.begin(input, opts, new k.NativeCancellation());
  const badOptions = [
    '{}',
    JSON.stringify({ target: 1, mode: 'strict', allow_selection: false, counter_kind: 'custom' }),
    options({ extra: 1 }),
    options({ mode: 'Strict' }),
    options({ counter_kind: 'tiktoken' }),
    options({ counter_value: 'x'.repeat(257) }),
  ];
  for (const opts of badOptions) await assert.rejects(begin(textInput('x'), opts), codeError('ConfigError'));
  await assert.rejects(begin('{"kind":"text"}', options()), codeError('InvalidInputError'));
  await assert.rejects(begin(textInput('sk-' + 'a'.repeat(30)), options()), codeError('SafetyError'));
  assert.throws(() => client.begin(textInput('x'), options(), {}), TypeError);
  assert.throws(() => new k.NativeFit(), TypeError);
  assert.throws(() => client.warmup(() => {}), codeError('ConfigError'));
  await client.close();
});

test('cancellation reaches the fit and a used handle cannot begin again', async () => {
  const client = new k.NativeClient(null, 4, 1000);
  const early = new k.NativeCancellation();
  early.cancel();
  assert.throws(() => client.begin(textInput('x'), options(), early), codeError('CancelledError'));

  const cancel = new k.NativeCancellation();
  assert.equal(cancel.started, false);
  const fit = await client.begin(textInput('x'), options(), cancel);
  assert.equal(cancel.started, true);
  cancel.cancel();
  assert.throws(() => fit.checkCancelled(), codeError('CancelledError'));
  await assert.rejects(fit.step('{"tokens":1,"basis":"exact"}', 'host'), codeError('CancelledError'));
  fit.finish();

  const reused = new k.NativeCancellation();
  const first = await client.begin(textInput('x'), options(), reused);
  // A handle serves one fit: a second begin with it is refused while the
  // first runs, and after it finished.
  assert.throws(() => client.begin(textInput('x'), options(), reused), codeError('CancelledError'));
  first.finish();
  assert.throws(() => client.begin(textInput('x'), options(), reused), codeError('CancelledError'));

  const running = await client.begin(textInput('x'), options(), new k.NativeCancellation());
  await client.close();
  assert.throws(() => client.begin(textInput('x'), options(), new k.NativeCancellation()),
    codeError('ClosedError'));
  await assert.rejects(running.step('{"tokens":1,"basis":"exact"}', 'host'), codeError('CancelledError'));
  running.finish();
});

test('without a scorer, a fit that needs selection ends with runtime_unavailable', async () => {
  const client = new k.NativeClient(null, 4, 1000);
  const input = JSON.stringify({
    kind: 'context', query: 'which group?',
    groups: [
      { id: 'big', content: { kind: 'text', text: 'filler '.repeat(200) } },
      { id: 'small', required: true, content: { kind: 'text', text: 'kept' } },
    ],
  });
  const fit = await client.begin(input, options({ target: 20, allow_selection: true, counter_kind: 'encoding', counter_value: 'o200k_base' }), new k.NativeCancellation());
  const done = JSON.parse(fit.action);
  assert.equal(done.action, 'done');
  assert.equal(JSON.parse(done.receipt).reason, 'runtime_unavailable');
  fit.finish();
  await client.close();
});

// Provisions the reference scorer runtime into a temporary folder.
function provisionScorer() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-js-scorer-'));
  const runtime = path.join(__dirname, '..', '..', 'scorer-runtime', 'kestrune_select_runtime');
  const approval = path.join(root, 'approval.json');
  fs.mkdirSync(path.join(root, 'scratch'));
  const result = spawnSync('python3', ['-I', '-S', '-B', path.join(runtime, 'provision.py'),
    '--bundle', path.join(root, 'bundle'), '--scratch', path.join(root, 'scratch'), '--approval', approval],
  { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`provisioning failed: ${result.stderr}`);
  return { root, approval };
}

test('provisioning writes through no link and refuses an approval the host would refuse', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-js-provision-'));
  try {
    const script = path.join(__dirname, '..', '..', 'scorer-runtime', 'kestrune_select_runtime', 'provision.py');
    const approval = path.join(root, 'approval.json');
    const provision = (...extra) => spawnSync('python3', ['-I', '-S', '-B', script,
      '--bundle', path.join(root, 'bundle'), '--scratch', path.join(root, 'scratch'), '--approval', approval,
      ...extra], { encoding: 'utf8' });
    // A link left at the temporary name must not send the approval elsewhere.
    const elsewhere = path.join(root, 'elsewhere');
    fs.writeFileSync(elsewhere, 'kept');
    fs.symlinkSync(elsewhere, `${approval}.tmp`);
    assert.equal(provision().status, 0);
    assert.equal(fs.readFileSync(elsewhere, 'utf8'), 'kept');
    assert.ok(fs.lstatSync(approval).isFile());
    for (const extra of [['--startup-timeout-ms', '0'], ['--inference-timeout-ms', '999'],
      ['--cleanup-timeout-ms', '5000'], ['--approved-by', '   ']]) {
      const refused = provision(...extra);
      assert.equal(refused.status, 2, extra.join(' '));
      assert.match(refused.stderr, /must be/, extra.join(' '));
    }
    // A runtime directory the host would refuse is refused here, with nothing
    // written, and a FIFO in it does not stall the script.
    const runtimes = [
      ['an extra file', /worker\.py~, which is not a runtime file/, (dir) => fs.copyFileSync(path.join(dir, 'worker.py'), path.join(dir, 'worker.py~'))],
      ['a FIFO', /protocol\.py is not a regular file/, (dir) => {
        fs.rmSync(path.join(dir, 'protocol.py'));
        assert.equal(spawnSync('mkfifo', [path.join(dir, 'protocol.py')]).status, 0);
      }],
      ['a file over the limit', /ettin\.py is larger than 262144 bytes/, (dir) => fs.appendFileSync(path.join(dir, 'ettin.py'), '#'.repeat(262144))],
    ];
    for (const [what, message, spoil] of runtimes) {
      const dir = path.join(root, 'runtime');
      fs.rmSync(dir, { recursive: true, force: true });
      fs.cpSync(path.dirname(script), dir, { recursive: true, filter: (from) => !from.includes('__pycache__') });
      spoil(dir);
      const other = path.join(root, 'other.json');
      const refused = spawnSync('python3', ['-I', '-S', '-B', script, '--bundle', path.join(root, 'bundle2'),
        '--scratch', path.join(root, 'scratch2'), '--approval', other, '--runtime-source', dir],
      { encoding: 'utf8', timeout: 20000 });
      assert.equal(refused.status, 2, `${what}: ${refused.stderr}`);
      assert.match(refused.stderr, message, what);
      assert.equal(fs.existsSync(other) || fs.existsSync(path.join(root, 'bundle2')), false, what);
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('the scorer ranks groups and the fit keeps the relevant ones', async () => {
  const { root, approval } = provisionScorer();
  try {
    const client = new k.NativeClient(approval, 8, 30000);
    await new Promise((resolve, reject) => client.warmup((error) => (error ? reject(error) : resolve())));
    const groups = [
      { id: 'rules', required: true, content: { kind: 'text', text: 'Answer briefly.' } },
      { id: 'weather', content: { kind: 'text', text: 'The weather in Lisbon is sunny and warm today. '.repeat(8) } },
      { id: 'invoice', content: { kind: 'text', text: 'Invoice 1042 was paid by bank transfer on Monday. '.repeat(8) } },
      { id: 'garden', content: { kind: 'text', text: 'Tomatoes need sun, water and patience in the garden. '.repeat(8) } },
    ];
    const input = JSON.stringify({ kind: 'context', query: 'when was the invoice paid?', groups });
    const fit = await client.begin(input, options({ target: 120, allow_selection: true, counter_kind: 'encoding', counter_value: 'o200k_base' }), new k.NativeCancellation());
    let action = JSON.parse(fit.action);
    assert.equal(action.action, 'score');
    // A reply while a score is awaited is dropped: the step goes on as if
    // none was given (score again, or the outcome once it is ready).
    action = JSON.parse(await fit.step('{"tokens":1,"basis":"exact"}', 'encoding:o200k_base'));
    while (action.action === 'score') {
      await new Promise((resolve) => fit.onScore(resolve));
      action = JSON.parse(await fit.step());
    }
    assert.equal(action.action, 'done');
    const receipt = JSON.parse(action.receipt);
    assert.equal(receipt.scorer_succeeded, true);
    assert.equal(receipt.selection_applied, true);
    assert.equal(receipt.budget_status, 'met');
    assert.ok(receipt.groups_kept.includes('invoice'), receipt.groups_kept.join());
    assert.ok(receipt.groups_kept.includes('rules'));
    assert.ok(action.payload.includes('Invoice 1042'));
    fit.finish();

    // Closing the client while a score is awaited cancels the fit; after the
    // refused step no score will ever come, so onScore refuses too.
    const waiting = await client.begin(input, options({ target: 120, allow_selection: true, counter_kind: 'encoding', counter_value: 'o200k_base' }), new k.NativeCancellation());
    assert.equal(JSON.parse(waiting.action).action, 'score');
    const closed = client.close();
    await new Promise((resolve) => waiting.onScore(resolve));
    await assert.rejects(waiting.step(), codeError('CancelledError'));
    assert.throws(() => waiting.onScore(() => {}), codeError('InternalError'));
    waiting.finish();
    await closed;
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
