#!/usr/bin/env node
// Soak: many fits of mixed kinds, a fixed number in flight, some cancelled
// at random points, against one client with the reference scorer. Fails
// (exit 1) on any error other than CancelledError of a cancelled fit, on a
// receipt that receiptJson does not return unchanged, and on threads, child
// processes or handles left after close. Reports RSS as it goes.
//
// Usage: node --expose-gc bench/node/soak.js [--fits N] [--in-flight N] [--cancel P] [--seed S]
//        [--module path/to/kestrune.node] [--runtime reference|misbehaving]
// (--runtime misbehaving scores with the test worker, whose queries make it
// answer garbage, exit or refuse now and then, so workers die and restart
// under load; those fits end with scorer reasons, not errors.)
// (--expose-gc is optional; with it RSS is read after a full collection.
// --module soaks another build, e.g. a sanitizer one loaded with
// LD_PRELOAD of the sanitizer runtimes.)
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const moduleAt = process.argv.indexOf('--module');
const k = moduleAt > 0 ? require(path.resolve(process.argv[moduleAt + 1])) : require('../..');
const runtimeAt = process.argv.indexOf('--runtime');
const kRuntime = runtimeAt > 0 ? process.argv[runtimeAt + 1] : 'reference';
const { provision } = require('../../tests/js/fixtures/scorer');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const kFits = option('--fits', 10000);
const kInFlight = option('--in-flight', 32);
const kCancel = option('--cancel', 0.1);
let seed = option('--seed', 12345) >>> 0;

// Deterministic, so a failing run can be repeated.
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

const threads = () => fs.readdirSync('/proc/self/task').length;
function children() {
  let found = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid) found++;
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}
const handles = () => process._getActiveHandles().length;
function rssMiB() {
  if (global.gc) global.gc();
  return process.memoryUsage().rss / 1048576;
}

const options = (counter, extra = {}) => JSON.stringify({
  target: 1000000, mode: 'strict', allow_selection: true, ...counter, ...extra,
});
const ENCODING = { counter_kind: 'encoding', counter_value: 'o200k_base' };
const OPENAI = { counter_kind: 'openai', counter_value: 'gpt-4o-2024-08-06' };
const CUSTOM = { counter_kind: 'custom', counter_value: 'soak-host' };

const words = ['invoice', 'shipment', 'warehouse', 'refund', 'schedule', 'customer', 'export', 'backup'];
// The scoring query of fit i: plain words for the reference runtime; for the
// misbehaving one mostly good scores with a failure now and then.
const MISBEHAVIOUR = ['positional', 'positional', 'garbage', 'positional', 'exit', 'positional', 'refuse', 'wait 3'];
const query = (i) => (kRuntime === 'misbehaving' ? MISBEHAVIOUR[i % MISBEHAVIOUR.length] : `which ${words[i % 8]} report matters?`);
const sentence = (i) => `The ${words[i % 8]} report ${i} lists ${words[(i * 3) % 8]} details for the ${words[(i * 5) % 8]} team. `;

// Input makers by kind: [input document, options] for fit number i.
const KINDS = [
  (i) => [{ kind: 'text', text: sentence(i).repeat(10) }, options(ENCODING)],
  (i) => [{ kind: 'json_data', representation: 'folded', value: Array.from({ length: 20 }, (_, r) => ({
    id: r + i, name: words[r % 8], region: 'north-east', status: r % 3 ? 'open' : 'closed' })) }, options(CUSTOM)],
  (i) => [{ kind: 'context', query: query(i), groups: [
    { id: 'rules', required: true, content: { kind: 'text', text: 'Answer in one line.' } },
    ...Array.from({ length: 24 }, (_, g) => ({ id: `g${g}`, content: { kind: 'text', text: sentence(i + g).repeat(4) } })),
  ] }, options(ENCODING, { target: 300 })],
  (i) => [{ kind: 'openai_chat', query: query(i), groups: [{ id: 'old', indices: [1, 2] }, { id: 'mid', indices: [3, 4] }],
    payload: { model: 'gpt-4o-2024-08-06', messages: [{ role: 'system', content: 'Be brief.' },
      ...[0, 1, 2, 3].map((m) => ({ role: m % 2 ? 'assistant' : 'user', content: sentence(i + m).repeat(6) })),
      { role: 'user', content: 'And now?' }] } }, options(OPENAI, { target: 250, mode: 'best_effort' })],
  (i) => [{ kind: 'anthropic_messages', query: query(i), groups: [{ id: 'old', indices: [0, 1] }],
    payload: { model: 'claude', system: 'Be brief.', messages: [
      { role: 'user', content: sentence(i).repeat(8) }, { role: 'assistant', content: sentence(i + 1).repeat(8) },
      { role: 'user', content: 'And now?' }] } }, options(CUSTOM, { target: 60 })],
];
const CANCEL_POINTS = ['before', 'during', 'first', 'score'];

async function hostCount(action) {
  const text = typeof action.payload === 'string' ? action.payload : JSON.stringify(action.payload);
  const input = JSON.stringify({ format: 'text', scope: 'rendered_text', payload: text });
  return k.count(input, 'encoding', 'o200k_base');
}

async function main() {
  // Start the worker pool and the standard streams before taking the baseline.
  await k.count('{"format":"text","scope":"rendered_text","payload":"warm"}', 'encoding', 'o200k_base');
  console.log(`soak: ${kFits} fits, ${kInFlight} in flight, cancel probability ${kCancel}, seed ${seed}, ${kRuntime} scorer`);
  console.error('');
  const before = { threads: threads(), children: children(), handles: handles() };
  const assets = provision(kRuntime);
  const client = new k.NativeClient(assets.approval, 128, 60000);
  await new Promise((resolve, reject) => client.warmup((error) => (error ? reject(error) : resolve())));

  const outcomes = new Map();
  const failures = [];
  const tally = (key) => outcomes.set(key, (outcomes.get(key) ?? 0) + 1);
  const rss = {};
  let started = 0;
  let finished = 0;
  const startTime = Date.now();

  async function oneFit(i) {
    const [input, opts] = KINDS[Math.floor(random() * KINDS.length)](i);
    const cancelAt = random() < kCancel ? CANCEL_POINTS[Math.floor(random() * CANCEL_POINTS.length)] : null;
    const handle = new k.NativeCancellation();
    if (cancelAt === 'before') handle.cancel();
    let fit = null;
    try {
      const begun = client.begin(JSON.stringify(input), opts, handle);
      if (cancelAt === 'during') handle.cancel();
      fit = await begun;
      if (cancelAt === 'first') handle.cancel();
      let action = JSON.parse(fit.action);
      while (action.action !== 'done') {
        if (action.action === 'count') {
          action = JSON.parse(await fit.step(await hostCount(action), 'soak-host'));
        } else {
          const scored = new Promise((resolve) => fit.onScore(resolve));
          if (cancelAt === 'score') handle.cancel();
          await scored;
          action = JSON.parse(await fit.step());
        }
      }
      if (k.receiptJson(action.receipt) !== action.receipt) throw new Error('receipt not canonical');
      const receipt = JSON.parse(action.receipt);
      const how = receipt.selection_applied ? `kept ${receipt.groups_kept.length}, dropped ${receipt.groups_dropped.length}` : 'whole';
      tally(`${input.kind}: ${receipt.budget_status}, ${receipt.reason ?? 'no reason'}, ${how}`);
    } catch (error) {
      if (cancelAt && error.message === 'CancelledError') {
        tally(`cancelled (${cancelAt})`);
      } else {
        failures.push(`fit ${i} (${input.kind}, cancel ${cancelAt}): ${error.message}`);
      }
    } finally {
      if (fit) fit.finish();
    }
  }

  async function lane() {
    while (started < kFits) {
      const i = started++;
      await oneFit(i);
      finished++;
      if (finished === 1000 || finished === kFits || finished % 2500 === 0) {
        rss[finished] = rssMiB();
        const heap = process.memoryUsage();
        console.log(`${String(finished).padStart(6)} fits  ${((Date.now() - startTime) / 1000).toFixed(1).padStart(6)} s  rss ${rss[finished].toFixed(1)} MiB  (JS heap ${(heap.heapTotal / 1048576).toFixed(1)} MiB, rest ${(rss[finished] - heap.heapTotal / 1048576).toFixed(1)} MiB)  threads ${threads()}`);
      }
    }
  }
  await Promise.all(Array.from({ length: kInFlight }, lane));
  await client.close();
  assets.remove();
  // Let the close work's completion and any callback drain.
  await new Promise((resolve) => setImmediate(resolve));

  const after = { threads: threads(), children: children(), handles: handles() };
  const kinds = process._getActiveHandles().map((handle) => handle.constructor.name);
  console.log('\noutcomes:');
  for (const [key, n] of [...outcomes].sort()) console.log(`  ${String(n).padStart(6)}  ${key}`);
  console.log(`\nrss at 1000 fits ${rss[1000]?.toFixed(1)} MiB, at ${kFits} fits ${rss[kFits]?.toFixed(1)} MiB`);
  console.log(`threads ${before.threads} -> ${after.threads}, child processes ${before.children} -> ${after.children}, active handles ${before.handles} -> ${after.handles} (${kinds.join(', ')})`);
  for (const key of ['threads', 'children', 'handles']) {
    if (after[key] > before[key]) failures.push(`${key} left behind: ${before[key]} -> ${after[key]}`);
  }
  if (failures.length) {
    console.log(`\n${failures.length} failures:`);
    for (const failure of failures.slice(0, 20)) console.log(`  ${failure}`);
    process.exit(1);
  }
  console.log('\nsoak passed');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
