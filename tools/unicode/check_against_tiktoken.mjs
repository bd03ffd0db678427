// Checks the committed src/tokenizer/unicode_tables.cc against the classes
// that tiktoken 1.0.22 itself applies, for every Unicode scalar value.
//
// tiktoken encodes only the text its split pattern matches, so a pattern made
// of one class (say \p{L}) over a string of all scalar values gives back
// exactly the members of that class in its own Unicode tables.
//
//   cd tools/unicode && npm ci && node check_against_tiktoken.mjs
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CODE_POINT_LIMIT, LETTER, LINE_BREAK, LOWERISH, MULTI_BYTE, NUMBER, SPACE, UPPERISH } from './char_classes.mjs';

const require = createRequire(import.meta.url);
const { Tiktoken } = require('tiktoken');
const { bpe_ranks: ranks } = require('tiktoken/encoders/cl100k_base.json');

const here = path.dirname(fileURLToPath(import.meta.url));
const source = fs.readFileSync(path.join(here, '..', '..', 'src', 'tokenizer', 'unicode_tables.cc'), 'utf8');

function array(name) {
  const match = source.match(new RegExp(`${name}\\[[^\\]]*\\] = \\{([^}]*)\\}`));
  if (!match) throw new Error(`no array ${name}`);
  return match[1].replace(/\/\/[^\n]*/g, '').split(',').map((s) => s.trim()).filter((s) => s).map(Number);
}
const byteClass = array('kByteClass');
const blockIndex = array('kClassBlockIndex');
const blocks = array('kClassBlocks');
const tableClass = (cp) => blocks[blockIndex[cp >> 7] * 128 + (cp & 127)];

const scalars = [];
for (let cp = 0; cp < CODE_POINT_LIMIT; cp++) {
  if (cp < 0xd800 || cp > 0xdfff) scalars.push(cp);
}
const everything = scalars.map((cp) => String.fromCodePoint(cp)).join('');

// The code points that `pattern` matches one at a time.
function members(pattern) {
  const encoder = new Tiktoken(ranks, {}, pattern);
  const bytes = encoder.decode(encoder.encode_ordinary(everything));
  encoder.free();
  const found = new Set();
  for (const ch of new TextDecoder().decode(bytes)) found.add(ch.codePointAt(0));
  return found;
}

const expected = new Uint8Array(CODE_POINT_LIMIT);
for (const [pattern, bit] of [
  ['\\p{L}', LETTER],
  ['\\p{N}', NUMBER],
  ['\\s', SPACE],
  ['[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]', UPPERISH],
  ['[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]', LOWERISH],
  ['[\\r\\n]', LINE_BREAK],
]) {
  for (const cp of members(pattern)) expected[cp] |= bit;
}

let failures = 0;
for (const cp of scalars) {
  const got = tableClass(cp);
  if (got !== expected[cp] || (cp < 128 && byteClass[cp] !== expected[cp])) {
    if (failures++ < 20) console.log(`U+${cp.toString(16).toUpperCase()}: table ${got}, tiktoken ${expected[cp]}`);
  }
}
for (let b = 128; b < 256; b++) {
  if (byteClass[b] !== MULTI_BYTE) failures++;
}

// The contractions fold case with Unicode simple folding; only these code
// points may follow the apostrophe.
const folds = { s: [0x53, 0x73, 0x17f], t: [0x54, 0x74], r: [0x52, 0x72], e: [0x45, 0x65], v: [0x56, 0x76], m: [0x4d, 0x6d], l: [0x4c, 0x6c], d: [0x44, 0x64] };
for (const [letter, want] of Object.entries(folds)) {
  const got = [...members(`(?i:${letter})`)].sort((a, b) => a - b);
  if (got.join() !== want.join()) {
    failures++;
    console.log(`case folding of ${letter}: tiktoken ${got.map((c) => c.toString(16))}`);
  }
}

console.log(failures === 0 ? `tables match tiktoken for ${scalars.length} code points` : `${failures} mismatches`);
process.exit(failures === 0 ? 0 : 1);
