// Shared by the wasm tests: the built module, fixture images, and the flow runner that mirrors
// reference.cpp step for step through core.js.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const wasmPath = process.env.MIRVANE_WASM ?? path.join(repo, 'build/dev/wasm/mirvane_core.wasm');
export const referencePath =
  process.env.MIRVANE_WASM_REFERENCE ?? path.join(repo, 'build/dev/wasm/mirvane_wasm_reference');
export const webDir = process.env.MIRVANE_WEB_DIR ?? path.join(repo, 'web');
// One folder per test file, emptied when the file starts, so runs do not pile up and files
// running side by side do not meet.
const tmpRoot = path.join(
  process.env.MIRVANE_WASM_TMP ?? path.join(repo, 'build/dev/wasm/test-tmp'),
  path.basename(process.argv[1] ?? 'node', '.mjs'),
);
fs.rmSync(tmpRoot, { recursive: true, force: true });

export const { createCore, coreInternals } = await import(path.join(webDir, 'js/core.js'));
export const wasmBytes = fs.readFileSync(wasmPath);

// The grid and pack values every control starts with, by the settings table's keys (numbers as
// numbers, switches as booleans), with the given values in their place.
const startTable = (await createCore(wasmBytes)).settings();
export function withDefaults(values = {}) {
  const starts = {};
  for (const row of startTable) {
    if (row.record === 'plan') continue;
    if (row.kind === 'number') starts[row.key] = Number(row.start);
    else if (row.kind === 'switch') starts[row.key] = row.start === 'on';
    else starts[row.key] = row.start;
  }
  return { ...starts, ...values };
}

// The grid most flows slice with: 32-px cells from the top-left corner, cut by size.
export const SIZE_GRID_32 = Object.freeze(withDefaults({ cellW: 32, cellH: 32, cols: 1, rows: 1 }));

export function tempDir(name) {
  fs.mkdirSync(tmpRoot, { recursive: true });
  return fs.mkdtempSync(path.join(tmpRoot, `${name}-`));
}

// ---- fixture images ---------------------------------------------------------------------

// A deterministic sprite sheet: cells of cell × cell pixels, some fully transparent, some
// opaque, most a soft blob inside a margin (so trimming has work to do), with colour noise under
// zero alpha that must survive packing untouched.
export function spriteSheet(w, h, cell, seed = 1) {
  let s = seed >>> 0;
  const rand = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  const px = new Uint8Array(w * h * 4);
  const cols = Math.ceil(w / cell);
  const rows = Math.ceil(h / cell);
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const kind = rand();
      const bx = Math.floor(rand() * cell * 0.4);
      const by = Math.floor(rand() * cell * 0.4);
      const bw = 1 + Math.floor(rand() * (cell - bx - 1));
      const bh = 1 + Math.floor(rand() * (cell - by - 1));
      for (let y = r * cell; y < Math.min(h, (r + 1) * cell); y++) {
        for (let x = c * cell; x < Math.min(w, (c + 1) * cell); x++) {
          const i = (y * w + x) * 4;
          px[i] = (x * 7 + r * 31) & 255;
          px[i + 1] = (y * 5 + c * 17) & 255;
          px[i + 2] = Math.floor(rand() * 256);
          const lx = x - c * cell;
          const ly = y - r * cell;
          let a = 0;
          if (kind < 0.2) a = 0;
          else if (kind < 0.35) a = 255;
          else if (lx >= bx && lx < bx + bw && ly >= by && ly < by + bh) a = 1 + ((lx * 37 + ly * 11) % 255);
          px[i + 3] = a;
        }
      }
    }
  }
  return px;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// A PNG written independently of the core: samples is one row-major array of channel values
// (bytes, or 16-bit numbers at depth 16), each row filtered with the next of the five filter
// types in turn so that the decoder's every unfilter runs.
export function encodePngJs({ width, height, colorType, depth = 8, samples, palette, trns }) {
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colorType];
  const bpp = (channels * depth) / 8;
  const stride = width * bpp;
  const raw = Buffer.alloc(height * stride);
  for (let i = 0; i < width * height * channels; i++) {
    if (depth === 16) raw.writeUInt16BE(samples[i], i * 2);
    else raw[i] = samples[i];
  }
  const out = Buffer.alloc(height * (stride + 1));
  const paeth = (a, b, c) => {
    const p = a + b - c;
    const pa = Math.abs(p - a),
      pb = Math.abs(p - b),
      pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (let y = 0; y < height; y++) {
    const f = y % 5;
    out[y * (stride + 1)] = f;
    for (let i = 0; i < stride; i++) {
      const v = raw[y * stride + i];
      const a = i >= bpp ? raw[y * stride + i - bpp] : 0;
      const b = y > 0 ? raw[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? raw[(y - 1) * stride + i - bpp] : 0;
      const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][f];
      out[y * (stride + 1) + 1 + i] = (v - pred) & 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = depth;
  ihdr[9] = colorType;
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr)];
  if (palette) parts.push(chunk('PLTE', Buffer.from(palette)));
  if (trns) parts.push(chunk('tRNS', Buffer.from(trns)));
  parts.push(chunk('IDAT', zlib.deflateSync(out)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

// ---- flows ------------------------------------------------------------------------------

// The atlas formats, as the page's format chooser offers them.
export const FORMAT_KEYS = [
  ...fs
    .readFileSync(path.join(webDir, 'index.html'), 'utf8')
    .split('id="out-format"')[1]
    .split('</select>')[0]
    .matchAll(/<option value="([^"]+)"/g),
].map((m) => m[1]);

// Runs a script through the native core; returns its output folder.
export function runNative(script, name) {
  const dir = tempDir(`${name}-native`);
  fs.writeFileSync(path.join(dir, 'script.txt'), script);
  execFileSync(referencePath, [path.join(dir, 'script.txt'), dir]);
  return dir;
}

function decodeBase64(text) {
  assert.match(text, /^[A-Za-z0-9+/]*={0,2}$/, 'standard base64, no breaks, no prefix');
  return Buffer.from(text, 'base64');
}

// Runs the same script through core.js and writes what reference.cpp writes.
export function runWasm(core, script, name) {
  const dir = tempDir(`${name}-wasm`);
  const log = [];
  const file = (f) => path.join(dir, f);
  const lines = script.split('\n').filter((l) => l.length > 0);
  let pathStyle = 'posix';
  lines.forEach((line, step) => {
    const [op, ...a] = line.split(' ');
    const n = a.map(Number);
    const pack = () => ({
      outCols: n[0],
      padding: n[1],
      margin: n[2],
      maxPerSheet: n[3],
      trim: n[4] === 1,
      pot: n[5] === 1,
    });
    let entry = `${step} ${op}`;
    const rest = (skip) => line.split(' ').slice(skip).join(' ');
    if (op === 'num') entry += ` ${core.readNumberField(rest(2), n[0])}`;
    else if (op === 'base-name') entry += ` ${core.baseName(rest(1))}`;
    else if (op === 'paths') pathStyle = a[0];
    else if (op === 'load-png' || op === 'load-rgba') {
      const bytes = new Uint8Array(fs.readFileSync(a[0]));
      const r = op === 'load-png' ? core.loadPng(bytes) : core.loadRgba(bytes, n[1], n[2]);
      if (r.ok) {
        entry += ` ok ${r.width} ${r.height}`;
        fs.writeFileSync(file(`${step}.rgba`), core.imagePixels());
      } else {
        entry += ` error ${r.error}`;
      }
    } else if (op === 'recompute') {
      const r = core.recompute(
        {
          mode: a[0],
          cellW: n[1],
          cellH: n[2],
          cols: n[3],
          rows: n[4],
          offsetX: n[5],
          offsetY: n[6],
          spacingX: n[7],
          spacingY: n[8],
        },
        n[9] === 1,
      );
      entry += r.ok ? ' ok' : ` error ${r.error}`;
    } else if (op === 'guess') {
      const r = core.guessGrid({
        mode: a[0],
        cellW: n[1],
        cellH: n[2],
        cols: n[3],
        rows: n[4],
        offsetX: n[5],
        offsetY: n[6],
        spacingX: n[7],
        spacingY: n[8],
      });
      const g = r.ok && r.grid;
      entry += r.ok
        ? ` ok ${[g.cellW, g.cellH, g.cols, g.rows, g.offsetX, g.offsetY, g.spacingX, g.spacingY].join(' ')}`
        : ` error ${r.error}`;
    } else if (op === 'all') core.selectAll();
    else if (op === 'none') core.selectNone();
    else if (op === 'invert') core.invertSelection();
    else if (op === 'toggle') core.setCell(n[0], n[1] === 1);
    else if (op === 'pack') {
      const r = core.buildSheets(pack());
      if (!r.ok) entry += ` error ${r.error}`;
      else {
        entry += ` ok ${r.sheets.length}`;
        r.sheets.forEach((s, k) => {
          entry += ` ${s.width}x${s.height}:${s.frameCount}`;
          fs.writeFileSync(file(`${step}_${k}.rgba`), core.sheetPixels(k));
        });
      }
    } else if (op === 'export') {
      const chosen = rest(7);
      const r = core.exportPack(pack());
      if (!r.ok) entry += ` error ${r.error}`;
      else {
        // Mirvane's own plan names the metadata document; every format's plan names the same
        // sheet paths.
        const paths = core.exportPlan(chosen, pathStyle, 'mirvane');
        assert.equal(paths.ok, true, paths.error);
        entry += ` ok ${r.sheetCount} ${r.spriteCount} ${paths.basePath}`;
        for (let k = 0; k < r.sheetCount; k++) {
          entry += ` ${paths.pngPaths[k]}`;
          const b = core.exportSheetBase64(k);
          if (!b.ok) {
            entry += ` error ${b.error}`;
            break;
          }
          fs.writeFileSync(file(`${step}_${k}.b64`), b.text);
          fs.writeFileSync(file(`${step}_${k}.png`), decodeBase64(b.text));
        }
        entry += ` ${paths.documents[0].path}`;
        for (const key of FORMAT_KEYS) {
          const docs = core.exportPlan(chosen, pathStyle, key);
          if (!docs.ok) {
            entry += ` ${key} error ${docs.error}`;
            continue;
          }
          assert.deepEqual([docs.basePath, docs.pngPaths], [paths.basePath, paths.pngPaths]);
          docs.documents.forEach((d, i) => {
            fs.writeFileSync(file(`${step}_${key}_${i}.path`), d.path);
            fs.writeFileSync(file(`${step}_${key}_${i}.txt`), d.text);
          });
          // Mirvane's own document is the metadata document, byte for byte.
          if (key === 'mirvane') fs.writeFileSync(file(`${step}.json`), docs.documents[0].text);
        }
        core.exportEnd();
      }
    } else throw new Error(`unknown step ${line}`);
    log.push(entry);
    const { width, height } = core.imageSize();
    let state = `state ${width} ${height} ${core.selectedCount()}`;
    const g = core.grid();
    if (g) {
      state += ` grid ${[g.cellW, g.cellH, g.cols, g.rows, g.offsetX, g.offsetY, g.spacingX, g.spacingY, g.imgW, g.imgH, g.usedCols, g.usedRows, g.count].join(' ')}`;
      fs.writeFileSync(file(`${step}.flags`), core.cellFlags());
      const cells = new Int32Array(g.count * 5);
      for (let k = 0; k < g.count; k++) {
        const c = core.cellRect(k);
        cells.set([c.index, c.x, c.y, c.w, c.h], k * 5);
      }
      fs.writeFileSync(file(`${step}.cells`), cells);
    }
    log.push(state);
  });
  fs.writeFileSync(file('transcript.txt'), log.map((l) => `${l}\n`).join(''));
  return dir;
}

// Both folders hold the same files with the same bytes.
export function assertSameOutputs(nativeDir, wasmDir) {
  const list = (d) =>
    fs
      .readdirSync(d)
      .filter((f) => f !== 'script.txt')
      .sort();
  assert.equal(
    fs.readFileSync(path.join(wasmDir, 'transcript.txt'), 'utf8'),
    fs.readFileSync(path.join(nativeDir, 'transcript.txt'), 'utf8'),
  );
  assert.deepEqual(list(wasmDir), list(nativeDir));
  for (const f of list(nativeDir)) {
    const a = fs.readFileSync(path.join(nativeDir, f));
    const b = fs.readFileSync(path.join(wasmDir, f));
    assert.ok(a.equals(b), `${f} differs (native ${a.length} bytes, wasm ${b.length} bytes)`);
  }
}
