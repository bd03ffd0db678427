#!/usr/bin/env node
// JSON compression side by side: tokens (o200k_base) of the same record-style
// value written as compact JSON, as this module's folded rendering (field
// folding and the value dictionary, the representation "folded" of a
// json_data fit), and as TOON by @toon-format/toon; and the time of the
// peer path, TOON encode plus one gpt-tokenizer count, in Node.
//
// Our tokens come from the command line tool, run on the same file with
// only the two folds enabled (what a folded data request runs); its output
// is decoded back and checked against the value. Our time is not taken
// here: a process start and a pipe would dominate it. It is measured by the
// C++ benchmark on the same files:
//   fit_bench --benchmark_filter='BM_Data(Count|RenderAndValidate)'
//
// The documents come from bench/data/make_corpora.js.
// Usage: node bench/node/compression_compare.js [--runs N] [--data DIR]
//        [--cli path/to/kestrune] [--module path/to/kestrune.node]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');

const kRoot = path.join(__dirname, '..', '..');
const kDocuments = ['records.json', 'packages.json', 'events.json', 'manifests.json', 'deep.json',
  'deep_shared.json'];

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

function loadModule() {
  const native = option('--module');
  return native ? require(path.resolve(native)) : require(kRoot);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Median wall time in milliseconds of `runs` calls, after one warm-up call.
function measure(operation, runs) {
  let result = operation();
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    result = operation();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return {result, ms: median(times)};
}

function cli(binary, args, input) {
  return execFileSync(binary, args, {input, maxBuffer: 64 << 20});
}

// Exact o200k_base count by this module, through its count() entry point.
async function ourCount(kestrune, text) {
  const input = JSON.stringify({format: 'text', scope: 'rendered_text', payload: text});
  return JSON.parse(await kestrune.count(input, 'encoding', 'o200k_base')).tokens;
}

function isDeepStrictEqual(a, b) {
  return require('node:util').isDeepStrictEqual(a, b);
}

async function main() {
  const runs = Number(option('--runs', 5));
  const dataDir = option('--data', process.env.KESTRUNE_BENCH_DATA || '/tmp/kestrune-bench-data');
  const binary = option('--cli', path.join(kRoot, 'build', 'Release', 'kestrune'));
  const kestrune = loadModule();
  const toon = require('@toon-format/toon');
  const gpt = require('gpt-tokenizer/encoding/o200k_base');
  const count = (text) => gpt.countTokens(text, {allowedSpecial: 'all'});
  const coldCount = (text) => {
    gpt.clearMergeCache();
    return count(text);
  };

  const rows = [];
  for (const name of kDocuments) {
    const file = path.join(dataDir, name);
    if (!fs.existsSync(file)) {
      console.error(`no ${file}: run node bench/data/make_corpora.js`);
      process.exit(1);
    }
    const bytes = fs.readFileSync(file);
    const value = JSON.parse(bytes);
    const compact = JSON.stringify(value);

    // Ours: the folds only, as a folded data request compresses.
    const folded = cli(binary, ['compress', '--kind', 'json', '--disable', 'json_minify', file]);
    const decoded = JSON.parse(cli(binary, ['decode', '--from', 'json'], folded));
    if (!isDeepStrictEqual(decoded, value)) throw new Error(`${name}: folded output does not decode back`);
    // Our TOON of the value itself (no folds first) must be the peer's bytes.
    const ourToon = cli(binary, ['compress', '--kind', 'json', '--toon', '--disable', 'json_minify',
      '--disable', 'json_field_fold', '--disable', 'json_value_dict', file]).toString();

    const peerToon = toon.encode(value);
    const tokens = {
      compact: await ourCount(kestrune, compact),
      folded: await ourCount(kestrune, folded.toString()),
      toon: count(peerToon),
    };
    if (count(compact) !== tokens.compact) throw new Error(`${name}: counts disagree on compact JSON`);

    // The peer path: encode as TOON, then count it once.
    const encodeTime = measure(() => toon.encode(value), runs).ms;
    const warm = measure(() => count(toon.encode(value)), runs).ms;
    const cold = measure(() => coldCount(toon.encode(value)), runs).ms;
    const jsonCountCold = measure(() => coldCount(JSON.stringify(value)), runs).ms;

    rows.push({
      document: name,
      compact_bytes: Buffer.byteLength(compact),
      compact_tokens: tokens.compact,
      folded_tokens: tokens.folded,
      folded_vs_compact: +(tokens.folded / tokens.compact).toFixed(4),
      toon_tokens: tokens.toon,
      toon_vs_compact: +(tokens.toon / tokens.compact).toFixed(4),
      folded_vs_toon: +(tokens.folded / tokens.toon).toFixed(4),
      our_toon_identical: ourToon === peerToon,
      toon_encode_ms: +encodeTime.toFixed(1),
      toon_encode_count_ms: +warm.toFixed(1),
      toon_encode_count_cold_ms: +cold.toFixed(1),
      json_stringify_count_cold_ms: +jsonCountCold.toFixed(1),
    });
  }
  console.table(rows);
  console.log(
      'toon_encode_count_ms: @toon-format/toon encode + gpt-tokenizer countTokens (warm merge ' +
      'cache); _cold_ms clears the cache first. Our render-and-prove time: run\n' +
      '  fit_bench --benchmark_filter=\'BM_Data(Count|RenderAndValidate)\'');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
