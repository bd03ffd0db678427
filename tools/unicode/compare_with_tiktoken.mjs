// Compares the C++ pre-tokenisers with tiktoken 1.0.22 itself, piece by
// piece, on any files: split_files.cc writes the pieces, this checks them.
//
//   find /usr/include -type f | /tmp/split_files > /tmp/pieces.tsv
//   node tools/unicode/compare_with_tiktoken.mjs /tmp/pieces.tsv
//
// tiktoken does not report its pieces, so each file is encoded with a
// vocabulary made for the check: every single byte, every C++ piece, and
// every two adjacent C++ pieces joined. When tiktoken splits the same way,
// each of its pieces is one token and the tokens are exactly the C++ pieces;
// a piece that ends elsewhere, or joins two of them, gives other tokens.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Tiktoken } = require('tiktoken');
const patterns = [
  ['o200k_base', require('tiktoken/encoders/o200k_base.json').pat_str],
  ['cl100k_base', require('tiktoken/encoders/cl100k_base.json').pat_str],
];

const byteTokens = [];
for (let b = 0; b < 256; b++) byteTokens.push(`${Buffer.from([b]).toString('base64')} ${b}`);

function agrees(pattern, bytes, lengths) {
  const pieces = [];
  let pos = 0;
  for (const length of lengths) {
    pieces.push(bytes.subarray(pos, pos + length));
    pos += length;
  }
  if (pos !== bytes.length) return false;
  const vocabulary = new Set();
  pieces.forEach((piece, i) => {
    if (piece.length > 1) vocabulary.add(piece.toString('base64'));
    if (i + 1 < pieces.length) vocabulary.add(Buffer.concat([piece, pieces[i + 1]]).toString('base64'));
  });
  const ranks = [...byteTokens];
  for (const token of vocabulary) ranks.push(`${token} ${ranks.length}`);
  const encoder = new Tiktoken(ranks.join('\n'), {}, pattern);
  const tokens = encoder.encode_ordinary(bytes.toString('utf8'));
  let same = tokens.length === pieces.length;
  for (let i = 0; same && i < tokens.length; i++) {
    same = Buffer.from(encoder.decode_single_token_bytes(tokens[i])).equals(pieces[i]);
  }
  encoder.free();
  return same;
}

let files = 0;
let bytesSeen = 0;
let mismatches = 0;
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [path, ...columns] = line.split('\t');
  const bytes = fs.readFileSync(path);
  files++;
  bytesSeen += bytes.length;
  patterns.forEach(([name, pattern], i) => {
    if (!agrees(pattern, bytes, columns[i].split(',').map(Number))) {
      mismatches++;
      console.log(`${name} differs on ${path}`);
    }
  });
}
console.log(`${files} files, ${bytesSeen} bytes: ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
