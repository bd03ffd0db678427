// Exactness of `count` and `countTokens` with the built-in encodings against tiktoken's
// encode(text, 'all'), on the corpus of tests/data/tokenizer/corpus.js: edge
// cases, real files of this machine (several kinds and scripts) and seeded
// random mixes. Invalid UTF-8 cannot travel through the JSON input of
// `count`; the C++ tests cover it (count_bytes of raw bytes equals the count
// of their lossy decoding).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const {buildCorpus} = require('../data/tokenizer/corpus.js');

const kestrune = require('../..');
const tiktoken = require('tiktoken');

const kRoot = path.join(__dirname, '..', '..');

async function ourCount(text, name) {
  const input = JSON.stringify({format: 'text', scope: 'rendered_text', payload: text});
  return JSON.parse(await kestrune.count(input, 'encoding', name)).tokens;
}

for (const name of ['o200k_base', 'cl100k_base']) {
  test(`count and countTokens match tiktoken for ${name}`, async () => {
    const encoder = tiktoken.get_encoding(name);
    try {
      const mismatches = [];
      for (const {source, text} of buildCorpus(kRoot)) {
        const expected = encoder.encode(text, 'all').length;
        const actual = await ourCount(text, name);
        const plain = await kestrune.countTokens(text, name);
        if (actual !== expected || plain !== expected) {
          mismatches.push({source, text: text.slice(0, 120), expected, actual, plain});
        }
      }
      assert.deepStrictEqual(mismatches.slice(0, 5), []);
    } finally {
      encoder.free();
    }
  });
}
