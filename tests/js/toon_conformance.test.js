'use strict';
// The official TOON conformance fixtures (the @toon-format/spec package, a
// devDependency) against the native encoder and decoder, for every fixture
// whose options the codec supports: decoding strictly with 2-space
// indentation, encoding with 2-space indentation and any delimiter.
//
// Needs KESTRUNE_TOON_TOOL, the path of the toon_tool test binary (CTest
// sets it for the toon_conformance test).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const tool = process.env.KESTRUNE_TOON_TOOL;
const skip = tool ? false : 'KESTRUNE_TOON_TOOL is not set';
const fixtures = path.join(path.dirname(require.resolve('@toon-format/spec/package.json')), 'tests', 'fixtures');

function runTool(args, documents) {
  const input = documents.map((d) => d + '\0').join('');
  const results = execFileSync(tool, args, { input, maxBuffer: 1 << 28 }).toString('utf8').split('\0');
  results.pop();
  return results;
}

function cases(kind) {
  return fs.readdirSync(path.join(fixtures, kind)).sort().flatMap((file) => {
    const { tests } = JSON.parse(fs.readFileSync(path.join(fixtures, kind, file), 'utf8'));
    return tests.map((t) => ({ ...t, file }));
  });
}

const DELIMITERS = { ',': 'comma', '\t': 'tab', '|': 'pipe' };

test('decoding fixtures', { skip }, () => {
  // We always decode strictly with 2-space indentation.
  const supported = cases('decode').filter((t) => {
    const options = t.options ?? {};
    return options.strict !== false && (options.indentSize ?? 2) === 2;
  });
  assert.ok(supported.length > 300, `${supported.length} fixtures`);
  const results = runTool(['decode'], supported.map((t) => t.input));
  supported.forEach((t, i) => {
    const label = `${t.file}: ${t.name}`;
    if (t.shouldError) {
      assert.ok(results[i].startsWith('!'), `${label} should fail, gave ${results[i]}`);
    } else {
      assert.ok(!results[i].startsWith('!'), `${label}: ${results[i]}`);
      assert.deepEqual(JSON.parse(results[i]), t.expected, label);
    }
  });
});

test('encoding fixtures', { skip }, () => {
  const supported = cases('encode').filter((t) => (t.options?.indentSize ?? 2) === 2);
  assert.ok(supported.length > 150, `${supported.length} fixtures`);
  for (const [delimiter, name] of Object.entries(DELIMITERS)) {
    const group = supported.filter((t) => (t.options?.delimiter ?? ',') === delimiter);
    const results = runTool(['encode', name], group.map((t) => JSON.stringify(t.input)));
    group.forEach((t, i) => assert.equal(results[i], t.expected, `${t.file}: ${t.name}`));
  }
});
