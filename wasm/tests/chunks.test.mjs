// Work the page spreads over several of its tasks: the export plan's documents, read after the
// sheets have been encoded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createCore, encodePngJs, spriteSheet, wasmBytes, SIZE_GRID_32 as grid } from './support.mjs';

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r && r.error}`);
  return r;
};

const W = 96;
const H = 64;
const pixels = spriteSheet(W, H, 32, 5);
const png = encodePngJs({ width: W, height: H, colorType: 6, samples: pixels });

describe("the export plan's documents", () => {
  const pack = { outCols: 2, padding: 1, margin: 0, maxPerSheet: 3, trim: true, pot: false };

  async function packed() {
    const core = await createCore(wasmBytes);
    ok(core.loadPng(png), 'load');
    ok(core.recompute(grid, true), 'recompute');
    const n = ok(core.exportPack(pack), 'pack').sheetCount;
    assert.ok(n >= 2, 'several sheets');
    return { core, n };
  }

  test('read after every sheet is encoded: the texts read at once', async () => {
    const { core: fresh } = await packed();
    const want = ok(fresh.exportPlan('/o/hero.png', 'posix', 'json-hash'), 'plan').documents.map((d) => [
      d.path,
      d.text,
    ]);
    assert.ok(want.length >= 2 && want.every(([, t]) => t.startsWith('{')), 'a document per sheet');

    const { core, n } = await packed();
    const plan = ok(core.exportPlan('/o/hero.png', 'posix', 'json-hash'), 'plan');
    // What an export does between the plan and the documents' writes.
    for (let k = 0; k < n; k++) ok(core.exportSheetBase64(k), `sheet ${k}`);
    assert.equal(core.readNumberField('12'), 12);
    assert.equal(core.baseName('other.png'), 'other');
    assert.deepEqual(
      plan.documents.map((d) => [d.path, d.text]),
      want,
    );
  });

  // A document not read before its plan ends cannot be read at all, rather than be read from
  // memory that holds something else by then.
  const ends = [
    { name: 'the export ends', end: (core) => core.exportEnd() },
    { name: 'a new plan is made', end: (core) => ok(core.exportPlan('/o/b.png', 'posix', 'mirvane'), 'b') },
    {
      name: 'a new plan fails',
      end: (core) => assert.equal(core.exportPlan('/o/b.png', 'posix', 'xml').ok, false),
    },
  ];
  for (const e of ends) {
    test(`after ${e.name}, a document not yet read is an error; one read before keeps its text`, async () => {
      const { core } = await packed();
      const plan = ok(core.exportPlan('/o/a.png', 'posix', 'json-hash'), 'a');
      const kept = plan.documents[0].text;
      e.end(core);
      assert.equal(plan.documents[0].text, kept);
      assert.throws(() => plan.documents[1].text, /the export plan has ended/);
    });
  }
});
