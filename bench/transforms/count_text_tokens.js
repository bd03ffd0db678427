// Prints the o200k_base token counts (tiktoken) of every input gathered by
// measure_text_transforms.sh and of each transform's output, with savings.
'use strict';
const fs = require('fs');
const path = require('path');
const { get_encoding } = require('tiktoken');

const work = process.argv[2];
const encoding = get_encoding('o200k_base');
const count = (file) => encoding.encode_ordinary(fs.readFileSync(file, 'utf8')).length;

const columns = {
  logs: [['fold', 'log_field_fold'], ['compact', 'log_compaction'], ['compact_ts', '+timestamps']],
  diffs: [['review', 'diff code_review'], ['summary', 'diff change_summary']],
};
const saving = (before, after) => `${(100 * (1 - after / before)).toFixed(1)}%`;

for (const [group, outputs] of Object.entries(columns)) {
  const header = ['file', 'bytes', 'tokens', ...outputs.map(([, label]) => label)];
  console.log(`\n${group}\n${header.join(' | ')}`);
  const totals = { tokens: 0, outputs: outputs.map(() => 0) };
  for (const name of fs.readdirSync(path.join(work, group)).sort()) {
    if (name === 'logs_2mib.log') continue;  // a repeat of the others
    const input = path.join(work, group, name);
    const tokens = count(input);
    const after = outputs.map(([suffix]) => count(path.join(work, 'out', `${name}.${suffix}`)));
    totals.tokens += tokens;
    after.forEach((t, i) => { totals.outputs[i] += t; });
    const cells = after.map((t) => `${t} (${saving(tokens, t)})`);
    console.log([name, fs.statSync(input).size, tokens, ...cells].join(' | '));
  }
  const cells = totals.outputs.map((t) => `${t} (${saving(totals.tokens, t)})`);
  console.log(['total', '', totals.tokens, ...cells].join(' | '));
}
encoding.free();
