// The tight packer beside potpack and maxrects-packer on the same rectangles, padding and sheet
// limit, in one run: the native benchmark packs each set and writes it out, then the npm packers
// pack the same rectangles here.
//
//   (cd core/bench/packers && npm ci)
//   node --no-warnings core/bench/packers/compare.mjs [build dir] [--art FOLDER] [--maxrects-up-to N]
//        [--sets I,J...] [--logics 0,1]
//
// maxrects-packer's time grows with the square of the rectangles (minutes on the heavy sheet);
// --maxrects-up-to leaves it out of sets with more rectangles than N (default: every set).
// --sets picks sets by their place in the list, --logics maxrects-packer's logics, so that
// the slow ones can run side by side.

import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { WASI } from 'node:wasi';

// The package's main file is not an ES module; its ES build is.
import { MaxRectsPacker, PACKING_LOGIC } from 'maxrects-packer/dist/maxrects-packer.mjs';
import potpack from 'potpack';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  const [value] = args.splice(i, 2).slice(1);
  return value;
};
const art = option('--art');
const maxrectsUpTo = Number(option('--maxrects-up-to') ?? Infinity);
const pickSets = option('--sets')?.split(',').map(Number);
const logics = (option('--logics') ?? '0,1').split(',').map(Number);
const build = resolve(args[0] ?? 'build/release');

const work = mkdtempSync(join(tmpdir(), 'mirvane-packers-'));
let sets;
try {
  const file = join(work, 'sets.json');
  const bench = join(build, 'core', 'mirvane_tight_pack_bench');
  execFileSync(bench, ['--emit', file, ...(art ? ['--art', art] : [])], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  sets = JSON.parse(readFileSync(file, 'utf8'));
  replay(sets, work);
} finally {
  rmSync(work, { recursive: true, force: true });
}

// The same sets packed again by one program built twice, natively and for wasm32-wasi (as the
// page's core is built), each on one thread: set.native and set.wasm, best time in ms. Fails
// when the two builds lay a set out differently.
function replay(list, dir) {
  const text = list
    .map((set) => {
      const head = `${set.padding} ${set.maxSize} ${set.pot ? 1 : 0} ${set.rects.length}`;
      return [head, ...set.rects.map(([w, h]) => `${w} ${h}`)].join('\n');
    })
    .join('\n');
  const input = join(dir, 'sets.txt');
  writeFileSync(input, text + '\n');
  const parse = (out) =>
    out
      .trim()
      .split('\n')
      .map((line) => line.split(' '))
      .map(([, ms, hash]) => ({ ms: Number(ms), hash }));
  const native = parse(
    execFileSync(join(build, 'core', 'mirvane_tight_pack_replay'), [input], { encoding: 'utf8' }),
  );
  const output = join(dir, 'wasm.txt');
  const fd = openSync(output, 'w');
  const wasi = new WASI({
    version: 'preview1',
    args: ['tight_pack_replay', '/sets/sets.txt'],
    preopens: { '/sets': dir },
    stdout: fd,
  });
  const module = new WebAssembly.Module(readFileSync(join(build, 'wasm', 'tight_pack_replay.wasm')));
  wasi.start(new WebAssembly.Instance(module, wasi.getImportObject()));
  closeSync(fd);
  const wasm = parse(readFileSync(output, 'utf8'));
  list.forEach((set, k) => {
    // Both builds must lay every set out alike: the page and mirvane-pack write the same bytes.
    if (native[k].hash !== wasm[k].hash) throw new Error(`${set.name}: wasm and native differ`);
    Object.assign(set, { native: native[k].ms, wasm: wasm[k].ms });
  });
}

const spriteArea = (rects) => rects.reduce((a, [w, h]) => a + w * h, 0);

// potpack has no padding, margin or limit: each box grows by the padding, and the sheet is its
// result less the padding at its right and bottom.
function runPotpack(set) {
  const boxes = set.rects.map(([w, h]) => ({ w: w + set.padding, h: h + set.padding }));
  const t0 = performance.now();
  const { w, h } = potpack(boxes);
  const ms = performance.now() - t0;
  const width = w - set.padding;
  const height = h - set.padding;
  const over = width > set.maxSize || height > set.maxSize;
  return { occupancy: spriteArea(set.rects) / (width * height), sheets: 1, ms, over };
}

function runMaxrects(set, logic) {
  const packer = new MaxRectsPacker(set.maxSize, set.maxSize, set.padding, {
    smart: true,
    pot: set.pot,
    square: false,
    allowRotation: false,
    logic,
  });
  const t0 = performance.now();
  packer.addArray(set.rects.map(([width, height]) => ({ width, height })));
  const ms = performance.now() - t0;
  const area = packer.bins.reduce((a, b) => a + b.width * b.height, 0);
  return { occupancy: spriteArea(set.rects) / area, sheets: packer.bins.length, ms, over: false };
}

const pct = (x) => (100 * x).toFixed(2);
const cell = (r) => (r ? `${pct(r.occupancy)}${r.over ? '*' : ''} / ${r.sheets} / ${r.ms.toFixed(1)}` : '—');

console.log(`${cpus().length} cores; each cell: occupancy % / sheets / ms`);
console.log(
  '| set | rects | Mirvane: % / sheets / ms on 1 thread; on all cores; replay native → wasm | potpack | maxrects-packer MAX_AREA | maxrects-packer MAX_EDGE | best peer |',
);
console.log('|---|---|---|---|---|---|---|');
for (const [index, set] of sets.entries()) {
  if (pickSets && !pickSets.includes(index)) continue;
  const pot = set.pot ? null : runPotpack(set);
  const big = set.rects.length > maxrectsUpTo;
  const maxrects = (logic) => (big || !logics.includes(logic) ? null : runMaxrects(set, logic));
  const area = maxrects(PACKING_LOGIC.MAX_AREA);
  const edge = maxrects(PACKING_LOGIC.MAX_EDGE);
  const peers = [pot && !pot.over ? pot : null, area, edge].filter(Boolean);
  const best = Math.max(...peers.map((p) => p.occupancy));
  const o = set.ours;
  const ours =
    `${pct(o.occupancy)} / ${o.sheets} / ${o.ms1.toFixed(1)}; ${o.msAll.toFixed(1)}` +
    `; ${set.native.toFixed(1)} → wasm ${set.wasm.toFixed(1)}`;
  const mark = peers.length && o.occupancy + 1e-9 < best ? ' (below)' : '';
  console.log(
    `| ${set.name} | ${set.rects.length} | ${ours}${mark} | ${cell(pot)} | ${cell(area)} | ${cell(edge)} | ${peers.length ? pct(best) : '—'} |`,
  );
}
console.log('* over the sheet limit (potpack has none): not counted as the best peer');
