// Writes tests/data/pretokenizer/splits.txt: texts with the pieces that the
// two split patterns give, for the C++ pre-tokeniser test to compare against.
//
// The pieces come from JavaScript's RegExp running the published patterns
// (a backtracking engine with the same leftmost-first alternation and greedy
// quantifiers), with every class spelled out from the Unicode 16.0 data,
// since JavaScript's own \s, \p{...} and case folding differ from tiktoken's.
// The pieces are then checked against tiktoken 1.0.22 itself (see
// checkAgainstTiktoken), and the search must never skip text between pieces.
//
//   cd tools/unicode && npm ci && node make_split_fixtures.mjs
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { UNICODE_VERSION } from './char_classes.mjs';

const require = createRequire(import.meta.url);
const { Tiktoken } = require('tiktoken');

const here = path.dirname(fileURLToPath(import.meta.url));
const dataDir = path.join(here, '..', '..', 'tests', 'data', 'pretokenizer');

async function codePoints(p) {
  return (await import(`@unicode/unicode-${UNICODE_VERSION}/${p}/code-points.mjs`)).default;
}

// Class body (no brackets) for a set of code points, as \u{...} ranges.
function ranges(points) {
  const sorted = [...new Set(points)].sort((a, b) => a - b);
  let out = '';
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    const hex = (cp) => `\\u{${cp.toString(16)}}`;
    out += i === j ? hex(sorted[i]) : `${hex(sorted[i])}-${hex(sorted[j])}`;
    i = j + 1;
  }
  return out;
}

const category = async (name) => codePoints(`General_Category/${name}`);
const L = ranges(await category('Letter'));
const N = ranges(await category('Number'));
const M = ranges(await category('Mark'));
const Lu = ranges(await category('Uppercase_Letter'));
const Ll = ranges(await category('Lowercase_Letter'));
const Lt = ranges(await category('Titlecase_Letter'));
const Lm = ranges(await category('Modifier_Letter'));
const Lo = ranges(await category('Other_Letter'));
const S = ranges(await codePoints('Binary_Property/White_Space'));

// (?i:...) with Unicode simple case folding, from the same data.
const simpleFold = new Map([
  ...(await codePoints('Case_Folding/C')),
  ...(await codePoints('Case_Folding/S')),
]);
const foldOf = (cp) => simpleFold.get(cp) ?? cp;
const foldClasses = new Map();
for (let cp = 0; cp < 0x110000; cp++) {
  const key = foldOf(cp);
  if (!foldClasses.has(key)) foldClasses.set(key, []);
  foldClasses.get(key).push(cp);
}
const caseless = (word) =>
  [...word].map((ch) => (ch === "'" ? "'" : `[${ranges(foldClasses.get(foldOf(ch.codePointAt(0))))}]`)).join('');
const contraction = `(?:${["'s", "'t", "'re", "'ve", "'m", "'ll", "'d"].map(caseless).join('|')})`;

const patterns = {
  o200k: [
    `[^\\r\\n${L}${N}]?[${Lu}${Lt}${Lm}${Lo}${M}]*[${Ll}${Lm}${Lo}${M}]+${contraction}?`,
    `[^\\r\\n${L}${N}]?[${Lu}${Lt}${Lm}${Lo}${M}]+[${Ll}${Lm}${Lo}${M}]*${contraction}?`,
    `[${N}]{1,3}`,
    ` ?[^${S}${L}${N}]+[\\r\\n/]*`,
    `[${S}]*[\\r\\n]+`,
    `[${S}]+(?![^${S}])`,
    `[${S}]+`,
  ].join('|'),
  cl100k: [
    contraction,
    `[^\\r\\n${L}${N}]?[${L}]+`,
    `[${N}]{1,3}`,
    ` ?[^${S}${L}${N}]+[\\r\\n]*`,
    `[${S}]*[\\r\\n]+`,
    `[${S}]+(?![^${S}])`,
    `[${S}]+`,
  ].join('|'),
};
const regexes = Object.fromEntries(Object.entries(patterns).map(([k, p]) => [k, new RegExp(p, 'gu')]));

// Pieces of `text`, found by searching like the reference does.
function split(name, text) {
  const re = regexes[name];
  re.lastIndex = 0;
  const pieces = [];
  let end = 0;
  for (let m; (m = re.exec(text)) !== null;) {
    if (m.index !== end) throw new Error(`${name}: text skipped at ${end} in ${JSON.stringify(text)}`);
    if (m[0].length === 0) throw new Error(`${name}: empty match in ${JSON.stringify(text)}`);
    pieces.push(m[0]);
    end = m.index + m[0].length;
  }
  if (end !== text.length) throw new Error(`${name}: tail skipped in ${JSON.stringify(text)}`);
  return pieces;
}

// tiktoken hides where its pieces end, so it runs here with a vocabulary
// made for the check: all single bytes, every oracle piece, and every two
// adjacent oracle pieces joined. When tiktoken splits like the oracle, each
// of its pieces is a whole token and the tokens are the oracle pieces. A
// piece that ends elsewhere, or one that joins two oracle pieces, becomes a
// different token sequence.
function checkAgainstTiktoken(name, file, texts, piecesOf) {
  const vocabulary = new Set();
  for (const pieces of piecesOf) {
    pieces.forEach((piece, i) => {
      vocabulary.add(piece);
      if (i + 1 < pieces.length) vocabulary.add(piece + pieces[i + 1]);
    });
  }
  const lines = [];
  for (let b = 0; b < 256; b++) lines.push(`${Buffer.from([b]).toString('base64')} ${b}`);
  for (const token of vocabulary) {
    const bytes = Buffer.from(token, 'utf8');
    if (bytes.length > 1) lines.push(`${bytes.toString('base64')} ${lines.length}`);
  }
  const { pat_str: pattern } = require(`tiktoken/encoders/${file}.json`);
  const encoder = new Tiktoken(lines.join('\n'), {}, pattern);
  texts.forEach((text, i) => {
    const got = Array.from(encoder.encode_ordinary(text), (t) => Buffer.from(encoder.decode_single_token_bytes(t)).toString('hex'));
    const want = piecesOf[i].map((p) => Buffer.from(p, 'utf8').toString('hex'));
    if (got.join() !== want.join()) {
      throw new Error(`${name}: tiktoken splits ${JSON.stringify(text)} otherwise than ${JSON.stringify(piecesOf[i])}`);
    }
  });
  encoder.free();
}

// Deterministic random texts that mix the classes the patterns care about.
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const pool = [
  ...'aAbBzZsStTrReEvVmMlLdDkK', "'", "'", "'", ' ', ' ', ' ', '\t', '\n', '\r', '\r\n', '/', '!', '.', ',', '-', '"', '(', '0', '1', '7',
  '\u00a0', '\u0085', '\u2028', '\u3000', '\u000b', '\u000c', '\u200b', '\ufeff', '\u180e', '\u200d', '\u17b4', // spaces, near-spaces
  '\u0301', '\u0308', '\u20dd', '\u0903', '\ufe0f', '\u{e0100}', // marks: Mn, Me, Mc, variation selectors
  '\u01c5', '\u1f88', '\u02b0', '\u3005', '\u4e2d', '\u6587', '\u3042', '\uac00', '\u{2ebf0}', '\u{16d43}', // Lt, Lm, Lo
  '\u00c9', '\u00e9', '\u03a3', '\u03c3', '\u00df', '\u017f', '\u212a', '\u0130', '\u1c89', '\u1c8a', // Lu, Ll
  '\u0663', '\u2167', '\u00bd', '\uff11', '\u{1d7cf}', // N: Nd, Nl, No
  '\u{1f600}', '\u{1f3fd}', '\u{1f1f5}', '\u2764', '\u00a9', '\u0378', '\ua7ce', '\ue000', '\u{e0041}', '\u0000', '\u001f', // other
];
const random = mulberry32(20241222);
const texts = [];
for (let i = 0; i < 4000; i++) {
  const length = 1 + Math.floor(random() * 20);
  let text = '';
  for (let j = 0; j < length; j++) text += pool[Math.floor(random() * pool.length)];
  texts.push(text);
}

// Runs of white space around the lengths the scanners take sixteen bytes
// at a time, with what may come before and after them.
for (const before of ['', 'a', '\n', '\t']) {
  for (const n of [2, 15, 16, 17, 31, 32, 33, 48]) {
    for (const after of ['', 'x', ' x', '\n', '\r\n', '\t', '\u00a0', '\u3000y', '1', '!', '\n    z']) {
      texts.push(before + ' '.repeat(n) + after);
      texts.push(before + ' '.repeat(n - 1) + '\t' + ' '.repeat(n) + after);
    }
  }
}

const corpus = ['english.txt', 'code.txt', 'json.txt', 'cjk.txt', 'mixed.txt'].map((f) =>
  fs.readFileSync(path.join(dataDir, f), 'utf8'));

const lines = [
  '# Generated by tools/unicode/make_split_fixtures.mjs; do not edit.',
  '# Each line: text as hex UTF-8, then the o200k_base and the cl100k_base piece lengths in bytes.',
];
const byteLengths = (pieces) => pieces.map((p) => Buffer.byteLength(p, 'utf8')).join(',');
const all = [...corpus, ...texts];
const columns = all.map((text) => [Buffer.from(text, 'utf8').toString('hex')]);
for (const [name, file] of [['o200k', 'o200k_base'], ['cl100k', 'cl100k_base']]) {
  const piecesOf = all.map((text) => split(name, text));
  checkAgainstTiktoken(name, file, all, piecesOf);
  piecesOf.forEach((pieces, i) => columns[i].push(byteLengths(pieces)));
}
lines.push(...columns.map((c) => c.join('\t')));
fs.writeFileSync(path.join(dataDir, 'splits.txt'), lines.join('\n') + '\n');
console.log(`wrote ${all.length} texts to ${path.join(dataDir, 'splits.txt')}, each split as tiktoken does`);
