'use strict';
// The fit() helper: every input kind, the three counter kinds, cancellation
// through an AbortSignal, and that it always releases the native fit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fit, count } = require('../..');

const records = Array.from({ length: 40 }, (_, i) => ({
  sku: `part-${i}`, warehouse: 'north-east distribution centre', status: 'in_stock', stock: i * 7,
}));

test('fits every input kind with the built-in counters', async () => {
  const text = await fit({ kind: 'text', text: 'hello world' }, { target: 10 });
  assert.equal(text.payload, 'hello world');
  assert.equal(text.receipt.budget_status, 'met');
  assert.equal(text.receipt.accounting.counter_id, 'encoding:o200k_base');

  const data = await fit({ kind: 'json_data', value: records, representation: 'folded' }, { target: 100000 });
  assert.deepEqual(data.receipt.core_transforms, ['json_field_fold']);
  assert.ok(data.receipt.baseline_tokens < data.receipt.original_tokens);
  assert.ok(data.payload.includes('__kr_cols__'));

  const context = await fit({
    kind: 'context', query: 'q',
    groups: [{ id: 'a', content: { kind: 'json_data', value: { a: 1 } } }],
  }, { target: 50, counter: 'encoding:cl100k_base' });
  assert.equal(context.payload, 'q\n\n{"a":1}');

  const payload = { model: 'gpt-4o-2024-08-06', messages: [{ role: 'user', content: 'hello world' }] };
  const chat = await fit({ kind: 'openai_chat', payload }, { target: 100, counter: 'openai:gpt-4o-2024-08-06' });
  assert.deepEqual(chat.payload, payload);
  assert.equal(chat.receipt.final_tokens, 9);
  assert.equal(chat.receipt.budget_status, 'indeterminate');
  assert.equal(chat.receipt.reason, 'unknown_accounting');

  const best = await fit({ kind: 'openai_chat', payload }, { target: 100, mode: 'best_effort', counter: 'openai:gpt-4o-2024-08-06' });
  assert.equal(best.receipt.reason, 'estimated_fit');
  assert.equal(best.receipt.warnings[0].code, 'estimated_accounting');

  // An encoding counter cannot account for a provider request.
  const anthropic = await fit({ kind: 'anthropic_messages', payload: { model: 'c', messages: [{ role: 'user', content: 'hi' }] } }, { target: 100 });
  assert.equal(anthropic.receipt.reason, 'unknown_accounting');
});

test('a custom counter is asked for every distinct rendering', async () => {
  const seen = [];
  const counter = {
    id: 'host-tokenizer',
    async count(rendering) {
      seen.push(rendering);
      const counted = JSON.parse(await count(JSON.stringify({ ...rendering, format: 'text' }), 'encoding', 'o200k_base'));
      return counted;
    },
  };
  const result = await fit({ kind: 'json_data', value: records, representation: 'folded' }, { target: 100000, counter });
  assert.equal(seen.length, 2);  // original and core
  assert.equal(seen[0].format, 'json_data');
  assert.equal(result.receipt.accounting.counter_id, 'host-tokenizer');
  // Whatever a faulty counter returns, the fault is the count's.
  for (const returned of [{ tokens: 1 }, undefined, null, 5, () => 5]) {
    await assert.rejects(fit({ kind: 'text', text: 'x' }, { target: 1, counter: { id: 'bad', count: () => returned } }),
      (error) => error.message === 'AccountingError', String(returned));
  }
});

test('aborting cancels the fit', async () => {
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(fit({ kind: 'text', text: 'x' }, { target: 1, signal: controller.signal }),
    (error) => error.message === 'CancelledError');

  const later = new AbortController();
  const counter = { id: 'slow', count: async () => { later.abort(); return { tokens: 1, basis: 'exact' }; } };
  await assert.rejects(fit({ kind: 'text', text: 'x' }, { target: 1, counter, signal: later.signal }),
    (error) => error.message === 'CancelledError');
});

test('bad helper options throw a TypeError', async () => {
  await assert.rejects(fit({ kind: 'text', text: 'x' }, {}), TypeError);
  await assert.rejects(fit({ kind: 'text', text: 'x' }, { target: 1, counter: 'p50k' }), TypeError);
  // A misspelt option must not fit with the default it meant to change.
  for (const options of [
    { target: 1, allow_selection: false },
    Object.assign(Object.create({ allow_selection: false }), { target: 1 }),
    Object.defineProperty({ target: 1 }, 'allow_selection', { value: false }),
  ]) {
    await assert.rejects(fit({ kind: 'text', text: 'x' }, options), /options\.allow_selection is not an option/);
  }
  await assert.rejects(fit({ kind: 'text' }, { target: 1 }), (error) => error.message === 'InvalidInputError');
});
