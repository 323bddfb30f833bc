// Speed and memory of the page's core (wasm under node, through core.js) beside the native core
// and beside a Pillow script doing the same job (pillow_job.py), on the benchmark sheets
// (8192 × 8192: easy and heavy by mirvane_make_sheet, heavy2 by make_sheet2.py), in one run on
// this machine. Not a test: it prints figures.
//
//   node wasm/bench/run.mjs [build dir] [runs] [out.json] [sheets]
//
// build dir: build/dev by default. out.json, when given (or "-" for none), receives the raw
// figures per sheet (e2e/bench/run_all.sh reads it). sheets: easy,heavy,heavy2 by default;
// heavy2 is written by e2e/bench/make_sheet2.py, a generator independent of the core's.
//
// Steps, the same on both sides (see native.cpp): decode the PNG; recompute with 64 × 64 cells
// and empty cells skipped; pack trimmed, 16 columns, padding 2; export (fresh pack, PNG + base64
// per sheet, metadata), with exportEncode its PNG + base64 part; and the whole sheet as one
// untrimmed cell, exported as one PNG. "job" is one run's whole flow up to the export. Wall
// times follow the machine's load; the CPU columns (process user + system time) hold steadier
// on a busy machine. Memory: the native process's peak RSS after the first job and in all, the
// wasm memory's size after the first job and after all runs (it never shrinks), and the Pillow
// script's peak RSS.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const runs = Number(process.argv[3] ?? 3);
const jsonOut = process.argv[4] && process.argv[4] !== '-' ? process.argv[4] : null;
const kinds = (process.argv[5] ?? 'easy,heavy,heavy2').split(',');
const raw = {};
const wasmPath = path.join(build, 'wasm/mirvane_core.wasm');
const nativePath = path.join(build, 'wasm/mirvane_wasm_bench_native');
// The program that writes a sheet of a kind, called as PROGRAM KIND OUT.
const sheetMaker = (kind) =>
  kind === 'heavy2'
    ? ['/usr/bin/python3', [path.join(repo, 'e2e/bench/make_sheet2.py')]]
    : [path.join(build, 'core/mirvane_make_sheet'), []];
const sheetDir = path.join(build, 'bench-sheets');

const { createCore, coreInternals } = await import(path.join(repo, 'web/js/core.js'));
const grid = {
  mode: 'size',
  cellW: 64,
  cellH: 64,
  cols: 8,
  rows: 8,
  offsetX: 0,
  offsetY: 0,
  spacingX: 0,
  spacingY: 0,
};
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
const pack = { outCols: 16, padding: 2, margin: 0, maxPerSheet: 0, trim: true, pot: false };
const single = { outCols: 1, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };
const steps = ['decode', 'recompute', 'pack', 'export', 'exportEncode', 'encodeWhole', 'job'];

const now = () => {
  const c = process.cpuUsage();
  return [performance.now(), (c.user + c.system) / 1000];
};
const check = (r, what) => {
  if (!r.ok) throw new Error(`${what}: ${r.error}`);
  return r;
};

// Per step [wall ms, CPU ms], each the best of the runs, in a fresh module.
async function runWasm(file) {
  const core = await createCore(fs.readFileSync(wasmPath));
  const best = {};
  let jobMemoryMiB = 0;
  const record = (step, t0) => {
    const t1 = now();
    const [wall, cpu] = best[step] ?? [Infinity, Infinity];
    best[step] = [Math.min(wall, t1[0] - t0[0]), Math.min(cpu, t1[1] - t0[1])];
  };
  for (let run = 0; run < runs; run++) {
    const jobStart = now();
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
    check(core.exportPlan('out/sheet.png', 'posix', 'mirvane'), 'export plan');
    const encodeStart = now();
    for (let k = 0; k < ex.sheetCount; k++) check(core.exportSheetBase64(k), 'export encode');
    record('exportEncode', encodeStart);
    core.exportEnd();
    record('export', t);
    record('job', jobStart);
    if (run === 0) jobMemoryMiB = coreInternals(core).memoryBytes() / 2 ** 20;

    t = now();
    check(core.recompute(whole, false), 'recompute whole');
    check(core.exportPack(single), 'pack whole');
    check(core.exportSheetBase64(0), 'encode whole');
    core.exportEnd();
    record('encodeWhole', t);
  }
  return { best, jobMemoryMiB, memoryMiB: coreInternals(core).memoryBytes() / 2 ** 20 };
}

fs.mkdirSync(sheetDir, { recursive: true });
for (const kind of kinds) {
  const sheet = path.join(sheetDir, `sheet-${kind}-8192.png`);
  if (!fs.existsSync(sheet)) {
    console.error(`writing the ${kind} benchmark sheet…`);
    const [program, args] = sheetMaker(kind);
    execFileSync(program, [...args, kind, `${sheet}.tmp`], { stdio: 'inherit' });
    fs.renameSync(`${sheet}.tmp`, sheet);
  }
  const native = JSON.parse(execFileSync(nativePath, [sheet, String(runs)], { encoding: 'utf8' }));
  const wasm = await runWasm(new Uint8Array(fs.readFileSync(sheet)));
  const pillowOut = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-pillow-'));
  let pillow = null;
  try {
    pillow = JSON.parse(
      execFileSync('/usr/bin/python3', [path.join(repo, 'wasm/bench/pillow_job.py'), sheet, pillowOut], {
        encoding: 'utf8',
      }),
    );
  } catch (e) {
    console.error(`the Pillow peer did not run (python3-pil, scripts/deps/bench.txt): ${e.message}`);
  } finally {
    fs.rmSync(pillowOut, { recursive: true, force: true });
  }

  const rows = steps.map((step) => ({
    step,
    'native ms': native[step][0].toFixed(0),
    'wasm ms': wasm.best[step][0].toFixed(0),
    'wasm / native': (wasm.best[step][0] / native[step][0]).toFixed(2),
    'native CPU ms': native[step][1].toFixed(0),
    'wasm CPU ms': wasm.best[step][1].toFixed(0),
    'CPU wasm / native': (wasm.best[step][1] / native[step][1]).toFixed(2),
  }));
  console.log(
    `\n${kind} sheet, 8192 × 8192, best of ${runs} runs each, load average ${os.loadavg()[0].toFixed(1)}`,
  );
  console.table(rows);
  const memory = {
    'native job peak RSS MiB': native.jobPeakRssMiB.toFixed(0),
    'native peak RSS MiB': native.peakRssMiB.toFixed(0),
    'wasm memory after the job MiB': wasm.jobMemoryMiB.toFixed(0),
    'wasm memory MiB': wasm.memoryMiB.toFixed(0),
  };
  if (pillow) {
    const [wall, cpu] = pillow.steps.job;
    console.log(
      `Pillow job (one run): ${wall.toFixed(0)} ms wall, ${cpu.toFixed(0)} ms CPU, ` +
        `${pillow.sprites} sprites, sheet ${pillow.sheet.join(' × ')}, ${pillow.fileBytes} bytes; ` +
        `job Pillow / native ${(wall / native.job[0]).toFixed(2)} wall, ${(cpu / native.job[1]).toFixed(2)} CPU; ` +
        `Pillow / wasm ${(wall / wasm.best.job[0]).toFixed(2)} wall, ${(cpu / wasm.best.job[1]).toFixed(2)} CPU`,
    );
    memory['Pillow peak RSS MiB'] = pillow.peakRssMiB.toFixed(0);
  }
  console.table([memory]);
  raw[kind] = { native, wasm, pillow, loadAverage: os.loadavg()[0] };
}
if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify(raw, null, 1));
