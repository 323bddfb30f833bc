// core.js's pure-JS lattice helpers against a naive search over every cell. (Their rectangles
// are checked against the native core's cells in the flow tests.)
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cellAtPoint, cellRect, createCore, slotOfIndex, wasmBytes, withDefaults } from './support.mjs';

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
    const rects = Array.from({ length: g.count }, (_, k) => cellRect(g, k));
    for (const [k, r] of rects.entries()) {
      assert.ok(
        r.x >= 0 && r.y >= 0 && r.w >= 1 && r.h >= 1 && r.x + r.w <= W && r.y + r.h <= H,
        `slot ${k} inside`,
      );
      assert.equal(r.index, r.row * g.cols + r.col);
      assert.equal(slotOfIndex(g, r.index), k);
    }
    // Indices that no cell bears.
    for (const index of [-1, g.cols * g.rows, g.usedCols < g.cols ? g.usedCols : -2, 0.5]) {
      if (!rects.some((r) => r.index === index)) assert.equal(slotOfIndex(g, index), -1, `index ${index}`);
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
        assert.equal(cellAtPoint(g, ix, iy), hit ? hit.index : -1, `point ${ix}, ${iy}`);
      }
    }
  });
}

test('isSelected: false for every index while no grid is cut', async () => {
  const bare = await createCore(wasmBytes);
  assert.equal(bare.isSelected(0), false);
  bare.loadRgba(new Uint8Array(4 * 4 * 4).fill(255), 4, 4);
  assert.equal(bare.isSelected(0), false);
});
