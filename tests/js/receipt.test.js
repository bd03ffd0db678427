'use strict';
// receiptJson: validation and canonical form as the host sees them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { receiptJson } = require('../..');

const canonical =
  '{"kind":"kestrune.fit","schema_version":"1.0","format":"text","budget_mode":"strict",' +
  '"budget_status":"met","reason":null,"target_tokens":100,"original_tokens":12,' +
  '"baseline_tokens":12,"final_tokens":12,"accounting":{"counter_id":"encoding:o200k_base",' +
  '"scope":"rendered_text","original_basis":"exact","baseline_basis":"exact",' +
  '"final_basis":"exact"},"core_transforms":[],"scorer_attempted":false,' +
  '"scorer_succeeded":false,"selection_applied":false,"scorer":null,"groups_kept":[],' +
  '"groups_dropped":[],"warnings":[],"timings_ms":{"total":null,"core":null,' +
  '"accounting":null,"score_queue":null,"startup":null,"scoring":12.5}}';

function throwsCode(fn, code) {
  assert.throws(fn, (error) => error.message === code && error.code === 'GenericFailure');
}

test('a canonical receipt comes back byte for byte', () => {
  assert.equal(receiptJson(canonical), canonical);
});

test('reordered keys and whitespace are normalised', () => {
  const parsed = JSON.parse(canonical);
  const reordered = {};
  for (const key of Object.keys(parsed).reverse()) reordered[key] = parsed[key];
  assert.equal(receiptJson(JSON.stringify(reordered, null, 2)), canonical);
});

test('malformed or inconsistent receipts throw InvalidInputError', () => {
  const parsed = JSON.parse(canonical);
  const broken = [
    'not json',
    JSON.stringify({ ...parsed, extra: 1 }),
    canonical.replace('"reason":null', '"reason":"no_gain"'),
    canonical.replace('{"kind"', '{"kind":"kestrune.fit","kind"'),
    JSON.stringify({ ...parsed, scorer_attempted: true }),
  ];
  for (const text of broken) throwsCode(() => receiptJson(text), 'InvalidInputError');
});

test('a secret in receipt metadata throws SafetyError', () => {
  const leaked = canonical.replace('encoding:o200k_base', 'sk-' + 'a'.repeat(24));
  throwsCode(() => receiptJson(leaked), 'SafetyError');
});

test('a non-string argument throws a TypeError', () => {
  assert.throws(() => receiptJson({}), TypeError);
});
