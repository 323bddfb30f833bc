// Where the PNG decode's time goes, in wasm (decode_split.wasm under node) beside the
// native build of the same steps, with one thread and with one per core, and beside Pillow
// decoding the same file, in one run on this machine. Not a test: it prints figures (ms, best
// of the runs for decodeBest; each split step once on fresh memory and once on reused memory).
//
//   node wasm/bench/decode_split.mjs [build dir] [runs]     (build dir: build/release by default)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const wasmFileOf = (build) => path.join(build, 'wasm/decode_split.wasm');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/release'));
const runs = String(Number(process.argv[3] ?? 3));
const native = path.join(build, 'wasm/mirvane_decode_split');
const makeSheet = path.join(build, 'core/mirvane_make_sheet');
const sheetDir = path.join(build, 'bench-sheets');

// One wasm run in a child process (a fresh instance, a memory that has never grown), printing
// its figures as one JSON line.
if (process.argv[2] === '--wasm') {
  const [sheet, mode, count] = process.argv.slice(3);
  const { instance } = await WebAssembly.instantiate(fs.readFileSync(wasmFileOf(process.argv[6])), {
    bench: { now: () => performance.now() },
  });
  const ex = instance.exports;
  ex._initialize();
  const bytes = fs.readFileSync(sheet);
  const at = ex.mv_bench_block(bytes.length);
  new Uint8Array(ex.memory.buffer, at, bytes.length).set(bytes);
  const figures = (n) => Array.from(new Float64Array(ex.memory.buffer, ex.mv_bench_figures(), n));
  const steps = ['crc', 'join', 'alloc', 'touch', 'inflate', 'adler', 'unfilter'];
  let out;
  if (mode === 'split') {
    out = {};
    for (const memory of ['fresh', 'reused']) {
      if (!ex.mv_bench_split(at, bytes.length)) throw new Error('not a file the fast path takes');
      out[memory] = Object.fromEntries(figures(7).map((v, k) => [steps[k], Number(v.toFixed(1))]));
    }
  } else {
    if (!ex.mv_bench_decode(at, bytes.length, Number(count))) throw new Error('decode failed');
    const [decodeFirst, decodeBest] = figures(2);
    out = { decodeFirst, decodeBest };
  }
  console.log(JSON.stringify(out));
  process.exit(0);
}

function runWasm(sheet, mode) {
  return JSON.parse(
    execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--wasm', sheet, mode, runs, build], {
      encoding: 'utf8',
    }),
  );
}

const runNative = (sheet, mode, threads) =>
  JSON.parse(execFileSync(native, [sheet, mode, runs, threads], { encoding: 'utf8' }));

function pillowDecode(sheet) {
  const script = `
import sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
best = 1e300
for _ in range(${runs}):
    t = time.perf_counter()
    with Image.open(sys.argv[1]) as im:
        im.load()
    best = min(best, (time.perf_counter() - t) * 1000)
print(best)`;
  try {
    return Number(execFileSync('/usr/bin/python3', ['-c', script, sheet], { encoding: 'utf8' }));
  } catch {
    return NaN;
  }
}

fs.mkdirSync(sheetDir, { recursive: true });
for (const kind of ['easy', 'heavy']) {
  const sheet = path.join(sheetDir, `sheet-${kind}-8192.png`);
  if (!fs.existsSync(sheet)) execFileSync(makeSheet, [kind, sheet], { stdio: 'inherit' });
  const wasmSplit = runWasm(sheet, 'split');
  const wasmDecode = runWasm(sheet, 'decode');
  const one = { split: runNative(sheet, 'split', '1'), decode: runNative(sheet, 'decode', '1') };
  const all = { split: runNative(sheet, 'split', '0'), decode: runNative(sheet, 'decode', '0') };
  const pillow = pillowDecode(sheet);

  console.log(
    `\n${kind} sheet (${(fs.statSync(sheet).size / 2 ** 20).toFixed(1)} MiB), ` +
      `load average ${os.loadavg()[0].toFixed(1)}; ms`,
  );
  const rows = {};
  for (const memory of ['fresh', 'reused']) {
    for (const step of Object.keys(wasmSplit[memory])) {
      rows[`${step} (${memory})`] = {
        wasm: wasmSplit[memory][step],
        'native 1 thread': one.split[memory][step],
        'native per core': all.split[memory][step],
      };
    }
  }
  for (const what of ['decodeFirst', 'decodeBest']) {
    rows[what] = {
      wasm: wasmDecode[what],
      'native 1 thread': one.decode[what],
      'native per core': all.decode[what],
      'wasm / 1 thread': (wasmDecode[what] / one.decode[what]).toFixed(2),
      'wasm / per core': (wasmDecode[what] / all.decode[what]).toFixed(2),
    };
  }
  rows['Pillow decode (best)'] = { wasm: '', 'native 1 thread': pillow.toFixed(1) };
  console.table(rows);
}
