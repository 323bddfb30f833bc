// Speed of the page's core (wasm under node, through core.js) beside the native core, on the
// 8192 × 8192 benchmark sheet, in one run on this machine. Not a test: it prints figures.
//
//   node wasm/bench/run.mjs [build dir] [runs]      (build dir: build/dev by default)
//
// Steps, the same on both sides (see native.cpp): decode the PNG; recompute with 64 × 64 cells
// and empty cells skipped; pack trimmed, 16 columns, padding 2; export (fresh pack, PNG + base64
// per sheet, metadata), with exportEncode its PNG + base64 part; and the whole sheet as one
// untrimmed cell, exported as one PNG. Wall times follow the machine's load; the CPU columns
// (process user + system time) hold steadier on a busy machine.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const runs = Number(process.argv[3] ?? 3);
const wasmPath = path.join(build, 'wasm/mirvane_core.wasm');
const nativePath = path.join(build, 'wasm/mirvane_wasm_bench_native');
const sheet = path.join(build, 'wasm/bench-sheet-8192.png');

if (!fs.existsSync(sheet)) {
  console.error('writing the benchmark sheet…');
  execFileSync('python3', [path.join(repo, 'e2e/bench/make_sheet.py'), sheet], { stdio: 'inherit' });
}

const native = JSON.parse(execFileSync(nativePath, [sheet, String(runs)], { encoding: 'utf8' }));

const { createCore } = await import(path.join(repo, 'web/js/core.js'));
const core = await createCore(fs.readFileSync(wasmPath));
const file = new Uint8Array(fs.readFileSync(sheet));
const grid = { mode: 'size', cellW: 64, cellH: 64, cols: 8, rows: 8, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0 };
const whole = { mode: 'count', cellW: 1, cellH: 1, cols: 1, rows: 1, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0 };
const pack = { outCols: 16, padding: 2, margin: 0, maxPerSheet: 0, trim: true, pot: false };
const single = { outCols: 1, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };

// Per step [wall ms, CPU ms] (the process's user + system time), each the best of the runs.
const wasm = {};
const now = () => {
  const c = process.cpuUsage();
  return [performance.now(), (c.user + c.system) / 1000];
};
const record = (step, t0) => {
  const t1 = now();
  const [wall, cpu] = wasm[step] ?? [Infinity, Infinity];
  wasm[step] = [Math.min(wall, t1[0] - t0[0]), Math.min(cpu, t1[1] - t0[1])];
};
const check = (r, what) => {
  if (!r.ok) throw new Error(`${what}: ${r.error}`);
  return r;
};
for (let run = 0; run < runs; run++) {
  let t = now();
  check(core.loadPng(file), 'decode');
  record('decode', t);

  t = now();
  check(core.recompute(grid, true), 'recompute');
  record('recompute', t);

  t = now();
  check(core.buildSheets(pack), 'pack');
  record('pack', t);

  t = now();
  const ex = check(core.exportPack(pack), 'export pack');
  const paths = core.exportPaths('out/sheet.png', 'posix');
  const encodeStart = now();
  for (let k = 0; k < ex.sheetCount; k++) check(core.exportSheetBase64(k), 'export encode');
  record('exportEncode', encodeStart);
  core.exportMetadata('out/sheet.png', 'posix');
  core.exportEnd();
  record('export', t);
  void paths;

  t = now();
  check(core.recompute(whole, false), 'recompute whole');
  check(core.exportPack(single), 'pack whole');
  check(core.exportSheetBase64(0), 'encode whole');
  core.exportEnd();
  record('encodeWhole', t);
}

const rows = ['decode', 'recompute', 'pack', 'export', 'exportEncode', 'encodeWhole'].map((step) => ({
  step,
  'native ms': native[step][0].toFixed(0),
  'wasm ms': wasm[step][0].toFixed(0),
  'wasm / native': (wasm[step][0] / native[step][0]).toFixed(2),
  'native CPU ms': native[step][1].toFixed(0),
  'wasm CPU ms': wasm[step][1].toFixed(0),
  'CPU wasm / native': (wasm[step][1] / native[step][1]).toFixed(2),
}));
console.log(`8192 × 8192 sheet, best of ${runs} runs each, load average ${os.loadavg()[0].toFixed(1)}`);
console.table(rows);
