'use strict';
// The native classes end to end through the compiled module: every input
// kind with each counter kind, host-counted renderings and the baseline they
// imply, selection driven by scores from the reference runtime and from a
// misbehaving one, error codes, cancellation, closing, concurrency, and
// clean-up by garbage collection and at process exit.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const k = require('../..');
const { provision } = require('./fixtures/scorer');

const HOST = 'host-counter';

const options = (extra = {}) => JSON.stringify({
  target: 100000, mode: 'strict', allow_selection: false, counter_kind: 'custom', counter_value: HOST, ...extra,
});
const encoding = (extra = {}) => options({ counter_kind: 'encoding', counter_value: 'o200k_base', ...extra });
const codeError = (code) => (error) => error.message === code && error.code === 'GenericFailure';

async function tokens(text) {
  const input = JSON.stringify({ format: 'text', scope: 'rendered_text', payload: text });
  return JSON.parse(await k.count(input, 'encoding', 'o200k_base')).tokens;
}

// The host's own counter: o200k_base over the text, or over the JSON text of
// a provider request body.
async function hostCount(action) {
  const text = typeof action.payload === 'string' ? action.payload : JSON.stringify(action.payload);
  return JSON.stringify({ tokens: await tokens(text), basis: 'exact' });
}

const waitForScore = (fit) => new Promise((resolve) => fit.onScore((error, result) => resolve([error, result])));

// Drives a begun fit to its done action; `counter` answers count actions.
async function drive(fit, counter = hostCount) {
  const asked = [];
  let action = JSON.parse(fit.action);
  while (action.action !== 'done') {
    if (action.action === 'count') {
      asked.push(action);
      action = JSON.parse(await fit.step(await counter(action), HOST));
    } else {
      assert.deepEqual(await waitForScore(fit), [null, '']);
      action = JSON.parse(await fit.step());
    }
  }
  return { payload: action.payload, receipt: JSON.parse(action.receipt), text: action.receipt, asked };
}

async function run(client, input, opts, counter) {
  const fit = await client.begin(typeof input === 'string' ? input : JSON.stringify(input), opts, new k.NativeCancellation());
  try {
    return await drive(fit, counter);
  } finally {
    fit.finish();
  }
}

const records = Array.from({ length: 30 }, (_, i) => ({
  sku: `part-${i}`, warehouse: 'north-east distribution centre', status: 'in_stock', stock: i * 7,
}));
const chat = { model: 'gpt-4o-2024-08-06', messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'hello there' }] };
const INPUTS = {
  text: { kind: 'text', text: 'The quick brown fox jumps over the lazy dog.' },
  json: { kind: 'json_data', value: { a: [1, 2, 3], b: 'two' } },
  folded: { kind: 'json_data', value: records, representation: 'folded' },
  context: { kind: 'context', query: 'what is stocked?', groups: [
    { id: 'notes', required: true, content: { kind: 'text', text: 'Stock is counted nightly.' } },
    { id: 'rows', content: { kind: 'json_data', value: records.slice(0, 5), representation: 'folded' } },
  ] },
  openai_chat: { kind: 'openai_chat', payload: chat },
  anthropic_messages: { kind: 'anthropic_messages', payload: { model: 'claude', system: 'Be brief.', messages: [{ role: 'user', content: 'hello there' }] } },
};
const PROVIDER = new Set(['openai_chat', 'anthropic_messages']);

test('every input kind with the custom, encoding and openai counters', async () => {
  const client = new k.NativeClient(null, 0, 1000);
  // Renderings the host is asked to count: [format, scope] per count action.
  const asks = {
    text: [['text', 'rendered_text']],
    json: [['json_data', 'rendered_text']],
    folded: [['json_data', 'rendered_text'], ['json_data', 'rendered_text']],
    context: [['context', 'rendered_text'], ['context', 'rendered_text']],
    openai_chat: [['openai_chat', 'provider_request']],
    anthropic_messages: [['anthropic_messages', 'provider_request']],
  };
  for (const [name, input] of Object.entries(INPUTS)) {
    const custom = await run(client, input, options());
    assert.deepEqual(custom.asked.map((a) => [a.format, a.scope]), asks[name], name);
    const format = input.kind;
    assert.equal(custom.receipt.format, format);
    assert.equal(custom.receipt.budget_status, 'met', name);
    assert.equal(custom.receipt.accounting.counter_id, HOST);
    assert.equal(custom.receipt.original_tokens, JSON.parse(await hostCount(custom.asked[0])).tokens, name);
    assert.equal(k.receiptJson(custom.text), custom.text);

    // The built-in counter counts the same renderings the host was shown.
    const built = await run(client, input, encoding());
    assert.equal(built.asked.length, 0);
    if (PROVIDER.has(name)) {
      assert.deepEqual(built.payload, input.payload);
      assert.equal(built.receipt.reason, 'unknown_accounting', name);
      assert.equal(built.receipt.original_tokens, null);
    } else {
      assert.equal(built.receipt.original_tokens, await tokens(custom.asked[0].payload), name);
      assert.equal(built.receipt.budget_status, 'met', name);
      assert.equal(built.payload, custom.payload, name);
    }

    const estimated = await run(client, input, options({ counter_kind: 'openai', counter_value: 'gpt-4o-2024-08-06' }));
    assert.equal(estimated.receipt.accounting.counter_id, 'openai_chat:gpt-4o-2024-08-06:local-text-v1');
    assert.equal(estimated.receipt.reason, 'unknown_accounting', name);
    assert.equal(estimated.receipt.accounting.original_basis, name === 'openai_chat' ? 'estimated' : 'unavailable', name);
  }
  const folded = await run(client, INPUTS.folded, encoding());
  assert.ok(folded.payload.includes('__kr_cols__'));
  assert.ok(folded.receipt.core_transforms.includes('json_field_fold'));
  assert.ok(folded.receipt.baseline_tokens < folded.receipt.original_tokens);
  assert.equal((await run(client, INPUTS.text, encoding())).payload, INPUTS.text.text);
  await client.close();
});

test('the host counts choose the baseline between original and compressed', async () => {
  const client = new k.NativeClient(null, 0, 1000);
  const compact = JSON.stringify(records);
  const cases = [
    // original, core, target → whether the core is the output, status, reason
    { original: [300, 'exact'], core: [200, 'exact'], target: 1000, core_wins: true, status: 'met' },
    { original: [200, 'exact'], core: [300, 'exact'], target: 1000, core_wins: false, status: 'met' },
    { original: [250, 'exact'], core: [250, 'exact'], target: 1000, core_wins: true, status: 'met' },
    { original: [300, 'exact'], core: [200, 'exact'], target: 100, core_wins: true, status: 'unmet', reason: 'selection_disabled' },
    // Counts of different bases are not comparable: the original stays.
    { original: [300, 'exact'], core: [10, 'estimated'], target: 1000, core_wins: false, status: 'met' },
    { original: [300, 'exact'], core: [10, 'estimated'], target: 100, core_wins: false, status: 'unmet', reason: 'unknown_accounting' },
  ];
  for (const c of cases) {
    const answers = [c.original, c.core];
    const result = await run(client, INPUTS.folded, options({ target: c.target }), async () => {
      const [tokensCounted, basis] = answers.shift();
      return JSON.stringify({ tokens: tokensCounted, basis });
    });
    assert.equal(result.asked.length, 2);
    assert.equal(result.asked[0].payload, compact);
    assert.ok(result.asked[1].payload.includes('__kr_cols__'));
    const { receipt } = result;
    assert.equal(receipt.budget_status, c.status, JSON.stringify(c));
    assert.equal(receipt.reason, c.reason ?? null, JSON.stringify(c));
    assert.equal(receipt.original_tokens, c.original[0]);
    assert.equal(receipt.baseline_tokens, c.core_wins ? c.core[0] : c.original[0], JSON.stringify(c));
    assert.equal(result.payload, c.core_wins ? result.asked[1].payload : compact, JSON.stringify(c));
    assert.equal(receipt.core_transforms.length > 0, c.core_wins, JSON.stringify(c));
  }
  await client.close();
});

// A context whose optional groups each cost the same, with a target that
// leaves room for the required group and exactly two optional ones.
const WORDS = ['apple', 'river', 'stone', 'cloud'];
async function scoredContext(query) {
  const rules = 'Answer briefly.';
  const texts = WORDS.map((word) => `${word} `.repeat(40).trim());
  const groups = [{ id: 'rules', required: true, content: { kind: 'text', text: rules } },
    ...texts.map((text, i) => ({ id: `g${i}`, content: { kind: 'text', text } }))];
  const two = await tokens([query, rules, texts[0], texts[1]].join('\n\n'));
  return { input: JSON.stringify({ kind: 'context', query, groups }), target: two + 5 };
}

test('a misbehaving scorer: selection follows its scores, and each failure becomes a reason', async () => {
  const assets = provision('misbehaving', { inferenceMs: 1000 });
  const client = new k.NativeClient(assets.approval, 8, 30000);
  try {
    const cases = [
      // query (its first word drives the worker) → kept optional groups, or the reason
      ['scores 0 0.2 0.9 0.1 0.7', ['g1', 'g3']],
      ['scores 0 0.1 0.2 0.3 0.4', ['g2', 'g3']],
      ['scores 0 0.5 0.5 0.5 0.5', ['g0', 'g1']],  // ties keep the earlier groups
      ['scores 0 -1 5 -2 3', ['g1', 'g3']],  // any finite number is a score
      ['garbage', 'scorer_response_invalid'],
      ['hang', 'scorer_timeout'],
      ['exit', 'scorer_failure'],
      ['refuse', 'selection_limit'],
      ['positional', ['g0', 'g1']],  // a fresh worker after the failures
    ];
    for (const [query, expected] of cases) {
      const { input, target } = await scoredContext(query);
      const { receipt, payload } = await run(client, input, encoding({ target, allow_selection: true }));
      assert.equal(receipt.scorer_attempted, true, query);
      assert.equal(receipt.scorer.qualification, 'unqualified');
      if (Array.isArray(expected)) {
        assert.equal(receipt.budget_status, 'met', query);
        assert.equal(receipt.selection_applied, true, query);
        assert.deepEqual(receipt.groups_kept, ['rules', ...expected], query);
        assert.deepEqual(receipt.groups_dropped, ['g0', 'g1', 'g2', 'g3'].filter((id) => !expected.includes(id)));
        assert.ok(receipt.final_tokens <= target && receipt.final_tokens < receipt.baseline_tokens);
        assert.equal(receipt.final_tokens, await tokens(payload));
        assert.equal(typeof receipt.timings_ms.scoring, 'number', query);
      } else {
        assert.equal(receipt.reason, expected, query);
        assert.equal(receipt.budget_status, 'unmet');
        assert.equal(receipt.scorer_succeeded, false);
        assert.equal(receipt.selection_applied, false);
        assert.deepEqual(receipt.groups_dropped, []);
      }
    }
  } finally {
    await client.close();
    assets.remove();
  }
});

test('provider chats drop message groups by score', async () => {
  const assets = provision('misbehaving', { inferenceMs: 1000 });
  const client = new k.NativeClient(assets.approval, 8, 30000);
  try {
    const turn = (i) => `Earlier turn ${i}: ${'details about the shipment schedule '.repeat(12)}`;
    const messages = [{ role: 'system', content: 'Be brief.' },
      ...[0, 1, 2, 3].map((i) => ({ role: i % 2 ? 'assistant' : 'user', content: turn(i) })),
      { role: 'user', content: 'When does it ship?' }];
    const groups = [{ id: 'early', indices: [1, 2] }, { id: 'late', indices: [3, 4] }];
    // Scores follow source order: the system message, the two groups, the last question.
    const query = 'scores 0 0.1 0.9 0';
    const openai = { kind: 'openai_chat', payload: { model: 'gpt-4o-2024-08-06', messages }, query, groups };
    const estimated = await run(client, openai, options({
      target: 200, mode: 'best_effort', allow_selection: true, counter_kind: 'openai', counter_value: 'gpt-4o-2024-08-06',
    }));
    assert.equal(estimated.receipt.selection_applied, true);
    assert.equal(estimated.receipt.reason, 'estimated_fit');
    assert.deepEqual(estimated.receipt.groups_dropped, ['early']);
    assert.deepEqual(estimated.payload.messages, [messages[0], messages[3], messages[4], messages[5]]);

    const anthropic = { kind: 'anthropic_messages', payload: { model: 'claude', system: 'Be brief.', messages: messages.slice(1) },
      query: 'scores 0 0.9 0.1 0', groups: [{ id: 'early', indices: [0, 1] }, { id: 'late', indices: [2, 3] }] };
    const exact = await run(client, anthropic, options({ target: 300, allow_selection: true }));
    assert.equal(exact.receipt.budget_status, 'met');
    assert.deepEqual(exact.receipt.groups_kept, ['__kr_system', 'early', '__kr_message_4']);
    assert.equal(exact.asked.at(-1).scope, 'provider_request');
    assert.deepEqual(exact.payload.messages, messages.slice(1, 3).concat(messages.slice(5)));
  } finally {
    await client.close();
    assets.remove();
  }
});

test('the reference scorer: warm-up, the pinned scorer in the receipt, and relevant groups kept', async () => {
  const assets = provision('reference');
  const client = new k.NativeClient(assets.approval, 8, 30000);
  try {
    const approval = JSON.parse(fs.readFileSync(assets.approval, 'utf8'));
    assert.deepEqual(await new Promise((resolve) => client.warmup((...args) => resolve(args))), [null, '']);
    const groups = [
      { id: 'rules', required: true, content: { kind: 'text', text: 'Answer briefly.' } },
      { id: 'weather', content: { kind: 'text', text: 'The weather in Lisbon is sunny and warm today. '.repeat(8) } },
      { id: 'invoice', content: { kind: 'text', text: 'Invoice 1042 was paid by bank transfer on Monday. '.repeat(8) } },
      { id: 'garden', content: { kind: 'text', text: 'Tomatoes need sun, water and patience in the garden. '.repeat(8) } },
    ];
    const input = { kind: 'context', query: 'when was invoice 1042 paid?', groups };
    const { receipt } = await run(client, input, encoding({ target: 120, allow_selection: true }));
    assert.deepEqual(receipt.scorer, {
      revision: approval.revision,
      manifest_hash: approval.manifest_sha256,
      runtime_id: `kestrune-select-runtime/${approval.runtime_version}:${approval.runtime_source_sha256}`,
      device: 'cpu', precision: 'fp32', qualification: 'unqualified',
    });
    assert.deepEqual(receipt.groups_kept, ['rules', 'invoice']);
    assert.equal(receipt.timings_ms.startup, null);  // warmed up before
    for (const key of ['score_queue', 'scoring']) assert.ok(receipt.timings_ms[key] >= 0, key);
  } finally {
    await client.close();
    assets.remove();
  }
});

test('error codes of the client, begin and step', async () => {
  for (const [capacity, timeout] of [[129, 1000], [0, 0], [0, 120001]]) {
    assert.throws(() => new k.NativeClient(null, capacity, timeout), codeError('ConfigError'));
  }
  for (const [capacity, timeout] of [[-1, 1], [1.5, 1], ['4', 1], [0, 2 ** 32]]) {
    assert.throws(() => new k.NativeClient(null, capacity, timeout), TypeError);
  }
  assert.throws(() => new k.NativeClient('/nonexistent/approval.json', 1, 1000), codeError('ConfigError'));
  await new k.NativeClient(null, 128, 120000).close();

  const client = new k.NativeClient(null, 0, 1000);
  const begin = (input, opts) => client.begin(JSON.stringify(input), opts, new k.NativeCancellation());
  const text = { kind: 'text', text: 'x' };
  const rejected = [
    [text, options({ target: 2 ** 53 }), 'InvalidInputError'],
    [text, options({ counter_value: 'x'.repeat(257) }), 'ConfigError'],
    [text, options({ counter_value: '' }), 'ConfigError'],
    [text, options({ counter_value: `sk-${'a'.repeat(40)}` }), 'SafetyError'],
    [text, options({ counter_kind: 'encoding', counter_value: 'p50k_base' }), 'ConfigError'],
    [text, options({ counter_kind: 'openai', counter_value: 'gpt-3' }), 'ConfigError'],
    [text, options({ counter_kind: 'tiktoken' }), 'ConfigError'],
    [text, options({ mode: 'Strict' }), 'ConfigError'],
    [text, options({ target: -1 }), 'ConfigError'],
    [text, options({ target: '1' }), 'ConfigError'],
    [text, options({ allow_selection: 1 }), 'ConfigError'],
    // JSON.stringify leaves undefined members out: each of these lacks one.
    [text, options({ target: undefined }), 'ConfigError'],
    [text, options({ mode: undefined }), 'ConfigError'],
    [text, options({ allow_selection: undefined }), 'ConfigError'],
    [text, '{"target":1,"target":1,"mode":"strict","allow_selection":false,"counter_kind":"custom","counter_value":"h"}', 'ConfigError'],
    [text, 'not json', 'ConfigError'],
    [{ kind: 'text' }, options(), 'InvalidInputError'],
    [{ kind: 'Text', text: 'x' }, options(), 'InvalidInputError'],
    [{ kind: 'json_data', value: 1, representation: 'toon' }, options(), 'InvalidInputError'],
    [{ kind: 'context', query: 'q', groups: [{ id: 'a', content: text }, { id: 'a', content: text }] }, options(), 'InvalidInputError'],
    [{ kind: 'context', query: 'q', groups: [{ id: '__kr_x', content: text }] }, options(), 'InvalidInputError'],
    [{ kind: 'context', query: 'q', groups: [{ id: 'a', content: { kind: 'text', text: 'key AKIAIOSFODNN7EXAMPLE' } }] }, options(), 'SafetyError'],
    [{ kind: 'openai_chat', payload: { model: 'm', messages: [] } }, options(), 'InvalidInputError'],
    [{ kind: 'openai_chat', payload: { model: 'm', messages: [{ role: 'system', content: 's' }] }, groups: [{ id: 'g', indices: [0] }] }, options(), 'InvalidInputError'],
  ];
  for (const [input, opts, code] of rejected) {
    await assert.rejects(begin(input, opts), codeError(code), `${JSON.stringify(input)} ${opts}`);
  }
  (await begin(text, options({ target: 2 ** 53 - 1 }))).finish();

  // Selection needed but the chat request names no query.
  const noQuery = { kind: 'openai_chat', payload: { model: 'm', messages: [{ role: 'user', content: 'a '.repeat(50) }, { role: 'user', content: 'b' }] }, groups: [{ id: 'g', indices: [0] }] };
  await assert.rejects(run(client, noQuery, options({ target: 1, allow_selection: true })), codeError('InvalidInputError'));

  const fit = await begin(text, options());
  assert.throws(() => fit.onScore(() => {}), codeError('InternalError'));
  await assert.rejects(fit.step('{"tokens":1,"basis":"exact"}'), codeError('AccountingError'));  // no counter identity
  fit.finish();
  const unanswered = await begin(text, options());
  await assert.rejects(unanswered.step(), codeError('InternalError'));  // a count is owed
  await assert.rejects(unanswered.step('{"tokens":1,"basis":"exact","extra":1}', HOST), codeError('AccountingError'));
  unanswered.finish();
  const malformed = [
    '{}',
    '{"tokens":null}',  // without a basis: not the same as an unavailable count
    '{"tokens":"5","basis":"unavailable"}',
    '{"tokens":9007199254740992,"basis":"exact"}',
  ];
  for (const reply of malformed) {
    const owing = await begin(text, options());
    await assert.rejects(owing.step(reply, HOST), codeError('AccountingError'), reply);
    owing.finish();
  }
  const largest = await begin(text, options());
  const counted = JSON.parse(await largest.step('{"tokens":9007199254740991,"basis":"exact"}', HOST));
  assert.equal(JSON.parse(counted.receipt).final_tokens, 2 ** 53 - 1);
  largest.finish();
  const done = await begin(text, encoding());
  await assert.rejects(done.step(), codeError('InternalError'));
  await assert.rejects(done.step('{"tokens":1,"basis":"exact"}', HOST), codeError('InternalError'));
  done.finish();

  assert.throws(() => done.step(5), TypeError);
  assert.throws(() => done.step(null, 5), TypeError);
  assert.throws(() => done.onScore('later'), TypeError);
  assert.throws(() => client.begin(1, options(), new k.NativeCancellation()), TypeError);
  assert.throws(() => client.begin('{}', options()), TypeError);
  assert.throws(() => client.warmup(), TypeError);
  // Accessors refuse a receiver of another class instead of misreading it.
  const started = Object.getOwnPropertyDescriptor(k.NativeCancellation.prototype, 'started').get;
  const action = Object.getOwnPropertyDescriptor(k.NativeFit.prototype, 'action').get;
  assert.throws(() => started.call(client), TypeError);
  assert.throws(() => action.call(new k.NativeCancellation()), TypeError);
  assert.throws(() => k.NativeFit.prototype.step.call(client), TypeError);
  // A borrowed prototype does not make a cancellation handle.
  const impostor = Object.setPrototypeOf(new k.NativeClient(null, 0, 1000), k.NativeCancellation.prototype);
  assert.throws(() => client.begin('{}', options(), impostor), TypeError);
  assert.throws(() => impostor.started, TypeError);
  assert.throws(() => impostor.cancel(), TypeError);
  await client.close();
  assert.throws(() => client.warmup(() => {}), codeError('ClosedError'));
});

test('scorer queue limits, and a runtime edited before the client is made', async () => {
  const assets = provision('misbehaving', { inferenceMs: 5000 });
  try {
    // Capacity 1: one job in flight and one waiting; a third is refused.
    const client = new k.NativeClient(assets.approval, 1, 300);
    const slow = await scoredContext('wait 1500');
    const first = await client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), new k.NativeCancellation());
    const second = await client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), new k.NativeCancellation());
    await assert.rejects(client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), new k.NativeCancellation()),
      codeError('BusyError'));
    const late = await drive(second);  // waited past the 300 ms queue timeout
    assert.equal(late.receipt.reason, 'scorer_queue_timeout');
    assert.equal(late.receipt.scorer_attempted, false);
    assert.equal(late.receipt.scorer, null);
    assert.equal((await drive(first)).receipt.selection_applied, true);
    first.finish();
    second.finish();

    await client.close();
    // The approval pins the runtime's files: an edited one is refused.
    fs.appendFileSync(path.join(assets.root, 'runtime', 'worker.py'), '# edited\n');
    assert.throws(() => new k.NativeClient(assets.approval, 1, 1000), codeError('ConfigError'));
  } finally {
    assets.remove();
  }
});

test('warm-up failures reach the callback with their codes; an edited runtime fails the fit too', async () => {
  const assets = provision('misbehaving');
  const client = new k.NativeClient(assets.approval, 4, 1000);
  const warmup = () => new Promise((resolve) => client.warmup((...args) => resolve(args)));
  try {
    assert.throws(() => new k.NativeClient(null, 0, 1000).warmup(() => {}), codeError('ConfigError'));
    const exitOnLoad = path.join(assets.root, 'bundle', 'exit-on-load');
    fs.writeFileSync(exitOnLoad, '');
    const [failed] = await warmup();
    assert.ok(codeError('ScorerError')(failed), failed && failed.message);
    fs.rmSync(exitOnLoad);
    assert.deepEqual(await warmup(), [null, '']);
    await client.close();
    // A fresh client: its worker starts (and checks the assets) later.
    const fresh = new k.NativeClient(assets.approval, 4, 1000);
    fs.appendFileSync(path.join(assets.root, 'runtime', 'worker.py'), '# edited\n');
    const [error] = await new Promise((resolve) => fresh.warmup((...args) => resolve(args)));
    assert.ok(codeError('ConfigError')(error));
    const { input, target } = await scoredContext('positional');
    await assert.rejects(run(fresh, input, encoding({ target, allow_selection: true })), codeError('ConfigError'));
    await fresh.close();
  } finally {
    await client.close();
    assets.remove();
  }
});

test('cancellation before, during and after begin, and while a score is pending', async () => {
  const assets = provision('misbehaving', { inferenceMs: 10000 });
  const client = new k.NativeClient(assets.approval, 8, 30000);
  try {
    const text = JSON.stringify(INPUTS.text);
    const before = new k.NativeCancellation();
    before.cancel();
    assert.throws(() => client.begin(text, options(), before), codeError('CancelledError'));

    // Cancelled while the worker part runs: it rejects, unless that part
    // had already finished, and then the fit it gives is cancelled.
    const during = new k.NativeCancellation();
    const begun = client.begin(text, options(), during);
    during.cancel();
    const settled = await begun.then((fit) => fit, (error) => error);
    if (settled instanceof Error) {
      assert.ok(codeError('CancelledError')(settled));
    } else {
      assert.throws(() => settled.checkCancelled(), codeError('CancelledError'));
      settled.finish();
    }
    assert.throws(() => client.begin(text, options(), during), codeError('CancelledError'));

    const after = new k.NativeCancellation();
    const fit = await client.begin(text, options(), after);
    assert.equal(after.started, true);
    fit.checkCancelled();
    after.cancel();
    after.cancel();
    assert.throws(() => fit.checkCancelled(), codeError('CancelledError'));
    await assert.rejects(fit.step(await hostCount(JSON.parse(fit.action)), HOST), codeError('CancelledError'));
    fit.finish();

    // A pending score: the job is cancelled, the callback still comes, and
    // the step reports the cancellation; the next fit gets a fresh worker.
    const slow = await scoredContext('wait 20000');
    const scoring = new k.NativeCancellation();
    const pending = await client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), scoring);
    assert.equal(JSON.parse(pending.action).action, 'score');
    let replaced = false;
    pending.onScore(() => { replaced = true; });  // replaced before the job ends: never called
    const notified = waitForScore(pending);
    scoring.cancel();
    await assert.rejects(pending.step(), codeError('CancelledError'));  // before the job has wound down
    assert.deepEqual(await notified, [null, '']);
    assert.equal(replaced, false);
    await assert.rejects(pending.step(), codeError('CancelledError'));
    // Whichever step took the outcome, a cancelled fit stays cancelled.
    await assert.rejects(pending.step(), codeError('CancelledError'));
    pending.finish();
    const next = await scoredContext('positional');
    assert.equal((await run(client, next.input, encoding({ target: next.target, allow_selection: true }))).receipt.selection_applied, true);

    // A score already there calls each callback registered for it, the
    // later one no less than the earlier.
    const ready = await client.begin(next.input, encoding({ target: next.target, allow_selection: true }), new k.NativeCancellation());
    await waitForScore(ready);
    const calls = [];
    ready.onScore(() => calls.push('first'));
    ready.onScore(() => calls.push('second'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(calls.sort(), ['first', 'second']);
    ready.finish();

    // Finishing a fit whose score is pending cancels its job; no callback
    // registered on it runs afterwards.
    const dropped = await client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), new k.NativeCancellation());
    let called = false;
    dropped.onScore(() => { called = true; });
    dropped.finish();
    assert.equal((await run(client, next.input, encoding({ target: next.target, allow_selection: true }))).receipt.selection_applied, true);
    assert.equal(called, false);
  } finally {
    await client.close();
    assets.remove();
  }
});

test('close cancels running fits, including one waiting for a score', async () => {
  const assets = provision('misbehaving', { inferenceMs: 10000 });
  const client = new k.NativeClient(assets.approval, 8, 30000);
  try {
    const counting = await Promise.all(Object.values(INPUTS).map((input) =>
      client.begin(JSON.stringify(input), options(), new k.NativeCancellation())));
    const slow = await scoredContext('wait 20000');
    const scoring = await client.begin(slow.input, encoding({ target: slow.target, allow_selection: true }), new k.NativeCancellation());
    const notified = waitForScore(scoring);
    const closed = Promise.all([client.close(), client.close()]);
    await assert.rejects(scoring.step(), codeError('CancelledError'));  // before the job has wound down
    assert.throws(() => client.begin('{}', options(), new k.NativeCancellation()), codeError('ClosedError'));
    await closed;
    assert.deepEqual(await notified, [null, '']);
    // Whether the job saw the cancel or the close first, the fit was cancelled.
    await assert.rejects(scoring.step(), codeError('CancelledError'));
    assert.throws(() => scoring.onScore(() => {}), codeError('InternalError'));  // no score will come
    for (const fit of counting) {
      assert.throws(() => fit.checkCancelled(), codeError('CancelledError'));
      await assert.rejects(fit.step(await hostCount(JSON.parse(fit.action)), HOST), codeError('CancelledError'));
      fit.finish();
    }
    scoring.finish();
    await client.close();
  } finally {
    assets.remove();
  }
});

test('concurrent fits on one client give the results they give alone', async () => {
  const assets = provision('reference');
  const client = new k.NativeClient(assets.approval, 128, 30000);
  try {
    const scored = await scoredContext('apple cloud');
    const jobs = [];
    for (const input of Object.values(INPUTS)) {
      jobs.push([input, encoding()], [input, options()]);
    }
    jobs.push([scored.input, encoding({ target: scored.target, allow_selection: true })]);
    const alone = [];
    for (const [input, opts] of jobs) alone.push(await run(client, input, opts));
    const together = await Promise.all(Array.from({ length: 4 }, () => jobs).flat()
      .map(([input, opts]) => run(client, input, opts)));
    together.forEach((result, i) => {
      const expected = alone[i % jobs.length];
      assert.deepEqual(result.payload, expected.payload);
      const strip = (receipt) => ({ ...receipt, timings_ms: null });
      assert.deepEqual(strip(result.receipt), strip(expected.receipt));
    });
    assert.deepEqual(alone.at(-1).receipt.groups_kept, ['rules', 'g0', 'g3']);
  } finally {
    await client.close();
    assets.remove();
  }
});

// Runs a script in a child node process; resolves with its exit code (null
// when it had to be killed), signal and output.
function child(script, args = [], flags = []) {
  return new Promise((resolve) => {
    const proc = spawn(process.execPath, [...flags, path.join(__dirname, 'fixtures', script), ...args],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    proc.stderr.on('data', (chunk) => { err += chunk; });
    // A guard against a process kept alive; not a measure of speed.
    const guard = setTimeout(() => proc.kill('SIGKILL'), 30000);
    proc.on('close', (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, out, err });
    });
  });
}

// The worker processes still running from the runtime copy under `root`.
function workersOf(root) {
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(path.join(root, 'runtime')); } catch { return false; }
  });
}

test('process.exit() while the scorer is busy neither crashes nor leaves the worker behind', async () => {
  const assets = provision('misbehaving', { inferenceMs: 10000 });
  try {
    // Exits that land while the scorer's thread is starting the worker;
    // the exit's own clean-up used to pull the hashing and UTF-8 checks
    // out from under it. A race, so several runs.
    for (let run = 0; run < 24; run++) {
      const delay = String(4 + (run % 6));
      const result = await child('exit_with_scorer.js', [assets.approval, 'starting', delay]);
      assert.equal(result.signal, null, `exit after ${delay} ms: ${result.err}`);
      assert.equal(result.code, 0, result.err);
    }
    const result = await child('exit_with_scorer.js', [assets.approval, 'scoring']);
    assert.equal(result.code, 0, result.err);
    assert.deepEqual(workersOf(assets.root), []);
    assert.deepEqual(fs.readdirSync(path.join(assets.root, 'scratch')), []);
  } finally {
    for (const pid of workersOf(assets.root)) process.kill(Number(pid), 'SIGKILL');
    assets.remove();
  }
});

test('abandoned fits and an unclosed client are released by garbage collection', async () => {
  const assets = provision('misbehaving', { inferenceMs: 10000 });
  try {
    const result = await child('abandon.js', [assets.approval], ['--expose-gc']);
    assert.equal(result.code, 0, result.err);
    assert.deepEqual(JSON.parse(result.out), {
      collected: 3, later_fit_selected: true,
      dropped_client_was_running: true, dropped_client_released: true,
    });
  } finally {
    assets.remove();
  }
});

test('the process exits by itself after finish and close', async () => {
  const assets = provision('misbehaving', { inferenceMs: 10000 });
  try {
    for (const mode of ['finished', 'closed-while-scoring']) {
      const result = await child('exit_after_close.js', [assets.approval, mode]);
      assert.equal(result.signal, null, `${mode} was kept alive`);
      assert.equal(result.code, 0, result.err);
      assert.equal(result.out.trim(), `done ${mode}`);
    }
  } finally {
    assets.remove();
  }
});

test('an exception thrown by a host callback is uncaught, not dropped', async () => {
  const assets = provision('misbehaving');
  try {
    for (const mode of ['warmup', 'score']) {
      const result = await child('throwing_callback.js', [assets.approval, mode]);
      assert.equal(result.code, 1, `${mode}: ${result.err}`);
      assert.match(result.err, /thrown by the host/, mode);
      assert.equal(result.out, '', mode);
    }
  } finally {
    assets.remove();
  }
});

test('terminating a worker thread in the middle of calls leaves the process running', async () => {
  // Each run terminates six workers at different points of their calls.
  for (let run = 0; run < 3; run++) {
    const result = await child('terminated_worker.js');
    assert.equal(result.signal, null, result.err);
    assert.equal(result.code, 0, result.err);
    assert.equal(result.out.trim(), 'terminated');
  }
});
