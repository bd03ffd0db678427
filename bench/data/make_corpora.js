#!/usr/bin/env node
// Writes the engine benchmarks' documents, built from real files on this
// machine so that nothing large is committed:
//
//   text.txt        about 2 MiB of prose and markup: the common licences,
//                   then man page sources, cut at a character boundary
//   records.json    about 2 MB of record-style JSON, compact: the installed
//                   Debian packages (as a package index would list them),
//                   npm package manifests, and the dpkg log as JSON events
//   packages.json, events.json, manifests.json
//                   each of those three parts alone
//   deep.json       about 2 MB of records nested 60 deep (depth 63 with the
//                   top-level array), where every subtree is distinct
//   deep_shared.json
//                   about 2 MB of chains 20 to 60 deep sharing their last
//                   20 records, so large nested subtrees repeat
//
// Every document stays under the 2 MiB source limit and is free of the
// secret patterns a fit refuses. The same files feed bench/fit (C++) and
// bench/node/compression_compare.js, so both sides measure the same bytes.
//
// Usage: node bench/data/make_corpora.js [DIR]
// DIR defaults to $KESTRUNE_BENCH_DATA, else /tmp/kestrune-bench-data.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const kRoot = path.join(__dirname, '..', '..');
const kMaxSource = 2 * 1024 * 1024;
const kRecordsBudget = 2000000;
const kDepth = 60;

const outDir = process.argv[2] || process.env.KESTRUNE_BENCH_DATA || '/tmp/kestrune-bench-data';

function readIfPresent(file) {
  try {
    return fs.readFileSync(file);
  } catch {
    return null;
  }
}

function sortedEntries(directory) {
  try {
    return fs.readdirSync(directory).sort().map((name) => path.join(directory, name));
  } catch {
    return [];
  }
}

const strictUtf8 = new TextDecoder('utf-8', {fatal: true});
function utf8OrNull(buffer) {
  try {
    return strictUtf8.decode(buffer);
  } catch {
    return null;
  }
}

// The five secret patterns (case folding and white space as Unicode sees
// them). Files that match are left out whole: a fit refuses them, and
// "bearer of" in prose is enough.
const kSecretPatterns = [
  /eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/u,
  /sk-[A-Za-z0-9]{20,}/u,
  /AKIA[0-9A-Z]{16}/u,
  /https?:\/\/[^:/\s@]+:[^@/\s]+@/u,
  /Bearer\s+[A-Za-z0-9\-._~+/]+/iu,
];
function looksSecret(text) {
  return kSecretPatterns.some((pattern) => pattern.test(text));
}

// Records whose text or any string in them matches are left out.
function strings(value, out) {
  if (typeof value === 'string') out.push(value);
  else if (value && typeof value === 'object') {
    for (const [key, v] of Object.entries(value)) {
      out.push(key);
      strings(v, out);
    }
  }
  return out;
}
function clean(record) {
  return !looksSecret(JSON.stringify(record)) && !looksSecret(strings(record, []).join(' '));
}

// ---- text ------------------------------------------------------------------

function buildText() {
  const parts = [];
  let size = 0;
  const add = (buffer) => {
    if (buffer === null || size >= kMaxSource) return;
    const text = utf8OrNull(buffer);
    if (text === null || looksSecret(text)) return;
    parts.push(text, '\n');
    size += Buffer.byteLength(text) + 1;
  };
  for (const file of sortedEntries('/usr/share/common-licenses')) {
    if (fs.statSync(file).isFile()) add(readIfPresent(file));
  }
  for (const file of sortedEntries('/usr/share/man/man1')) {
    if (size >= kMaxSource) break;
    if (!file.endsWith('.gz')) continue;
    const packed = readIfPresent(file);
    if (packed === null) continue;
    try {
      add(zlib.gunzipSync(packed));
    } catch {
      // Not a readable archive; skip it.
    }
  }
  let bytes = Buffer.from(parts.join(''));
  if (bytes.length > kMaxSource) {
    let end = kMaxSource;
    while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;  // keep whole characters
    bytes = bytes.subarray(0, end);
  }
  return bytes;
}

// ---- records ---------------------------------------------------------------

const kListFields = new Set(['depends', 'pre_depends', 'recommends', 'suggests', 'breaks',
  'conflicts', 'replaces', 'provides', 'enhances']);

function fieldName(name) {
  return name.toLowerCase().replace(/-/g, '_');
}

// One stanza of /var/lib/dpkg/status as a package index entry.
function packageRecord(stanza) {
  const record = {};
  let last = null;
  for (const line of stanza.split('\n')) {
    if (line.startsWith(' ') && last !== null) {
      const more = line.slice(1);
      if (last === 'conffiles') {
        const [file, md5, obsolete] = more.trim().split(/\s+/);
        const entry = {path: file, md5};
        if (obsolete) entry.state = obsolete;
        record.conffiles.push(entry);
      } else if (last === 'description') {
        record.long_description =
          (record.long_description ? record.long_description + '\n' : '') +
          (more === '.' ? '' : more);
      } else {
        record[last] += '\n' + more;
      }
      continue;
    }
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const key = fieldName(line.slice(0, colon));
    const value = line.slice(colon + 1).trim();
    last = key;
    if (key === 'installed_size') {
      record[key] = Number.parseInt(value, 10) || 0;
    } else if (key === 'conffiles') {
      record[key] = [];
    } else if (key === 'description') {
      record[key] = value;
    } else if (kListFields.has(key)) {
      record[key] = value.split(/,\s*/);
    } else {
      record[key] = value;
    }
  }
  return record.package ? record : null;
}

function packages() {
  const status = readIfPresent('/var/lib/dpkg/status');
  if (status === null) return [];
  return status.toString('utf8').split(/\n\n+/).map(packageRecord).filter((r) => r !== null);
}

// One line of /var/log/dpkg.log as an event.
function eventRecord(line) {
  const words = line.split(' ');
  if (words.length < 3) return null;
  const event = {timestamp: `${words[0]}T${words[1]}Z`, action: words[2]};
  const nameArch = (word) => {
    const [name, arch] = word.split(':');
    event.package = name;
    if (arch) event.architecture = arch;
  };
  switch (words[2]) {
    case 'startup':
      event.phase = words.slice(3).join(' ');
      break;
    case 'status':
      event.state = words[3];
      nameArch(words[4] || '');
      event.version = words[5] || null;
      break;
    case 'install':
    case 'upgrade':
    case 'configure':
    case 'remove':
    case 'purge':
    case 'trigproc':
      nameArch(words[3] || '');
      event.from_version = words[4] === '<none>' ? null : words[4] || null;
      event.to_version = words[5] === '<none>' ? null : words[5] || null;
      break;
    default:
      event.detail = words.slice(3).join(' ');
  }
  return event;
}

function events() {
  const log = readIfPresent('/var/log/dpkg.log');
  if (log === null) return [];
  return log.toString('utf8').split('\n').filter(Boolean).map(eventRecord).filter(Boolean);
}

// npm package manifests: this package's dependencies and Node's own.
function manifests() {
  const found = [];
  const walk = (directory, depth) => {
    if (depth > 6) return;
    for (const entry of sortedEntries(directory)) {
      let stat;
      try {
        stat = fs.lstatSync(entry);
      } catch {
        continue;
      }
      if (stat.isDirectory()) {
        walk(entry, depth + 1);
      } else if (path.basename(entry) === 'package.json') {
        const text = readIfPresent(entry);
        try {
          const value = JSON.parse(text);
          if (value && typeof value === 'object' && !Array.isArray(value) && value.name) {
            found.push(value);
          }
        } catch {
          // Fixtures and templates that are not JSON.
        }
      }
    }
  };
  walk(path.join(kRoot, 'node_modules'), 0);
  walk('/usr/lib/node_modules', 0);
  walk('/usr/share/nodejs', 0);
  return found;
}

// Takes records (from any iterable, endless ones too) while the compact
// array stays within `budget` bytes.
function within(records, budget) {
  const kept = [];
  let size = 2;
  for (const record of records) {
    const length = Buffer.byteLength(JSON.stringify(record)) + 1;
    if (size + length > budget) break;
    kept.push(record);
    size += length;
  }
  return kept;
}

// Depth and the 2^53 integer bound are what a fit checks besides secrets.
function tame(value, depth) {
  if (depth > 40) return '[nested]';
  if (Array.isArray(value)) return value.map((v) => tame(v, depth + 1));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, v] of Object.entries(value)) out[key] = tame(v, depth + 1);
    return out;
  }
  if (typeof value === 'number' && !Number.isSafeInteger(value) && Number.isInteger(value)) {
    return String(value);
  }
  return value;
}

// Records nested `kDepth` deep: chain i holds records i .. i+kDepth-1, so no
// two subtrees are equal and the value dictionary sees every one of them.
function deep(records) {
  const flat = records.map((r) => ({
    package: r.package,
    version: r.version || null,
    section: r.section || null,
    installed_size: r.installed_size || 0,
    description: r.description || null,
  }));
  function* chains() {
    for (let i = 0; flat.length > 0; ++i) {
      let node = null;
      for (let k = kDepth - 1; k >= 0; --k) {
        const record = {...flat[(i + k) % flat.length]};
        if (node !== null) record.required_by = node;
        node = record;
      }
      yield node;
    }
  }
  return within(chains(), kRecordsBudget);
}

// Chains of 20 to 60 records that all end in the same 20, so large nested
// subtrees repeat: the dictionary keeps only the outermost repeats.
function deepShared(records) {
  const flat = records.slice(0, kDepth).map((r) => ({
    package: r.package,
    version: r.version || null,
    description: r.description || null,
  }));
  function* chains() {
    for (let i = 0; flat.length === kDepth; ++i) {
      let node = null;
      for (let k = kDepth - 1; k >= (i * 7) % (kDepth - 20); --k) {
        const record = {...flat[k], position: k};
        if (node !== null) record.required_by = node;
        node = record;
      }
      yield node;
    }
  }
  return within(chains(), kRecordsBudget);
}

function main() {
  fs.mkdirSync(outDir, {recursive: true});
  const write = (name, content) => {
    const file = path.join(outDir, name);
    fs.writeFileSync(file, content);
    console.log(`${file}: ${Buffer.byteLength(content)} bytes`);
  };

  write('text.txt', buildText());

  const allPackages = packages().map((r) => tame(r, 1)).filter(clean);
  const allEvents = events().map((r) => tame(r, 1)).filter(clean);
  const allManifests = manifests().map((r) => tame(r, 1)).filter(clean);

  // The packages, the manifests, then events to fill.
  const records = {packages: within(allPackages, kRecordsBudget / 2)};
  let used = Buffer.byteLength(JSON.stringify(records));
  records.manifests = within(allManifests, kRecordsBudget - used - 20);
  used = Buffer.byteLength(JSON.stringify(records));
  records.events = within(allEvents, kRecordsBudget - used - 20);

  write('records.json', JSON.stringify(records));
  write('packages.json', JSON.stringify(records.packages));
  write('events.json', JSON.stringify(within(allEvents, kRecordsBudget)));
  write('manifests.json', JSON.stringify(records.manifests));
  write('deep.json', JSON.stringify(deep(allPackages)));
  write('deep_shared.json', JSON.stringify(deepShared(allPackages)));
}

main();
