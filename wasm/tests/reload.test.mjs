// Wasm memory never shrinks: loading and exporting the same sheet again and again must settle at
// one size instead of growing with every cycle.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { coreInternals, createCore, encodePngJs, wasmBytes, withDefaults } from './support.mjs';

const cells = withDefaults({ cellW: 64, cellH: 64, cols: 1, rows: 1 });
const whole = withDefaults({ mode: 'count', cellW: 1, cellH: 1, cols: 1, rows: 1 });
const trimmed = { outCols: 16, padding: 2, margin: 0, maxPerSheet: 0, trim: true, pot: false };
const single = { outCols: 1, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r;
};

function exportAll(core, pack) {
  const packed = ok(core.exportPack(pack), 'export pack');
  ok(core.exportPlan('out/sheet.png', 'posix', 'json-hash'), 'export plan');
  for (let k = 0; k < packed.sheetCount; k++) ok(core.exportSheetBase64(k), `sheet ${k}`);
  core.exportEnd();
}

// What the page does with a sheet: load, cut, preview, export.
function pageCycle(core, png) {
  ok(core.loadPng(png), 'load');
  ok(core.recompute(cells, true), 'recompute');
  const laid = ok(core.buildSheets(trimmed), 'preview');
  const first = laid.sheets[0];
  ok(core.previewWindow(0, 0, 0, Math.min(first.width, 800), Math.min(first.height, 600)), 'window');
  exportAll(core, trimmed);
}
// The whole image laid out for export as one sheet, as big as the image, and kept for reuse
// after the export ends.
function wholeSheetCycle(core, png) {
  ok(core.loadPng(png), 'load');
  ok(core.recompute(whole, false), 'recompute whole');
  ok(core.exportPack(single), 'export pack');
  core.exportEnd();
}

// A sheet that compresses the way drawn sprites do (the PNG a few percent of the pixels): 64 × 64
// cells, every fifth one empty, the rest a flat rectangle of its own size and colour.
function flatSheet(side) {
  const px = new Uint8Array(side * side * 4);
  const cells = side / 64;
  for (let r = 0; r < cells; r++) {
    for (let c = 0; c < cells; c++) {
      const k = r * cells + c;
      if (k % 5 === 0) continue;
      const inset = k % 17,
        w = 64 - inset - (k % 7),
        h = 64 - inset - (k % 11);
      for (let y = r * 64 + inset; y < r * 64 + inset + h; y++) {
        for (let x = c * 64 + inset; x < c * 64 + inset + w; x++) {
          px.set([k & 255, (k >> 3) & 255, 200, 255], (y * side + x) * 4);
        }
      }
    }
  }
  return px;
}

test('a repeated load and export holds no extra image and leaves memory where the first repeat did', async () => {
  const side = 2048;
  const png = encodePngJs({ width: side, height: side, colorType: 6, samples: flatSheet(side) });
  const imageMiB = (side * side * 4) / 2 ** 20;
  for (const [name, cycle] of Object.entries({ page: pageCycle, 'whole sheet': wholeSheetCycle })) {
    const core = await createCore(wasmBytes);
    const sizes = [];
    for (let c = 0; c < 5; c++) {
      cycle(core, png);
      sizes.push(coreInternals(core).memoryBytes() / 2 ** 20);
    }
    const seen = `${name}: MiB after each cycle ${sizes.join(', ')}`;
    // A load decodes beside the image before it, and an export holds no copy of a sheet: a
    // repeat holds the two images and the file (a few percent of an image here), and no more.
    assert.ok(sizes[1] < 2 * imageMiB + imageMiB / 4, seen);
    assert.deepEqual(sizes.slice(2), [sizes[1], sizes[1], sizes[1]], seen);
  }
});
