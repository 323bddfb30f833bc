// The largest sheet the core takes (16384 × 16384, 1 GiB of RGBA) through the page's core:
// load it, make it one untrimmed cell and export that as one PNG, all within wasm32's 4 GiB.
// Prints the times, the PNG's size and the wasm memory's size. Not a test: it takes minutes.
//
//   node wasm/bench/huge.mjs [build dir] [easy|heavy|heavy2] [out.json]
//
// build dir: build/dev by default; heavy2 comes from e2e/bench/make_sheet2.py. out.json, when
// given, receives the figures (e2e/bench/run_all.sh reads it).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const kind = process.argv[3] ?? 'heavy';
const jsonOut = process.argv[4];
const sheetDir = path.join(build, 'bench-sheets');
const sheet = path.join(sheetDir, `sheet-${kind}-16384.png`);
if (!fs.existsSync(sheet)) {
  fs.mkdirSync(sheetDir, { recursive: true });
  console.error(`writing the 16384 × 16384 ${kind} sheet…`);
  const [program, args] =
    kind === 'heavy2'
      ? ['/usr/bin/python3', [path.join(repo, 'e2e/bench/make_sheet2.py')]]
      : [path.join(build, 'core/mirvane_make_sheet'), []];
  execFileSync(program, [...args, kind, `${sheet}.tmp`, '16384'], { stdio: 'inherit' });
  fs.renameSync(`${sheet}.tmp`, sheet);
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

// Loaded through the page's own path: the file handed over in chunks of 1 MiB with a turn
// between them, the image's block made first and touched in those turns. The decode figure
// counts the copying in as well.
const file = new Uint8Array(fs.readFileSync(sheet));
const idle = () => new Promise((resolve) => setImmediate(resolve));
async function* chunks() {
  for (let at = 0; at < file.length; at += 1 << 20) {
    yield file.subarray(at, at + (1 << 20));
    await idle();
  }
}
let t = performance.now();
check(
  await core.loadPngChunks(file.length, chunks(), { room: { width: 16384, height: 16384, idle } }),
  'decode',
);
const decodeMs = performance.now() - t;
t = performance.now();
check(core.recompute(whole, false), 'recompute whole');
check(core.exportPack(single), 'pack whole');
const encoded = check(core.exportSheetBase64(0), 'encode whole');
core.exportEnd();
const exportMs = performance.now() - t;
const text = encoded.text;
const memoryMiB = coreInternals(core).memoryBytes() / 2 ** 20;
console.table([
  {
    sheet: `${kind} 16384 × 16384`,
    'decode ms': decodeMs.toFixed(0),
    'export ms': exportMs.toFixed(0),
    'base64 chars': text.length,
    'wasm memory MiB': memoryMiB.toFixed(0),
  },
]);
if (jsonOut) {
  const figures = { kind, side: 16384, decodeMs, exportMs, base64Chars: text.length, memoryMiB };
  fs.writeFileSync(jsonOut, JSON.stringify(figures, null, 1));
}
