'use strict';
// Decodes every GIF, BMP and JPEG under a corpus folder with headless Chromium (page.html: GIFs
// through ImageDecoder, BMPs and JPEGs through createImageBitmap, orientation applied) and with
// the library (the gif_frames tool: LoadGif, or Decode for one picture), compares them and prints
// a table per folder, then every difference with the reason it is kept (departures.js) or as
// unlisted. With --utilgif, each JPEG is also scaled by the CLI to its own size and Chromium's
// view of the copy, profile applied, is compared with its view of the source. Exits 1 when a
// difference is not listed.
//
//   node check.js --corpus DIR --gif-frames PROGRAM --chromium PROGRAM [--utilgif PROGRAM] [--json FILE]
//
// scripts/browser-check.sh installs what this needs and finds the arguments.

const { execFile } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const DEPARTURES = require('./departures.js');

function parseArgs(argv) {
  const options = { corpus: null, gifFrames: null, chromium: null, utilgif: null, json: null };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length)
        throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--corpus')
      options.corpus = value();
    else if (arg === '--gif-frames')
      options.gifFrames = value();
    else if (arg === '--chromium')
      options.chromium = value();
    else if (arg === '--json')
      options.json = value();
    else if (arg === '--utilgif')
      options.utilgif = value();
    else
      throw new Error(`unknown argument ${arg}`);
  }
  if (!options.corpus || !options.gifFrames || !options.chromium)
    throw new Error('--corpus, --gif-frames and --chromium are required');
  return options;
}

// The kind of picture a file is, by its name: GIF, BMP or JPEG, or null for another file.
function kindOf(file) {
  const ext = path.extname(file).toLowerCase();
  return { '.gif': 'gif', '.bmp': 'bmp', '.jpg': 'jpeg', '.jpeg': 'jpeg' }[ext] ?? null;
}

function picturesUnder(root) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory())
        walk(full);
      else if (entry.isFile() && kindOf(entry.name) !== null)
        found.push(path.relative(root, full));
    }
  };
  walk(root);
  return found;
}

// Serves the page, the corpus files and the scaled copies, and nothing else, on the loopback
// address.
function serve(pageFile, corpus, copies) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(fs.readFileSync(pageFile));
      return;
    }
    const relative = url.searchParams.get('path');
    const root = { '/gif': corpus, '/copy': copies }[url.pathname];
    if (root !== undefined && relative !== null) {
      const full = path.resolve(root, relative);
      if (full.startsWith(path.resolve(root) + path.sep) && fs.existsSync(full)) {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        response.end(fs.readFileSync(full));
        return;
      }
    }
    response.writeHead(404);
    response.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// LoadGif's frames through gif_frames: the text facts and the RGBA of every frame.
function loadGif(program, file, scratch) {
  const rgbaFile = path.join(scratch, 'frames.rgba');
  fs.rmSync(rgbaFile, { force: true });
  return new Promise((resolve) => {
    execFile(program, [file, rgbaFile], { maxBuffer: 64 << 20 }, (error, stdout) => {
      const result = { frames: [] };
      for (const line of stdout.split('\n')) {
        const words = line.trim().split(/\s+/);
        if (words[0] === 'size') {
          result.width = Number(words[1]);
          result.height = Number(words[2]);
        } else if (words[0] === 'cap') {
          result.cap = Number(words[1]);
        } else if (words[0] === 'frames') {
          result.frameCount = Number(words[1]);
          result.loops = Number(words[3]);
        } else if (words[0] === 'frame') {
          result.frames.push({ delay: Number(words[3]) });
        } else if (words[0] === 'refused') {
          result.refused = words.slice(1).join(' ');
        }
      }
      if (error && !result.refused)
        result.refused = `gif_frames failed (${error.code ?? error.signal})`;
      if (!result.refused) {
        const rgba = fs.readFileSync(rgbaFile);
        const size = result.width * result.height * 4;
        result.frames.forEach((frame, i) => {
          frame.rgba = rgba.subarray(i * size, (i + 1) * size);
        });
      }
      resolve(result);
    });
  });
}

// The logical screen from the file's header, to tell "over the pixel cap" from other refusals.
function screenOf(file) {
  const head = Buffer.alloc(10);
  const fd = fs.openSync(file, 'r');
  const got = fs.readSync(fd, head, 0, 10, 0);
  fs.closeSync(fd);
  if (got < 10 || head.toString('latin1', 0, 3) !== 'GIF')
    return null;
  return { width: head.readUInt16LE(6), height: head.readUInt16LE(8) };
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const corpus = path.resolve(options.corpus);
  const files = picturesUnder(corpus);
  if (files.length === 0)
    throw new Error(`no GIF, BMP or JPEG under ${corpus}`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-check-'));
  const copies = path.join(scratch, 'copies');
  fs.mkdirSync(copies);
  const server = await serve(path.join(__dirname, 'page.html'), corpus, copies);
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(scratch, 'profile')}`];
  if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: options.chromium, headless: false, ignoreDefaultArgs: true,
    args, pipe: true });
  try {
    const version = await browser.version();
    const openPage = async () => {
      const page = await browser.newPage();
      await page.goto(`${base}/`);
      return page;
    };
    let page = await openPage();
    if (!(await page.evaluate(() => window.haveImageDecoder)))
      throw new Error(`${version} has no ImageDecoder on ${base}`);
    const results = [];
    const inPage = async (fn, ...args) => {
      try {
        return await page.evaluate(fn, ...args);
      } catch (error) {
        // A renderer that died on one file must not take the rest of the run with it.
        await page.close().catch(() => {});
        page = await openPage();
        return { mode: 'refused', error: `page failed: ${error.message || error}` };
      }
    };
    const urlOf = (file) => `${base}/gif?path=${encodeURIComponent(file)}`;
    const copyUrlOf = (name) => `${base}/copy?path=${encodeURIComponent(name)}`;
    for (const file of files) {
      const full = path.join(corpus, file);
      const kind = kindOf(file);
      const library = await loadGif(options.gifFrames, full, scratch);
      let result;
      if (kind === 'gif') {
        const chromium = await inPage((url) => window.decodeGif(url), urlOf(file));
        result = compare(chromium, library, screenOf(full));
      } else {
        const chromium = await inPage((url) => window.decodePicture(url, false), urlOf(file));
        result = comparePicture(chromium, library, kind);
        if (kind === 'jpeg' && options.utilgif && !library.refused)
          await checkScaled(result, (url) => inPage((u) => window.decodePicture(u, true), url), urlOf(file),
            copyUrlOf, await scaleCopy(options.utilgif, full, library, copies));
      }
      const departure = DEPARTURES[file.split(path.sep).join('/')] ?? null;
      results.push({ file, kind, departure, ...result });
    }
    const chromiumVersion = version.replace(/^[^/]*\//, '');
    process.stdout.write(table(results, chromiumVersion, corpus));
    if (options.json)
      fs.writeFileSync(options.json, JSON.stringify({ chromium: chromiumVersion, corpus, results }, null, 1) + '\n');
    process.exitCode = results.some((r) => !r.agree && r.departure === null) ? 1 : 0;
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// The classes a file can differ in, in the order of the table's columns.
const CLASSES = [
  ['size', 'picture size'],
  ['scaled', 'scaled copy shown otherwise'],
  ['refused', 'refused by one side'],
  ['blank', 'refused, Chromium blank'],
  ['cap', 'over the pixel cap'],
  ['growth', 'canvas growth'],
  ['frames', 'frame count'],
  ['pixels', 'pixels'],
  ['delay', 'delay'],
  ['delayFloor', 'delay floor'],
  ['loop', 'loop'],
];

// How Chromium's frames were had when ImageDecoder could not decode the whole file.
const READ_AS = [
  ['open stream', 'open stream'],
  ['img', '<img>'],
];

// ImageDecoder's repetitionCount as the kit's loop count: Infinity is "forever" (0) and 0 is
// "no loop count given" (-1).
function loopsOf(repetitionCount) {
  if (repetitionCount === 'Infinity')
    return 0;
  return repetitionCount === 0 ? -1 : repetitionCount;
}

function pixelAt(rgba, width, x, y) {
  const at = (y * width + x) * 4;
  return Array.from(rgba.subarray(at, at + 4)).join(',');
}

// The first pixel where two RGBA frames of one size differ, or null. Transparent is transparent
// whatever colour it carries.
function firstPixelDifference(a, b, width) {
  if (a.length !== b.length)
    return { x: 0, y: 0 };
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] === 0 && b[i + 3] === 0)
      continue;
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      const pixel = i / 4;
      return { x: pixel % width, y: Math.floor(pixel / width) };
    }
  }
  return null;
}

function blank(frame) {
  if (frame.rgba === null)
    return false;
  const rgba = Buffer.from(frame.rgba, 'base64');
  for (let i = 3; i < rgba.length; i += 4)
    if (rgba[i] !== 0)
      return false;
  return true;
}

// What Chromium made of a file the library refuses: frames, size and the colours of the first.
function shown(chromium) {
  const first = chromium.frames[0];
  const what = `${chromium.mode === 'img' ? 'through <img>, a frame' : `${chromium.frameCount} frame(s)`} of ` +
    `${first.width}x${first.height}`;
  if (first.rgba === null)
    return what;
  const rgba = Buffer.from(first.rgba, 'base64');
  const colours = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    const key = rgba[i + 3] === 0 ? 'transparent' : Array.from(rgba.subarray(i, i + 4)).join(',');
    colours.set(key, (colours.get(key) || 0) + 1);
  }
  // Transparent first: how much of a frame cut short arrived is the point.
  const ordered = [...colours].sort(([a], [b]) => (b === 'transparent') - (a === 'transparent'));
  const listed = ordered.slice(0, 6).map(([key, n]) => `${key} x${n}`).join(', ');
  return `${what}, the first: ${listed}${colours.size > 6 ? `, ... (${colours.size} colours)` : ''}`;
}

function compare(chromium, library, screen) {
  const found = {};
  const facts = {
    chromium: {
      mode: chromium.mode,
      error: chromium.error ?? chromium.wholeError,
      openError: chromium.openError,
      frames: chromium.frameCount,
      repetitionCount: chromium.repetitionCount,
      size: chromium.frames && chromium.frames.length ? `${chromium.frames[0].width}x${chromium.frames[0].height}` : null,
      delays: (chromium.frames || []).map((f) => (f.duration === null ? null : f.duration / 10000)),
      complete: (chromium.frames || []).map((f) => f.complete),
    },
    library: {
      refused: library.refused,
      frames: library.frameCount,
      loops: library.loops,
      size: library.refused ? null : `${library.width}x${library.height}`,
      delays: library.frames.map((f) => f.delay),
    },
    screen: screen ? `${screen.width}x${screen.height}` : null,
  };
  const chromiumRefused = chromium.mode === 'refused';
  if (chromiumRefused && library.refused)
    return { agree: true, bothRefuse: true, found, facts };
  const overCap = library.refused === 'too large' && screen !== null && screen.width * screen.height > library.cap;
  if (overCap)
    found.cap = `${facts.screen} screen, over ${library.cap} pixels`;
  if (chromiumRefused || library.refused) {
    // A refusal beside a canvas with nothing on it: no pixel to show either way.
    if (!chromiumRefused && !overCap && chromium.frames.every(blank))
      found.blank = `LoadGif refuses (${library.refused}); Chromium shows ${shown(chromium)}`;
    else if (!overCap)
      found.refused = chromiumRefused ? `Chromium refuses (${chromium.error})`
                                      : `LoadGif refuses (${library.refused}); Chromium shows ${shown(chromium)}`;
    return { agree: false, found, facts };
  }

  const frames = chromium.frames;
  const growth = frames.some((f) => f.width !== library.width || f.height !== library.height);
  if (growth)
    found.growth = `Chromium ${facts.chromium.size}, LoadGif ${facts.library.size}`;
  // An <img> gives the first frame only: nothing to say about the count, delays or loops.
  const img = chromium.mode === 'img';
  if (!img && chromium.frameCount !== library.frameCount)
    found.frames = `Chromium ${chromium.frameCount}, LoadGif ${library.frameCount}`;

  // With different counts the frames do not pair up, and "frame count" already says so.
  const paired = img ? 1 : chromium.frameCount === library.frameCount ? frames.length : 0;
  for (let i = 0; i < paired && !growth; ++i) {
    const ours = library.frames[i].rgba;
    if (crypto.createHash('sha256').update(ours).digest('hex') === frames[i].sha256)
      continue;
    if (frames[i].rgba === null) {
      found.pixels = `frame ${i} (too large to locate the first difference)`;
      break;
    }
    const theirs = Buffer.from(frames[i].rgba, 'base64');
    const at = firstPixelDifference(ours, theirs, library.width);
    if (at) {
      found.pixels = `frame ${i} (x ${at.x}, y ${at.y}): Chromium ${pixelAt(theirs, library.width, at.x, at.y)}, ` +
        `LoadGif ${pixelAt(ours, library.width, at.x, at.y)}`;
      break;
    }
  }

  // ImageDecoder reports the stored delay; the 10 cs floor for delays under 2 cs belongs to
  // playback. Should a Chromium apply it here, it shows as its own class and not as "delay".
  let floorOnly = true;
  let delayDifference = null;
  for (let i = 0; i < paired && !img; ++i) {
    const theirs = frames[i].duration === null ? 0 : frames[i].duration / 10000;
    const ours = library.frames[i].delay;
    if (theirs !== ours) {
      delayDifference = delayDifference ?? `frame ${i}: Chromium ${theirs} cs, LoadGif ${ours} cs`;
      if (!(ours < 2 && theirs === 10))
        floorOnly = false;
    }
  }
  if (delayDifference)
    found[floorOnly ? 'delayFloor' : 'delay'] = delayDifference;

  // Chromium calls a still without a loop count Infinity: nothing plays, so nothing differs.
  const still = frames.length === 1 && chromium.repetitionCount === 'Infinity' && library.loops === -1;
  const theirLoops = loopsOf(chromium.repetitionCount);
  if (!img && !still && theirLoops !== library.loops)
    found.loop = `Chromium repetitionCount ${chromium.repetitionCount}, LoadGif loops ${library.loops}`;
  return { agree: Object.keys(found).length === 0, found, facts };
}

// How far a decoded channel may stray from Chromium's. JPEG: the IDCT and upsampling of two builds
// of libjpeg-turbo round apart by a step or two. BMP: exact, but a canvas keeps partly
// transparent pixels premultiplied in 8 bits, so their colour comes back within 255 / alpha.
const JPEG_TOLERANCE = 3;
function toleranceAt(kind, alpha) {
  if (kind === 'jpeg')
    return JPEG_TOLERANCE;
  return alpha === 255 ? 0 : Math.ceil(255 / alpha);
}

// Differences between two RGBA pictures of one size beyond what rounding explains: how many
// pixels, the first of them, and the largest channel difference seen anywhere.
function pictureDifference(ours, theirs, width, kind) {
  let count = 0;
  let first = null;
  let largest = 0;
  for (let i = 0; i < ours.length; i += 4) {
    if (ours[i + 3] === 0 && theirs[i + 3] === 0)
      continue;
    let off = ours[i + 3] !== theirs[i + 3];
    const tolerance = toleranceAt(kind, Math.max(1, Math.min(ours[i + 3], theirs[i + 3])));
    for (let c = 0; c < 3; ++c) {
      const d = Math.abs(ours[i + c] - theirs[i + c]);
      largest = Math.max(largest, d);
      off = off || d > tolerance;
    }
    if (off) {
      ++count;
      if (first === null)
        first = { x: (i / 4) % width, y: Math.floor(i / 4 / width) };
    }
  }
  return { count, first, largest };
}

// One BMP or JPEG: refused by either, size, and the pixels within rounding.
function comparePicture(chromium, library, kind) {
  const found = {};
  const frame = chromium.frames && chromium.frames[0];
  const facts = {
    chromium: {
      mode: chromium.mode,
      error: chromium.error ?? chromium.wholeError,
      imgError: chromium.imgError,
      size: frame ? `${frame.width}x${frame.height}` : null,
    },
    library: { refused: library.refused, size: library.refused ? null : `${library.width}x${library.height}` },
  };
  const chromiumRefused = chromium.mode === 'refused';
  if (chromiumRefused && library.refused)
    return { agree: true, bothRefuse: true, found, facts };
  if (chromiumRefused || library.refused) {
    found.refused = chromiumRefused ? `Chromium refuses (${chromium.error}; <img>: ${chromium.imgError})`
                                    : `the kit refuses (${library.refused}); Chromium shows ${shown(chromium)}`;
    return { agree: false, found, facts };
  }
  if (frame.width !== library.width || frame.height !== library.height) {
    found.size = `Chromium ${facts.chromium.size}, the kit ${facts.library.size}`;
    return { agree: false, found, facts };
  }
  const ours = library.frames[0].rgba;
  if (crypto.createHash('sha256').update(ours).digest('hex') !== frame.sha256) {
    if (frame.rgba === null) {
      found.pixels = 'differ (too large to locate the first difference)';
    } else {
      const theirs = Buffer.from(frame.rgba, 'base64');
      const d = pictureDifference(ours, theirs, library.width, kind);
      facts.largestChannelDifference = d.largest;
      if (d.count > 0)
        found.pixels = `${d.count} pixel(s) past rounding, the first (x ${d.first.x}, y ${d.first.y}): Chromium ` +
          `${pixelAt(theirs, library.width, d.first.x, d.first.y)}, the kit ` +
          `${pixelAt(ours, library.width, d.first.x, d.first.y)}`;
    }
  }
  return { agree: Object.keys(found).length === 0, found, facts };
}

// The CLI's scale of a JPEG to the size the kit shows it at: a copy that should look the same.
let copyCount = 0;
function scaleCopy(utilgif, file, library, dir) {
  const name = `${++copyCount}.jpg`;
  return new Promise((resolve) => {
    execFile(utilgif, ['scale', file, `${library.width}x${library.height}`, '-o', path.join(dir, name)], (error, stdout,
      stderr) => resolve(error ? { error: (stderr || String(error.code)).trim() } : { name }));
  });
}

// A copy is shown otherwise when more than this share of its pixels moves by more than
// SCALED_STEP in a channel: recompression (4:2:0 at quality 90) moves edge pixels that far, a lost
// profile or a turn moves most of them.
const SCALED_SHARE = 0.1;
const SCALED_STEP = 40;

// Chromium's view of the scaled copy against its view of the source, both profiles applied: an
// orientation left for the browser to apply twice, or a profile dropped, shows here.
async function checkScaled(result, decode, sourceUrl, copyUrlOf, copy) {
  if (copy.error) {
    result.found.scaled = `utilgif scale failed: ${copy.error}`;
  } else {
    const source = await decode(sourceUrl);
    const scaled = await decode(copyUrlOf(copy.name));
    if (source.mode === 'refused' || scaled.mode === 'refused') {
      result.found.scaled = `Chromium refuses the ${source.mode === 'refused' ? 'source' : 'copy'}`;
    } else {
      const a = source.frames[0];
      const b = scaled.frames[0];
      if (a.width !== b.width || a.height !== b.height) {
        result.found.scaled = `the copy shows as ${b.width}x${b.height}, the source as ${a.width}x${a.height}`;
      } else if (a.rgba !== null && b.rgba !== null) {
        const x = Buffer.from(a.rgba, 'base64');
        const y = Buffer.from(b.rgba, 'base64');
        let moved = 0;
        for (let i = 0; i < x.length; i += 4) {
          if ([0, 1, 2].some((c) => Math.abs(x[i + c] - y[i + c]) > SCALED_STEP))
            ++moved;
        }
        const share = moved / (x.length / 4);
        if (share > SCALED_SHARE)
          result.found.scaled = `${(share * 100).toFixed(0)}% of the copy's pixels are shown more than ` +
            `${SCALED_STEP} a channel away from the source's`;
      }
    }
  }
  result.agree = Object.keys(result.found).length === 0;
}

function table(results, chromiumVersion, corpus) {
  const folders = new Map();
  for (const r of results) {
    const folder = path.dirname(r.file) === '.' ? path.basename(corpus) : path.dirname(r.file);
    if (!folders.has(folder))
      folders.set(folder, []);
    folders.get(folder).push(r);
  }
  const readAs = (mode) => (r) => r.facts.chromium.mode === mode;
  const row = (name, list) => {
    const agree = list.filter((r) => r.agree).length;
    const bothRefuse = list.filter((r) => r.bothRefuse).length;
    const differ = list.filter((r) => !r.agree);
    return [name, list.length, bothRefuse ? `${agree} (${bothRefuse} both refuse)` : agree,
      ...CLASSES.map(([key]) => list.filter((r) => r.found[key]).length),
      ...READ_AS.map(([mode]) => list.filter(readAs(mode)).length),
      differ.filter((r) => r.departure !== null).length, differ.filter((r) => r.departure === null).length];
  };
  const head = ['folder', 'files', 'agree', ...CLASSES.map(([, title]) => title), ...READ_AS.map(([, title]) => title),
    'listed', 'unlisted'];
  const rows = [...folders].map(([folder, list]) => row(folder, list));
  for (const kind of ['gif', 'bmp', 'jpeg'])
    rows.push(row(`all ${kind.toUpperCase()}`, results.filter((r) => r.kind === kind)));
  rows.push(row('all', results));

  const count = (kind) => results.filter((r) => r.kind === kind).length;
  let out = `Chromium ${chromiumVersion} (GIF: ImageDecoder; BMP, JPEG: createImageBitmap) against the kit ` +
    `(LoadGif, Decode), ${results.length} pictures (${count('gif')} GIF, ${count('bmp')} BMP, ${count('jpeg')} JPEG) ` +
    `under ${corpus}\n\n`;
  out += `| ${head.join(' | ')} |\n|${head.map(() => '---').join('|')}|\n`;
  for (const r of rows)
    out += `| ${r.join(' | ')} |\n`;
  out += '\nA file counts in every class it differs in. "open stream" counts GIFs that ImageDecoder could not ' +
    'decode whole, read again as a download still under way, as an <img> shows it; "<img>" counts files drawn ' +
    'from an <img> where ImageDecoder (GIF) or createImageBitmap (BMP, JPEG) gave nothing. "listed" counts ' +
    'differing files kept on purpose, with the reason in departures.js; "unlisted" the others.\n';
  for (const [key, title] of CLASSES) {
    const list = results.filter((r) => r.found[key]);
    if (list.length === 0)
      continue;
    out += `\n${title} (${list.length}):\n`;
    for (const r of list)
      out += `  ${r.file}: ${r.found[key]}\n`;
  }
  for (const [mode, title] of READ_AS) {
    const list = results.filter(readAs(mode));
    if (list.length === 0)
      continue;
    out += `\n${title} (${list.length}):\n`;
    for (const r of list) {
      const c = r.facts.chromium;
      if (r.kind !== 'gif') {
        out += `  ${r.file}: createImageBitmap: ${c.error}\n`;
        continue;
      }
      const how = mode === 'img' ? `open stream: ${c.openError}` : `frames complete: ${c.complete.join(' ')}`;
      out += `  ${r.file}: ImageDecoder: ${c.error}; ${how}\n`;
    }
  }
  const differ = results.filter((r) => !r.agree);
  const unlisted = differ.filter((r) => r.departure === null);
  out += `\nDepartures (${differ.length}, ${unlisted.length} unlisted):\n\n| file | differs in | reason |\n|---|---|---|\n`;
  for (const r of differ) {
    const classes = CLASSES.filter(([key]) => r.found[key]).map(([, title]) => title).join(', ');
    out += `| ${r.file} | ${classes} | ${r.departure ?? 'UNLISTED'} |\n`;
  }
  return out;
}

main().catch((error) => {
  console.error(`browser-check: ${error.message || error}`);
  process.exit(1);
});
