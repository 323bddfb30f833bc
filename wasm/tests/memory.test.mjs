// Running out of wasm memory is an error value, never a trap, and leaves the model as it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertSameOutputs,
  coreInternals,
  createCore,
  encodePngJs,
  runNative,
  runWasm,
  spriteSheet,
  tempDir,
  wasmBytes,
  withDefaults,
} from './support.mjs';

const gridOf = (cell) => withDefaults({ cellW: cell, cellH: cell, cols: 1, rows: 1 });

function snapshot(core) {
  return {
    size: core.imageSize(),
    grid: core.grid(),
    flags: Buffer.from(core.cellFlags()),
    pixels: Buffer.from(core.imagePixels()),
  };
}

test('memory grows past the initial size for a big image and the image survives the growth', async () => {
  const core = await createCore(wasmBytes);
  const hooks = coreInternals(core);
  const before = hooks.memoryBytes();
  const w = 2048,
    h = 2048;
  const px = spriteSheet(w, h, 64, 3);
  assert.equal(core.loadRgba(px, w, h).ok, true);
  assert.ok(hooks.memoryBytes() > before, 'memory grew');
  assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(px)));
});

test('out of memory: every step fails with a message and the model keeps its image, grid and selection', async () => {
  const core = await createCore(wasmBytes);
  const hooks = coreInternals(core);
  const w = 384,
    h = 256;
  const px = spriteSheet(w, h, 16, 9);
  const png = encodePngJs({ width: w, height: h, colorType: 6, samples: px });
  assert.equal(core.loadPng(png).ok, true);
  assert.equal(core.recompute(gridOf(16), true).ok, true);
  core.setCell(3, false);
  core.setCell(7, true);
  const before = snapshot(core);
  const selectedBefore = core.selectedCount();

  // Take every block of 64 KiB or more, up to wasm32's 4 GiB (untouched pages cost the machine
  // nothing). Done again before each step, since a failing step may hand back memory that the
  // module keeps in reserve for exactly that moment.
  const hogs = [];
  const exhaust = () => {
    for (let size = 2 ** 30; size >= 2 ** 16; size /= 2) {
      for (let p = hooks.alloc(size); p !== 0; p = hooks.alloc(size)) hogs.push(p);
    }
  };
  try {
    exhaust();
    assert.ok(hooks.memoryBytes() > 3 * 2 ** 30, `memory reached ${hooks.memoryBytes()} bytes`);
    const cases = {
      'load PNG': () => core.loadPng(png),
      'load RGBA': () => core.loadRgba(px, w, h),
      'recompute with 98304 cells': () => core.recompute(gridOf(1), true),
      // The preview lays out without pixels; painting a sheet is what takes memory.
      'preview paint': () => {
        const laid = core.buildSheets(withDefaults());
        return laid.ok ? core.previewWindow(0, 0, 0, laid.sheets[0].width, laid.sheets[0].height) : laid;
      },
      // So does an export: it lays out, then encodes each sheet as its rows are painted.
      export: () => {
        const packed = core.exportPack(withDefaults());
        const png = packed.ok ? core.exportSheetBase64(0) : packed;
        core.exportEnd();
        return png;
      },
    };
    for (const [name, run] of Object.entries(cases)) {
      exhaust();
      const r = run();
      assert.equal(r.ok, false, name);
      assert.match(r.error, /memory/, name);
    }
    const after = snapshot(core);
    assert.deepEqual(after.size, before.size);
    assert.deepEqual(after.grid, before.grid);
    assert.ok(after.flags.equals(before.flags), 'flags kept');
    assert.ok(after.pixels.equals(before.pixels), 'pixels kept');
    assert.equal(core.selectedCount(), selectedBefore);
  } finally {
    for (const p of hogs) hooks.free(p);
  }

  // With memory back, the same steps work again.
  assert.equal(core.recompute(gridOf(1), true).ok, true);
  const r = core.buildSheets(withDefaults({ trim: true }));
  assert.equal(r.ok, true);
  assert.equal(core.loadPng(png).ok, true);
});

test('above 2 GiB: every buffer the page reads lies high in memory and a whole flow still matches native', async () => {
  const core = await createCore(wasmBytes);
  const hooks = coreInternals(core);
  // Fill the low 2.25 GiB (untouched), so that what the flow allocates lands above 2^31, where
  // wasm32 pointers read as negative signed numbers.
  const hogs = [];
  for (let i = 0; i < 9; i++) hogs.push(hooks.alloc(2 ** 28));
  assert.ok(hogs.every((p) => p !== 0));
  assert.ok(
    hogs.some((p) => p >>> 0 >= 2 ** 31),
    'blocks above 2 GiB',
  );
  const dir = tempDir('high');
  const w = 300,
    h = 200;
  fs.writeFileSync(
    path.join(dir, 'high.png'),
    encodePngJs({ width: w, height: h, colorType: 6, samples: spriteSheet(w, h, 20, 5) }),
  );
  const script = `load-png ${path.join(dir, 'high.png')}
recompute size 20 20 1 1 0 0 0 0 1
toggle 3 0
pack 6 1 1 0 1 0
export 4 2 0 7 1 1 /out/high.png
`;
  try {
    const wasmDir = runWasm(core, script, 'high');
    assert.ok(hooks.memoryBytes() > 2 ** 31);
    assertSameOutputs(runNative(script, 'high'), wasmDir);
  } finally {
    for (const p of hogs) hooks.free(p);
  }
});

test('export reuses the set it laid out while nothing changed, and lays out afresh after any change', async () => {
  const core = await createCore(wasmBytes);
  const w = 384,
    h = 256;
  const px = spriteSheet(w, h, 16, 9);
  const pack = withDefaults({ trim: true });
  const setUp = () => {
    assert.equal(core.loadRgba(px, w, h).ok, true);
    assert.equal(core.recompute(gridOf(16), true).ok, true);
  };
  const exportOnce = (settings) => {
    const r = core.exportPack(settings);
    const png = r.ok && r.sheetCount > 0 ? core.exportSheetBase64(0) : null;
    core.exportEnd();
    return { ...r, png: png && png.ok ? png.text : null };
  };
  // Clears a cell that holds a sprite in the module's pixels behind its back: no change it knows
  // of, so a set it reuses still holds that sprite, and a set laid out afresh (trimmed) drops it.
  setUp();
  const flags = core.cellFlags();
  const cell = flags.findIndex((f, i) => i > 2 && (f & 2) === 0);
  const wipe = () => {
    const view = core.imagePixels();
    const x0 = (cell % (w / 16)) * 16,
      y0 = Math.floor(cell / (w / 16)) * 16;
    for (let y = y0; y < y0 + 16; y++) view.fill(0, (y * w + x0) * 4, (y * w + x0 + 16) * 4);
  };
  // The count a fresh layout gives: other settings always lay out afresh.
  const freshCount = () => exportOnce({ ...pack, padding: pack.padding + 7 }).spriteCount;

  core.selectAll();
  const first = exportOnce(pack);
  assert.equal(first.ok, true);
  wipe();
  assert.equal(exportOnce(pack).spriteCount, first.spriteCount, 'reused');
  assert.equal(freshCount(), first.spriteCount - 1, 'the wipe shows in a fresh layout');

  const changes = {
    'a toggled cell': () => core.setCell(0, false),
    All: () => core.selectAll(),
    None: () => core.selectNone(),
    Invert: () => core.invertSelection(),
    'a recompute': () => core.recompute(gridOf(16), true),
    'a new image': () => setUp(),
    'other settings': () => {
      pack.padding += 1;
    },
  };
  for (const [name, change] of Object.entries(changes)) {
    setUp();
    core.selectAll();
    assert.equal(exportOnce(pack).ok, true, name);
    change();
    wipe();
    const r = exportOnce(pack);
    assert.equal(r.ok, true, name);
    assert.equal(r.spriteCount, freshCount(), name);
  }

  // A change while an export is open leaves that export's sheets alone; the next export lays out.
  setUp();
  core.selectAll();
  const before = exportOnce(pack);
  const open = core.exportPack(pack);
  core.setCell(0, false);
  const written = core.exportSheetBase64(0);
  core.exportEnd();
  assert.equal(written.text, before.png);
  assert.equal(exportOnce(pack).spriteCount, open.spriteCount - 1);

  // So does a new image, smaller than the one the open export was laid out on: its sheets are
  // still painted from the image they were laid out on, and the next export lays out on the new one.
  setUp();
  core.selectAll();
  const opened = core.exportPack(pack);
  const small = spriteSheet(64, 48, 16, 4);
  assert.equal(core.loadRgba(small, 64, 48).ok, true);
  const late = core.exportSheetBase64(0);
  core.exportEnd();
  assert.equal(late.text, before.png);
  assert.equal(core.recompute(gridOf(16), true).ok, true);
  const next = exportOnce(pack);
  assert.equal(next.ok, true);
  assert.ok(next.spriteCount < opened.spriteCount);
});

test('after a large sheet, a small load goes into a fresh instance: memory is small again, and a failed one keeps the large', async () => {
  const smallPx = spriteSheet(96, 64, 32, 4);
  const small = encodePngJs({ width: 96, height: 64, colorType: 6, samples: smallPx });
  const broken = Buffer.from(small.subarray(0, small.length - 20));
  const chunksOf = (bytes) =>
    (async function* () {
      yield bytes;
    })();
  const cases = [
    ['the page PNG load', (core, png) => core.loadPngChunks(png.length, chunksOf(png))],
    [
      'a load readied for its size',
      async (core, png) => {
        await core.readyFor(png.length);
        return core.loadPng(png);
      },
    ],
  ];
  const fresh = await createCore(wasmBytes);
  const startBytes = coreInternals(fresh).memoryBytes();
  assert.equal(fresh.loadPng(small).ok, true);
  assert.equal(fresh.recompute(gridOf(32), true).ok, true);
  const pack = withDefaults({ outCols: 2, padding: 1, trim: true });
  const exported = (core) => {
    assert.equal(core.exportPack(pack).ok, true);
    const png = core.exportSheetBase64(0);
    core.exportEnd();
    return png;
  };
  const want = exported(fresh);
  const w = 4096,
    h = 4096;
  const bigPx = spriteSheet(w, h, 64, 2);
  for (const [name, load] of cases) {
    const core = await createCore(wasmBytes);
    const hooks = coreInternals(core);
    assert.equal(core.loadRgba(bigPx, w, h).ok, true, name);
    const bigBytes = hooks.memoryBytes();
    assert.ok(bigBytes > 4 * w * h, `${name}: memory grew to ${bigBytes}`);

    const failed = await load(core, broken);
    assert.equal(failed.ok, false, name);
    assert.deepEqual(core.imageSize(), { width: w, height: h }, `${name}: a failed load keeps the image`);
    assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(bigPx)), name);

    assert.deepEqual(await load(core, small), { ok: true, width: 96, height: 64 }, name);
    assert.equal(hooks.memoryBytes(), startBytes, `${name}: memory back to a fresh instance's`);
    assert.equal(core.grid(), null, name);
    assert.equal(core.recompute(gridOf(32), true).ok, true, name);
    assert.deepEqual(exported(core), want, `${name}: the same export as a fresh core's`);
  }
});
