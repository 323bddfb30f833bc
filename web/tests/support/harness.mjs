// Test harness: serves the built page on loopback, drives Debian's chromium through
// playwright-core, installs a stand-in native bridge that records every call, and makes PNG
// fixtures in memory.
import http from 'node:http';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const DIST =
  process.env.MIRVANE_WEB_DIST ||
  path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../build/dev/web/dist');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Serves the three files like the host does: unknown paths get the page document.
export async function startServer(dist = DIST) {
  const files = {};
  for (const name of ['index.html', 'main.js', 'styles.css']) {
    files[`/${name}`] = await fs.readFile(path.join(dist, name));
  }
  const requests = [];
  const server = http.createServer((req, res) => {
    const p = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(p);
    const key = files[p] ? p : '/index.html';
    res.writeHead(200, { 'content-type': TYPES[path.extname(key)] || 'text/html' });
    res.end(files[key]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/index.html`, requests, close: () => server.close() };
}

// args: more command-line switches for chromium (a benchmark's --js-flags=--expose-gc).
export async function launchBrowser({ deviceScaleFactor = 1, args = [] } = {}) {
  const userDataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'mirvane-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.MIRVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...args,
    ],
    viewport: { width: 1200, height: 800 },
    deviceScaleFactor,
  });
  return {
    context,
    async close() {
      await context.close();
      await fs.rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// The stand-in bridge. `script` (a function source run in the page) decides the answers:
// window.__hostPlan = { savePath, failOn: { [callNumber]: text }, dialogThrows, dialogGate,
// invokeGate, confirm }. The check before the first write (kept apart, in window.__hostConfirms)
// answers `confirm`: true when absent, false for a declined question, a text for a refusal. With a gate the answer waits until the test calls window.__releaseDialog or
// window.__releaseInvoke (one command's answer per call).
function hostStub(plan) {
  window.__hostCalls = [];
  window.__hostConfirms = [];
  window.__hostPlan = plan;
  if (plan === null) return; // no bridge at all
  const record = (entry) => window.__hostCalls.push(entry);
  window.mirvaneHost = {
    core: {
      invoke(command, args) {
        const n = window.__hostCalls.filter((c) => c.kind === 'invoke').length;
        window.__inflight = window.__inflight || 0;
        record({ kind: 'invoke', command, args, inflight: window.__inflight });
        const p = window.__hostPlan;
        const settle = (resolve, reject) => {
          window.__inflight--;
          if (p.failOn && p.failOn[n] !== undefined) reject(p.failOn[n]);
          else resolve(null);
        };
        window.__inflight++;
        if (p.invokeGate) {
          return new Promise((resolve, reject) => {
            window.__releaseInvoke = () => settle(resolve, reject);
          });
        }
        if (!p.delayMs)
          return new Promise((resolve, reject) => queueMicrotask(() => settle(resolve, reject)));
        return new Promise((resolve, reject) => setTimeout(() => settle(resolve, reject), p.delayMs));
      },
    },
    dialog: {
      save(options) {
        record({ kind: 'save', options });
        const p = window.__hostPlan;
        if (p.dialogThrows) return Promise.reject(new Error('no dialog'));
        if (p.dialogGate) {
          return new Promise((resolve) => {
            window.__releaseDialog = () => resolve(p.savePath);
          });
        }
        return Promise.resolve(p.savePath === undefined ? null : p.savePath);
      },
      confirmWrites(options) {
        window.__hostConfirms.push({ options, calls: window.__hostCalls.length });
        const answer = window.__hostPlan.confirm ?? true;
        return typeof answer === 'string' ? Promise.reject(answer) : Promise.resolve(answer);
      },
    },
  };
}

// Faults a test can switch on from node: window.__faults.recompute (the core's slicing fails)
// and window.__faults.draw (a text: every putImageData throws it).
function faultHooks() {
  window.__faults = {};
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async function instantiateWithFaults(...args) {
    const result = await instantiate.apply(this, args);
    // A compiled module given instantiates to the instance alone.
    const real = (result.instance ?? result).exports;
    const exports = { ...real };
    exports.mv_recompute = (...a) => (window.__faults.recompute ? 0 : real.mv_recompute(...a));
    return result.instance ? { module: result.module, instance: { exports } } : { exports };
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function putWithFaults(...a) {
    if (window.__faults.draw) throw new Error(window.__faults.draw);
    return put.apply(this, a);
  };
}

// Opens the page with a fresh bridge stand-in (plan null = no bridge). platform overrides
// navigator.platform (e.g. 'Win32'); cores overrides navigator.hardwareConcurrency, 0 taking
// Worker away; faults installs faultHooks.
export async function openPage(
  browser,
  server,
  { plan = {}, viewport, clock = false, platform, cores, faults = false } = {},
) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (platform !== undefined) {
    await page.addInitScript((p) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => p, configurable: true });
    }, platform);
  }
  if (cores !== undefined) {
    await page.addInitScript((n) => {
      Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', { get: () => n, configurable: true });
      if (n === 0) delete window.Worker;
    }, cores);
  }
  if (faults) await page.addInitScript(faultHooks);
  await page.addInitScript(hostStub, plan);
  await page.goto(server.url);
  page.errors = errors;
  return page;
}

export async function hostCalls(page) {
  return page.evaluate(() => window.__hostCalls);
}

// Chooses a file in the page's file input, as the open dialog would.
export async function chooseFile(page, name, buffer, mimeType = 'image/png') {
  await page.setInputFiles('#file-input', { name, mimeType, buffer });
}

export async function status(page) {
  return page.textContent('#stage-info');
}

export async function toast(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return { text: t.textContent, shown: !t.hidden, error: t.classList.contains('error') };
  });
}

// --- PNG fixtures -------------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// Encodes RGBA (colorType 6) or RGB (colorType 2) pixels, 8 bits per channel, filter 0.
export function encodePng(width, height, pixels, { channels = 4, level = 6 } = {}) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    Buffer.from(pixels.buffer, pixels.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes the PNGs this harness and the core write (8-bit RGBA or RGB, any filter).
export function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let colorType = 6;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      colorType = data[9];
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const ch = colorType === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * ch;
  const out = Buffer.alloc(width * height * 4);
  const prev = Buffer.alloc(stride);
  const cur = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    raw.copy(cur, 0, y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= ch ? cur[i - ch] : 0;
      const b = prev[i];
      const c = i >= ch ? prev[i - ch] : 0;
      let p;
      if (f === 0) p = 0;
      else if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else {
        const pa = Math.abs(b - c);
        const pb = Math.abs(a - c);
        const pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = (cur[i] + p) & 0xff;
    }
    cur.copy(prev);
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 4; k++) {
        out[(y * width + x) * 4 + k] = k < ch ? cur[x * ch + k] : 255;
      }
    }
  }
  return { width, height, pixels: out };
}

// An RGBA image whose cells (cw x ch) are filled with a colour derived from their position,
// except the cells listed in `emptyCells` ([col, row] pairs), which stay fully transparent.
export function gridImage(width, height, cw, chh, emptyCells = []) {
  const px = new Uint8Array(width * height * 4);
  const empty = new Set(emptyCells.map(([c, r]) => `${c},${r}`));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const c = Math.floor(x / cw);
      const r = Math.floor(y / chh);
      if (empty.has(`${c},${r}`)) continue;
      const i = (y * width + x) * 4;
      px[i] = (c * 40 + 20) & 0xff;
      px[i + 1] = (r * 60 + 30) & 0xff;
      px[i + 2] = (x * 7 + y * 3) & 0xff;
      px[i + 3] = 255;
    }
  }
  return px;
}

export function gridPng(width, height, cw, chh, emptyCells = []) {
  return encodePng(width, height, gridImage(width, height, cw, chh, emptyCells));
}

// Polls fn in the page from node until it returns a truthy value (works under a fake page clock).
export async function until(page, fn, arg, { timeoutMs = 15000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Chooses a file and waits until the status line shows the image's size (or a toast appears).
export async function loadImage(page, name, buffer, expectSize, mimeType = 'image/png') {
  await page.evaluate(() => {
    window.__toastBefore = document.getElementById('toast').textContent;
    document.getElementById('toast').textContent = '';
  });
  await chooseFile(page, name, buffer, mimeType);
  return until(
    page,
    (size) => {
      const info = document.getElementById('stage-info').textContent;
      const t = document.getElementById('toast');
      if (size && info.startsWith(`${size} ·`)) return 'loaded';
      if (!t.hidden && t.textContent) return `toast: ${t.textContent}`;
      return null;
    },
    expectSize,
    { what: `load of ${name}` },
  );
}

// A 24-bit BMP (decoded by the browser, not the core).
export function encodeBmp(width, height, rgba) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + stride * height;
  const b = Buffer.alloc(size);
  b.write('BM', 0, 'ascii');
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; y++) {
    const row = 54 + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      b[row + x * 3] = rgba[i + 2];
      b[row + x * 3 + 1] = rgba[i + 1];
      b[row + x * 3 + 2] = rgba[i];
    }
  }
  return b;
}

// Waits for the page's next animation frame, by when it has painted every change made before.
export async function nextFrame(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        requestAnimationFrame(() => resolve());
      }),
  );
}

// Reads the RGBA of a store pixel of a canvas as shown once painted: the source surface with its
// overlay layer laid over it.
export async function canvasPixel(page, id, x, y) {
  await nextFrame(page);
  return page.evaluate(
    ([cid, px, py]) => {
      const c = document.getElementById(cid);
      const layers = cid === 'source-canvas' ? [c, document.getElementById('overlay-canvas')] : [c];
      const out = document.createElement('canvas');
      out.width = 1;
      out.height = 1;
      const ctx = out.getContext('2d');
      for (const layer of layers) {
        if (px < layer.width && py < layer.height) ctx.drawImage(layer, px, py, 1, 1, 0, 0, 1, 1);
      }
      const d = ctx.getImageData(0, 0, 1, 1).data;
      return [d[0], d[1], d[2], d[3]];
    },
    [id, x, y],
  );
}

// Runs `edit` (typing into number fields) and waits until every debounced update the edit
// started has run and the last has rewritten the status line, however late its timer fires.
export async function settle(page, edit) {
  // The watch starts before the edit: on a loaded machine the update can land before a watch
  // started afterwards would see it. The timers that the fields' own input handlers set (the
  // debounces) are tracked until they have run or been cleared: fields of two kinds (grid and
  // repack) start two debounces of different delays, and either may fire first.
  await page.evaluate(() => {
    window.__infoTicks = 0;
    if (!window.__infoWatch) {
      window.__infoWatch = new MutationObserver(() => {
        window.__infoTicks++;
      });
      window.__infoWatch.observe(document.getElementById('stage-info'), {
        childList: true,
        characterData: true,
        subtree: true,
      });
      window.__editTimers = new Set();
      let inEdit = false;
      const set = window.setTimeout;
      const clear = window.clearTimeout;
      window.setTimeout = function trackedTimeout(fn, ms, ...args) {
        if (!inEdit || typeof fn !== 'function') return set.call(window, fn, ms, ...args);
        const id = set.call(
          window,
          () => {
            try {
              fn(...args);
            } finally {
              window.__editTimers.delete(id);
            }
          },
          ms,
        );
        window.__editTimers.add(id);
        return id;
      };
      window.clearTimeout = function trackedClear(id) {
        window.__editTimers.delete(id);
        return clear.call(window, id);
      };
      // Capturing listeners on the document run before the field's own, bubbling ones after.
      const begin = () => {
        inEdit = true;
        window.__infoTicks = 0;
      };
      const end = () => {
        inEdit = false;
      };
      for (const type of ['input', 'change']) {
        document.addEventListener(type, begin, true);
        document.addEventListener(type, end, false);
      }
    }
  });
  await edit();
  await until(page, () => window.__editTimers.size === 0 && window.__infoTicks > 0, undefined, {
    what: 'the debounced update',
  });
}

// One served page and one browser for a whole test file, closed when the file is done.
export function pageSession() {
  const session = {
    server: null,
    browser: null,
    open: (options) => openPage(session.browser, session.server, options),
  };
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    session.server?.close();
  });
  return session;
}
