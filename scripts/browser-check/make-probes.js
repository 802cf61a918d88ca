'use strict';
// Writes tiny hand-made GIFs into DIR/probes/, one per edge where browsers and decoders part ways
// and that the conformance corpus has no file for (browser-check.sh --probes compares them).
//
//   node make-probes.js DIR

const fs = require('fs');
const path = require('path');

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];
const BLUE = [0, 0, 255];
const WHITE = [255, 255, 255];
const TABLE = [RED, GREEN, BLUE, WHITE];

const u16 = (v) => [v & 255, v >> 8];

// LZW as an encoder without a dictionary writes it: a clear code before the table would grow, so
// every pixel is one code of codeSize + 1 bits.
function lzw(pixels, codeSize) {
  const clear = 1 << codeSize;
  const codes = [clear];
  let sinceClear = 0;
  for (const p of pixels) {
    if (sinceClear === clear - 2) {
      codes.push(clear);
      sinceClear = 0;
    }
    codes.push(p);
    ++sinceClear;
  }
  codes.push(clear + 1);
  const bytes = [];
  let acc = 0;
  let bits = 0;
  for (const code of codes) {
    acc |= code << bits;
    bits += codeSize + 1;
    for (; bits >= 8; bits -= 8, acc >>= 8)
      bytes.push(acc & 255);
  }
  if (bits > 0)
    bytes.push(acc & 255);
  return bytes;
}

function subBlocks(data) {
  const out = [];
  for (let i = 0; i < data.length; i += 255) {
    const chunk = data.slice(i, i + 255);
    out.push(chunk.length, ...chunk);
  }
  return [...out, 0];
}

// A colour table's packed size field and its entries, padded to a power of two.
function table(colours) {
  const size = Math.max(0, Math.ceil(Math.log2(colours.length)) - 1);
  const padded = [...colours];
  while (padded.length < 2 << size)
    padded.push([0, 0, 0]);
  return { size, bytes: padded.flat() };
}

function screen(width, height, colours) {
  const t = table(colours);
  return [...Buffer.from('GIF89a'), ...u16(width), ...u16(height), 0x80 | t.size, 0, 0, ...t.bytes];
}

const loopForever = [0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0];
const control = (delay) => [0x21, 0xf9, 4, 0, ...u16(delay), 0, 0];

// An image at (0, 0) of the given size; cut keeps only that many bytes of its LZW data and ends
// the file there, as a download cut short does.
function image(width, height, pixels, { codeSize = 2, local = null, cut = null } = {}) {
  const t = local ? table(local) : null;
  const head = [0x2c, 0, 0, 0, 0, ...u16(width), ...u16(height), t ? 0x80 | t.size : 0, ...(t ? t.bytes : [])];
  const data = lzw(pixels, codeSize);
  if (cut !== null)
    return [...head, codeSize, cut, ...data.slice(0, cut)];
  return [...head, codeSize, ...subBlocks(data)];
}

const fill = (index, n = 16) => new Array(n).fill(index);
const trailer = [0x3b];
const rows = [0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3];
const plainText = [0x21, 0x01, 12, ...u16(0), ...u16(0), ...u16(4), ...u16(4), 4, 4, 1, 0, 2, 0x68, 0x69, 0];

const PROBES = {
  'index-past-global-table.gif': [...screen(8, 1, TABLE), ...image(8, 1, [0, 1, 2, 3, 4, 5, 6, 7], { codeSize: 3 }),
    ...trailer],
  'index-past-local-table.gif': [...screen(8, 1, TABLE),
    ...image(8, 1, [0, 1, 2, 3, 4, 5, 6, 7], { codeSize: 3, local: [BLUE, GREEN] }), ...trailer],
  'zero-delay-first.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(0), ...image(4, 4, fill(0)),
    ...control(10), ...image(4, 4, fill(1)), ...trailer],
  'one-timed-of-six.gif': [...screen(4, 4, TABLE), ...loopForever,
    ...[0, 1, 2, 3, 4, 5].flatMap((i) => [...control(i === 3 ? 20 : 0), ...image(4, 4, fill(i % 4))]), ...trailer],
  'no-control-blocks.gif': [...screen(4, 4, TABLE), ...loopForever,
    ...[0, 1, 2].flatMap((i) => image(4, 4, fill(i))), ...trailer],
  'delay-1cs.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(1), ...image(4, 4, fill(0)), ...control(1),
    ...image(4, 4, fill(1)), ...trailer],
  'first-cut-after-5-pixels.gif': [...screen(4, 4, TABLE), ...image(4, 4, rows, { cut: 3 })],
  'first-ends-after-6-pixels.gif': [...screen(4, 4, TABLE), ...image(4, 4, fill(1, 6)), ...trailer],
  'later-cut-after-5-pixels.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    ...control(10), ...image(4, 4, rows, { cut: 3 })],
  'later-ends-after-6-pixels.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    ...control(10), ...image(4, 4, fill(1, 6)), ...trailer],
  'screen-20000x1.gif': [...screen(20000, 1, TABLE), ...image(4, 1, fill(1, 4)), ...trailer],
  'screen-9000x9000.gif': [...screen(9000, 9000, TABLE), ...image(1, 1, [2]), ...trailer],
  'plain-text-block.gif': [...screen(4, 4, TABLE), ...plainText, ...image(4, 4, fill(2)), ...trailer],
};

function main() {
  if (process.argv.length !== 3) {
    console.error('usage: node make-probes.js DIR');
    process.exit(2);
  }
  const dir = path.join(process.argv[2], 'probes');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(PROBES))
    fs.writeFileSync(path.join(dir, name), Buffer.from(bytes));
}

main();
