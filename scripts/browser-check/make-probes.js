'use strict';
// Writes tiny hand-made GIFs, BMPs and JPEGs into DIR/probes/, one per edge where browsers and
// decoders part ways and that the conformance corpus has no file for (browser-check.sh --probes
// compares them).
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
function image(width, height, pixels, { codeSize = 2, local = null, cut = null, interlaced = false } = {}) {
  const t = local ? table(local) : null;
  const head = [0x2c, 0, 0, 0, 0, ...u16(width), ...u16(height), (t ? 0x80 | t.size : 0) | (interlaced ? 0x40 : 0),
    ...(t ? t.bytes : [])];
  const data = lzw(pixels, codeSize);
  if (cut !== null)
    return [...head, codeSize, cut, ...data.slice(0, cut)];
  return [...head, codeSize, ...subBlocks(data)];
}

const fill = (index, n = 16) => new Array(n).fill(index);
const trailer = [0x3b];
const rows = [0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3];
const plainText = [0x21, 0x01, 12, ...u16(0), ...u16(0), ...u16(4), ...u16(4), 4, 4, 1, 0, 2, 0x68, 0x69, 0];

// Sixteen greys, so that each row of a 16-row picture shows which row it came from.
const GREYS = Array.from({ length: 16 }, (_, i) => [i * 17, i * 17, i * 17]);
// A 4x16 interlaced image, row y in grey y, in the order the file stores it.
const INTERLACED_ROWS = [0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15];
const interlacedPixels = INTERLACED_ROWS.flatMap((y) => fill(y, 4));

const PROBES = {
  'first-interlaced-cut-in-pass-2.gif': [...screen(4, 16, GREYS),
    ...image(4, 16, interlacedPixels, { codeSize: 4, interlaced: true, cut: 9 })],
  'first-interlaced-cut-in-pass-4.gif': [...screen(4, 16, GREYS),
    ...image(4, 16, interlacedPixels, { codeSize: 4, interlaced: true, cut: 30 })],
  'first-interlaced-ends-in-pass-3.gif': [...screen(4, 16, GREYS),
    ...image(4, 16, interlacedPixels.slice(0, 22), { codeSize: 4, interlaced: true }), ...trailer],
  'later-interlaced-cut-in-pass-2.gif': [...screen(4, 16, GREYS), ...loopForever, ...control(10),
    ...image(4, 16, fill(15, 64), { codeSize: 4 }), ...control(10),
    ...image(4, 16, interlacedPixels, { codeSize: 4, interlaced: true, cut: 9 })],
  'signature-gif88a.gif': [...Buffer.from('GIF88a'), ...screen(4, 4, TABLE).slice(6), ...image(4, 4, fill(1)), ...trailer],
  'control-with-two-sub-blocks.gif': [...screen(4, 4, TABLE), 0x21, 0xf9, 4, 0, 10, 0, 0, 2, 1, 1, 0,
    ...image(4, 4, fill(1)), ...trailer],
  'control-of-5-bytes-after-an-image.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    0x21, 0xf9, 5, 0, 10, 0, 0, 0, 0, ...image(4, 4, fill(1)), ...trailer],
  'screen-0x0.gif': [...screen(0, 0, TABLE), ...image(4, 4, fill(2)), ...trailer],
  'image-wholly-outside-screen.gif': [...screen(2, 2, TABLE), 0x2c, ...u16(3), ...u16(1), ...u16(2), ...u16(2), 0, 2,
    ...subBlocks(lzw(fill(1, 4), 2)), ...trailer],
  'first-image-past-screen-edge.gif': [...screen(4, 4, TABLE), 0x2c, ...u16(2), ...u16(2), ...u16(4), ...u16(4), 0, 2,
    ...subBlocks(lzw(rows, 2)), ...trailer],
  'later-image-past-screen-edge.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    ...control(10), 0x2c, ...u16(2), ...u16(2), ...u16(4), ...u16(4), 0, 2, ...subBlocks(lzw(rows, 2)), ...trailer],
  'later-cut-before-first-pixel.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    ...control(10), ...image(4, 4, rows, { cut: 0 })],
  'later-ends-before-first-pixel.gif': [...screen(4, 4, TABLE), ...loopForever, ...control(10), ...image(4, 4, fill(0)),
    ...control(10), ...image(4, 4, []), ...trailer],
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

// --- JPEG ------------------------------------------------------------------------------------

// A 32x16 baseline JPEG of four flat 16x8 blocks (red and green over blue and near-white, colours
// short of the gamut's edge so a profile moves them visibly), 4:4:4, quality 95, no JFIF marker:
// written once by libjpeg-turbo's encoder, since Node has none.
const QUADRANTS_JPEG = Buffer.from(
  '/9j/2wBDAAIBAQEBAQIBAQECAgICAgQDAgICAgUEBAMEBgUGBgYFBgYGBwkIBgcJBwYGCAsICQoKCgoKBggLDAsKDAkKCgr/' +
  '2wBDAQICAgICAgUDAwUKBwYHCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgr/wAAR' +
  'CAAQACADAREAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQID' +
  'AAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNk' +
  'ZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl' +
  '5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAEC' +
  'AxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpj' +
  'ZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk' +
  '5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwD5/r+az/YAKAPqCvHP+WsKAPzzr/oAP6kCgD+qyv8AKs/cAoA//9k=', 'base64');

const be16 = (v) => [(v >> 8) & 255, v & 255];
const be32 = (v) => [(v >>> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255];

// The JPEG with the given marker segments (each [marker, ...payload]) after its SOI.
function withSegments(segments) {
  const extra = segments.flatMap(([marker, ...payload]) => [0xff, marker, ...be16(payload.length + 2), ...payload]);
  return [...QUADRANTS_JPEG.subarray(0, 2), ...extra, ...QUADRANTS_JPEG.subarray(2)];
}

// APP1 EXIF with one directory entry: the orientation tag as a SHORT, big-endian.
const exifOrientation = (value) => [0xe1, ...Buffer.from('Exif\0\0', 'latin1'), ...Buffer.from('MM'), ...be16(42),
  ...be32(8), ...be16(1), ...be16(0x0112), ...be16(3), ...be32(1), ...be16(value), 0, 0, ...be32(0)];

// A matrix-and-curve RGB display profile whose red and green primaries are sRGB's swapped, so a
// browser that applies it shows the red block green: a profile dropped on the way cannot hide.
function swappedProfile() {
  const s15 = (v) => be32(Math.round(v * 65536) >>> 0);
  const xyz = (x, y, z) => [...Buffer.from('XYZ '), 0, 0, 0, 0, ...s15(x), ...s15(y), ...s15(z)];
  const gamma = [...Buffer.from('curv'), 0, 0, 0, 0, ...be32(1), ...be16(0x0233), 0, 0]; // 2.2
  const tags = [
    ['rXYZ', xyz(0.3851, 0.7169, 0.0971)],
    ['gXYZ', xyz(0.4361, 0.2225, 0.0139)],
    ['bXYZ', xyz(0.1431, 0.0606, 0.7141)],
    ['wtpt', xyz(0.9642, 1.0, 0.8249)],
    ['rTRC', gamma],
    ['gTRC', gamma],
    ['bTRC', gamma],
  ];
  let offset = 128 + 4 + tags.length * 12;
  const table = [];
  const data = [];
  for (const [name, bytes] of tags) {
    table.push(...Buffer.from(name), ...be32(offset), ...be32(bytes.length));
    data.push(...bytes);
    offset += bytes.length;
  }
  const header = [...be32(offset), 0, 0, 0, 0, ...be32(0x02100000), ...Buffer.from('mntrRGB XYZ '), ...new Array(12).fill(0),
    ...Buffer.from('acsp'), ...new Array(28).fill(0), ...s15(0.9642), ...s15(1.0), ...s15(0.8249), ...new Array(48).fill(0)];
  return [...header, ...be32(tags.length), ...table, ...data];
}

const iccSegment = (profile) => [0xe2, ...Buffer.from('ICC_PROFILE\0', 'latin1'), 1, 1, ...profile];

// --- BMP -------------------------------------------------------------------------------------

const le16 = u16;
const le32 = (v) => [v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >>> 24) & 255];

// A BMP of the given info header size, bit count, compression, masks (written inside a header of
// 52 bytes or more, after a 40-byte one), palette ([r, g, b] entries) and pixel bytes.
function bmp({ headerSize = 40, width, height, bpp, compression = 0, masks = null, palette = [], pixels }) {
  const info = [...le32(headerSize), ...le32(width), ...le32(height >>> 0), ...le16(1), ...le16(bpp),
    ...le32(compression), ...le32(pixels.length), ...le32(2835), ...le32(2835), ...le32(palette.length), ...le32(0)];
  const maskBytes = masks ? masks.flatMap(le32) : [];
  let header = info;
  let afterHeader = [];
  if (headerSize > 40)
    header = [...info, ...maskBytes, ...new Array(Math.max(0, headerSize - 40 - maskBytes.length)).fill(0)].slice(0, headerSize);
  else
    afterHeader = maskBytes;
  const paletteBytes = palette.flatMap(([r, g, b]) => [b, g, r, 0]);
  const offset = 14 + header.length + afterHeader.length + paletteBytes.length;
  return [...Buffer.from('BM'), ...le32(offset + pixels.length), 0, 0, 0, 0, ...le32(offset), ...header, ...afterHeader,
    ...paletteBytes, ...pixels];
}

// 16-bit rows of a 4x4 picture whose pixels are given by value(x, y), padded to four bytes.
function rows16(value, width = 4, height = 4) {
  const out = [];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x)
      out.push(...le16(value(x, y)));
    while (out.length % 4)
      out.push(0);
  }
  return out;
}

// A1R5G5B5: opaque red and green where x < 2, transparent blue right; A4R4G4B4: alpha 15, 10, 5
// and 0 across, colour by row.
const a1r5g5b5 = (x, y) => (x < 2 ? 0x8000 : 0) | (y < 2 ? 0x7c00 : 0x03e0) | (x >= 2 ? 0x001f : 0);
const a4r4g4b4 = (x, y) => ((15 - 5 * x) << 12) | [0x0f00, 0x00f0, 0x000f, 0x0fff][y];
const A1R5G5B5 = [0x7c00, 0x03e0, 0x001f, 0x8000];
const A4R4G4B4 = [0x0f00, 0x00f0, 0x000f, 0xf000];

// RLE8 rows of a 37-wide picture written as runs of 40, as ImageMagick 6 pads them.
const rle8Wide = [40, 1, 0, 0, 40, 2, 0, 0, 0, 1];
const rle8WideAbsolute = [0, 40, ...new Array(40).fill(1), 0, 0, 0, 40, ...new Array(40).fill(2), 0, 0, 0, 1];
const RLE_PALETTE = [[0, 0, 0], [255, 0, 0], [0, 0, 255]];

const PICTURES = {
  ...Object.fromEntries([1, 2, 3, 4, 5, 6, 7, 8].map((v) => [`exif-orientation-${v}.jpg`,
    withSegments([exifOrientation(v)])])),
  'exif-orientation-6-after-bad-exif.jpg': withSegments([[0xe1, ...Buffer.from('Exif\0\0MM\0*\0\0\0\xff', 'latin1')],
    exifOrientation(6)]),
  'exif-truncated.jpg': withSegments([exifOrientation(6).slice(0, 16)]),
  'icc-swapped-primaries.jpg': withSegments([iccSegment(swappedProfile())]),
  'icc-swapped-primaries-orientation-8.jpg': withSegments([exifOrientation(8), iccSegment(swappedProfile())]),
  'rle8-runs-past-row-end.bmp': bmp({ width: 37, height: 2, bpp: 8, compression: 1, palette: RLE_PALETTE,
    pixels: rle8Wide }),
  'rle8-absolute-past-row-end.bmp': bmp({ width: 37, height: 2, bpp: 8, compression: 1, palette: RLE_PALETTE,
    pixels: rle8WideAbsolute }),
  'v3-a1r5g5b5.bmp': bmp({ headerSize: 56, width: 4, height: 4, bpp: 16, compression: 3, masks: A1R5G5B5,
    pixels: rows16(a1r5g5b5) }),
  'v3-a1r5g5b5-top-down.bmp': bmp({ headerSize: 56, width: 4, height: -4, bpp: 16, compression: 3, masks: A1R5G5B5,
    pixels: rows16(a1r5g5b5) }),
  'v3-a4r4g4b4.bmp': bmp({ headerSize: 56, width: 4, height: 4, bpp: 16, compression: 3, masks: A4R4G4B4,
    pixels: rows16(a4r4g4b4) }),
  'v3-a4r4g4b4-top-down.bmp': bmp({ headerSize: 56, width: 4, height: -4, bpp: 16, compression: 3, masks: A4R4G4B4,
    pixels: rows16(a4r4g4b4) }),
};

function main() {
  if (process.argv.length !== 3) {
    console.error('usage: node make-probes.js DIR');
    process.exit(2);
  }
  const dir = path.join(process.argv[2], 'probes');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries({ ...PROBES, ...PICTURES }))
    fs.writeFileSync(path.join(dir, name), Buffer.from(bytes));
}

main();
