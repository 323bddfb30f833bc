// The grid guess through core.js against the native core, on sheets drawn here.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertSameOutputs,
  createCore,
  runNative,
  runWasm,
  spriteSheet,
  tempDir,
  wasmBytes,
} from './support.mjs';

const fx = tempDir('guess-fixtures');
const at = (f) => path.join(fx, f);

// Filled ellipses on a lattice (each touching its cell's sides), colour under zero alpha
// elsewhere so that only alpha can tell sprite from gutter.
function ellipses(w, h, { ox, oy, cw, ch, sx, sy, cols, rows }) {
  const px = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) px.set([i & 255, (i >> 3) & 255, 90, 0], i * 4);
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const x0 = ox + c * (cw + sx);
      const y0 = oy + r * (ch + sy);
      for (let y = y0; y < y0 + ch; y++) {
        for (let x = x0; x < x0 + cw; x++) {
          const dx = (x + 0.5 - x0 - cw / 2) / (cw / 2);
          const dy = (y + 0.5 - y0 - ch / 2) / (ch / 2);
          if (dx * dx + dy * dy <= 1) px[(y * w + x) * 4 + 3] = 1 + ((x * 13 + y) % 255);
        }
      }
    }
  }
  return px;
}

const sheets = {
  gutters: [
    3 + 5 * 18 + 4 * 3 + 3,
    2 + 4 * 14 + 3 * 5 + 2,
    { ox: 3, oy: 2, cw: 18, ch: 14, sx: 3, sy: 5, cols: 5, rows: 4 },
  ],
  touching: [6 * 20, 5 * 16, { ox: 0, oy: 0, cw: 20, ch: 16, sx: 0, sy: 0, cols: 6, rows: 5 }],
};
for (const [name, [w, h, lattice]] of Object.entries(sheets))
  fs.writeFileSync(at(`${name}.rgba`), ellipses(w, h, lattice));
fs.writeFileSync(at('blobs.rgba'), spriteSheet(128, 96, 32, 3));
fs.writeFileSync(at('clear.rgba'), new Uint8Array(40 * 30 * 4));

const script = `guess size 32 32 8 8 0 0 0 0
load-rgba ${at('gutters.rgba')} ${sheets.gutters[0]} ${sheets.gutters[1]}
guess size 32 32 8 8 0 0 0 0
guess count 32 32 8 8 1 1 1 1
recompute size 18 14 8 8 3 2 3 5 1
load-rgba ${at('touching.rgba')} ${sheets.touching[0]} ${sheets.touching[1]}
guess size 1 1 1 1 9 9 9 9
guess count 1 1 1 1 0 0 0 0
load-rgba ${at('blobs.rgba')} 128 96
guess size 32 32 8 8 0 0 0 0
guess count 32 32 8 8 0 0 0 0
load-rgba ${at('clear.rgba')} 40 30
guess size 32 32 8 8 0 0 0 0
`;

test('guess: same transcript as the native core, and the grids the sheets were drawn on', async () => {
  const core = await createCore(wasmBytes);
  const wasmDir = runWasm(core, script, 'guess');
  assertSameOutputs(runNative(script, 'guess'), wasmDir);
  const log = fs
    .readFileSync(path.join(wasmDir, 'transcript.txt'), 'utf8')
    .split('\n')
    .filter((l) => !l.startsWith('state'));
  assert.equal(log[0], '0 guess error there is no image');
  assert.equal(log[2], '2 guess ok 18 14 8 8 3 2 3 5');
  assert.equal(log[3], '3 guess ok 32 32 5 4 3 2 3 5'); // Rows × Cols fills the offset and spacing too
  assert.equal(log[6], '6 guess ok 20 16 1 1 0 0 0 0');
  assert.equal(log[7], '7 guess ok 1 1 6 5 0 0 0 0');
  assert.equal(log[12], '12 guess error the image is fully transparent');
});

test('guess: the module keeps its grid and selection', async () => {
  const core = await createCore(wasmBytes);
  const [w, h] = sheets.gutters;
  assert.equal(core.loadRgba(new Uint8Array(fs.readFileSync(at('gutters.rgba'))), w, h).ok, true);
  const typed = {
    mode: 'size',
    cellW: '10',
    cellH: '10',
    cols: '8',
    rows: '8',
    offsetX: '0',
    offsetY: '0',
    spacingX: '0',
    spacingY: '0',
  };
  assert.equal(core.recompute(typed, true).ok, true);
  const before = [core.grid(), core.selectedCount()];
  const r = core.guessGrid(typed);
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.grid, {
    mode: 'size',
    cellW: 18,
    cellH: 14,
    cols: 8,
    rows: 8,
    offsetX: 3,
    offsetY: 2,
    spacingX: 3,
    spacingY: 5,
  });
  assert.deepEqual([core.grid(), core.selectedCount()], before);
});
