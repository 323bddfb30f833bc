// The largest sheet the core takes (16384 × 16384, 1 GiB of RGBA) through the page's core:
// load it, make it one untrimmed cell and export that as one PNG, all within wasm32's 4 GiB.
// Prints the times, the PNG's size and the wasm memory's size. Not a test: it takes minutes.
//
//   node wasm/bench/huge.mjs [build dir] [easy|heavy]      (build dir: build/dev by default)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const kind = process.argv[3] ?? 'heavy';
const sheetDir = path.join(build, 'bench-sheets');
const sheet = path.join(sheetDir, `sheet-${kind}-16384.png`);
if (!fs.existsSync(sheet)) {
  fs.mkdirSync(sheetDir, { recursive: true });
  console.error(`writing the 16384 × 16384 ${kind} sheet…`);
  execFileSync(path.join(build, 'core/mirvane_make_sheet'), [kind, sheet, '16384'], { stdio: 'inherit' });
}

const { createCore, coreInternals } = await import(path.join(repo, 'web/js/core.js'));
const core = await createCore(fs.readFileSync(path.join(build, 'wasm/mirvane_core.wasm')));
const whole = {
  mode: 'count',
  cellW: 1,
  cellH: 1,
  cols: 1,
  rows: 1,
  offsetX: 0,
  offsetY: 0,
  spacingX: 0,
  spacingY: 0,
};
const single = { outCols: 1, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };
const check = (r, what) => {
  if (!r.ok) throw new Error(`${what}: ${r.error}`);
  return r;
};

let t = performance.now();
check(core.loadPng(new Uint8Array(fs.readFileSync(sheet))), 'decode');
const decodeMs = performance.now() - t;
t = performance.now();
check(core.recompute(whole, false), 'recompute whole');
check(core.exportPack(single), 'pack whole');
const encoded = check(core.exportSheetBase64(0), 'encode whole');
core.exportEnd();
const exportMs = performance.now() - t;
const text = encoded.text;
console.table([
  {
    sheet: `${kind} 16384 × 16384`,
    'decode ms': decodeMs.toFixed(0),
    'export ms': exportMs.toFixed(0),
    'base64 chars': text.length,
    'wasm memory MiB': (coreInternals(core).memoryBytes() / 2 ** 20).toFixed(0),
  },
]);
