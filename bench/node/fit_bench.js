#!/usr/bin/env node
// End-to-end fit figures through the native classes:
//  1. small fits (1 KB text, o200k_base) through begin/step/finish on one
//     client: fits per second, one in flight and many in flight, next to
//     count() of the same texts (the same worker-pool hop without a fit);
//  2. a 2 MiB folded json_data fit of package files from this machine, with
//     where the time goes (reading and rendering, compression and proofs,
//     counting);
//  3. a 512-group context fit that needs selection, scored by the reference
//     scorer runtime, with where the time goes (counting, the score wait and
//     the scorer's own timings, the selection steps).
//
// Usage: node bench/node/fit_bench.js [--seconds S] [--runs N] [--only small|json|context]
// For one core: taskset -c 0 node bench/node/fit_bench.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const k = require('../..');
const { provision } = require('../../tests/js/fixtures/scorer');

const kRoot = path.join(__dirname, '..', '..');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const kSeconds = Number(option('--seconds', '2'));
const kRuns = Number(option('--runs', '5'));
const kOnly = option('--only', null);

const now = () => Number(process.hrtime.bigint()) / 1e6;  // ms
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fixed = (value, digits = 1) => (value == null ? '-' : value.toFixed(digits));

const encodingOptions = (extra = {}) => JSON.stringify({
  target: 1000000, mode: 'strict', allow_selection: false, counter_kind: 'encoding', counter_value: 'o200k_base', ...extra,
});
const customOptions = (extra = {}) => JSON.stringify({
  target: 1000000, mode: 'strict', allow_selection: false, counter_kind: 'custom', counter_value: 'host', ...extra,
});
const countInput = (text) => JSON.stringify({ format: 'text', scope: 'rendered_text', payload: text });

async function countText(text) {
  return JSON.parse(await k.count(countInput(text), 'encoding', 'o200k_base')).tokens;
}

// ---- texts from this machine ---------------------------------------------------

function filesUnder(root, accept, limit = 100000) {
  const found = [];
  const stack = [root];
  while (stack.length && found.length < limit) {
    const dir = stack.pop();
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    entries.sort((a, b) => (a.name < b.name ? 1 : -1));
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) stack.push(full);
      else if (entry.isFile() && accept(entry.name)) found.push(full);
    }
  }
  return found;
}

// 1 KB slices of the licence texts and documentation on this machine, cut
// at whitespace so every slice is valid UTF-8.
function smallTexts(count) {
  const sources = filesUnder('/usr/share/common-licenses', () => true).concat([path.join(kRoot, 'README.md')]);
  const texts = [];
  for (const file of sources) {
    const body = fs.readFileSync(file, 'latin1').replace(/[^\x20-\x7e\n]/g, ' ');
    for (let at = 0; at + 1100 < body.length && texts.length < count; at += 1024) {
      let end = at + 1024;
      while (end > at && body[end] !== ' ') end--;
      texts.push(body.slice(at, end));
    }
  }
  return texts;
}

// Whether the module accepts `value` as data (the secret detector refuses
// some files, for example test fixtures holding sample keys).
async function acceptable(client, value) {
  try {
    const fit = await client.begin(JSON.stringify({ kind: 'json_data', value }), customOptions(), new k.NativeCancellation());
    fit.finish();
    return true;
  } catch {
    return false;
  }
}

// Package manifests and lock files as one array of at most `limit` compact
// bytes; other JSON files on the machine top it up.
async function packageArray(client, limit) {
  const manifests = [kRoot, '/usr/lib/node_modules', '/usr/share/nodejs']
    .flatMap((root) => filesUnder(root, (name) => name === 'package.json' || name === 'package-lock.json'));
  const others = ['/usr/share', '/usr/lib'].flatMap((root) => filesUnder(root, (name) => name.endsWith('.json'), 5000));
  const values = [];
  let size = 2;
  for (const file of manifests.concat(others)) {
    if (file.includes(`${path.sep}build`)) continue;
    let value;
    try {
      value = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
      continue;
    }
    const bytes = Buffer.byteLength(JSON.stringify(value)) + 1;
    if (size + bytes > limit || !(await acceptable(client, value))) continue;
    values.push(value);
    size += bytes;
    if (size > limit - 1000) break;
  }
  return values;
}

// ---- fits ----------------------------------------------------------------------

async function finishFit(fit, counter) {
  let action = JSON.parse(fit.action);
  while (action.action !== 'done') {
    if (action.action === 'count') {
      action = JSON.parse(await fit.step(await counter(action), 'host'));
    } else {
      await new Promise((resolve) => fit.onScore(resolve));
      action = JSON.parse(await fit.step());
    }
  }
  fit.finish();
  return action;
}

// Runs `once` with `inFlight` calls outstanding for about kSeconds; returns
// calls per second.
async function throughput(once, inFlight) {
  let done = 0;
  const until = now() + kSeconds * 1000;
  const lane = async () => {
    while (now() < until) {
      await once(done);
      done++;
    }
  };
  const start = now();
  await Promise.all(Array.from({ length: inFlight }, lane));
  return done / ((now() - start) / 1000);
}

async function smallFits() {
  const texts = smallTexts(64);
  const inputs = texts.map((text) => JSON.stringify({ kind: 'text', text }));
  const client = new k.NativeClient(null, 0, 1000);
  const options = encodingOptions();
  const custom = customOptions();
  const tokens = await Promise.all(texts.map(countText));
  const counted = tokens.map((n) => JSON.stringify({ tokens: n, basis: 'exact' }));

  const fitOnce = async (i) => {
    const fit = await client.begin(inputs[i % inputs.length], options, new k.NativeCancellation());
    const action = JSON.parse(fit.action);
    fit.finish();
    if (action.action !== 'done') throw new Error('expected done');
  };
  const customOnce = async (i) => {
    const fit = await client.begin(inputs[i % inputs.length], custom, new k.NativeCancellation());
    await fit.step(counted[i % inputs.length], 'host');
    fit.finish();
  };
  const countOnce = (i) => k.count(countInput(texts[i % texts.length]), 'encoding', 'o200k_base');

  for (let i = 0; i < 2000; i++) await fitOnce(i);  // warm the encoding and the JIT
  console.log(`small fits: ${texts.length} texts of ~1 KB (mean ${fixed(tokens.reduce((a, b) => a + b) / tokens.length)} tokens), o200k_base, target met`);
  console.log('  in flight   fit/s (begin+finish)   fit/s (custom: begin+step+finish)   count()/s');
  for (const inFlight of [1, 4, 32]) {
    const fits = await throughput(fitOnce, inFlight);
    const customs = await throughput(customOnce, inFlight);
    const counts = await throughput(countOnce, inFlight);
    console.log(`  ${String(inFlight).padStart(9)}   ${fixed(fits, 0).padStart(20)}   ${fixed(customs, 0).padStart(33)}   ${fixed(counts, 0).padStart(9)}`);
  }
  await client.close();
}

async function largeJson() {
  const client = new k.NativeClient(null, 0, 1000);
  const value = await packageArray(client, 2 * 1024 * 1024 - 64);
  const compact = JSON.stringify(value);
  const folded = JSON.stringify({ kind: 'json_data', value, representation: 'folded' });
  const plain = JSON.stringify({ kind: 'json_data', value, representation: 'json' });
  console.log(`\n2 MiB folded json_data: ${value.length} package and JSON files, ${Buffer.byteLength(compact)} compact bytes`);

  const endToEnd = [];
  const plainToEnd = [];
  let receipt = null;
  let payload = null;
  for (let run = 0; run < kRuns; run++) {
    let start = now();
    const fit = await client.begin(folded, encodingOptions(), new k.NativeCancellation());
    const done = await finishFit(fit);
    endToEnd.push(now() - start);
    receipt = JSON.parse(done.receipt);
    payload = done.payload;
    start = now();
    await finishFit(await client.begin(plain, encodingOptions(), new k.NativeCancellation()));
    plainToEnd.push(now() - start);
  }
  // With the host counting, each step is the session's own work between
  // counts: begin reads, renders and checks the original; the next step
  // compresses and proves the core; the last one writes the receipt.
  const phases = { begin: [], core: [], finish: [] };
  const replies = [receipt.original_tokens, receipt.baseline_tokens].map((n) => JSON.stringify({ tokens: n, basis: 'exact' }));
  for (let run = 0; run < kRuns; run++) {
    let start = now();
    const fit = await client.begin(folded, customOptions(), new k.NativeCancellation());
    phases.begin.push(now() - start);
    start = now();
    await fit.step(replies[0], 'host');
    phases.core.push(now() - start);
    start = now();
    await fit.step(replies[1], 'host');
    phases.finish.push(now() - start);
    fit.finish();
  }
  const countOriginal = [];
  const countCore = [];
  for (let run = 0; run < kRuns; run++) {
    let start = now();
    await countText(compact);
    countOriginal.push(now() - start);
    start = now();
    await countText(payload);
    countCore.push(now() - start);
  }
  console.log(`  transforms ${receipt.core_transforms.join(', ')}; tokens ${receipt.original_tokens} -> ${receipt.baseline_tokens}; payload ${Buffer.byteLength(payload)} bytes`);
  console.log(`  end to end (encoding counter), median of ${kRuns}: ${fixed(median(endToEnd))} ms; same value with representation "json": ${fixed(median(plainToEnd))} ms`);
  console.log(`  host-counted steps: begin (read, render, check original) ${fixed(median(phases.begin))} ms, core (compress, prove) ${fixed(median(phases.core))} ms, finish ${fixed(median(phases.finish))} ms`);
  console.log(`  count() of the original ${fixed(median(countOriginal))} ms, of the folded payload ${fixed(median(countCore))} ms`);
  await client.close();
}

// 512 groups of about 400 bytes: paragraphs of the licence texts and
// documentation on this machine.
function contextGroups() {
  const sources = filesUnder('/usr/share/common-licenses', () => true).concat([path.join(kRoot, 'README.md')]);
  const groups = [];
  for (const file of sources) {
    const body = fs.readFileSync(file, 'latin1').replace(/[^\x20-\x7e]/g, ' ').replace(/ +/g, ' ');
    for (let at = 0; at + 420 < body.length && groups.length < 512; at += 400) {
      groups.push({ id: `p${groups.length}`, required: groups.length === 0, content: { kind: 'text', text: body.slice(at, at + 400) } });
    }
  }
  return groups;
}

async function largeContext() {
  const assets = provision('reference');
  const client = new k.NativeClient(assets.approval, 8, 60000);
  try {
    const groups = contextGroups();
    const query = 'may I distribute modified copies of the software and under which conditions?';
    const input = JSON.stringify({ kind: 'context', query, groups });
    const rendering = [query, ...groups.map((g) => g.content.text)].join('\n\n');
    const target = 4000;
    let start = now();
    await new Promise((resolve, reject) => client.warmup((error) => (error ? reject(error) : resolve())));
    const warmup = now() - start;
    console.log(`\n512-group context: ${Buffer.byteLength(rendering)} bytes, target ${target}, reference scorer (warm-up ${fixed(warmup)} ms)`);

    const rows = [];
    let receipt = null;
    for (let run = 0; run < kRuns; run++) {
      start = now();
      const fit = await client.begin(input, encodingOptions({ target, allow_selection: true }), new k.NativeCancellation());
      const begun = now();
      if (JSON.parse(fit.action).action !== 'score') throw new Error('expected a score action');
      await new Promise((resolve) => fit.onScore(resolve));
      const scored = now();
      const done = JSON.parse(await fit.step());
      const end = now();
      fit.finish();
      receipt = JSON.parse(done.receipt);
      rows.push({ total: end - start, begin: begun - start, wait: scored - begun, select: end - scored,
        queue: receipt.timings_ms.score_queue, scoring: receipt.timings_ms.scoring });
    }
    const countFull = [];
    for (let run = 0; run < kRuns; run++) {
      start = now();
      await countText(rendering);
      countFull.push(now() - start);
    }
    const m = (key) => fixed(median(rows.map((row) => row[key])));
    console.log(`  kept ${receipt.groups_kept.length} of 512 groups, tokens ${receipt.original_tokens} -> ${receipt.final_tokens}, status ${receipt.budget_status}`);
    console.log(`  end to end, median of ${kRuns}: ${m('total')} ms`);
    console.log(`    begin (count original and required-only renderings, submit) ${m('begin')} ms`);
    console.log(`    waiting for scores ${m('wait')} ms (receipt: queue ${m('queue')} ms, scoring ${m('scoring')} ms)`);
    console.log(`    selection step (allocate, render and count selections) ${m('select')} ms`);
    console.log(`  count() of the full rendering alone: ${fixed(median(countFull))} ms`);
  } finally {
    await client.close();
    assets.remove();
  }
}

async function main() {
  if (!kOnly || kOnly === 'small') await smallFits();
  if (!kOnly || kOnly === 'json') await largeJson();
  if (!kOnly || kOnly === 'context') await largeContext();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
