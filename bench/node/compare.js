#!/usr/bin/env node
// Side-by-side count throughput: this module (through `count`, and through
// `countTokens`, which takes the text itself) against
// gpt-tokenizer, tiktoken (WASM) and js-tiktoken, single-threaded, in one
// Node process, on the same texts built from files on this machine (the same
// rules as bench/tokenizer/bench_texts.cc). Every library must agree on every
// count. Also reports the module's load time, the first count of each
// encoding after load, and the resident memory the two encodings add.
//
// Usage: node bench/node/compare.js [--runs N] [--module path/to/kestrune.node]
// (--module measures another build of the native module than the package's).
// `count` runs on the host's worker pool, which hands each call to the next
// of its threads; on a virtual machine that thread often wakes on another,
// colder CPU. `taskset -c 0 node bench/node/compare.js` keeps every thread on
// one CPU, which shows the module's own speed (the peers run on the
// JavaScript thread either way).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');

const kRoot = path.join(__dirname, '..', '..');
const kPartSize = 700000;
const kCjkSize = 2000000;

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

function loadModule() {
  const native = option('--module');
  return native ? require(path.resolve(native)) : require(kRoot);
}

// ---- texts ---------------------------------------------------------------

// Regular files, following symbolic links as the C++ benchmark does.
function isFile(entry, full) {
  if (entry.isFile()) return true;
  if (!entry.isSymbolicLink()) return false;
  try {
    return fs.statSync(full).isFile();
  } catch {
    return false;
  }
}

function files(directory, suffixes) {
  const found = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, {withFileTypes: true});
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (suffixes.some((s) => full.endsWith(s)) && isFile(entry, full)) found.push(full);
    }
  };
  walk(directory);
  // Byte-wise order, as std::sort of paths in the C++ benchmark.
  return found.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

// The translations (msgstr) of a gettext .mo file, one per line.
function translations(mo) {
  if (mo.length < 20 || mo.readUInt32LE(0) !== 0x950412de) return Buffer.alloc(0);
  const count = mo.readUInt32LE(8);
  const table = mo.readUInt32LE(16);
  const parts = [];
  for (let i = 0; i < count; i++) {
    if (table + 8 * i + 8 > mo.length) break;
    const length = mo.readUInt32LE(table + 8 * i);
    const offset = mo.readUInt32LE(table + 8 * i + 4);
    if (offset === 0 || offset + length > mo.length) break;
    parts.push(mo.subarray(offset, offset + length), Buffer.from('\n'));
  }
  return Buffer.concat(parts);
}

// Appends file contents until `text` holds `size` bytes, then cuts back to
// the last line end.
function fill(text, list, size, transform) {
  for (const file of list) {
    if (text.length >= size) break;
    let bytes;
    try {
      bytes = fs.readFileSync(file);
    } catch {
      continue;
    }
    text = Buffer.concat([text, transform ? transform(bytes) : bytes]);
  }
  if (text.length > size) {
    const cut = text.lastIndexOf(10, size);
    text = text.subarray(0, cut < 0 ? size : cut + 1);
  }
  return text;
}

function repeat(part, size) {
  return Buffer.from(part.repeat(Math.ceil(size / part.length))).subarray(0, size);
}

function mixedText() {
  let prose = Buffer.alloc(0), code = Buffer.alloc(0), json = Buffer.alloc(0);
  prose = fill(prose, files('/usr/share/common-licenses', ['']), kPartSize);
  prose = fill(prose, files('/usr/share/vim/vim90/doc', ['.txt']), kPartSize);
  code = fill(code, files('/usr/include/c++', ['.h', '.tcc']), kPartSize);
  json = fill(json, files('/usr/lib/google-cloud-sdk/lib/third_party/botocore/data', ['.json']), kPartSize);
  json = fill(json, files('/usr/share/iso-codes/json', ['.json']), kPartSize);
  if (prose.length === 0) prose = repeat('The quick brown fox jumps over the lazy dog.\n', kPartSize);
  if (code.length === 0) code = repeat('for (int i = 0; i < n; ++i) { total += values[i]; }\n', kPartSize);
  if (json.length === 0) json = repeat('{"id": 12, "name": "widget", "tags": ["a", "b"]}\n', kPartSize);
  const blocks = [];
  const block = 16384;
  for (let at = 0; at < prose.length || at < code.length || at < json.length; at += block) {
    for (const part of [prose, code, json]) {
      if (at < part.length) blocks.push(part.subarray(at, at + block));
    }
  }
  return Buffer.from(Buffer.concat(blocks).toString('utf8'));
}

function cjkText() {
  let text = Buffer.alloc(0);
  for (const name of ['ja', 'zh', 'zh_cn', 'zh_tw', 'ko']) {
    try {
      text = Buffer.concat([text, fs.readFileSync(`/usr/share/vim/vim90/tutor/tutor.${name}.utf-8`)]);
    } catch {}
  }
  for (const locale of ['ja', 'zh_CN', 'zh_TW', 'ko']) {
    text = fill(text, files(`/usr/share/locale/${locale}/LC_MESSAGES`, ['.mo']), text.length + kCjkSize / 4, translations);
  }
  if (text.length === 0) text = repeat('日本語の文章を書く。中文的句子很长。한국어 문장입니다.\n', kCjkSize);
  if (text.length > kCjkSize) text = text.subarray(0, text.lastIndexOf(10, kCjkSize) + 1);
  // Some catalogues are not UTF-8; count what a decoder makes of them.
  return Buffer.from(text.toString('utf8'));
}

// ---- measuring -----------------------------------------------------------

function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// Times each entry once per round, after one warm-up call of each, so that a
// machine whose speed drifts over minutes slows every library alike within
// a round. Entries are {key, fn, runs}; an entry takes part in its first
// `runs` rounds only. Returns, per key, the count and the times in round
// order.
async function measureRounds(entries, rounds) {
  const results = new Map();
  for (const {key, fn} of entries) results.set(key, {count: await fn(), times: []});
  for (let round = 0; round < rounds; round++) {
    for (const {key, fn, runs} of entries) {
      if (round >= runs) continue;
      const start = nowMs();
      const value = await fn();
      const ms = nowMs() - start;
      const result = results.get(key);
      if (value !== result.count) throw new Error(`${key}: count changed between runs: ${result.count} then ${value}`);
      result.times.push(ms);
    }
  }
  return results;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function countInput(text) {
  return JSON.stringify({format: 'text', scope: 'rendered_text', payload: text});
}

// Run in a child process so that nothing else has touched the tables.
async function memoryProbe() {
  const kestrune = loadModule();
  // The inputs are built first, so that what grows is the module's side.
  const inputs = [mixedText(), cjkText()].map((bytes) => countInput(bytes.toString('utf8')));
  global.gc?.();
  const before = process.memoryUsage().rss;
  for (const name of ['o200k_base', 'cl100k_base']) {
    for (const input of inputs) await kestrune.count(input, 'encoding', name);
  }
  // Collect what the calls left behind on the JavaScript side.
  global.gc?.();
  const after = process.memoryUsage().rss;
  // The part that is the module's own mapping: the embedded tables paged in.
  const moduleFile = path.basename(option('--module') ?? 'kestrune.node');
  let mapped = 0;
  let inModule = false;
  for (const line of fs.readFileSync('/proc/self/smaps', 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inModule = line.trimEnd().endsWith(moduleFile);
    else if (inModule && line.startsWith('Rss:')) mapped += Number(line.split(/\s+/)[1]) * 1024;
  }
  process.stdout.write(JSON.stringify({addedBytes: after - before, mappedBytes: mapped}));
}

async function startupProbe() {
  const start = nowMs();
  const kestrune = loadModule();
  const loaded = nowMs();
  const first = {};
  for (const name of ['o200k_base', 'cl100k_base']) {
    const t0 = nowMs();
    await kestrune.count(countInput('hello world'), 'encoding', name);
    first[name] = nowMs() - t0;
  }
  process.stdout.write(JSON.stringify({loadMs: loaded - start, first}));
}

function peers() {
  const tiktoken = require('tiktoken');
  const {Tiktoken} = require('js-tiktoken/lite');
  const list = [];
  for (const name of ['o200k_base', 'cl100k_base']) {
    const wasm = tiktoken.get_encoding(name);
    const gpt = require(`gpt-tokenizer/encoding/${name}`);
    const ranks = require(`js-tiktoken/ranks/${name}`);
    const js = new Tiktoken(ranks.default || ranks);
    list.push({
      name,
      free: () => wasm.free(),
      libraries: [
        // gpt-tokenizer keeps merged pieces between calls, so repeated runs
        // of one text mostly hit its cache; the cold row clears it first,
        // as kestrune keeps nothing between calls. The ratio uses the warm row.
        ['gpt-tokenizer', (text) => gpt.countTokens(text, {allowedSpecial: 'all'})],
        ['gpt-tokenizer cold', (text) => {
          gpt.clearMergeCache();
          return gpt.countTokens(text, {allowedSpecial: 'all'});
        }],
        ['tiktoken (WASM)', (text) => wasm.encode(text, 'all').length],
        ['js-tiktoken', (text) => js.encode(text, 'all').length],
      ],
    });
  }
  return list;
}

async function main() {
  const runs = Number(option('--runs') ?? 5);
  const forward = option('--module') ? ['--module', option('--module')] : [];
  const startup = JSON.parse(execFileSync(process.execPath, [__filename, '--startup', ...forward]).toString());
  const memory = JSON.parse(execFileSync(process.execPath, ['--expose-gc', __filename, '--memory', ...forward]).toString());

  const kestrune = loadModule();
  const texts = [['mixed English/code/JSON', mixedText()], ['CJK', cjkText()]];
  let disagreements = 0;
  console.log(`node ${process.version}, ${runs} rounds, each library timed once per round (medians), single-threaded\n`);
  for (const {name, libraries, free} of peers()) {
    for (const [label, bytes] of texts) {
      const text = bytes.toString('utf8');
      const megabytes = bytes.length / 1e6;
      // The input document is JSON, so a caller pays for JSON.stringify too;
      // both figures are shown, the ratios use the one that includes it.
      const input = countInput(text);
      const entries = [
        {key: 'kestrune', runs, fn: async () => JSON.parse(await kestrune.count(countInput(text), 'encoding', name)).tokens},
        {key: 'bare', runs, fn: async () => JSON.parse(await kestrune.count(input, 'encoding', name)).tokens},
        {key: 'countTokens', runs, fn: () => kestrune.countTokens(text, name)},
        // The cold row clears gpt-tokenizer's cache and fills it again, so
        // the warm row finds the text cached in every round.
        ...libraries.map(([library, fn]) => ({key: library, runs: library === 'js-tiktoken' ? Math.min(runs, 2) : runs, fn: () => fn(text)})),
      ];
      const results = await measureRounds(entries, runs);
      const rate = (ms) => megabytes / (ms / 1000);
      const ours = results.get('kestrune');
      const bare = results.get('bare');
      const plain = results.get('countTokens');
      if (plain.count !== ours.count) disagreements++;
      console.log(`${name}, ${label}: ${bytes.length} bytes, ${ours.count} tokens`);
      console.log(`  ${'kestrune'.padEnd(21)} ${rate(median(ours.times)).toFixed(1).padStart(8)} MB/s` +
                  ` (${rate(median(bare.times)).toFixed(1)} MB/s without JSON.stringify)`);
      console.log(`  ${'kestrune countTokens'.padEnd(21)} ${rate(median(plain.times)).toFixed(1).padStart(8)} MB/s` +
                  (plain.count === ours.count ? '' : `  DISAGREES: ${plain.count}`));
      for (const [library] of libraries) {
        const peer = results.get(library);
        const agree = peer.count === ours.count ? '' : `  DISAGREES: ${peer.count}`;
        if (agree) disagreements++;
        console.log(`  ${library.padEnd(21)} ${rate(median(peer.times)).toFixed(1).padStart(8)} MB/s` +
                    `   kestrune is ${(median(peer.times) / median(ours.times)).toFixed(1)}x${agree}`);
      }
      // Within each round, against the fastest peer of that round (the cold
      // row aside), then the median over rounds.
      const ratios = (mine) => mine.times.map((ms, round) => {
        let fastest = 0;
        for (const [library] of libraries) {
          const time = results.get(library).times[round];
          if (library !== 'gpt-tokenizer cold' && time !== undefined) fastest = Math.max(fastest, rate(time));
        }
        return rate(ms) / fastest;
      });
      console.log(`  ratio to the fastest peer (median over rounds): ${median(ratios(ours)).toFixed(1)}x` +
                  ` (${median(ratios(bare)).toFixed(1)}x without JSON.stringify;` +
                  ` countTokens ${median(ratios(plain)).toFixed(1)}x)\n`);
    }
    free();
  }
  console.log(`module load: ${startup.loadMs.toFixed(1)} ms`);
  for (const [name, ms] of Object.entries(startup.first)) console.log(`first count after load, ${name}: ${ms.toFixed(2)} ms`);
  console.log(`resident memory added by both encodings (after counting both texts): ${(memory.addedBytes / 1048576).toFixed(1)} MiB` +
              ` (module mapping resident: ${(memory.mappedBytes / 1048576).toFixed(1)} MiB)`);
  if (disagreements > 0) {
    console.log(`\n${disagreements} count(s) disagree`);
    process.exitCode = 1;
  }
}

if (process.argv.includes('--memory')) memoryProbe();
else if (process.argv.includes('--startup')) startupProbe();
else main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
