// Whole flows through core.js (the page's build of the core) against the native core: the same
// script must give the same transcript, flags, pixels, PNG bytes and metadata text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertSameOutputs,
  coreInternals,
  crc32,
  createCore,
  encodePngJs,
  runNative,
  runWasm,
  SIZE_GRID_32,
  spriteSheet,
  tempDir,
  wasmBytes,
  withDefaults,
} from './support.mjs';

const fx = tempDir('fixtures');
const at = (f) => path.join(fx, f);

// Each fixture: the file the core loads and the RGBA that it must decode to.
function rgbaOf(w, h, channels, samples, map) {
  const out = Buffer.alloc(w * h * 4);
  for (let p = 0; p < w * h; p++)
    out.set(map(Array.from(samples.slice(p * channels, (p + 1) * channels))), p * 4);
  return out;
}

const fixtures = {};
{
  const w = 100,
    h = 64;
  const px = spriteSheet(w, h, 32, 7);
  fs.writeFileSync(at('sheet.png'), encodePngJs({ width: w, height: h, colorType: 6, samples: px }));
  fixtures['sheet.png'] = Buffer.from(px);
  fs.writeFileSync(at('sheet.rgba'), px);
}
{
  // No alpha channel: alpha 255 everywhere, so no cell is empty.
  const w = 45,
    h = 30;
  const rgb = new Uint8Array(w * h * 3).map((_, i) => (i * 13) & 255);
  fs.writeFileSync(at('rgb.png'), encodePngJs({ width: w, height: h, colorType: 2, samples: rgb }));
  fixtures['rgb.png'] = rgbaOf(w, h, 3, rgb, ([r, g, b]) => [r, g, b, 255]);
}
{
  // Palette with tRNS: index 0 transparent, 1 half, the rest opaque (no tRNS entry).
  const w = 40,
    h = 24;
  const palette = [];
  for (let i = 0; i < 6; i++) palette.push(i * 40, 255 - i * 40, (i * 90) & 255);
  const trns = [0, 128];
  const idx = new Uint8Array(w * h).map((_, p) => (p % w < 8 && Math.floor(p / w) < 12 ? 0 : (p * 7) % 6));
  fs.writeFileSync(
    at('palette.png'),
    encodePngJs({ width: w, height: h, colorType: 3, samples: idx, palette, trns }),
  );
  fixtures['palette.png'] = rgbaOf(w, h, 1, idx, ([i]) => [
    ...palette.slice(i * 3, i * 3 + 3),
    i < trns.length ? trns[i] : 255,
  ]);
}
{
  // 16-bit RGBA keeps each sample's high byte.
  const w = 20,
    h = 16;
  const s16 = Array.from({ length: w * h * 4 }, (_, i) => ((i * 2654435761) >>> 0) & 0xffff);
  for (let p = 0; p < w * h; p++) if (p % w < 10) s16[p * 4 + 3] = p % 3 === 0 ? 0x00ff : 0; // alpha 0 after the cut
  fs.writeFileSync(
    at('deep.png'),
    encodePngJs({ width: w, height: h, colorType: 6, depth: 16, samples: s16 }),
  );
  fixtures['deep.png'] = rgbaOf(w, h, 4, s16, (v) => v.map((x) => x >> 8));
}
{
  // Gray + alpha.
  const w = 16,
    h = 16;
  const ga = new Uint8Array(w * h * 2).map((_, i) => (i % 2 ? (i % 34 < 17 ? 0 : 200) : i & 255));
  fs.writeFileSync(at('gray.png'), encodePngJs({ width: w, height: h, colorType: 4, samples: ga }));
  fixtures['gray.png'] = rgbaOf(w, h, 2, ga, ([g, a]) => [g, g, g, a]);
}
{
  const w = 384,
    h = 256;
  const px = spriteSheet(w, h, 16, 42);
  fs.writeFileSync(at('big.png'), encodePngJs({ width: w, height: h, colorType: 6, samples: px }));
  fixtures['big.png'] = Buffer.from(px);
}
// Bad inputs.
fs.writeFileSync(at('text.png'), 'this is a text file, not an image\n');
const good = fs.readFileSync(at('sheet.png'));
fs.writeFileSync(at('truncated.png'), good.subarray(0, good.length - 40));
{
  const broken = Buffer.from(good);
  broken[40] ^= 0xff; // inside IDAT: the chunk's CRC no longer matches
  fs.writeFileSync(at('crc.png'), broken);
}
// A header that claims more than the core accepts; the data is never read.
fs.writeFileSync(at('huge.png'), encodePngJs({ width: 1, height: 1, colorType: 6, samples: [1, 2, 3, 4] }));
{
  const huge = fs.readFileSync(at('huge.png'));
  huge.writeUInt32BE(2 ** 20 + 1, 16);
  // keep the IHDR CRC right so only the size is wrong
  fs.writeFileSync(at('huge.png'), fixHeaderCrc(huge));
}
fs.writeFileSync(at('empty.png'), Buffer.alloc(0));

// Recomputes IHDR's CRC after an edit of its fields.
function fixHeaderCrc(buf) {
  buf.writeUInt32BE(crc32(buf.subarray(12, 29)), 29);
  return buf;
}

const flows = {
  // Field texts and file names through the string path (UTF-8 both ways), before any image.
  fields: `num 0 12.9
num 1 
num 0 -3
num 1 0
num 0  42 
num 0 1e3
num 0 -0.5
num 5 abc
num 0 99999999999999999999
num 1 2147483648.7
base-name hero.png
base-name walk.cycle.png
base-name sheet.
base-name .png
base-name no extension
base-name héros ünïcode.png
base-name スプライト.webp
pack 8 0 0 0 0 0
`,
  // The worked example's shape: 3 × 2 cells of 32, trim, POT, split sheets, both export forms.
  sheet: `load-png ${at('sheet.png')}
recompute size 32 32 8 8 0 0 0 0 1
pack 2 2 1 0 1 1
pack 2 2 1 2 1 1
toggle 4 1
toggle 0 0
pack 8 0 0 0 0 0
paths windows
export 2 2 1 2 1 1 C:\\art\\hero_packed.png
export 2 2 1 0 1 0 /data/out/walk.cycle.png
none
pack 8 0 0 0 1 0
export 8 0 0 0 1 0 /tmp/nothing.png
invert
export 3 1 0 0 0 1 C:\\game.art\\sheet
export 2 0 0 1 0 0 /données/x \\ スプライト "q".png
paths posix
export 2 0 0 1 0 0 /données/x \\ スプライト "q".png
export 3 1 0 0 0 1 /out/game.art\\sheet
`,
  // Count mode with offset and spacing, more columns asked for than fit (indices with gaps),
  // no alpha.
  rgb: `load-png ${at('rgb.png')}
recompute count 1 1 4 3 2 1 3 2 1
pack 2 1 1 0 1 0
export 1 0 0 0 1 1 out/rgb.png
recompute count 1 1 100 1 0 0 0 0 1
recompute count 1 1 30 3 0 0 1 0 1
toggle 31 0
toggle 52 0
toggle 25 0
pack 4 0 0 5 0 0
recompute size 7 5 1 1 3 3 1 1 0
export 5 3 2 4 0 0 sheet.jpg
`,
  palette: `load-png ${at('palette.png')}
recompute size 8 12 1 1 0 0 0 0 1
none
toggle 5 1
toggle 0 1
toggle 3 1
toggle 99 1
export 2 0 0 0 0 0 pal.png
export 2 0 0 0 1 0 pal.png
recompute size 8 12 1 1 0 0 0 0 0
export 1 1 1 0 1 1 pal.png
`,
  deep: `load-png ${at('deep.png')}
recompute size 5 4 1 1 0 0 0 0 1
invert
pack 3 1 0 0 0 0
all
export 3 1 0 0 1 0 deep.png
`,
  gray: `load-png ${at('gray.png')}
recompute count 1 1 3 3 1 1 1 1 1
export 2 1 1 0 1 1 g.png
`,
  big: `load-png ${at('big.png')}
recompute size 16 16 1 1 0 0 0 0 1
export 16 2 0 0 1 0 big.png
export 7 1 3 50 1 1 big.png
recompute size 1 1 1 1 0 0 0 0 1
recompute size 24 20 1 1 5 3 2 1 0
pack 5 0 0 0 0 0
`,
  rgba: `load-rgba ${at('sheet.rgba')} 100 64
recompute size 32 32 8 8 0 0 0 0 1
export 2 2 1 0 1 1 x.png
`,
  // Every failed load keeps the image, grid and selection; a pack that is too large fails the
  // same way on both sides.
  failures: `load-png ${at('sheet.png')}
recompute size 32 32 8 8 0 0 0 0 0
toggle 1 0
toggle 4 0
load-png ${at('text.png')}
load-png ${at('truncated.png')}
load-png ${at('crc.png')}
load-png ${at('huge.png')}
load-png ${at('empty.png')}
pack 8 2147483647 0 0 0 0
export 1 0 2147483647 0 0 1 x.png
pack 1 0 0 0 0 1
`,
};

const core = await createCore(wasmBytes);

for (const [name, script] of Object.entries(flows)) {
  test(`flow ${name}: same transcript and bytes as the native core`, () => {
    const nativeDir = runNative(script, name);
    const wasmDir = runWasm(core, script, name);
    assertSameOutputs(nativeDir, wasmDir);

    // Decoded pixels also match what the fixture writer put in, independently of the core.
    script.split('\n').forEach((line, step) => {
      const [op, file] = line.split(' ');
      if (op !== 'load-png') return;
      const expected = fixtures[path.basename(file)];
      const got = path.join(wasmDir, `${step}.rgba`);
      if (expected && fs.existsSync(got))
        assert.ok(fs.readFileSync(got).equals(expected), `${path.basename(file)} pixels`);
    });
  });
}

test('a failed load changes nothing and says why', () => {
  const c = core;
  assert.equal(c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png')))).ok, true);
  c.recompute(SIZE_GRID_32, true);
  c.setCell(2, false);
  const before = {
    size: c.imageSize(),
    grid: c.grid(),
    flags: Buffer.from(c.cellFlags()),
    pixels: Buffer.from(c.imagePixels()),
  };
  const cases = [
    ['text.png', /not a PNG file/],
    ['truncated.png', /truncated/],
    ['crc.png', /damaged|checksum/],
    ['huge.png', /too large/],
    ['empty.png', /empty/],
  ];
  for (const [file, message] of cases) {
    const r = c.loadPng(new Uint8Array(fs.readFileSync(at(file))));
    assert.equal(r.ok, false, file);
    assert.match(r.error, message, file);
  }
  // The page's limit: a side above maxSide is refused (sheet.png is 100 × 64).
  const limited = c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png'))), { maxSide: 99 });
  assert.match(limited.error, /image of 100 × 64 pixels is too large \(limit 99 pixels a side/);
  for (const [rgba, w, h, message] of [
    [new Uint8Array(4 * 5), 2, 2, /expected 2 × 2 × 4 bytes/],
    [new Uint8Array(4), 1.5, 1, /expected/],
    [new Uint8Array(0), 0, 0, /invalid image size/],
    [new Uint8Array((2 ** 20 + 1) * 4), 2 ** 20 + 1, 1, /too large/],
  ]) {
    const r = c.loadRgba(rgba, w, h);
    assert.equal(r.ok, false);
    assert.match(r.error, message);
  }
  assert.deepEqual(c.imageSize(), before.size);
  assert.deepEqual(c.grid(), before.grid);
  assert.ok(Buffer.from(c.cellFlags()).equals(before.flags));
  assert.ok(Buffer.from(c.imagePixels()).equals(before.pixels));
});

test('documents: clear errors for an unknown key or no export', () => {
  const c = core;
  c.exportEnd();
  assert.deepEqual(c.exportPlan('/o/x.png', 'posix', 'mirvane'), {
    ok: false,
    error: 'nothing is packed for export',
  });
  assert.equal(c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png')))).ok, true);
  c.recompute(SIZE_GRID_32, true);
  assert.equal(
    c.exportPack({ outCols: 2, padding: 0, margin: 0, maxPerSheet: 2, trim: true, pot: false }).ok,
    true,
  );
  assert.deepEqual(c.exportPlan('/o/x.png', 'posix', 'xml'), { ok: false, error: 'unknown format xml' });
  assert.throws(() => c.exportPlan('/o/x.png', 'dos', 'mirvane'), /unknown path style dos/);
  // An error leaves the export set as it was.
  const plan = c.exportPlan('/o/x.png', 'posix', 'json-hash');
  assert.equal(plan.ok, true);
  assert.deepEqual(
    plan.documents.map((d) => d.path),
    plan.pngPaths.map((p) => p.replace(/\.png$/, '.json')),
  );
  c.exportEnd();
});

test('preview windows: any window is that part of the whole sheet; a window off the sheet or after a new image is an error', () => {
  const c = core;
  assert.equal(c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png')))).ok, true);
  c.recompute(SIZE_GRID_32, false);
  // Trimmed sprites of several sizes, with margin and padding: slots, gaps and sprite edges.
  const laid = c.buildSheets({ outCols: 2, padding: 3, margin: 2, maxPerSheet: 0, trim: true, pot: true });
  assert.equal(laid.ok, true);
  const { width: w, height: h } = laid.sheets[0];
  const whole = Buffer.from(c.sheetPixels(0)); // checked against the native packer by the flows above
  for (const [x, y, ww, hh] of [
    [0, 0, w, h],
    [0, 0, 1, 1],
    [w - 1, h - 1, 1, 1],
    [1, 3, 17, 29],
    [5, 0, w - 5, 7],
    [0, h - 9, w, 9],
  ]) {
    const r = c.previewWindow(0, x, y, ww, hh);
    assert.equal(r.ok, true, `${x} ${y} ${ww} ${hh}`);
    const want = Buffer.alloc(ww * hh * 4);
    for (let row = 0; row < hh; row++)
      whole.copy(want, row * ww * 4, ((y + row) * w + x) * 4, ((y + row) * w + x + ww) * 4);
    assert.ok(Buffer.from(r.pixels).equals(want), `window ${x} ${y} ${ww} ${hh}`);
  }
  for (const [i, x, y, ww, hh, message] of [
    [0, -1, 0, 1, 1, /lies outside preview sheet 0/],
    [0, 0, 0, w + 1, 1, /lies outside/],
    [0, 0, h, 1, 1, /lies outside/],
    [0, 0, 0, 0, 1, /lies outside/],
    [1, 0, 0, 1, 1, /no preview sheet 1/],
  ]) {
    const r = c.previewWindow(i, x, y, ww, hh);
    assert.equal(r.ok, false);
    assert.match(r.error, message);
  }
  // A new image drops the layouts, which named rectangles of the old one.
  assert.equal(c.loadRgba(new Uint8Array(4), 1, 1).ok, true);
  assert.match(c.previewWindow(0, 0, 0, 1, 1).error, /no preview sheet 0/);
});

test('settings records: field texts are read with the field rule; a bad record is refused and changes nothing', () => {
  const c = core;
  assert.equal(c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png')))).ok, true);
  const texts = {
    mode: 'size',
    cellW: '12.9',
    cellH: '',
    cols: '8',
    rows: '8',
    offsetX: '-3',
    offsetY: ' 4 ',
    spacingX: '1e1',
    spacingY: 'abc',
  };
  assert.equal(c.recompute(texts, true).ok, true);
  const g = c.grid();
  assert.deepEqual([g.cellW, g.cellH, g.offsetX, g.offsetY, g.spacingX, g.spacingY], [12, 1, 0, 4, 10, 0]);
  const laid = c.buildSheets({
    outCols: '0',
    padding: '-1',
    margin: '2.5',
    maxPerSheet: '',
    trim: false,
    pot: false,
  });
  assert.equal(laid.ok, true);
  const before = { grid: c.grid(), flags: Buffer.from(c.cellFlags()) };

  const { exports: x, putRecord } = coreInternals(c);
  const grid = [
    ['grid-mode', 'count'],
    ['cell-w', '32'],
    ['cell-h', '32'],
    ['grid-cols', '2'],
    ['grid-rows', '2'],
    ['merge-gap', '2'],
    ['min-sprite', '4'],
    ['offset-x', '0'],
    ['offset-y', '0'],
    ['spacing-x', '0'],
    ['spacing-y', '0'],
    ['background', 'transparent'],
    ['alpha-threshold', '0'],
    ['skip-empty', 'on'],
  ];
  const refused = (call, message) => {
    assert.equal(call(), false);
    assert.match(
      new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.mv_text_ptr(), x.mv_text_len())),
      message,
    );
  };
  for (const [fields, message] of [
    [grid.slice(1), /setting grid-mode missing/],
    [[...grid, ['cell-w', '8']], /setting cell-w given twice/],
    [[...grid, ['out-cols', '8']], /unknown setting out-cols/],
    [grid.map(([id, v]) => [id, id === 'skip-empty' ? 'true' : v]), /skip-empty is on or off, not true/],
    [grid.map(([id, v]) => [id, id === 'grid-mode' ? 'rows' : v]), /Mode is size, count or auto, not rows/],
    [
      grid.map(([id, v]) => [id, id === 'background' ? 'white' : v]),
      /Background is transparent or top-left, not white/,
    ],
  ])
    refused(() => x.mv_recompute(...putRecord(fields)) === 1, message);
  // A byte count that runs past the end of the record.
  const [ptr, len] = putRecord(grid);
  new DataView(x.memory.buffer, ptr, 4).setUint32(0, len, true);
  refused(() => x.mv_recompute(ptr, len) === 1, /malformed settings record/);
  refused(() => x.mv_build_sheets(...putRecord([['out-cols', '8']])) >= 0, /setting out-padding missing/);
  refused(
    () =>
      x.mv_export_plan(
        ...putRecord([
          ['chosen-path', '/o/x.png'],
          ['path-style', 'dos'],
          ['out-format', 'mirvane'],
        ]),
      ) >= 0,
    /path style is windows or posix, not dos/,
  );
  assert.deepEqual(c.grid(), before.grid);
  assert.ok(Buffer.from(c.cellFlags()).equals(before.flags));
});

test('setSelection: a snapshot of the selected bits restores the flags; a snapshot of another grid is refused', () => {
  const c = core;
  assert.equal(c.loadPng(new Uint8Array(fs.readFileSync(at('sheet.png')))).ok, true);
  const grid = withDefaults({ cellW: 10, cellH: 8, cols: 1, rows: 1 });
  assert.equal(c.recompute(grid, true).ok, true);
  const pack = { outCols: 0, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };
  for (const i of [0, 3, 17, 40]) c.setCell(i, false);
  const flags = Buffer.from(c.cellFlags());
  const snapshot = new Uint8Array(flags.length).map((_, i) => (flags[i] & 1 ? 1 + (i % 200) : 0));
  const selected = c.selectedCount();
  assert.equal(c.exportPack(pack).spriteCount, selected);
  c.exportEnd();
  c.invertSelection();
  assert.notEqual(c.selectedCount(), selected);
  assert.equal(c.exportPack(pack).spriteCount, c.selectedCount());
  c.exportEnd();

  assert.deepEqual(c.setSelection(snapshot), { ok: true });
  assert.ok(Buffer.from(c.cellFlags()).equals(flags));
  // The restored selection is what the next export packs, not the set kept from the last one.
  assert.equal(c.exportPack(pack).spriteCount, selected);
  c.exportEnd();

  c.selectAll();
  const all = Buffer.from(c.cellFlags());
  for (const wrong of [snapshot.subarray(1), new Uint8Array(flags.length + 1), new Uint8Array(0)]) {
    const r = c.setSelection(wrong);
    assert.equal(r.ok, false);
    assert.match(r.error, new RegExp(`selection of ${wrong.length} cells for a grid of ${flags.length}`));
    assert.ok(Buffer.from(c.cellFlags()).equals(all));
  }
  // A new image has no grid: only the empty selection fits it.
  assert.equal(c.loadRgba(new Uint8Array(4), 1, 1).ok, true);
  assert.deepEqual(c.setSelection(new Uint8Array(0)), { ok: true });
  assert.equal(c.setSelection(snapshot).ok, false);
});
