// A sheet encoded a step at a time, as the page does between its other events: other calls in
// between (a new image, a recompute, a preview window) change nothing in the file written.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { coreInternals, createCore, spriteSheet, wasmBytes, SIZE_GRID_32 as grid } from './support.mjs';

const pack = { outCols: 8, padding: 1, margin: 2, maxPerSheet: 40, trim: true, pot: false };

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r && r.error}`);
  return r;
};

// Each sheet's text in one go, from a core that did nothing else.
async function inOneGo(px, w, h) {
  const core = await createCore(wasmBytes);
  ok(core.loadRgba(px, w, h), 'load');
  ok(core.recompute(grid, true), 'recompute');
  const packed = ok(core.exportPack(pack), 'pack');
  const texts = [];
  for (let k = 0; k < packed.sheetCount; k++) texts.push(ok(core.exportSheetBase64(k), `sheet ${k}`).text);
  core.exportEnd();
  return texts;
}

test('steps with other calls between them write the same sheets as one go', async () => {
  const w = 320,
    h = 288;
  const px = spriteSheet(w, h, 32, 7);
  const want = await inOneGo(px, w, h);
  assert.ok(want.length >= 2, 'several sheets');

  const core = await createCore(wasmBytes);
  ok(core.loadRgba(px, w, h), 'load');
  ok(core.recompute(grid, true), 'recompute');
  const packed = ok(core.exportPack(pack), 'pack');
  const other = spriteSheet(w, h, 32, 99);
  for (let k = 0; k < packed.sheetCount; k++) {
    const steps = core.exportSheetSteps(k);
    let r = steps.next();
    for (let n = 0; !r.done; n++) {
      // Between steps, what the page may do while an export runs.
      if (n === 1 && k === 0) ok(core.loadRgba(other, w, h), 'a new image');
      if (n % 3 === 0) ok(core.recompute(grid, n % 2 === 0), 'recompute');
      if (n % 4 === 2) {
        const sheets = ok(core.buildSheets(pack), 'preview').sheets;
        if (sheets.length > 0) ok(core.previewWindow(0, 0, 0, 16, 16), 'window');
      }
      r = steps.next();
    }
    assert.equal(ok(r.value, `sheet ${k}`).text, want[k], `sheet ${k}`);
  }
  core.exportEnd();
});

test('a step without a sheet begun, or after the export ended, is an error', async () => {
  const core = await createCore(wasmBytes);
  const raw = coreInternals(core).exports;
  assert.equal(raw.mv_export_step(), -1);
  const px = spriteSheet(64, 64, 32, 3);
  ok(core.loadRgba(px, 64, 64), 'load');
  ok(core.recompute(grid, false), 'recompute');
  ok(core.exportPack(pack), 'pack');
  const steps = core.exportSheetSteps(0);
  assert.equal(steps.next().done, false);
  core.exportEnd();
  const r = steps.next();
  assert.equal(r.done, true);
  assert.equal(r.value.ok, false);
  assert.match(r.value.error, /no export sheet is being encoded/);
  assert.deepEqual(core.exportSheetSteps(5).next().value, { ok: false, error: 'no export sheet 5' });
});
