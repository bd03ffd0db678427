'use strict';
// Differential test of the native TOON encoder and decoder against the
// reference package @toon-format/toon (a devDependency), used as a black
// box. Corpus: every package.json and package-lock.json under the
// project's node_modules (sorted, so the run is deterministic) and a few
// thousand values drawn from a seeded generator that aims at the quoting,
// number, table and list rules. For each value: our encoding must equal
// the reference encoding (with each delimiter), and each decoder must read
// the other's output back to the value. Hand-written texts and small edits
// of valid ones check that both decoders accept and refuse alike.
//
// Needs KESTRUNE_TOON_TOOL, the path of the toon_tool test binary (CTest
// sets it for the toon_differential test).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const tool = process.env.KESTRUNE_TOON_TOOL;
const skip = tool ? false : 'KESTRUNE_TOON_TOOL is not set';
const root = path.join(__dirname, '..', '..');

// Runs the tool once over many documents, NUL-separated both ways.
function runTool(mode, documents, ...options) {
  const input = documents.map((d) => d + '\0').join('');
  const output = execFileSync(tool, [mode, ...options], { input, maxBuffer: 1 << 30 }).toString('utf8');
  const results = output.split('\0');
  results.pop();
  assert.equal(results.length, documents.length);
  return results;
}

function realDocuments() {
  const found = [];
  const walk = (dir, depth) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory() && depth < 6) walk(full, depth + 1);
      else if (entry.name === 'package.json' || entry.name === 'package-lock.json') found.push(full);
    }
  };
  walk(path.join(root, 'node_modules'), 0);
  walk('/usr/lib/node_modules', 0);
  found.push(path.join(root, 'package.json'), path.join(root, 'package-lock.json'));
  const values = [];
  for (const file of found.sort()) {
    try {
      values.push(JSON.parse(fs.readFileSync(file, 'utf8')));
    } catch {
      // Not every file named package.json is JSON (test fixtures).
    }
  }
  return values;
}

// mulberry32: small, seeded, deterministic.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];

  const strings = ['', 'a', 'hello world', ' lead', 'trail ', '\tx', 'true', 'false', 'null', 'True',
    '42', '-3.14', '05', '+1', '1e-6', '1E5', '1.', '.5', '0x10', 'a,b', 'a|b', 'a\tb', 'k:v', 'say "hi"',
    'back\\slash', '[x]', '{y}', '- item', '-', '#tag', 'a#b', 'line\nbreak', 'cr\r', '\u0001ctl', 'é',
    '世界 👋', '\u00a0nbsp', '\ufeffbom', 'a b c', 'x.y', 'null ', '[]', '{}', '"', "'", '1_000', 'NaN',
    'Infinity', '-x', 'a:b:c', '\u007f'];
  const keys = ['a', 'b', 'id', 'name', 'x.y', '_k', 'K2', 'my-key', 'with space', '', 'k:v', '"q"',
    '[x]', '#h', '-d', 'é', 'a.b.c', 'A_1', '$ref', 'true', '12abc'];
  const numbers = () => pick([0, 1, -1, 7, 42, -17, 3.5, -0.25, 1e6, 1e21, 1e-6, 1e-7, 1.5e-7, 123.456,
    9007199254740991, 2 ** 60, 1e300, -1e-300, 0.1 + 0.2, 1 / 3, 5e-324, int(1000000) / 1000]);

  const primitive = () => {
    switch (int(5)) {
      case 0: return pick(strings);
      case 1: return numbers();
      case 2: return pick([true, false, null]);
      case 3: return pick(strings) + pick(strings);
      default: return int(100);
    }
  };
  const record = (fields, depth) => {
    const object = {};
    for (const key of fields) object[key] = depth > 0 && next() < 0.2 ? record(fields.slice(0, 2), depth - 1) : primitive();
    return object;
  };
  const value = (depth) => {
    if (depth <= 0) return primitive();
    switch (int(9)) {
      case 0: return primitive();
      case 1: return Array.from({ length: int(5) }, primitive);
      case 2: return Array.from({ length: int(4) }, () => value(depth - 1));
      case 3: {
        // Uniform records: tables, nested field groups.
        const fields = Array.from({ length: 1 + int(3) }, () => pick(keys));
        const shape = record([...new Set(fields)], 1);
        return Array.from({ length: 1 + int(4) }, () => {
          const row = {};
          for (const [k, v] of Object.entries(shape)) row[k] = typeof v === 'object' && v !== null ? record(Object.keys(v), 0) : primitive();
          return row;
        });
      }
      case 4: {
        // An object of uniform objects: keyed tables.
        const fields = [...new Set(Array.from({ length: 1 + int(3) }, () => pick(keys)))];
        const object = {};
        for (let i = 0, n = int(4); i < n; ++i) object[pick(keys) + i] = record(fields, int(2));
        return object;
      }
      case 5: return Array.from({ length: int(3) }, () => Array.from({ length: int(3) }, primitive));
      case 6: {
        // Wide records, past the linear key lookup.
        const fields = Array.from({ length: 17 + int(8) }, (_, i) => `f${i}`);
        return Array.from({ length: 2 + int(2) }, () => record(fields, 0));
      }
      default: {
        const object = {};
        for (let i = 0, n = int(5); i < n; ++i) object[pick(keys)] = value(depth - 1);
        return object;
      }
    }
  };
  return () => value(4);
}

function randomDocuments(count) {
  const make = generator(20261222);
  return Array.from({ length: count }, make);
}

async function check(values) {
  const { encode, decode } = await import('@toon-format/toon');
  const texts = values.map((v) => JSON.stringify(v));
  const ours = runTool('encode', texts);
  const theirs = values.map((v) => encode(v));
  const back = runTool('decode', theirs);
  const failures = [];
  for (let i = 0; i < values.length; ++i) {
    const expected = values[i];
    if (ours[i] !== theirs[i]) {
      failures.push({ json: texts[i], ours: ours[i], theirs: theirs[i] });
      continue;
    }
    let theirsOfOurs;
    try {
      theirsOfOurs = decode(ours[i]);
    } catch (error) {
      theirsOfOurs = `reference decode failed: ${error.message}`;
    }
    if (!isDeepStrictEqual(theirsOfOurs, expected)) failures.push({ json: texts[i], theirsOfOurs });
    const oursOfTheirs = back[i].startsWith('!') ? back[i] : JSON.parse(back[i]);
    if (!isDeepStrictEqual(oursOfTheirs, expected)) failures.push({ json: texts[i], oursOfTheirs });
  }
  assert.deepEqual(failures.slice(0, 5), [], `${failures.length} of ${values.length} differ`);
}

const { isDeepStrictEqual } = require('node:util');

// Texts no encoder writes: other delimiters, comments, CRLF, blank lines,
// legacy empty arrays, quoting and every kind of error. Both decoders must
// agree: the same value, or both refuse.
const handWritten = [
  'users[2]{id,name}:\n  1,Ada\n  2,Bob', 'users[2\t]{id\tname}:\n  1\tAda\n  2\tBob',
  'tags[3|]: a|b|c', 'tags[3|]: a,b|c|d', 'a[2]: 1,2\r\nb: x\r\n', '# c\na: 1\n  # indented comment\nb: 2',
  'a:\n\n  b: 1', 'a[2]:\n  - 1\n\n  - 2', 'a[0]:', '[0]:', '[]', '- []', 'x[1]:\n  - []',
  'a: []', '', '# only a comment', 'hello', '42', '"42"', '-0', '1.5000', '-1E+03', '05', 'a\nb',
  'key: -x', 'n\u00a0[1]: y', '"a:b"[2]: 1,2', 'a:b[2]: x', 'foo [2]: bar', 'a[1:', 'a[2:]{x}',
  'a[1]{x:y}', '[03]: 1', 'a[-1]: 1', 'key[]: 1', 'a[2|:]{x}:', 'u[2:]{age,city}:\n  alice: 30,Berlin\n  bob: 25,Oslo',
  '[2:]{p}:\n  x: 1\n  y: 2', 'u[0:]{f}:', 'u[1:]{f}:\n  alice:', 'u[1:]{f}:\n  alice: []',
  'u[2:]{f}:\n  a: 1\n  a: 2', 'o[2]{id,c{n,k},t}:\n  1,Ada,DK,99\n  2,Bob,UK,149', 'o[1]{a,a}:\n  1,2',
  'o[1]{x,n{x}}:\n  1,2', 'o[1]{}:\n  1', 'o[1]{a,}:\n  1', 'o[1]{a,{b}}:\n  1', 'o[1]{a {b}}:\n  1',
  'o[1]{a|b}:\n  1', 'o[2]{a,b}: 1,2', 'i[2]:\n  - id: 1\n    name: x\n  - id: 2', 'i[1]:\n  - u[2]{id}:\n      1\n      2\n    s: ok',
  'i[1]:\n  - a:\n      b: 1\n    c: 2', 'i[1]:\n   - v', 'i[3]{a,b}:\n  1,2\n  3,4', 't[5]: a,b,c', 'n: "bad\\xescape"',
  'u:\n  key value', 'a: 1\n    b: 2', 'a:\n    b: 1', '  a: 1', '[1]: x\ny: 2', 'a: 1\n[2]: x,y',
  'i[1]:\n  - [2]{a}:\n    1', 'i[2]:\n  -\n  - a:', 'l[2]{u}:\n  "http://a:b"\n  x', 'a: "x"y',
  'a: "\\ud83d"', 'a: "\\u00e9\\t"', 'a: "unterminated', 'k\t: 1', 'a[2]: "x,y",z', 'a\tb: 1',
  ' : 1', ': 1', '"": 1', 'a: 1\na: 2', 'r[2]{a}:\n  1\n  2\nb: 3', 'r[1]{a,b}:\n  1,2\n  c: 3',
  'x: 9007199254740993', 'x: 18446744073709551616', 'x: 1e400', 'x: 1e-400', '\ufeffa: 1', 'a: \ufeffb',
  'a[1]:\n  - - 1', 'a[1]:\n  - [1]:\n    - x', 'a[2]:\n  - [0]:\n  - [1]: 1',
  'a:\n\t\n  b: 1', 'a: 1\n \t', 'a: 1\t', 'a[2]: 1 , 2 ', 'a[1]:  x', 't[2]{a}:\n  1\n  # c\n  2',
  'k: \u00a0x', '- a', '[1]:\n  - a: 1\n      b: 2', '[1]:\n  - a:\n    b: 2', 'x[1]{a}:\n  "q"z',
  'u[1:]{f}:\n  "k"x: 1', 'u[1:]{f}:\n  k', '[2]: a,b\n', '\n\n[1]: a\n\n', 'a: "\\u0041\\uD800x"',
  'a[2]{b{c,d},e}:\n  1,2,3\n  4,5,6', 'a[1]{b{c}}:\n  1,2', 'a[1]{"x y","q\\""}:\n  1,2', 'a[1|]{b|c}:\n  1|2',
  'a[1\t]{b,c}:\n  1', '[1]:\n  -   spaced', 'n: 1e5\nm: -0.0\nk: 0e1', '"a"b: 1', 'a: b: c',
];

// Where the reference is laxer than the format, ours refuses: the empty
// field name repeated within one field list (other names it does refuse).
const strictWhereTheReferenceIsNot = ['[1]{"",""}:\n  1,2', 'u[1:]{"",""}:\n  k: 1,2', '[1]{""{b},""}:\n  1,2'];

test('ours refuses what the format forbids and the reference lets through', { skip }, async () => {
  const { decode } = await import('@toon-format/toon');
  const ours = runTool('decode', strictWhereTheReferenceIsNot);
  strictWhereTheReferenceIsNot.forEach((text, i) => {
    assert.ok(ours[i].startsWith('!'), text);
    assert.doesNotThrow(() => decode(text), text);
  });
});

test('hand-written TOON decodes like the reference', { skip }, async () => {
  const { decode } = await import('@toon-format/toon');
  const ours = runTool('decode', handWritten);
  const failures = [];
  handWritten.forEach((text, i) => {
    let theirs;
    try {
      theirs = JSON.stringify(decode(text));
    } catch {
      theirs = null;
    }
    const mine = ours[i].startsWith('!') ? null : JSON.stringify(JSON.parse(ours[i]));
    if (mine !== theirs) failures.push({ text, ours: ours[i], theirs });
  });
  assert.deepEqual(failures, []);
});

// Small edits of valid documents: dropped or doubled characters, lines
// moved, indentation changed. Whatever each decoder makes of them, the two
// must agree.
function mutations(texts, seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (Math.imul(a ^ (a >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0;
    return a / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const edits = [' ', '  ', '-', ':', ',', '|', '\t', '"', '\\', '[', ']', '{', '}', '#', '\n', '1', 'x', '[2]'];
  return texts.map((text) => {
    let t = text;
    for (let k = 0, n = 1 + int(3); k < n; ++k) {
      const at = int(t.length + 1);
      switch (int(4)) {
        case 0: t = t.slice(0, at) + t.slice(at + 1); break;
        case 1: t = t.slice(0, at) + edits[int(edits.length)] + t.slice(at); break;
        case 2: {
          const lines = t.split('\n');
          const i = int(lines.length);
          lines.splice(int(lines.length), 0, lines[i]);
          t = lines.join('\n');
          break;
        }
        default: {
          const lines = t.split('\n');
          const i = int(lines.length);
          lines[i] = int(2) ? '  ' + lines[i] : lines[i].replace(/^ {1,2}/, '');
          t = lines.join('\n');
        }
      }
    }
    return t;
  });
}

test('edited TOON decodes like the reference', { skip }, async () => {
  const { encode, decode } = await import('@toon-format/toon');
  // An edit inside a surrogate pair leaves a string no UTF-8 can carry.
  const texts = mutations(randomDocuments(4000).map((v) => encode(v)), 7).filter((t) => t.isWellFormed());
  const ours = runTool('decode', texts);
  const failures = [];
  texts.forEach((text, i) => {
    let theirs;
    try {
      theirs = decode(text);
    } catch {
      theirs = null;
    }
    const mine = ours[i].startsWith('!') ? null : JSON.parse(ours[i]);
    if (!isDeepStrictEqual(mine, theirs)) failures.push({ text, ours: ours[i], theirs: JSON.stringify(theirs) });
  });
  assert.deepEqual(failures.slice(0, 5), [], `${failures.length} of ${texts.length} differ`);
});

test('other delimiters encode and decode like the reference', { skip }, async () => {
  const { encode } = await import('@toon-format/toon');
  const values = randomDocuments(1500);
  const json = values.map((v) => JSON.stringify(v));
  for (const [name, delimiter] of [['tab', '\t'], ['pipe', '|']]) {
    const texts = values.map((v) => encode(v, { delimiter }));
    const ours = runTool('encode', json, name);
    const back = runTool('decode', texts);
    const failures = [];
    texts.forEach((text, i) => {
      if (ours[i] !== text) failures.push({ json: json[i], ours: ours[i], theirs: text });
      const mine = back[i].startsWith('!') ? back[i] : JSON.parse(back[i]);
      if (!isDeepStrictEqual(mine, values[i])) failures.push({ text, ours: back[i] });
    });
    assert.deepEqual(failures.slice(0, 5), [], `${failures.length} differ with ${JSON.stringify(delimiter)}`);
  }
});

test('real package metadata encodes and decodes like the reference', { skip }, async () => {
  const values = realDocuments();
  assert.ok(values.length >= 10, 'expected package metadata under node_modules');
  await check(values);
});

test('generated values encode and decode like the reference', { skip }, async () => {
  await check(randomDocuments(5000));
});
