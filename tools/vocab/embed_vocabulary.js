#!/usr/bin/env node
// Converts one of tiktoken's bundled vocabularies into a C++ source file that
// embeds it, so nothing is read or downloaded at run time.
//
// Usage: embed_vocabulary.js <encoding> <project root> <output.cc>
//
// The package ships each vocabulary as JSON with "pat_str", "special_tokens"
// and "bpe_ranks". "bpe_ranks" is one space-separated list: the marker "!"
// followed by a decimal rank starts a run, and each following field is the
// base64 text of the token bytes that take the next rank.
//
// The output holds the token bytes concatenated in rank order, their offsets,
// the special tokens, and a precomputed open-addressing hash table from token
// bytes to rank (so building an encoding at run time costs nothing). The hash
// here must stay identical to HashBytes() in src/tokenizer/vocabulary.h.
'use strict';

const fs = require('fs');
const path = require('path');

const kEncodings = {
  o200k_base: {symbol: 'kO200kBase', ranks: 199998, specials: 2},
  cl100k_base: {symbol: 'kCl100kBase', ranks: 100256, specials: 5},
};

function fail(message) {
  process.stderr.write(`embed_vocabulary: ${message}\n`);
  process.exit(1);
}

function loadVocabulary(name, root) {
  let file;
  try {
    // The package's "exports" hides package.json, so resolve the main entry
    // and walk up to the package directory.
    let directory = path.dirname(require.resolve('tiktoken', {paths: [root]}));
    while (!fs.existsSync(path.join(directory, 'encoders')) && path.dirname(directory) !== directory) {
      directory = path.dirname(directory);
    }
    file = path.join(directory, 'encoders', `${name}.json`);
  } catch (e) {
    fail(`cannot find the npm package "tiktoken" from ${root} (run npm install): ${e.message}`);
  }
  let data;
  try {
    data = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    fail(`cannot read ${file}: ${e.message}`);
  }
  if (typeof data.bpe_ranks !== 'string' || typeof data.special_tokens !== 'object') {
    fail(`${file} lacks "bpe_ranks" or "special_tokens"`);
  }
  return {file, data};
}

// Returns the token byte strings indexed by rank.
function decodeRanks(text, file) {
  const fields = text.split(/\s+/).filter((f) => f.length > 0);
  const tokens = [];
  let rank = -1;
  for (let i = 0; i < fields.length; i++) {
    if (fields[i] === '!') {
      const start = Number(fields[++i]);
      if (!Number.isSafeInteger(start) || start !== tokens.length) {
        fail(`${file}: run start ${fields[i]} leaves the ranks sparse (expected ${tokens.length})`);
      }
      rank = start;
      continue;
    }
    if (rank < 0) fail(`${file}: token before the first run marker`);
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(fields[i]) || fields[i].length % 4 !== 0) {
      fail(`${file}: field ${i} is not base64`);
    }
    tokens.push(Buffer.from(fields[i], 'base64'));
    rank++;
  }
  return tokens;
}

const kMask64 = (1n << 64n) - 1n;
const kSeed = 0x9E3779B97F4A7C15n;
const kMix = 0xBF58476D1CE4E5B9n;

function mixWord(h, word) {
  h = ((h ^ word) * kMix) & kMask64;
  return h ^ (h >> 31n);
}

// The 64-bit hash of a byte string; see HashBytes() in vocabulary.h.
function hashBytes(bytes) {
  // Words of eight bytes, the last one zero-padded; every word but the last
  // is mixed fully, the last takes one multiply and a fold, so that a key of
  // up to eight bytes costs a single multiply.
  const words = [];
  for (let i = 0; i < bytes.length; i += 8) {
    let word = 0n;
    for (let k = Math.min(bytes.length, i + 8) - 1; k >= i; k--) word = (word << 8n) | BigInt(bytes[k]);
    words.push(word);
  }
  let h = (BigInt(bytes.length) * kSeed) & kMask64;
  for (let i = 0; i + 1 < words.length; i++) h = mixWord(h, words[i]);
  h = ((h ^ words[words.length - 1]) * kMix) & kMask64;
  return h ^ (h >> 32n);
}

// The first eight bytes of a token, zero-padded, as a little-endian word.
function headWord(bytes) {
  let word = 0n;
  for (let k = Math.min(bytes.length, 8) - 1; k >= 0; k--) word = (word << 8n) | BigInt(bytes[k]);
  return word;
}

// Bytes 8..15 of a token, zero-padded, as a little-endian word (0 for a
// token of up to eight bytes): a long key is checked against its token's
// word with one load, without going through the offsets to the bytes.
function secondWord(bytes) {
  return headWord(bytes.subarray(Math.min(bytes.length, 8), 16));
}

// A two-probe Bloom filter over the tokens of three bytes or more, small
// enough to stay in the second-level cache: most spans that the merge asks
// about are no token, and the filter turns away nearly all of them without
// touching the table. The bits are those of FilterBits() in vocabulary.h.
const kFilterBits = 1 << 21;
function filterBits(h) {
  const mask = BigInt(kFilterBits - 1);
  return [Number((h >> 19n) & mask), Number((h >> 40n) & mask)];
}

// Slots are {head, rank, check}: check holds the top 24 bits of the hash's
// upper half over the token's length, so most lookups are settled by the
// slot alone.
function buildTable(tokens) {
  let bits = 1;
  while ((1 << bits) < tokens.length * 2.5) bits++;
  const size = 1 << bits;
  const mask = BigInt(size - 1);
  const slots = new Array(size).fill(null);
  const filter = new Array(kFilterBits / 64).fill(0n);
  let longestProbe = 0;
  tokens.forEach((bytes, rank) => {
    const h = hashBytes(bytes);
    let index = Number(h & mask);
    let probe = 0;
    while (slots[index] !== null) {
      index = (index + 1) & (size - 1);
      probe++;
    }
    longestProbe = Math.max(longestProbe, probe);
    if (bytes.length >= 3) {
      for (const bit of filterBits(h)) filter[bit >> 6] |= 1n << BigInt(bit & 63);
    }
    const check = Number((h >> 32n) & 0xffffff00n) + bytes.length;
    slots[index] = {head: headWord(bytes), rank, check};
  });
  return {slots, mask: size - 1, longestProbe, filter};
}

function cString(bytes) {
  // Octal escapes never swallow a following digit the way hex escapes do.
  let out = '';
  let line = '';
  for (const byte of bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f) {
      line += String.fromCharCode(byte);
    } else {
      line += '\\' + byte.toString(8).padStart(3, '0');
    }
    if (line.length >= 96) {
      out += `    "${line}"\n`;
      line = '';
    }
  }
  if (line.length > 0 || out.length === 0) out += `    "${line}"\n`;
  return out;
}

function numberList(values, perLine) {
  let out = '';
  for (let i = 0; i < values.length; i += perLine) {
    out += '    ' + values.slice(i, i + perLine).join(',') + ',\n';
  }
  return out;
}

// ---- whole-character starts -------------------------------------------------
//
// The merge may start a three-byte character as one part (or as the two
// parts it merges into on its own) instead of three bytes when that cannot
// change its outcome (the argument is in src/tokenizer/byte_pair_merge.cc).
// These tables say where: how each character may start wherever it stands,
// and the tokens that, at some places, would join part of such a character
// to what lies beside it.

// The UTF-8 shape of a token as it can occur inside well-formed text: the
// number of leading continuation bytes (the end of a character), the whole
// characters as [start, length], and the length of a trailing incomplete
// character. Null when no well-formed text contains the token.
function utf8Shape(bytes) {
  const isContinuation = (b) => b >= 0x80 && b <= 0xbf;
  let i = 0;
  while (i < bytes.length && isContinuation(bytes[i])) i++;
  const head = i;
  if (head > 3) return null;
  const chars = [];
  while (i < bytes.length) {
    const lead = bytes[i];
    const length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length === 0) return null;
    const end = Math.min(i + length, bytes.length);
    for (let k = i + 1; k < end; k++) if (!isContinuation(bytes[k])) return null;
    if (i + length > bytes.length) {
      // Only the first bytes of a character are known; the second byte's
      // range is the one check that they allow.
      if (!secondByteFits(lead, bytes[i + 1])) return null;
      return {head, chars, tail: bytes.length - i};
    }
    if (Buffer.from(bytes.subarray(i, end).toString('utf8')).compare(bytes.subarray(i, end)) !== 0) return null;
    chars.push([i, length]);
    i = end;
  }
  return {head, chars, tail: 0};
}

function secondByteFits(lead, second) {
  if (second === undefined) return true;
  if (lead === 0xe0) return second >= 0xa0;
  if (lead === 0xed) return second <= 0x9f;
  if (lead === 0xf0) return second >= 0x90;
  if (lead === 0xf4) return second <= 0x8f;
  return true;
}

// Keys of the cut tables; the same layout as CutKey() in vocabulary.h.
const kCutBeforeLead = 0;            // token ends with a lead byte E0-EF
const kCutBeforeLeadSecond = 16;     // ... with a lead and one more byte
const kCutAfterLast = 1040;          // token starts with a last byte
const kCutAfterLastTwo = 1104;       // ... with the last two bytes
const kCutKeys = 5200;

// The merge of a three-byte character on its own, from its bytes: its parts
// and the highest rank among the merges made.
function isolatedMerge(bytes, rankOf) {
  let parts = [...bytes].map((b) => Buffer.from([b]));
  let highest = -1;
  for (;;) {
    let best = -1;
    let at = -1;
    for (let i = 0; i + 1 < parts.length; i++) {
      const rank = rankOf.get(Buffer.concat([parts[i], parts[i + 1]]).toString('latin1'));
      if (rank !== undefined && (best < 0 || rank < best)) {
        best = rank;
        at = i;
      }
    }
    if (best < 0) return {parts, highest};
    highest = Math.max(highest, best);
    parts = [...parts.slice(0, at), Buffer.concat([parts[at], parts[at + 1]]), ...parts.slice(at + 2)];
  }
}

function wholeCharacterTables(tokens, rankOf) {
  const cuts = Array.from({length: kCutKeys}, () => []);
  // The lowest rank of a token that holds the character with other bytes.
  const lowestHolder = new Map();
  tokens.forEach((bytes, rank) => {
    const shape = utf8Shape(bytes);
    if (shape === null) return;
    if ((shape.head > 0) + shape.chars.length + (shape.tail > 0) < 2) return;
    for (const [start, length] of shape.chars) {
      if (length !== 3) continue;
      const key = bytes.subarray(start, start + 3).toString('latin1');
      if (!lowestHolder.has(key)) lowestHolder.set(key, rank);
    }
    const lead = bytes[bytes.length - shape.tail];
    if (shape.tail === 1 && lead >= 0xe0 && lead <= 0xef) {
      cuts[kCutBeforeLead + lead - 0xe0].push(bytes.subarray(0, bytes.length - 1));
    } else if (shape.tail === 2 && lead >= 0xe0 && lead <= 0xef) {
      const second = bytes[bytes.length - 1];
      cuts[kCutBeforeLeadSecond + (lead - 0xe0) * 64 + second - 0x80].push(bytes.subarray(0, bytes.length - 2));
    }
    if (shape.head === 1) {
      cuts[kCutAfterLast + bytes[0] - 0x80].push(bytes.subarray(1));
    } else if (shape.head === 2) {
      cuts[kCutAfterLastTwo + (bytes[0] - 0x80) * 64 + bytes[1] - 0x80].push(bytes.subarray(2));
    }
  });
  // Two bits per code point, the parts a character may start as: 0 its
  // bytes, 1 one byte and two, 2 two bytes and one, 3 itself whole.
  const starts = new Array(2048).fill(0n);
  for (let cp = 0x800; cp <= 0xffff; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const bytes = Buffer.from(String.fromCodePoint(cp), 'utf8');
    const {parts, highest} = isolatedMerge(bytes, rankOf);
    let start = 0;
    if (parts.length === 1) {
      const holder = lowestHolder.get(bytes.toString('latin1'));
      if (holder === undefined || holder > highest) start = 3;
    } else if (parts.length === 2) {
      // Never whole, so no token that holds it can form either way.
      start = parts[0].length;
    }
    starts[cp >> 5] |= BigInt(start) << BigInt(2 * (cp & 31));
  }
  // Most places have none of a key's rests beside them, and the byte next
  // to the character settles that for most: each key with rests gets a
  // 256-bit set of the bytes that its rests put beside the character.
  const filterIndex = [];
  const filters = [0n, 0n, 0n, 0n];
  cuts.forEach((list, key) => {
    if (list.length === 0) {
      filterIndex.push(0);
      return;
    }
    const before = key < kCutAfterLast;
    const set = [0n, 0n, 0n, 0n];
    for (const rest of list) {
      const beside = before ? rest[rest.length - 1] : rest[0];
      set[beside >> 6] |= 1n << BigInt(beside & 63);
    }
    filterIndex.push(filters.length / 4);
    filters.push(...set);
  });
  // Both keys of a side of a character test the same byte beside it, and
  // most characters have no rest of either there: the union of the two
  // keys' sets settles a side in one test. Before a character by its lead
  // and second bytes, after it by its second and last.
  const unions = new Map();
  const sideSet = (first, second) => {
    const a = filterIndex[first];
    const b = filterIndex[second];
    if (a === 0 && b === 0) return 0;
    const set = [0, 1, 2, 3].map((w) => filters[4 * a + w] | filters[4 * b + w]);
    const text = set.join(',');
    if (!unions.has(text)) {
      unions.set(text, filters.length / 4);
      filters.push(...set);
    }
    return unions.get(text);
  };
  const sideIndex = [];
  for (let lead = 0xe0; lead <= 0xef; lead++) {
    for (let second = 0x80; second <= 0xbf; second++) {
      sideIndex.push(sideSet(kCutBeforeLead + lead - 0xe0, kCutBeforeLeadSecond + (lead - 0xe0) * 64 + second - 0x80));
    }
  }
  for (let second = 0x80; second <= 0xbf; second++) {
    for (let last = 0x80; last <= 0xbf; last++) {
      sideIndex.push(sideSet(kCutAfterLast + last - 0x80, kCutAfterLastTwo + (second - 0x80) * 64 + last - 0x80));
    }
  }
  if (filters.length / 4 > 0xffff) fail('too many cut keys for 16-bit filter indices');
  const index = [0];
  const offsets = [0];
  const rests = [];
  for (const list of cuts) {
    for (const rest of list) {
      rests.push(rest);
      offsets.push(offsets[offsets.length - 1] + rest.length);
    }
    index.push(rests.length);
  }
  return {starts, index, offsets, bytes: Buffer.concat(rests), filterIndex, filters, sideIndex};
}

// The pairs of characters that start whole (CharStart 3) and stand side by
// side somewhere inside a token, as an open-addressing set of keys
// (first << 16 | second; 0 is empty), each followed by the rank of the token
// the two make on their own, so that a lookup that finds its key reads one
// cache line. A merge never joins two such characters when no token holds
// them together, so a piece splits there into stretches that merge apart;
// in CJK text most stretches are one or two characters.
// Probing is that of FindCharPair() in vocabulary.h.
const kCharPairMix = 0x9e3779b1;
function charPairTable(tokens, rankOf, starts) {
  const startsWhole = (cp) => Number((starts[cp >> 5] >> BigInt(2 * (cp & 31))) & 3n) === 3;
  const codePoint = (bytes, start) => bytes.subarray(start, start + 3).toString('utf8').codePointAt(0);
  const pairs = new Map();
  for (const bytes of tokens) {
    // A merge of well-formed text only forms tokens that can stand in it.
    const shape = utf8Shape(bytes);
    if (shape === null) continue;
    // The characters of a shape follow each other without a gap.
    for (let k = 0; k + 1 < shape.chars.length; k++) {
      const [start, length] = shape.chars[k];
      if (length !== 3 || shape.chars[k + 1][1] !== 3) continue;
      const first = codePoint(bytes, start);
      const second = codePoint(bytes, start + 3);
      if (!startsWhole(first) || !startsWhole(second)) continue;
      const rank = rankOf.get(bytes.subarray(start, start + 6).toString('latin1'));
      pairs.set((first << 16 | second) >>> 0, rank === undefined ? 'E' : String(rank));
    }
  }
  // At most a fifth full, so that most lookups of a pair that is not there
  // end at their first slot (the loop's exit then mispredicts less), up to
  // 2^15 slots (256 KiB), past which the table would crowd the caches;
  // never more than 40% full.
  let bits = 6;
  while ((1 << bits) < pairs.size * 5 && bits < 15) bits++;
  while ((1 << bits) < pairs.size * 2.5) bits++;
  const size = 1 << bits;
  const keys = new Array(size).fill(0);
  const ranks = new Array(size).fill('E');
  for (const [key, rank] of pairs) {
    let index = (Math.imul(key, kCharPairMix) >>> 0) >>> (32 - bits);
    while (keys[index] !== 0) index = (index + 1) & (size - 1);
    keys[index] = key;
    ranks[index] = rank;
  }
  return {keys, ranks, bits};
}

function main() {
  const [name, root, output] = process.argv.slice(2);
  const expected = kEncodings[name];
  if (!expected || !root || !output) fail('usage: embed_vocabulary.js <o200k_base|cl100k_base> <root> <out.cc>');
  const {file, data} = loadVocabulary(name, root);
  const tokens = decodeRanks(data.bpe_ranks, file);
  if (tokens.length !== expected.ranks) fail(`${file}: ${tokens.length} ranks, expected ${expected.ranks}`);

  const seen = new Map();
  const singleBytes = new Set();
  tokens.forEach((bytes, rank) => {
    if (bytes.length === 0 || bytes.length > 255) fail(`${file}: rank ${rank} has ${bytes.length} bytes`);
    const key = bytes.toString('latin1');
    if (seen.has(key)) fail(`${file}: ranks ${seen.get(key)} and ${rank} share their bytes`);
    seen.set(key, rank);
    if (bytes.length === 1) singleBytes.add(bytes[0]);
  });
  // The merge starts from single bytes, so every byte must be a token.
  if (singleBytes.size !== 256) fail(`${file}: only ${singleBytes.size} of the 256 single bytes are tokens`);

  const specials = Object.entries(data.special_tokens).map(([text, rank]) => ({text, rank}));
  if (specials.length !== expected.specials) fail(`${file}: ${specials.length} special tokens, expected ${expected.specials}`);
  for (const {text, rank} of specials) {
    if (!Number.isSafeInteger(rank) || rank < tokens.length || rank > 0xfffffffe) fail(`${file}: special token ${text} has rank ${rank}`);
    if (seen.has(Buffer.from(text, 'utf8').toString('latin1'))) fail(`${file}: special token ${text} is also an ordinary token`);
    if (!text.startsWith('<|') || !text.endsWith('|>')) fail(`${file}: special token ${text} is not of the form <|...|>`);
  }
  if (new Set(specials.map((s) => s.rank)).size !== specials.length) fail(`${file}: special ranks repeat`);
  specials.sort((a, b) => a.rank - b.rank);

  const {slots, mask, longestProbe, filter} = buildTable(tokens);
  const offsets = [0];
  for (const bytes of tokens) offsets.push(offsets[offsets.length - 1] + bytes.length);
  const symbol = expected.symbol;
  const stem = expected.symbol.slice(1);
  const longest = tokens.reduce((most, t) => Math.max(most, t.length), 0);

  let source = `// Generated by tools/vocab/embed_vocabulary.js from ${name}; do not edit.\n`;
  source += '#include <cstdint>\n\n#include "tokenizer/vocabulary.h"\n\n';
  source += 'namespace kestrune::tokenizer {\nnamespace {\n\n';
  source += `const char k${stem}Bytes[] =\n${cString(Buffer.concat(tokens))};\n\n`;
  source += `const uint32_t k${stem}Offsets[] = {\n${numberList(offsets, 12)}};\n\n`;
  const second = tokens.map((bytes) => `0x${secondWord(bytes).toString(16)}u`);
  source += `const uint64_t k${stem}SecondWords[] = {\n${numberList(second, 6)}};\n\n`;
  source += '#define E {0, 0xffffffffu, 0}\n';
  const slotTexts = slots.map((s) => (s === null ? 'E' : `{0x${s.head.toString(16)}u,${s.rank},0x${s.check.toString(16)}u}`));
  source += `const VocabularySlot k${stem}Slots[] = {\n${numberList(slotTexts, 6)}};\n`;
  source += '#undef E\n\n';
  // Every merge starts by ranking all adjacent byte pairs; a direct table
  // answers those without hashing.
  const pairs = new Array(65536).fill('E');
  tokens.forEach((bytes, rank) => {
    if (bytes.length === 2) pairs[bytes[0] | (bytes[1] << 8)] = String(rank);
  });
  // Bitmaps of the first and of the last two bytes of every token of three
  // bytes or more: a span whose ends match no token is no token, and the
  // check stays in the first-level cache while the table does not.
  const heads = new Array(1024).fill(0n);
  const tails = new Array(1024).fill(0n);
  for (const bytes of tokens) {
    if (bytes.length < 3) continue;
    const head = bytes[0] | (bytes[1] << 8);
    const tail = bytes[bytes.length - 2] | (bytes[bytes.length - 1] << 8);
    heads[head >> 6] |= 1n << BigInt(head & 63);
    tails[tail >> 6] |= 1n << BigInt(tail & 63);
  }
  const words = (list) => list.map((w) => `0x${w.toString(16)}u`);
  source += `const uint64_t k${stem}LongHeads[] = {\n${numberList(words(heads), 6)}};\n`;
  source += `const uint64_t k${stem}LongTails[] = {\n${numberList(words(tails), 6)}};\n\n`;
  source += '#define E 0xffffffffu\n';
  source += `const uint32_t k${stem}Pairs[] = {\n${numberList(pairs, 16)}};\n`;
  source += '#undef E\n\n';
  source += `const uint64_t k${stem}LongFilter[] = {\n${numberList(words(filter), 6)}};\n`;
  const whole = wholeCharacterTables(tokens, seen);
  source += `const uint64_t k${stem}CharStarts[] = {\n${numberList(words(whole.starts), 6)}};\n`;
  source += `const uint32_t k${stem}CutIndex[] = {\n${numberList(whole.index, 12)}};\n`;
  source += `const uint32_t k${stem}CutOffsets[] = {\n${numberList(whole.offsets, 12)}};\n`;
  source += `const char k${stem}CutBytes[] =\n${cString(whole.bytes)};\n`;
  source += `const uint16_t k${stem}CutFilterIndex[] = {\n${numberList(whole.filterIndex, 16)}};\n`;
  source += `const uint16_t k${stem}CutSideIndex[] = {\n${numberList(whole.sideIndex, 16)}};\n`;
  source += `const uint64_t k${stem}CutFilters[] = {\n${numberList(words(whole.filters), 4)}};\n\n`;
  const charPairs = charPairTable(tokens, seen, whole.starts);
  const keyAndRank = charPairs.keys.flatMap((key, i) => [`0x${key.toString(16)}u`, charPairs.ranks[i]]);
  source += '#define E 0xffffffffu\n';
  source += `const uint32_t k${stem}CharPairs[] = {\n${numberList(keyAndRank, 8)}};\n`;
  source += '#undef E\n\n';
  source += `const SpecialToken k${stem}Specials[] = {\n`;
  for (const {text, rank} of specials) source += `    {${JSON.stringify(text)}, ${rank}},\n`;
  source += '};\n\n}  // namespace\n\n';
  source += `extern const Vocabulary ${symbol} = {\n`;
  source += `    "${name}", k${stem}Bytes, k${stem}Offsets, k${stem}SecondWords, ${tokens.length},\n`;
  source += `    k${stem}Slots, ${mask}u, ${longestProbe}u, ${longest}u, k${stem}Pairs,
    k${stem}LongHeads, k${stem}LongTails, k${stem}LongFilter,
    k${stem}CharStarts, k${stem}CutIndex, k${stem}CutOffsets, k${stem}CutBytes,
    k${stem}CutFilterIndex, k${stem}CutSideIndex, k${stem}CutFilters,
    k${stem}CharPairs, ${charPairs.bits}u,\n`;
  source += `    k${stem}Specials, ${specials.length},\n};\n\n`;
  source += '}  // namespace kestrune::tokenizer\n';

  fs.mkdirSync(path.dirname(output), {recursive: true});
  const temporary = `${output}.tmp`;
  fs.writeFileSync(temporary, source);
  fs.renameSync(temporary, output);
}

main();
