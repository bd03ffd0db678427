// The corpus of the count differential test: hand-picked edge cases (edge_cases.json),
// real text gathered from this machine's files at test time (skipped when
// absent), and seeded random strings mixing the character classes that the
// split patterns and the merge treat differently. Everything is deterministic.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// A small deterministic generator (mulberry32).
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function readText(file) {
  try {
    const bytes = fs.readFileSync(file);
    const raw = file.endsWith('.gz') ? zlib.gunzipSync(bytes) : bytes;
    return raw.toString('utf8');
  } catch {
    return null;
  }
}

function listFiles(directory, accept, limit) {
  const found = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, {withFileTypes: true}).sort((a, b) => (a.name < b.name ? -1 : 1));
    } catch {
      return;
    }
    for (const entry of entries) {
      if (found.length >= limit) return;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && accept(full)) found.push(full);
    }
  };
  walk(directory);
  return found;
}

// Real files of several kinds and scripts; each source contributes up to
// `budget` characters.
function machineSources(root) {
  const sources = [
    {name: 'licenses', files: listFiles('/usr/share/common-licenses', () => true, 20), budget: 400000},
    {name: 'tutors', files: listFiles('/usr/share/vim/vim90/tutor', (f) => f.endsWith('.utf-8'), 40), budget: 1200000},
    {name: 'man-translated', files: ['ja', 'ko', 'ru', 'de', 'fr', 'pl', 'tr', 'sr'].flatMap((l) =>
      listFiles(`/usr/share/man/${l}/man1`, (f) => f.endsWith('.gz'), 6)), budget: 600000},
    {name: 'man', files: listFiles('/usr/share/man/man1', (f) => f.endsWith('.gz'), 40), budget: 400000},
    {name: 'headers', files: listFiles('/usr/include/c++', (f) => /\.(h|tcc)$/.test(f) || !path.extname(f), 80), budget: 500000},
    {name: 'javascript', files: listFiles(path.join(root, 'node_modules'), (f) => f.endsWith('.js') && !f.includes('encoders'), 60), budget: 500000},
    {name: 'json', files: listFiles(path.join(root, 'node_modules'), (f) => f.endsWith('.json') && !f.includes('encoders'), 80), budget: 300000},
    {name: 'logs', files: listFiles('/var/log', (f) => /\.log$/.test(f), 10), budget: 300000},
    {name: 'docs', files: listFiles('/usr/share/doc', (f) => /copyright$|\.md$|changelog/.test(f), 60), budget: 400000},
  ];
  return sources.map(({name, files, budget}) => {
    let text = '';
    for (const file of files) {
      if (text.length >= budget) break;
      const content = readText(file);
      if (content !== null) text += content.slice(0, budget - text.length);
    }
    return {name, text};
  }).filter((s) => s.text.length > 0);
}

// Cuts a text into items of varied sizes, never inside a surrogate pair.
function chunks(text, next, largest) {
  const items = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + 1 + Math.floor(next() ** 3 * largest));
    if (end < text.length && /[\udc00-\udfff]/.test(text[end])) end++;
    items.push(text.slice(at, end));
    at = end;
  }
  return items;
}

const kClasses = [
  'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', '0123456789', '!"#$%&()*+,-./:;<=>?@[\\]^_`{|}~',
  ' ', '    ', '\t', '\n', '\r\n', '\r', '\u000b\u000c\u0085\u00a0\u1680\u2000\u2007\u200a\u2028\u2029\u202f\u205f\u3000',
  "'s't're've'm'll'd'S'T'RE'VE'M'LL'D", '日本語中文字漢字ひらがなカタカナ한국어', 'Привет мирЁё', 'Ελληνικάαβγ',
  'العربيةمرحبا', 'हिन्दीनमस्ते', 'ภาษาไทย', 'עברית', '🙂👍🏽👨‍👩‍👧🇫🇷❤️', '\u0301\u0308\u20dd\u0903\u093e',
  'ǅǈǋǲ', 'ʰʱˆーｰ々', 'ⅫⅣ½²³٣௭', 'ﬁﬂ', '<|endoftext|>', '<|endofprompt|>', '<|fim_prefix|>', '<|fim_middle|>',
  '<|fim_suffix|>', '<|', '|>', 'endoftext', '\u200b\u200d\ufeff', 'ß', 'İı', '\u0000\u0001\u001f\u007f',
];

function randomText(next, size) {
  let text = '';
  while (text.length < size) {
    const chars = [...kClasses[Math.floor(next() * kClasses.length)]];
    const run = 1 + Math.floor(next() ** 2 * 12);
    for (let i = 0; i < run; i++) {
      text += next() < 0.5 ? chars.slice(0, 1 + Math.floor(next() * 40)).join('') : chars[Math.floor(next() * chars.length)];
    }
  }
  return text;
}

function buildCorpus(root) {
  const items = [];
  const edgeCases = JSON.parse(fs.readFileSync(path.join(__dirname, 'edge_cases.json'), 'utf8'));
  for (const text of edgeCases) items.push({source: 'edge', text});
  const next = random(20261222);
  for (const {name, text} of machineSources(root)) {
    for (const item of chunks(text, next, 20000)) items.push({source: name, text: item});
    items.push({source: `${name}-whole`, text: text.slice(0, 500000)});
  }
  for (let i = 0; i < 3000; i++) {
    items.push({source: 'random', text: randomText(next, 1 + Math.floor(next() ** 4 * 5000))});
  }
  return items;
}

module.exports = {buildCorpus, random};
