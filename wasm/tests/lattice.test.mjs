// The core's cell geometry, as core.js offers it, against a naive search over every cell. (The
// rectangles are checked against the native core's cells in the flow tests.)
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createCore, wasmBytes, withDefaults } from './support.mjs';

const core = await createCore(wasmBytes);
const W = 45,
  H = 30;
core.loadRgba(new Uint8Array(W * H * 4).fill(255), W, H);

const base = withDefaults({ cellW: 1, cellH: 1, cols: 1, rows: 1 });
const grids = {
  'size, exact fit': { mode: 'size', cellW: 5, cellH: 5 },
  'size, offset and spacing, ragged edge': {
    mode: 'size',
    cellW: 7,
    cellH: 4,
    offsetX: 3,
    offsetY: 2,
    spacingX: 2,
    spacingY: 3,
  },
  'count, cells cut at the edges': {
    mode: 'count',
    cols: 4,
    rows: 3,
    offsetX: 2,
    offsetY: 1,
    spacingX: 3,
    spacingY: 2,
  },
  'count, more columns than fit': { mode: 'count', cols: 100, rows: 2, spacingX: 1 },
  'one cell bigger than the image': { mode: 'size', cellW: 1000, cellH: 1000, offsetX: 40, offsetY: 29 },
  'offset past the image': { mode: 'size', cellW: 4, cellH: 4, offsetX: 45 },
  '1 × 1 cells': { mode: 'size', cellW: 1, cellH: 1 },
};

for (const [name, settings] of Object.entries(grids)) {
  test(`lattice helpers: ${name}`, () => {
    assert.equal(core.recompute({ ...base, ...settings }, false).ok, true);
    const g = core.grid();
    const rects = Array.from({ length: g.count }, (_, k) => core.cellRect(k));
    for (const [k, r] of rects.entries()) {
      assert.ok(
        r.x >= 0 && r.y >= 0 && r.w >= 1 && r.h >= 1 && r.x + r.w <= W && r.y + r.h <= H,
        `slot ${k} inside`,
      );
      assert.equal(r.index, r.row * g.cols + r.col);
      assert.equal(core.slotOfIndex(r.index), k);
    }
    // The rects in one call are the records slot by slot; a range past the cells is none.
    assert.deepEqual(
      Array.from(core.cellRects(0, g.count)),
      rects.flatMap((r) => [r.index, r.row, r.col, r.x, r.y, r.w, r.h]),
    );
    for (const [first, count] of [
      [g.count, 1],
      [-1, 2],
      [0, g.count + 1],
      [0.5, 1],
    ])
      assert.equal(core.cellRects(first, count), null, `range ${first}, ${count}`);
    assert.equal(core.cellRect(g.count), null);
    // Indices that no cell bears.
    for (const index of [-1, g.cols * g.rows, g.usedCols < g.cols ? g.usedCols : -2, 0.5]) {
      if (!rects.some((r) => r.index === index)) assert.equal(core.slotOfIndex(index), -1, `index ${index}`);
    }
    // The selection read back by index: every third cell set, and no index without a cell.
    core.selectNone();
    for (const [k, r] of rects.entries()) core.setCell(r.index, k % 3 === 0);
    for (const [k, r] of rects.entries())
      assert.equal(core.isSelected(r.index), k % 3 === 0, `cell ${r.index}`);
    core.selectAll();
    for (const index of [-1, g.cols * g.rows, g.usedCols < g.cols ? g.usedCols : -2, 0.5]) {
      if (!rects.some((r) => r.index === index))
        assert.equal(core.isSelected(index), false, `index ${index}`);
    }
    for (let iy = -2; iy < H + 2; iy += 0.5) {
      for (let ix = -2; ix < W + 2; ix += 0.5) {
        const hit = rects.find((r) => ix >= r.x && ix < r.x + r.w && iy >= r.y && iy < r.y + r.h);
        assert.equal(core.cellAt(ix, iy), hit ? hit.index : -1, `point ${ix}, ${iy}`);
      }
    }
  });
}

test('found cells: the box under a point, and the rects in one call', async () => {
  const found = await createCore(wasmBytes);
  // Three opaque blocks on a transparent sheet, of different sizes.
  const w = 24,
    h = 16;
  const px = new Uint8Array(w * h * 4);
  for (const [bx, by, bw, bh] of [
    [1, 1, 5, 4],
    [10, 2, 3, 3],
    [4, 9, 12, 6],
  ])
    for (let y = by; y < by + bh; y++)
      for (let x = bx; x < bx + bw; x++) px.fill(255, (y * w + x) * 4, (y * w + x + 1) * 4);
  found.loadRgba(px, w, h);
  assert.equal(found.recompute({ ...base, mode: 'auto', mergeGap: 0, minSprite: 1 }, false).ok, true);
  const g = found.grid();
  assert.equal(g.count, 3);
  assert.deepEqual(
    g.cells,
    Array.from({ length: g.count }, (_, k) => found.cellRect(k)),
  );
  for (let iy = -1; iy < h + 1; iy += 0.5) {
    for (let ix = -1; ix < w + 1; ix += 0.5) {
      const hits = g.cells.filter((r) => ix >= r.x && ix < r.x + r.w && iy >= r.y && iy < r.y + r.h);
      const best = hits.reduce((a, r) => (a && a.w * a.h <= r.w * r.h ? a : r), null);
      assert.equal(found.cellAt(ix, iy), best ? best.index : -1, `point ${ix}, ${iy}`);
    }
  }
});

test('isSelected: false for every index while no grid is cut', async () => {
  const bare = await createCore(wasmBytes);
  assert.equal(bare.isSelected(0), false);
  bare.loadRgba(new Uint8Array(4 * 4 * 4).fill(255), 4, 4);
  assert.equal(bare.isSelected(0), false);
});
