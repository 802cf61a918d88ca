'use strict';
// Decodes every GIF under a corpus folder with headless Chromium's ImageDecoder (page.html) and
// with the library's LoadGif (the gif_frames tool), compares them and prints a table per folder.
//
//   node check.js --corpus DIR --gif-frames PROGRAM --chromium PROGRAM [--json FILE]
//
// scripts/browser-check.sh installs what this needs and finds the arguments.

const { execFile } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

function parseArgs(argv) {
  const options = { corpus: null, gifFrames: null, chromium: null, json: null };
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
    else
      throw new Error(`unknown argument ${arg}`);
  }
  if (!options.corpus || !options.gifFrames || !options.chromium)
    throw new Error('--corpus, --gif-frames and --chromium are required');
  return options;
}

function gifsUnder(root) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory())
        walk(full);
      else if (entry.isFile() && entry.name.toLowerCase().endsWith('.gif'))
        found.push(path.relative(root, full));
    }
  };
  walk(root);
  return found;
}

// Serves the page and the corpus files, and nothing else, on the loopback address.
function serve(pageFile, corpus) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(fs.readFileSync(pageFile));
      return;
    }
    const relative = url.searchParams.get('path');
    if (url.pathname === '/gif' && relative !== null) {
      const full = path.resolve(corpus, relative);
      if (full.startsWith(path.resolve(corpus) + path.sep) && fs.existsSync(full)) {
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
  const files = gifsUnder(corpus);
  if (files.length === 0)
    throw new Error(`no GIF under ${corpus}`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-check-'));
  const server = await serve(path.join(__dirname, 'page.html'), corpus);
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
    for (const file of files) {
      const full = path.join(corpus, file);
      let chromium;
      try {
        chromium = await page.evaluate((url) => window.decodeGif(url), `${base}/gif?path=${encodeURIComponent(file)}`);
      } catch (error) {
        // A renderer that died on one file must not take the rest of the run with it.
        chromium = { mode: 'refused', error: `page failed: ${error.message || error}` };
        await page.close().catch(() => {});
        page = await openPage();
      }
      const library = await loadGif(options.gifFrames, full, scratch);
      results.push({ file, ...compare(chromium, library, screenOf(full)) });
    }
    const chromiumVersion = version.replace(/^[^/]*\//, '');
    process.stdout.write(table(results, chromiumVersion, corpus));
    if (options.json)
      fs.writeFileSync(options.json, JSON.stringify({ chromium: chromiumVersion, corpus, results }, null, 1) + '\n');
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// The classes a file can differ in, in the order of the table's columns.
const CLASSES = [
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
    return [name, list.length, bothRefuse ? `${agree} (${bothRefuse} both refuse)` : agree,
      ...CLASSES.map(([key]) => list.filter((r) => r.found[key]).length),
      ...READ_AS.map(([mode]) => list.filter(readAs(mode)).length)];
  };
  const head = ['folder', 'files', 'agree', ...CLASSES.map(([, title]) => title), ...READ_AS.map(([, title]) => title)];
  const rows = [...folders].map(([folder, list]) => row(folder, list));
  rows.push(row('all', results));

  let out = `Chromium ${chromiumVersion} (ImageDecoder) against LoadGif, ${results.length} GIFs under ${corpus}\n\n`;
  out += `| ${head.join(' | ')} |\n|${head.map(() => '---').join('|')}|\n`;
  for (const r of rows)
    out += `| ${r.join(' | ')} |\n`;
  out += '\nA file counts in every class it differs in. The last columns count files that ImageDecoder could not ' +
    'decode whole: "open stream" read them as a download still under way, as an <img> shows it; "<img>" drew ' +
    'the first frame of an <img> where ImageDecoder gave no frame at all.\n';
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
      const how = mode === 'img' ? `open stream: ${c.openError}` : `frames complete: ${c.complete.join(' ')}`;
      out += `  ${r.file}: ImageDecoder: ${c.error}; ${how}\n`;
    }
  }
  return out;
}

main().catch((error) => {
  console.error(`browser-check: ${error.message || error}`);
  process.exit(1);
});
