// The preview's pack step in the grid and the tight layout, natively and in the page's core:
// mirvane_tight_layout_bench times layoutSheets on its 14,040-sprite sheet and writes the sheet
// out, then the page's core in wasm lays the same sheet out as the preview does (buildSheets),
// best of 7 each.
//
//   node --no-warnings core/bench/packers/layout.mjs build/release
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = path.resolve(process.argv[2] ?? 'build/release');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-layout-'));
const sheet = path.join(dir, 'sheet.png');
try {
  const native = execFileSync(path.join(build, 'core', 'mirvane_tight_layout_bench'), [sheet], {
    encoding: 'utf8',
  });
  const lines = native.trim().split('\n');
  const sprites = Number(lines[0].split(' ')[1]);
  const rows = lines.slice(1).map((line) => {
    const [layout, threads, ms, sheets, occupancy] = line.split(' ');
    return { layout, threads: Number(threads), ms: Number(ms), sheets: Number(sheets), occupancy };
  });

  const { createCore } = await import(path.join(repo, 'web/js/core.js'));
  const core = await createCore(fs.readFileSync(path.join(build, 'wasm', 'mirvane_core.wasm')));
  const loaded = core.loadPng(fs.readFileSync(sheet));
  if (!loaded.ok) throw new Error(loaded.error);
  const grid = { mode: 'size', cellW: 40, cellH: 40 };
  if (!core.recompute(grid, true).ok) throw new Error('recompute failed');
  const wasm = {};
  for (const layout of ['grid', 'tight']) {
    const pack = { layout, trim: true, padding: 2, outCols: 118 };
    let best = Infinity;
    for (let k = 0; k < 7; k++) {
      const t0 = performance.now();
      const r = core.buildSheets(pack);
      best = Math.min(best, performance.now() - t0);
      if (!r.ok) throw new Error(r.error);
      const frames = r.sheets.reduce((n, s) => n + s.frameCount, 0);
      if (frames !== sprites) throw new Error(`${layout}: ${frames} frames`);
    }
    wasm[layout] = best;
  }

  console.log(`${sprites} sprites, ${os.cpus().length} cores; best of 7, ms`);
  console.log(
    '| layout | occupancy % | sheets | native, 1 thread | native, every core | wasm (page) | wasm / native |',
  );
  console.log('|---|---|---|---|---|---|---|');
  for (const layout of ['grid', 'tight']) {
    const one = rows.find((r) => r.layout === layout && r.threads === 1);
    const all = rows.find((r) => r.layout === layout && r.threads !== 1) ?? one;
    console.log(
      `| ${layout} | ${one.occupancy} | ${one.sheets} | ${one.ms.toFixed(1)} | ${all.ms.toFixed(1)} | ` +
        `${wasm[layout].toFixed(1)} | ${(wasm[layout] / one.ms).toFixed(2)} |`,
    );
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
