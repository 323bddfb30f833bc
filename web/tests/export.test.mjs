// Export through the stand-in bridge: the dialog, the file names, the order of the writes, the
// written pixels and document, and every way it can end.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canvasPixel,
  decodePng,
  encodePng,
  gridImage,
  gridPng,
  hostCalls,
  loadImage,
  pageSession,
  settle,
  status,
  toast,
  until,
} from './support/harness.mjs';

const session = pageSession();

// 96 × 64 in 32 × 32 cells, r1_c1 empty: five sprites with skip-empty on.
const W = 96;
const H = 64;
const EMPTY = [[1, 1]];

// platform: navigator.platform as the page sees it ('Win32' makes "\" a separator).
async function loaded(plan, { platform } = {}) {
  const page = await session.open({ plan, platform });
  await loadImage(page, 'hero.png', gridPng(W, H, 32, 32, EMPTY), `${W}×${H}`);
  return page;
}

async function exportAndSettle(page) {
  await page.evaluate(() => {
    document.getElementById('toast').textContent = '';
  });
  await page.click('#export-btn');
  await until(
    page,
    () => {
      const t = document.getElementById('toast');
      return !t.hidden && t.textContent;
    },
    undefined,
    { what: 'the closing toast' },
  );
  return { toast: await toast(page), calls: await hostCalls(page) };
}

// The sheet a naive packer makes: sprites of equal size row by row, no padding or margin.
function expectedSheet(cells, outCols) {
  const src = gridImage(W, H, 32, 32, EMPTY);
  const cols = Math.min(outCols, cells.length);
  const rows = Math.ceil(cells.length / cols);
  const out = Buffer.alloc(cols * 32 * rows * 32 * 4);
  cells.forEach(([c, r], i) => {
    const dx = (i % cols) * 32;
    const dy = Math.floor(i / cols) * 32;
    for (let y = 0; y < 32; y++) {
      const from = ((r * 32 + y) * W + c * 32) * 4;
      Buffer.from(src.buffer, from, 32 * 4).copy(out, ((dy + y) * cols * 32 + dx) * 4);
    }
  });
  return { width: cols * 32, height: rows * 32, pixels: out };
}

// The sheet a naive packer makes with extrusion: whole-cell sprites in one row, each slot
// extrude pixels larger on every side, each of its pixels the sprite's nearest own pixel.
function expectedExtrudedSheet(cells, extrude) {
  const src = gridImage(W, H, 32, 32, EMPTY);
  const slot = 32 + 2 * extrude;
  const out = Buffer.alloc(cells.length * slot * slot * 4);
  const clamp = (v) => Math.min(Math.max(v, 0), 31);
  cells.forEach(([c, r], i) => {
    for (let y = 0; y < slot; y++) {
      for (let x = 0; x < slot; x++) {
        const from = ((r * 32 + clamp(y - extrude)) * W + c * 32 + clamp(x - extrude)) * 4;
        out.set(src.subarray(from, from + 4), (y * cells.length * slot + i * slot + x) * 4);
      }
    }
  });
  return { width: cells.length * slot, height: slot, pixels: out };
}

describe('export', () => {
  test('one sheet: dialog, PNG with the exact pixels, then the document, then the toast', async () => {
    const page = await loaded({ savePath: 'C:\\art\\hero_packed.png' }, { platform: 'Win32' });
    const { toast: t, calls } = await exportAndSettle(page);
    assert.deepEqual(
      calls.map((c) => [c.kind, c.command, c.args?.path]),
      [
        ['save', undefined, undefined],
        ['invoke', 'save_png', 'C:\\art\\hero_packed.png'],
        ['invoke', 'save_text', 'C:\\art\\hero_packed.json'],
      ],
    );
    assert.deepEqual(calls[0].options, {
      defaultPath: 'hero_packed.png',
      filters: [{ name: 'PNG', extensions: ['png'] }],
    });
    assert.match(calls[1].args.base64Data, /^[A-Za-z0-9+/]+={0,2}$/);
    const png = decodePng(Buffer.from(calls[1].args.base64Data, 'base64'));
    const want = expectedSheet(
      [
        [0, 0],
        [1, 0],
        [2, 0],
        [0, 1],
        [2, 1],
      ],
      8,
    );
    assert.deepEqual([png.width, png.height], [want.width, want.height]);
    assert.ok(png.pixels.equals(want.pixels), 'the sheet holds the source pixels exactly');
    const doc = JSON.parse(calls[2].args.content);
    assert.deepEqual(Object.keys(doc), ['app', 'format', 'sheets']);
    assert.equal(doc.sheets[0].image, 'hero_packed.png');
    assert.deepEqual(doc.sheets[0].size, { w: 160, h: 32 });
    assert.deepEqual(Object.keys(doc.sheets[0].frames), ['r0_c0', 'r0_c1', 'r0_c2', 'r1_c0', 'r1_c2']);
    assert.deepEqual(t, { text: 'Exported 5 sprites across 1 sheet(s).', shown: true, error: false });
    await page.close();
  });

  test('several sheets: numbered files written one at a time, then the document', async () => {
    const page = await loaded({ savePath: '/data/out/walk.cycle.png', delayMs: 30 });
    await page.fill('#max-per-sheet', '2');
    const { toast: t, calls } = await exportAndSettle(page);
    const writes = calls.filter((c) => c.kind === 'invoke');
    assert.deepEqual(
      writes.map((c) => [c.command, c.args.path]),
      [
        ['save_png', '/data/out/walk.cycle_1.png'],
        ['save_png', '/data/out/walk.cycle_2.png'],
        ['save_png', '/data/out/walk.cycle_3.png'],
        ['save_text', '/data/out/walk.cycle.json'],
      ],
    );
    assert.deepEqual(
      writes.map((c) => c.inflight),
      [0, 0, 0, 0],
      'no write overlaps another',
    );
    const doc = JSON.parse(writes[3].args.content);
    assert.deepEqual(
      doc.sheets.map((s) => s.image),
      ['walk.cycle_1.png', 'walk.cycle_2.png', 'walk.cycle_3.png'],
    );
    // The field typed just before the click counts, though the preview has not caught up.
    assert.deepEqual(
      doc.sheets.map((s) => Object.keys(s.frames).length),
      [2, 2, 1],
    );
    assert.equal(t.text, 'Exported 5 sprites across 3 sheet(s).');
    await page.close();
  });

  test('Extrude: stepped from the keyboard, the preview grows each slot; the export writes the border, frames on the sprites', async () => {
    const page = await loaded({ savePath: '/data/out/hero.png' });
    assert.equal(await page.inputValue('#extrude'), '0');
    await page.click('.tab[data-view="preview"]');
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 160×32');
    await page.focus('#extrude');
    await page.keyboard.press('ArrowDown'); // stays at its minimum
    assert.equal(await page.inputValue('#extrude'), '0');
    await settle(page, async () => {
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
    });
    assert.equal(await page.inputValue('#extrude'), '2');
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 180×36');
    const cells = [
      [0, 0],
      [1, 0],
      [2, 0],
      [0, 1],
      [2, 1],
    ];
    const want = expectedExtrudedSheet(cells, 2);
    const at = (x, y) => [...want.pixels.subarray((y * want.width + x) * 4, (y * want.width + x) * 4 + 4)];
    // The corners and edges of the border, and a sprite's own pixel, as the preview shows them.
    for (const [x, y] of [
      [0, 0],
      [1, 1],
      [2, 2],
      [35, 5],
      [36, 0],
      [38, 2],
      [179, 35],
      [100, 34],
    ]) {
      assert.deepEqual(await canvasPixel(page, 'preview-canvas', x, y), at(x, y), `preview (${x}, ${y})`);
    }

    const { toast: t, calls } = await exportAndSettle(page);
    assert.equal(t.text, 'Exported 5 sprites across 1 sheet(s).');
    const writes = calls.filter((c) => c.kind === 'invoke');
    const png = decodePng(Buffer.from(writes[0].args.base64Data, 'base64'));
    assert.deepEqual([png.width, png.height], [want.width, want.height]);
    assert.ok(png.pixels.equals(want.pixels), 'the sheet holds each sprite ringed by its repeated edge');
    const doc = JSON.parse(writes[1].args.content);
    assert.deepEqual(doc.sheets[0].size, { w: 180, h: 36 });
    assert.deepEqual(
      Object.values(doc.sheets[0].frames).map((f) => f.frame),
      cells.map((_, i) => ({ x: 36 * i + 2, y: 2, w: 32, h: 32 })),
    );
    await page.close();
  });

  test('the slots saved by merging: one slot in the singular', async () => {
    const cases = [
      [[[2, 0]], '5 sprites · 1 sheet(s) · 128×32 · 1 slot saved'],
      [
        [
          [2, 0],
          [0, 1],
        ],
        '5 sprites · 1 sheet(s) · 96×32 · 2 slots saved',
      ],
    ];
    for (const [twins, want] of cases) {
      const px = gridImage(W, H, 32, 32, EMPTY);
      for (const [c, r] of twins) {
        for (let y = 0; y < 32; y++)
          px.copyWithin(((r * 32 + y) * W + c * 32) * 4, y * W * 4, (y * W + 32) * 4);
      }
      const page = await session.open();
      await loadImage(page, 'twins.png', encodePng(W, H, px), `${W}×${H}`);
      await page.click('.tab[data-view="preview"]');
      await page.check('#merge-duplicates');
      await until(page, () => document.getElementById('stage-info').textContent.endsWith('saved'));
      assert.equal(await status(page), want);
      await page.close();
    }
  });

  test('Merge identical sprites: ticked from the keyboard, twins share a slot; the export keeps every frame', async () => {
    // The grid sheet with cells r0_c2 and r1_c0 made copies of r0_c0.
    const px = gridImage(W, H, 32, 32, EMPTY);
    for (const [c, r] of [
      [2, 0],
      [0, 1],
    ]) {
      for (let y = 0; y < 32; y++)
        px.copyWithin(((r * 32 + y) * W + c * 32) * 4, y * W * 4, (y * W + 32) * 4);
    }
    const page = await session.open({ plan: { savePath: '/data/out/twins.png' } });
    await loadImage(page, 'twins.png', encodePng(W, H, px), `${W}×${H}`);
    await page.click('.tab[data-view="preview"]');
    assert.equal(await page.isChecked('#merge-duplicates'), false);
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 160×32');
    await page.focus('#merge-duplicates');
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#merge-duplicates'), true);
    await until(page, () => document.getElementById('stage-info').textContent.endsWith('saved'));
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 96×32 · 2 slots saved');

    const { toast: t, calls } = await exportAndSettle(page);
    assert.equal(t.text, 'Exported 5 sprites across 1 sheet(s).');
    const writes = calls.filter((c) => c.kind === 'invoke');
    const png = decodePng(Buffer.from(writes[0].args.base64Data, 'base64'));
    const cut = (c, r) =>
      Buffer.concat(
        Array.from({ length: 32 }, (_, y) => Buffer.from(px.buffer, ((r * 32 + y) * W + c * 32) * 4, 128)),
      );
    const sheetCut = (i) =>
      Buffer.concat(
        Array.from({ length: 32 }, (_, y) =>
          png.pixels.subarray((y * 96 + i * 32) * 4, (y * 96 + i * 32 + 32) * 4),
        ),
      );
    assert.deepEqual([png.width, png.height], [96, 32]);
    [
      [0, 0],
      [1, 0],
      [2, 1],
    ].forEach(([c, r], i) => assert.ok(sheetCut(i).equals(cut(c, r)), `slot ${i}`));
    const frames = JSON.parse(writes[1].args.content).sheets[0].frames;
    assert.deepEqual(
      Object.entries(frames).map(([name, f]) => [name, f.frame.x, f.source.x, f.source.y]),
      [
        ['r0_c0', 0, 0, 0],
        ['r0_c1', 32, 32, 0],
        ['r0_c2', 0, 64, 0],
        ['r1_c0', 0, 0, 32],
        ['r1_c2', 64, 64, 32],
      ],
    );

    await page.focus('#merge-duplicates');
    await page.keyboard.press('Space');
    await until(page, () => !document.getElementById('stage-info').textContent.endsWith('saved'));
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 160×32');
    await page.close();
  });

  test('Tight: the Layout choice swaps Columns for Max sheet size, the status line tells how full, the export writes the tight sheet', async () => {
    const page = await loaded({ savePath: '/data/out/hero.png' });
    await page.click('.tab[data-view="preview"]');
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 160×32');
    const shown = () => Promise.all(['#out-cols', '#max-size'].map((id) => page.isVisible(id)));
    assert.deepEqual(await shown(), [true, false]);
    await settle(page, () => page.click('#out-layout [data-layout="tight"]'));
    assert.deepEqual(await shown(), [false, true]);
    assert.equal(await page.inputValue('#max-size'), '4096');
    const m = (await status(page)).match(/^5 sprites · 1 sheet\(s\) · (\d+)×(\d+) · (\d+)% filled$/);
    assert.ok(m, await status(page));
    const [w, h, filled] = m.slice(1).map(Number);
    assert.equal(filled, Math.floor(((5 * 32 * 32) / (w * h)) * 100));
    // Below a sprite's size every sprite gets a sheet of its own; the field rule raises 3 to 16.
    await settle(page, () => page.fill('#max-size', '3'));
    assert.equal(
      await status(page),
      '5 sprites · 5 sheet(s) · 32×32, 32×32, 32×32, 32×32, 32×32 · 100% filled · ' +
        '5 sprites larger than the max sheet size on sheets of their own',
    );
    await settle(page, () => page.fill('#max-size', '4096'));

    const { toast: t, calls } = await exportAndSettle(page);
    assert.equal(t.text, 'Exported 5 sprites across 1 sheet(s).');
    const writes = calls.filter((c) => c.kind === 'invoke');
    const png = decodePng(Buffer.from(writes[0].args.base64Data, 'base64'));
    assert.deepEqual([png.width, png.height], [w, h]);
    const frames = JSON.parse(writes[1].args.content).sheets[0].frames;
    assert.deepEqual(Object.keys(frames), ['r0_c0', 'r0_c1', 'r0_c2', 'r1_c0', 'r1_c2']);
    const src = gridImage(W, H, 32, 32, EMPTY);
    for (const [name, { frame, source }] of Object.entries(frames)) {
      for (let y = 0; y < 32; y++) {
        const got = png.pixels.subarray(
          ((frame.y + y) * w + frame.x) * 4,
          ((frame.y + y) * w + frame.x + 32) * 4,
        );
        const from = ((source.y + y) * W + source.x) * 4;
        assert.ok(got.equals(Buffer.from(src.buffer, from, 128)), `${name} row ${y}`);
      }
    }
    await page.close();
  });

  test("file names from the chosen path, with the platform's separators", async () => {
    // platform, chosen path, sheet paths, document path, the document's image names
    const cases = [
      ['Win32', 'C:\\art\\sheet.jpg', ['C:\\art\\sheet.png'], 'C:\\art\\sheet.json', ['sheet.png']],
      ['Win32', 'C:\\art\\sheet', ['C:\\art\\sheet.png'], 'C:\\art\\sheet.json', ['sheet.png']],
      [
        'Win32',
        'C:\\game.art\\sheet',
        ['C:\\game.art\\sheet.png'],
        'C:\\game.art\\sheet.json',
        ['sheet.png'],
      ],
      ['Win32', 'C:/art/a\\b.png', ['C:/art/a\\b.png'], 'C:/art/a\\b.json', ['b.png']],
      [
        'Linux x86_64',
        '/data/out/walk.cycle.png',
        ['/data/out/walk.cycle.png'],
        '/data/out/walk.cycle.json',
        ['walk.cycle.png'],
      ],
      // On Linux "\" is a character of the file name: a\b.png is the file written.
      ['Linux x86_64', '/out/a\\b.png', ['/out/a\\b.png'], '/out/a\\b.json', ['a\\b.png']],
      ['Linux x86_64', '/out/game.art\\sheet', ['/out/game.png'], '/out/game.json', ['game.png']],
      [
        'Linux x86_64',
        '/out/a\\b.png',
        ['/out/a\\b_1.png', '/out/a\\b_2.png', '/out/a\\b_3.png'],
        '/out/a\\b.json',
        ['a\\b_1.png', 'a\\b_2.png', 'a\\b_3.png'],
        2,
      ],
    ];
    const pages = {};
    for (const [platform, chosen, pngs, json, images, perSheet] of cases) {
      pages[platform] ??= await loaded({}, { platform });
      const page = pages[platform];
      await page.fill('#max-per-sheet', String(perSheet ?? 0));
      await page.evaluate((p) => {
        window.__hostPlan.savePath = p;
        window.__hostCalls.length = 0;
      }, chosen);
      const { calls, toast: t } = await exportAndSettle(page);
      assert.equal(t.error, false, `${platform} ${chosen}: ${t.text}`);
      const writes = calls.filter((c) => c.kind === 'invoke');
      assert.deepEqual(
        writes.map((c) => c.args.path),
        [...pngs, json],
        `${platform} ${chosen}`,
      );
      const doc = JSON.parse(writes.at(-1).args.content);
      assert.deepEqual(
        doc.sheets.map((sh) => sh.image),
        images,
        `${platform} ${chosen}`,
      );
    }
    for (const page of Object.values(pages)) await page.close();
  });

  test("the Format choice: the same sheets, then the format's documents, one write at a time", async () => {
    // format key, documents written after the two sheets (base path /data/out/hero)
    const cases = [
      ['mirvane', ['/data/out/hero.json']],
      ['json-hash', ['/data/out/hero_1.json', '/data/out/hero_2.json']],
      ['phaser-multi', ['/data/out/hero.json']],
      ['godot', ['/data/out/hero.tres']],
      ['spine', ['/data/out/hero.atlas']],
    ];
    const page = await loaded({ savePath: '/data/out/hero.png', delayMs: 5 }, { platform: 'Linux x86_64' });
    await page.fill('#max-per-sheet', '3');
    const run = async (format) => {
      if (format) await page.selectOption('#out-format', format);
      await page.evaluate(() => {
        window.__hostCalls.length = 0;
      });
      const { toast: t, calls } = await exportAndSettle(page);
      assert.equal(t.text, 'Exported 5 sprites across 2 sheet(s).', `${format}: ${t.text}`);
      return calls.filter((c) => c.kind === 'invoke');
    };
    // Left alone, the choice writes what Mirvane JSON writes.
    const untouched = await run(null);
    const sheets = untouched.slice(0, 2);
    assert.deepEqual(
      sheets.map((c) => [c.command, c.args.path]),
      [
        ['save_png', '/data/out/hero_1.png'],
        ['save_png', '/data/out/hero_2.png'],
      ],
    );
    for (const [format, docPaths] of cases) {
      const writes = await run(format);
      assert.deepEqual(
        writes.map((c) => [c.command, c.args.path]),
        [...sheets.map((c) => ['save_png', c.args.path]), ...docPaths.map((p) => ['save_text', p])],
        format,
      );
      assert.deepEqual(
        writes.map((c) => c.inflight),
        writes.map(() => 0),
        `${format}: no write overlaps another`,
      );
      writes
        .slice(0, 2)
        .forEach((c, k) => assert.equal(c.args.base64Data, sheets[k].args.base64Data, format));
      const docs = writes.slice(2).map((c) => c.args.content);
      if (format === 'mirvane') assert.deepEqual(docs, [untouched[2].args.content]);
      if (format === 'json-hash') {
        const parsed = docs.map((d) => JSON.parse(d));
        assert.deepEqual(
          parsed.map((d) => d.meta.image),
          ['hero_1.png', 'hero_2.png'],
        );
        assert.deepEqual(
          parsed.map((d) => Object.keys(d.frames)),
          [
            ['r0_c0', 'r0_c1', 'r0_c2'],
            ['r1_c0', 'r1_c2'],
          ],
        );
      }
      if (format === 'phaser-multi') {
        assert.deepEqual(
          JSON.parse(docs[0]).textures.map((t) => t.image),
          ['hero_1.png', 'hero_2.png'],
        );
      }
      if (format === 'godot') assert.match(docs[0], /path="hero_1\.png"[\s\S]*path="hero_2\.png"/);
      if (format === 'spine') assert.match(docs[0], /^\n?hero_1\.png\n[\s\S]*\nhero_2\.png\n/);
    }
    await page.close();
  });

  test('a failing second write stops the export before the document', async () => {
    const page = await loaded({
      savePath: 'C:\\art\\hero_packed.png',
      failOn: { 1: 'failed to write C:\\art\\hero_packed_2.png: No space left on device' },
    });
    await page.fill('#max-per-sheet', '3');
    const { toast: t, calls } = await exportAndSettle(page);
    assert.deepEqual(
      calls.filter((c) => c.kind === 'invoke').map((c) => c.args.path),
      ['C:\\art\\hero_packed_1.png', 'C:\\art\\hero_packed_2.png'],
    );
    assert.deepEqual(t, {
      text: 'Export failed: failed to write C:\\art\\hero_packed_2.png: No space left on device',
      shown: true,
      error: true,
    });
    await page.close();
  });

  test('every path goes to the host before the first write; refused or declined, nothing is written', async () => {
    const refusal = 'the output C:\\art\\hero.png would overwrite the open image C:\\art\\hero.png';
    // what the host answers, sprites per sheet, then the writes and the closing toast
    const cases = [
      [true, 0, ['C:\\art\\hero.png', 'C:\\art\\hero.json'], 'Exported 5 sprites across 1 sheet(s).'],
      [false, 0, [], null],
      [refusal, 0, [], `Export failed: ${refusal}`],
      [
        true,
        2,
        ['C:\\art\\hero_1.png', 'C:\\art\\hero_2.png', 'C:\\art\\hero_3.png', 'C:\\art\\hero.json'],
        'Exported 5 sprites across 3 sheet(s).',
      ],
    ];
    const page = await loaded({ savePath: 'C:\\art\\hero.json' }, { platform: 'Win32' });
    for (const [answer, perSheet, writes, message] of cases) {
      const what = `${answer} with ${perSheet} per sheet`;
      await page.fill('#max-per-sheet', String(perSheet));
      await page.evaluate((a) => {
        Object.assign(window.__hostPlan, { confirm: a });
        window.__hostCalls.length = 0;
        window.__hostConfirms.length = 0;
        document.getElementById('toast').textContent = '';
      }, answer);
      await page.click('#export-btn');
      await until(page, () => window.__hostConfirms.length === 1, undefined, { what: 'the check' });
      // Declined, the export has ended by now, without a word: the next case starts a new one.
      if (message)
        await until(page, () => document.getElementById('toast').textContent !== '', undefined, { what });
      const [confirm] = await page.evaluate(() => window.__hostConfirms);
      const calls = await hostCalls(page);
      assert.deepEqual(
        confirm,
        {
          options: {
            paths: writes.length ? writes : ['C:\\art\\hero.png', 'C:\\art\\hero.json'],
            image: 'hero.png',
          },
          calls: 1, // after the dialog, before any write
        },
        what,
      );
      assert.deepEqual(
        calls.filter((c) => c.kind === 'invoke').map((c) => c.args.path),
        writes,
        what,
      );
      const t = await toast(page);
      if (message) assert.deepEqual([t.text, t.error], [message, answer !== true], what);
      else assert.equal(t.text, '', what);
    }
    await page.close();
  });

  test('endings without writes: no bridge, nothing selected, cancel, a dialog that fails', async () => {
    // [what, host plan, clicks, toast or null, whether the dialog was asked for]
    const cases = [
      ['no bridge', null, [], 'Native APIs unavailable (start Mirvane with ./scripts/run.sh)', false],
      ['nothing selected', {}, ['#sel-none'], 'No sprites selected to export.', false],
      ['trim with only empty cells', {}, ['#sel-none', '#trim'], 'No sprites selected to export.', false],
      ['cancelled', { savePath: null }, [], null, true],
      ['dialog fails', { dialogThrows: true }, [], 'Export failed: no dialog', true],
    ];
    for (const [what, plan, clicks, message, dialog] of cases) {
      const page = await loaded(plan);
      if (what === 'trim with only empty cells') {
        await page.click('#skip-empty'); // every cell, the empty one included
        await page.click('#sel-none');
        const [x, y] = await page.evaluate(() => {
          const r = document.getElementById('source-canvas').getBoundingClientRect();
          return [r.left + r.width * 0.5, r.top + r.height * 0.75]; // cell r1_c1, the empty one
        });
        await page.mouse.click(x, y);
        await page.click('#trim');
      } else {
        for (const c of clicks) await page.click(c);
      }
      await page.click('#export-btn');
      if (message) await until(page, () => !document.getElementById('toast').hidden);
      else await page.waitForTimeout(150);
      const calls = await hostCalls(page);
      assert.deepEqual(
        calls.filter((c) => c.kind === 'invoke'),
        [],
        what,
      );
      const t = await toast(page);
      if (message) assert.deepEqual(t, { text: message, shown: true, error: true }, what);
      else assert.equal(t.shown, false, what);
      if (plan)
        assert.equal(calls.filter((c) => c.kind === 'save').length, dialog ? 1 : 0, `${what}: dialog`);
      await page.close();
    }
  });

  test('a second click while the dialog is open starts nothing; the sheets are fixed before it', async () => {
    const page = await loaded({ savePath: 'C:\\art\\x.png', dialogGate: true });
    await page.click('#export-btn');
    await until(page, () => window.__hostCalls.length === 1);
    await page.click('#export-btn');
    await page.click('#sel-none'); // changes after the dialog opened do not reach the files
    await page.evaluate(() => window.__releaseDialog());
    await until(page, () => !document.getElementById('toast').hidden);
    const calls = await hostCalls(page);
    assert.equal(calls.filter((c) => c.kind === 'save').length, 1);
    assert.equal(calls.filter((c) => c.kind === 'invoke').length, 2);
    assert.equal((await toast(page)).text, 'Exported 5 sprites across 1 sheet(s).');
    // Once done, a new export can start.
    await page.click('#sel-all');
    await page.evaluate(() => {
      window.__hostPlan.dialogGate = false;
    });
    const { calls: again, toast: t2 } = await exportAndSettle(page);
    assert.equal(again.filter((c) => c.kind === 'save').length, 2);
    assert.equal(t2.text, 'Exported 6 sprites across 1 sheet(s).');
    await page.close();
  });
});
