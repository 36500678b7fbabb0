// The page as a person uses it, in headless Chromium: each of the nine runs
// with a fixed clock, its canvas read back and compared pixel for pixel with
// the native build's snapshot of the same run; a key on the canvas ends it.
// One browser serves every test; the page comes from a server of the test's
// own on the loopback address.
//
// Needs: VGA_PAGE_DIR (the web build's page), VGA_NATIVE_BIN_DIR (the
// native programs), puppeteer-core on NODE_PATH, Chromium at VGA_CHROMIUM
// or /usr/bin/chromium.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const pageDir = process.env.VGA_PAGE_DIR;
const nativeBin = process.env.VGA_NATIVE_BIN_DIR;
const chromium = process.env.VGA_CHROMIUM || '/usr/bin/chromium';
const clock = '1766412345.67';
const rule = '18';
const pictureTimeoutMs = 60000;

const palette = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// The programs in the build's table, and which of them read the clock.
const programs = ['chaostri', 'pentifs', 'intermit', 'lbush', 'cellrule', 'trigmap', 'fern3d', 'invifs', 'attract3d'];

// --- PNG, read with zlib and the format's few rules -------------------------

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit RGB or RGBA, or an indexed PNG of bit depth 1 to 8, as one
// 0xRRGGBB number per pixel, with its text chunks.
function decodePng(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'a PNG signature');
  let at = 8, width = 0, height = 0, depth = 0, type = 0;
  const idat = [], text = {};
  let plte = null;
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      type = data[9];
      assert.equal(data[12], 0, 'not interlaced');
    } else if (kind === 'PLTE') {
      plte = data;
    } else if (kind === 'IDAT') {
      idat.push(data);
    } else if (kind === 'tEXt') {
      const zero = data.indexOf(0);
      text[data.toString('latin1', 0, zero)] = data.toString('latin1', zero + 1);
    } else if (kind === 'iTXt') {
      const zero = data.indexOf(0);
      const key = data.toString('latin1', 0, zero);
      // Compression flag and method, then language and translated keyword.
      let rest = zero + 3;
      rest = data.indexOf(0, rest) + 1;
      rest = data.indexOf(0, rest) + 1;
      text[key] = data.toString('utf8', rest);
    }
    at += 12 + length;
  }
  const channels = { 2: 3, 3: 1, 6: 4 }[type];
  assert.ok(channels, `colour type ${type}`);
  const bitsPerPixel = channels * depth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const step = Math.max(1, bitsPerPixel >> 3);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; ++x) {
      const left = x >= step ? out[x - step] : 0;
      const corner = x >= step ? up[x - step] : 0;
      const predicted = [0, left, up[x], (left + up[x]) >> 1, paeth(left, up[x], corner)][filter];
      out[x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgb = new Uint32Array(width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const row = y * stride;
      if (type === 3) {
        const bit = x * depth;
        const index = (rows[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        rgb[y * width + x] = (plte[index * 3] << 16) | (plte[index * 3 + 1] << 8) | plte[index * 3 + 2];
      } else {
        const p = row + x * channels;
        rgb[y * width + x] = (rows[p] << 16) | (rows[p + 1] << 8) | rows[p + 2];
      }
    }
  }
  return { width, height, rgb, text };
}

// --- the native side ---------------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'chaos-web-test-'));

// The native program's picture of the same run: png mode, the same clock,
// the time zone the page is given, the rule typed on standard input.
function nativeRun(name, at = clock) {
  const snapshot = path.join(scratch, `${name}.png`);
  const started = process.hrtime.bigint();
  const run = childProcess.spawnSync(path.join(nativeBin, name), [], {
    env: { PATH: process.env.PATH, TZ: 'UTC', VGA_OUTPUT: 'png', VGA_CLOCK: at, VGA_SNAPSHOT: snapshot },
    input: name === 'cellrule' ? `${rule}\n` : '',
    timeout: 60000,
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(run.status, 0, `native ${name}: ${run.stderr}`);
  return { picture: decodePng(fs.readFileSync(snapshot)), ms };
}

// --- the page's side -----------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
let server, base, browser, profile;
const timings = [];

// How many pixels of the console's light grey each line of the canvas's
// text screen holds, for the lines that hold any.
async function greyTextLines(page) {
  return page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 400).data;
    const lines = {};
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === 0xaa && data[i + 1] === 0xaa && data[i + 2] === 0xaa) {
        const line = Math.floor(i / 4 / 640 / 16);
        lines[line] = (lines[line] || 0) + 1;
      }
    }
    return lines;
  });
}

// cellrule's prompt is on the canvas, in text mode; the rule is typed there,
// with a slip taken back by Backspace, and echoed where it is typed.
async function typeTheRule(page) {
  await page.waitForFunction(() => document.body.dataset.typing === 'true', { timeout: pictureTimeoutMs, polling: 50 });
  const prompt = await greyTextLines(page);
  // Two lines of text, and the cursor (two scan lines of a cell) below.
  assert.deepEqual(Object.keys(prompt), ['0', '1', '2']);
  assert.ok(prompt[0] > 200 && prompt[1] > 200, `the prompt's two lines: ${JSON.stringify(prompt)}`);
  assert.equal(prompt[2], 16, 'the cursor');
  await page.focus('#screen');
  await page.keyboard.type('19');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('8');
  // "18" and the cursor after it.
  await page.waitForFunction(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 32, 24, 16).data;
    let grey = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === 0xaa) ++grey;
    return grey > 16 + 20;
  }, { timeout: 10000, polling: 50 });
  await page.keyboard.press('Enter');
}

function serve(request, response) {
  const wanted = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  const file = path.join(pageDir, path.normalize(wanted === '/' ? '/index.html' : wanted));
  if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(response);
}

before(async () => {
  assert.ok(pageDir && fs.existsSync(path.join(pageDir, 'index.html')), `the page in VGA_PAGE_DIR (${pageDir})`);
  assert.ok(nativeBin && fs.existsSync(path.join(nativeBin, 'chaostri')), `the native programs in VGA_NATIVE_BIN_DIR (${nativeBin})`);
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'chaos-web-profile-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, timeout: 60000 });
});

after(async () => {
  // For the record, not a goal: the picture's time in the browser from the
  // start of main, and the native program's whole run.
  for (const t of timings) {
    console.log(`# ${t.name}: web ${t.web.toFixed(1)} ms to the picture (+${t.load.toFixed(1)} ms to load), ` +
      `native ${t.native.toFixed(1)} ms the whole run`);
  }
  if (browser) await browser.close();
  if (server) server.close();
  for (const dir of [scratch, profile]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function openPage(query) {
  const page = await browser.newPage();
  await page.emulateTimezone('UTC');
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${base}/?${query}`, { waitUntil: 'load' });
  return { page, errors };
}

async function waitForState(page, states, timeout = pictureTimeoutMs) {
  await page.waitForFunction((wanted) => wanted.includes(document.body.dataset.state), { timeout, polling: 50 }, states);
  return page.evaluate(() => document.body.dataset.state);
}

// The canvas's own 640 x 480 pixels as 0xRRGGBB numbers.
async function canvasPixels(page) {
  const encoded = await page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const rgba = Buffer.from(encoded, 'base64');
  const rgb = new Uint32Array(640 * 480);
  for (let i = 0; i < rgb.length; ++i) {
    assert.equal(rgba[i * 4 + 3], 255, 'every pixel opaque');
    rgb[i] = (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2];
  }
  return rgb;
}

function assertSamePicture(actual, expected, what) {
  assert.equal(actual.length, expected.length);
  let differing = 0, first = -1;
  for (let i = 0; i < actual.length; ++i) {
    if (actual[i] !== expected[i]) {
      if (first < 0) first = i;
      ++differing;
    }
  }
  const where = first < 0 ? '' : ` (first at x ${first % 640}, y ${Math.floor(first / 640)}: ` +
    `${actual[first].toString(16)} against ${expected[first].toString(16)})`;
  assert.equal(differing, 0, `${what}: ${differing} pixels differ${where}`);
  assert.ok(expected.every((c) => palette.includes(c)), 'only the 16 colours');
}

for (const name of programs) {
  test(`${name}: the page draws the native picture, and a key ends the run`, async () => {
    const native = nativeRun(name);
    const { page, errors } = await openPage(`program=${name}&clock=${clock}`);
    try {
      if (name === 'cellrule') await typeTheRule(page);
      assert.equal(await waitForState(page, ['complete', 'ended', 'failed']), 'complete');
      assertSamePicture(await canvasPixels(page), native.picture.rgb, `${name} against the native snapshot`);
      const run = await page.evaluate(() => window.chaosDemos.run);
      // What the page says about making the picture again is what the
      // snapshot says.
      assert.equal(run.complete.program, name);
      assert.equal(run.complete.clock, native.picture.text.Clock ?? null);
      assert.equal(run.complete.input, native.picture.text.Input ?? null);
      await page.focus('#screen');
      await page.keyboard.press('q');
      assert.equal(await waitForState(page, ['ended', 'failed'], 10000), 'ended');
      assert.equal(await page.evaluate(() => window.chaosDemos.run.status), 0);
      assert.deepEqual(errors, []);
      timings.push({ name, web: run.completedAt - run.startedAt, load: run.loadMs, native: native.ms });
    } finally {
      await page.close();
    }
  });
}

test('the line the address names is typed for the console', async () => {
  const native = nativeRun('cellrule');
  const { page, errors } = await openPage(`program=cellrule&clock=${clock}&input=${rule}`);
  try {
    assert.equal(await waitForState(page, ['complete', 'ended', 'failed']), 'complete');
    assertSamePicture(await canvasPixels(page), native.picture.rgb, 'cellrule with the address\'s rule');
    assert.equal(await page.evaluate(() => window.chaosDemos.run.complete.input), rule);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a clock after January 2038 gives the time of day the native build reads', async () => {
  // 2100-01-01 03:25:45.67 UTC: past what a 32-bit time_t holds.
  const late = '4102457145.67';
  const native = nativeRun('fern3d', late);
  const { page, errors } = await openPage(`program=fern3d&clock=${late}`);
  try {
    assert.equal(await waitForState(page, ['complete', 'ended', 'failed']), 'complete');
    assertSamePicture(await canvasPixels(page), native.picture.rgb, 'fern3d seeded in 2100');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a bad setting in the address ends the run with the platform\'s message', async () => {
  const { page } = await openPage('program=chaostri&clock=soon');
  try {
    assert.equal(await waitForState(page, ['ended', 'failed']), 'ended');
    assert.equal(await page.evaluate(() => window.chaosDemos.run.status), 2);
    const said = await page.$eval('#messages', (e) => e.textContent);
    assert.match(said, /^vga: bad setting VGA_CLOCK="soon": allowed is seconds since 1970/m);
  } finally {
    await page.close();
  }
});

test('in slow motion the drawing shows while it happens', async () => {
  // 120 000 points at 2 000 drawing operations a second take a minute.
  const { page } = await openPage(`program=chaostri&clock=${clock}&speed=2000`);
  try {
    await waitForState(page, ['running']);
    await page.waitForFunction(() => {
      const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data;
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] | data[i + 1] | data[i + 2]) ++lit;
      // The frame's 2236 pixels, and more than a hundred points inside.
      return lit > 2400;
    }, { timeout: 20000, polling: 100 });
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  } finally {
    await page.close();
  }
});

test('choosing another program stops the one still drawing', async () => {
  const native = nativeRun('trigmap');
  const { page, errors } = await openPage(`program=chaostri&clock=${clock}&speed=2000`);
  try {
    await waitForState(page, ['running']);
    // Full speed for the next run, then its card.
    await page.$eval('#speed', (select) => { select.value = ''; });
    await page.click('button[data-program="trigmap"]');
    assert.equal(await waitForState(page, ['complete', 'ended', 'failed']), 'complete');
    // Long enough for a stopped program still drawing to be seen.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assertSamePicture(await canvasPixels(page), native.picture.rgb, 'trigmap after chaostri was stopped');
    assert.match(await page.evaluate(() => location.search), /^\?program=trigmap$/);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('"save PNG" saves the screen with how to make it again', async () => {
  const native = nativeRun('pentifs');
  const { page } = await openPage(`program=pentifs&clock=${clock}`);
  try {
    await waitForState(page, ['complete']);
    // The download is caught where the page starts it.
    await page.evaluate(() => {
      HTMLAnchorElement.prototype.click = function () { window.savedPicture = { href: this.href, name: this.download }; };
    });
    await page.click('#save');
    await page.waitForFunction(() => window.savedPicture, { timeout: 10000 });
    const saved = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(window.savedPicture.href)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { name: window.savedPicture.name, png: btoa(text) };
    });
    assert.match(saved.name, /^pentifs-\d{8}-\d{6}\.png$/);
    const picture = decodePng(Buffer.from(saved.png, 'base64'));
    assertSamePicture(picture.rgb, native.picture.rgb, 'the saved picture against the native snapshot');
    assert.equal(picture.text.Title, 'pentifs');
    assert.equal(picture.text.Clock, clock);
    assert.equal(picture.text.Software, native.picture.text.Software);
  } finally {
    await page.close();
  }
});

