'use strict';
// The exported version(), count() and countTokens(): results, error codes
// and argument checks as a host sees them.
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const kestrune = require('../..');

const textInput = (payload, extra = {}) =>
  JSON.stringify({ format: 'text', scope: 'rendered_text', payload, ...extra });

async function rejectsWith(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.message, code);
    assert.equal(error.code, 'GenericFailure');
    return true;
  });
}

test('version is 0.6.2', () => {
  assert.equal(kestrune.version(), '0.6.2');
  // The module and the command take it from the package, not a copy.
  assert.equal(kestrune.version(), require('../../package.json').version);
});

test('exports the native names and the fit helper', () => {
  assert.deepEqual(Object.keys(kestrune).sort(),
    ['NativeCancellation', 'NativeClient', 'NativeFit', 'count', 'countTokens', 'fit', 'receiptJson',
      'version']);
});

test('counts text exactly with both encodings', async () => {
  assert.equal(await kestrune.count(textInput('hello world'), 'encoding', 'o200k_base'),
    '{"tokens":2,"basis":"exact"}');
  assert.equal(await kestrune.count(textInput(''), 'encoding', 'cl100k_base'),
    '{"tokens":0,"basis":"exact"}');
  // Special tokens are allowed and count as one token.
  assert.equal(await kestrune.count(textInput('<|endoftext|>'), 'encoding', 'o200k_base'),
    '{"tokens":1,"basis":"exact"}');
});

test('input strings reach the counter as UTF-8, unpaired surrogates as U+FFFD', async () => {
  // Built by hand: JSON.stringify would escape the unpaired surrogates.
  const raw = (text) => `{"format":"text","scope":"rendered_text","payload":"${text}"}`;
  const ascii = 'a'.repeat(20);
  for (const [text, same] of [
    [`${ascii}\u00e9\u4e2d\u{1F600}${ascii}`, `${ascii}\u00e9\u4e2d\u{1F600}${ascii}`],
    [`x\uD83D`, 'x\uFFFD'],
    [`\uDE00${ascii}\uD83Dy`, `\uFFFD${ascii}\uFFFDy`],
  ]) {
    for (const encoding of ['o200k_base', 'cl100k_base']) {
      assert.equal(await kestrune.count(raw(text), 'encoding', encoding),
        await kestrune.count(textInput(same), 'encoding', encoding));
    }
  }
});

test('an encoding counter cannot count a provider request', async () => {
  const input = JSON.stringify({ format: 'openai_chat', scope: 'provider_request', payload: {} });
  assert.equal(await kestrune.count(input, 'encoding', 'o200k_base'),
    '{"tokens":null,"basis":"unavailable"}');
});

test('the openai counter estimates chat requests', async () => {
  const body = {
    model: 'gpt-4o-2024-08-06',
    messages: [{ role: 'user', content: 'hello world' }],
  };
  const input = JSON.stringify({ format: 'openai_chat', scope: 'provider_request', payload: body });
  // 3 for the reply, 3 for the message, 1 for "user", 2 for "hello world".
  assert.equal(await kestrune.count(input, 'openai', 'gpt-4o-2024-08-06'),
    '{"tokens":9,"basis":"estimated"}');
  body.messages[0].name = 'alice';
  const named = JSON.stringify({ format: 'openai_chat', scope: 'provider_request', payload: body });
  assert.equal(await kestrune.count(named, 'openai', 'gpt-4o-2024-08-06'),
    '{"tokens":11,"basis":"estimated"}');
  body.tools = [];
  const withTools = JSON.stringify({ format: 'openai_chat', scope: 'provider_request', payload: body });
  assert.equal(await kestrune.count(withTools, 'openai', 'gpt-4o-2024-08-06'),
    '{"tokens":null,"basis":"unavailable"}');
});

test('malformed count inputs reject with AccountingError', async () => {
  const bad = [
    'not json',
    '[]',
    textInput(5),
    textInput('x', { extra: 1 }),
    JSON.stringify({ format: 'text', scope: 'rendered_text' }),
    JSON.stringify({ format: 'prose', scope: 'rendered_text', payload: 'x' }),
    JSON.stringify({ format: 'text', scope: 'everything', payload: 'x' }),
    JSON.stringify({ format: 1, scope: 'rendered_text', payload: 'x' }),
    '{"format":"text","scope":"rendered_text","payload":"x"} trailing',
    '{"format":"text","scope":"rendered_text","payload":1e999}',
  ];
  for (const input of bad) {
    await rejectsWith(kestrune.count(input, 'encoding', 'o200k_base'), 'AccountingError');
  }
});

test('unknown counters reject with ConfigError', async () => {
  const cases = [
    ['custom', 'anything'],
    ['tiktoken', 'o200k_base'],
    ['encoding', 'O200K_BASE'],
    ['encoding', 'p50k_base'],
    ['openai', 'gpt-4o'],
  ];
  for (const [kind, value] of cases) {
    await rejectsWith(kestrune.count(textInput('x'), kind, value), 'ConfigError');
  }
});

test('arguments of the wrong type throw before any work starts', () => {
  assert.throws(() => kestrune.count(1, 'encoding', 'o200k_base'), TypeError);
  assert.throws(() => kestrune.count(textInput('x'), 'encoding'), TypeError);
  assert.throws(() => kestrune.count(textInput('x'), null, 'o200k_base'), TypeError);
});

test('countTokens counts a string as count() counts it in a text document', async () => {
  const ascii = 'a'.repeat(20);
  const cases = [
    ['', ''],
    ['hello world', 'hello world'],
    ['<|endoftext|> and <|fim_prefix|>', '<|endoftext|> and <|fim_prefix|>'],
    [`${ascii}\u00e9\u4e2d\u{1F600}\r\n  \t${ascii}`, `${ascii}\u00e9\u4e2d\u{1F600}\r\n  \t${ascii}`],
    // Unpaired surrogates become U+FFFD, as in count() and in tiktoken.
    [`x\uD83D`, 'x\uFFFD'],
    [`\uDE00${ascii}\uD83Dy`, `\uFFFD${ascii}\uFFFDy`],
  ];
  for (const [text, same] of cases) {
    for (const encoding of ['o200k_base', 'cl100k_base']) {
      const expected = JSON.parse(await kestrune.count(textInput(same), 'encoding', encoding)).tokens;
      assert.equal(await kestrune.countTokens(text, encoding), expected, `${encoding}: ${same}`);
    }
    assert.equal(await kestrune.countTokens(text), await kestrune.countTokens(text, 'o200k_base'));
    assert.equal(await kestrune.countTokens(text, null), await kestrune.countTokens(text, 'o200k_base'));
  }
});

test('countTokens rejects other encodings and throws on wrong argument types', async () => {
  for (const encoding of ['', 'O200K_BASE', 'p50k_base', 'gpt-4o-2024-08-06']) {
    await rejectsWith(kestrune.countTokens('x', encoding), 'ConfigError');
  }
  assert.throws(() => kestrune.countTokens(), TypeError);
  assert.throws(() => kestrune.countTokens(1), TypeError);
  assert.throws(() => kestrune.countTokens('x', 200), TypeError);
});

test('many counts can run at once', async () => {
  const texts = Array.from({ length: 32 }, (_, i) => Array(i).fill('word').join(' '));
  const results = await Promise.all(texts.map((t, i) =>
    kestrune.count(textInput(t), 'encoding', i % 2 ? 'o200k_base' : 'cl100k_base')));
  results.forEach((r, i) => assert.equal(JSON.parse(r).tokens, i));
});

test('a count or a begin that runs out of memory fails with InternalError and the process lives on', () => {
  const fixture = path.join(__dirname, 'fixtures', 'out_of_memory.js');
  const expected = {
    copy: 'thrown InternalError GenericFailure',
    parse: 'rejected InternalError GenericFailure',
    begin: 'rejected InternalError GenericFailure',
  };
  for (const [name, large] of Object.entries(expected)) {
    const run = spawnSync(process.execPath, [fixture, name], { cwd: os.tmpdir(), encoding: 'utf8' });
    assert.equal(run.status, 0, `${name}: ${run.stderr}`);
    assert.deepEqual(JSON.parse(run.stdout), { large, after: 'resolved {"tokens":2,"basis":"exact"}' }, name);
  }
});
