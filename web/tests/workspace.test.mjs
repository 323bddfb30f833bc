// Loading, both grid modes, selection counts, the preview and the status line, as flows through
// the built page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chooseFile,
  decodePng,
  encodeBmp,
  encodePng,
  gridImage,
  gridPng,
  hostCalls,
  launchBrowser,
  loadImage,
  nextFrame,
  openPage,
  pageSession,
  settle,
  status,
  toast,
  until,
} from './support/harness.mjs';

const session = pageSession();

const click = (page, sel) => page.click(sel);
const selectedCount = async (page) => Number((await status(page)).match(/ (\d+) selected/)[1]);

async function previewStatus(page) {
  await click(page, '.tab[data-view="preview"]');
  const text = await status(page);
  await click(page, '.tab[data-view="source"]');
  return text;
}

async function setField(page, id, value) {
  await page.fill(`#${id}`, String(value));
}

describe('loading', () => {
  test('a loaded sheet is fitted, sliced and fully selected; the empty state goes, export enables', async () => {
    const page = await session.open();
    assert.equal(await status(page), '');
    assert.equal(await page.isDisabled('#export-btn'), true);
    assert.equal(await loadImage(page, 'hero.png', gridPng(256, 128, 32, 32), '256×128'), 'loaded');
    const pane = await page.evaluate(() => {
      const b = document.getElementById('stage-body');
      return { cw: b.clientWidth, ch: b.clientHeight };
    });
    const fit = Math.max(0.05, Math.min(32, Math.min((pane.cw - 40) / 256, (pane.ch - 40) / 128)));
    assert.equal(await status(page), `256×128 · grid 8×4 · 32 selected · ${Math.round(fit * 100)}%`);
    assert.equal(await page.isHidden('#empty-state'), true);
    assert.equal(await page.isDisabled('#export-btn'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the fitted 256 × 128 sheet in a 1000 × 700 pane: scale 3.75, 960 × 480 at (20, 110)', async () => {
    const page = await session.open();
    // Size the window so that the stage body is exactly 1000 × 700.
    const extra = await page.evaluate(() => {
      const b = document.getElementById('stage-body').getBoundingClientRect();
      return { w: window.innerWidth - b.width, h: window.innerHeight - b.height };
    });
    await page.setViewportSize({ width: 1000 + extra.w, height: 700 + extra.h });
    await loadImage(page, 'hero.png', gridPng(256, 128, 32, 32), '256×128');
    assert.equal(await status(page), '256×128 · grid 8×4 · 32 selected · 375%');
    const look = await page.evaluate(() => {
      const c = document.getElementById('source-canvas');
      return { w: c.style.width, h: c.style.height, t: c.style.transform, sw: c.width, sh: c.height };
    });
    assert.deepEqual(look, { w: '960px', h: '480px', t: 'translate(20px, 110px)', sw: 960, sh: 480 });
    await page.close();
  });

  test('base names reach the proposed export name', async () => {
    const cases = [
      ['hero.png', 'hero_packed.png'],
      ['walk.cycle.png', 'walk.cycle_packed.png'],
      ['sheet.', 'sheet._packed.png'],
      ['noext', 'noext_packed.png'],
      ['.png', 'sprites_packed.png'],
    ];
    const page = await session.open({ plan: { savePath: null } });
    let n = 0;
    for (const [name, proposed] of cases) {
      // Each load is a different size so that its status line proves it committed.
      const w = 64 + 32 * n++;
      await loadImage(page, name, gridPng(w, 32, 32, 32), `${w}×32`);
      await click(page, '#export-btn');
      await until(page, (k) => window.__hostCalls.filter((c) => c.kind === 'save').length === k, n);
      const saves = (await hostCalls(page)).filter((c) => c.kind === 'save');
      assert.deepEqual(
        saves.at(-1).options,
        {
          defaultPath: proposed,
          filters: [{ name: 'PNG', extensions: ['png'] }],
        },
        name,
      );
    }
    assert.equal((await toast(page)).shown, false, 'a cancelled dialog says nothing');
    await page.close();
  });

  test('a failed load says why and keeps the image, grid, selection and view', async () => {
    const page = await session.open();
    await loadImage(page, 'hero.png', gridPng(256, 128, 32, 32), '256×128');
    await click(page, '#sel-none');
    const before = await status(page);
    const transform = await page.$eval('#source-canvas', (c) => c.style.transform);
    const bad = [
      ['notes.png', Buffer.from('this is text, not an image'), 'text/plain', /\S/],
      ['cut.png', gridPng(64, 64, 32, 32).subarray(0, 60), 'image/png', /\S/],
      // A valid PNG wider than any canvas can be.
      ['wide.png', encodePng(40000, 1, new Uint8Array(40000 * 4)), 'image/png', /too large/],
    ];
    for (const [name, bytes, type, reason] of bad) {
      const outcome = await loadImage(page, name, bytes, null, type);
      assert.match(outcome, /^toast: Could not load image: \S/, name);
      assert.match(outcome, reason, name);
      assert.equal((await toast(page)).error, true);
      assert.equal(await status(page), before, name);
      assert.equal(await page.$eval('#source-canvas', (c) => c.style.transform), transform);
    }
    await page.close();
  });

  test('a later load replaces everything and discards the hand-made selection', async () => {
    const page = await session.open();
    await loadImage(page, 'a.png', gridPng(96, 64, 32, 32, [[1, 1]]), '96×64');
    assert.equal(await selectedCount(page), 5);
    await click(page, '#sel-none');
    assert.equal(await selectedCount(page), 0);
    // The same size again: still a fresh selection.
    await page.evaluate(() => {
      document.getElementById('stage-info').textContent = '';
    });
    await loadImage(
      page,
      'b.png',
      gridPng(96, 64, 32, 32, [
        [0, 0],
        [2, 1],
      ]),
      '96×64',
    );
    assert.equal(await selectedCount(page), 4);
    await page.close();
  });

  test('settings that leave the next image no cell: the image is drawn, the status line and a toast say why', async () => {
    const cases = [
      {
        name: 'a cell larger than the image',
        fields: [
          ['cell-w', 600],
          ['cell-h', 600],
        ],
        status: '64×32 · grid 0×0 · no cell fits in the image · ',
        toast: 'No cells: a 600×600 cell at offset 0, 0 does not fit in the 64×32 image.',
      },
      {
        name: 'columns and rows from an offset past the image',
        mode: 'count',
        fields: [['offset-x', 64]],
        status: '64×32 · grid 8×8 · no cell fits in the image · ',
        toast: 'No cells: a 1×4 cell at offset 64, 0 does not fit in the 64×32 image.',
      },
    ];
    for (const c of cases) {
      const page = await session.open();
      await loadImage(page, 'big.png', gridPng(1024, 1024, 32, 32), '1024×1024');
      await settle(page, async () => {
        if (c.mode) await click(page, `[data-mode="${c.mode}"]`);
        for (const [id, value] of c.fields) await setField(page, id, value);
      });
      await loadImage(page, 'small.png', gridPng(64, 32, 32, 32), '64×32');
      assert.ok((await status(page)).startsWith(c.status), `${c.name}: ${await status(page)}`);
      assert.deepEqual(await toast(page), { text: c.toast, shown: true, error: true }, c.name);
      await nextFrame(page);
      // The image's top-left pixel (cell r0_c0's colour) is on the surface.
      const drawn = await page.evaluate(() => {
        const c = document.getElementById('source-canvas');
        return [...c.getContext('2d').getImageData(1, 1, 1, 1).data];
      });
      assert.deepEqual(drawn.slice(0, 2), [20, 30], `${c.name}: the image is drawn`);
      assert.equal(await previewStatus(page), 'No cell fits in the image', c.name);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  test('an image without alpha has no empty cells; other formats go through the web view', async () => {
    const page = await session.open();
    const rgba = gridImage(64, 64, 32, 32, [[0, 0]]);
    const rgb = new Uint8Array(64 * 64 * 3);
    for (let i = 0; i < 64 * 64; i++) rgb.set(rgba.subarray(i * 4, i * 4 + 3), i * 3);
    await loadImage(page, 'rgb.png', encodePng(64, 64, rgb, { channels: 3 }), '64×64');
    assert.equal(await selectedCount(page), 4, 'black transparent-looking cell has alpha 255');
    await loadImage(page, 'sheet.bmp', encodeBmp(96, 32, gridImage(96, 32, 32, 32)), '96×32', 'image/bmp');
    assert.equal(
      await status(page).then((s) => s.split(' · ').slice(0, 3).join(' · ')),
      '96×32 · grid 3×1 · 3 selected',
    );
    await page.close();
  });

  test('of two loads chosen back to back only the later one commits', async () => {
    const page = await session.open();
    const a = encodeBmp(128, 64, gridImage(128, 64, 32, 32)).toString('base64');
    const b = gridPng(64, 32, 32, 32).toString('base64');
    await page.evaluate(
      ([ab, bb]) => {
        const input = document.getElementById('file-input');
        for (const [name, data, type] of [
          ['a.bmp', ab, 'image/bmp'],
          ['b.png', bb, 'image/png'],
        ]) {
          const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
          const dt = new DataTransfer();
          dt.items.add(new File([bytes], name, { type }));
          input.files = dt.files;
          input.dispatchEvent(new Event('change'));
        }
      },
      [a, b],
    );
    await until(page, () => document.getElementById('stage-info').textContent.startsWith('64×32'));
    await page.waitForTimeout(300); // let the overtaken decode finish; it must not commit
    assert.match(await status(page), /^64×32 · grid 2×1 · 2 selected/);
    await page.close();
  });

  test('cancelling the chooser changes nothing', async () => {
    const page = await session.open();
    await page.evaluate(() => {
      const input = document.getElementById('file-input');
      input.dispatchEvent(new Event('cancel'));
      input.dispatchEvent(new Event('change')); // no file chosen
    });
    await page.waitForTimeout(100);
    assert.equal(await status(page), '');
    assert.equal((await toast(page)).shown, false);
    assert.equal(await page.isVisible('#empty-state'), true);
    await page.close();
  });
});

describe('grid modes, selection and preview', () => {
  test('mode switch before any image only swaps the fields', async () => {
    const page = await session.open();
    await click(page, '[data-mode="count"]');
    assert.equal(await page.isVisible('#grid-cols'), true);
    assert.equal(await page.isHidden('#cell-w'), true);
    assert.equal(await status(page), '');
    for (const id of ['#sel-all', '#sel-none', '#sel-invert']) await click(page, id);
    assert.equal(await status(page), '');
    assert.equal(await previewStatus(page), 'No sprites selected');
    assert.equal((await toast(page)).shown, false);
    await page.close();
  });

  test('mode "count" reports the requested columns, with gaps in the indices', async () => {
    const page = await session.open();
    await loadImage(page, 'tiny.png', gridPng(5, 4, 1, 1), '5×4');
    await click(page, '[data-mode="count"]');
    assert.match(await status(page), /^5×4 · grid 8×8 · 20 selected/);
    await settle(page, async () => {
      await setField(page, 'grid-cols', 10);
      await setField(page, 'grid-rows', 2);
    });
    assert.match(await status(page), /^5×4 · grid 10×2 · 10 selected · \d+%$/);
    // Cols lies left of Rows in the shown group.
    const [cols, rows] = await Promise.all(
      ['#grid-cols', '#grid-rows'].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().left)),
    );
    assert.ok(cols < rows);
    await page.close();
  });

  test('skip-empty, All, None and Invert on six cells of which two are empty', async () => {
    const page = await session.open();
    await loadImage(
      page,
      'six.png',
      gridPng(96, 64, 32, 32, [
        [1, 0],
        [2, 1],
      ]),
      '96×64',
    );
    const flow = [
      [null, 4],
      ['#sel-all', 6],
      ['#skip-empty', 6],
      ['#sel-none', 0],
      ['#skip-empty', 4],
      ['#sel-invert', 2],
      ['#sel-invert', 4],
      ['#sel-all', 6],
      ['#sel-invert', 0],
      ['[data-mode="size"]', 4],
    ];
    for (const [control, expected] of flow) {
      if (control) await click(page, control);
      assert.equal(await selectedCount(page), expected, `after ${control}`);
    }
    await page.close();
  });

  test('preview texts and stacking', async () => {
    const page = await session.open();
    await loadImage(page, 'twenty.png', gridPng(320, 64, 32, 32), '320×64');
    await settle(page, () => setField(page, 'max-per-sheet', 8));
    await click(page, '.tab[data-view="preview"]');
    assert.equal(await status(page), '20 sprites · 3 sheet(s) · 256×32, 256×32, 128×32');
    const size = await page.$eval('#preview-canvas', (c) => [
      c.style.width,
      c.style.height,
      c.width,
      c.height,
    ]);
    assert.deepEqual(size, ['256px', '128px', 256, 128]);
    // The gaps and the space right of the narrow third sheet stay transparent.
    await nextFrame(page);
    const alpha = await page.evaluate(() => {
      const ctx = document.getElementById('preview-canvas').getContext('2d');
      const a = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      return [a(10, 10), a(10, 40), a(10, 60), a(200, 110), a(100, 110)];
    });
    assert.deepEqual(alpha, [255, 0, 255, 0, 255]);
    await click(page, '#sel-none');
    assert.equal(await status(page), 'No sprites selected');
    assert.deepEqual(await page.$eval('#preview-canvas', (c) => [c.style.width, c.width, c.height]), [
      '',
      1,
      1,
    ]);
    await click(page, '#sel-all');
    await settle(page, async () => {
      await setField(page, 'max-per-sheet', 0);
      await setField(page, 'out-cols', 1);
    });
    assert.equal(await status(page), '20 sprites · 1 sheet(s) · 32×640');
    await page.close();
  });

  test('repack edits keep the selection; grid edits reset it', async () => {
    const page = await session.open();
    await loadImage(page, 'sheet.png', gridPng(128, 64, 32, 32), '128×64');
    await click(page, '#sel-none');
    await click(page, '#trim');
    await click(page, '#pot');
    await settle(page, () => setField(page, 'out-padding', 4));
    assert.equal(await selectedCount(page), 0);
    await settle(page, () => setField(page, 'offset-x', 1));
    assert.match(await status(page), /^128×64 · grid 3×2 · 6 selected/);
    await page.close();
  });

  test('trim on and only empty cells selected: no sheets', async () => {
    const page = await session.open();
    await loadImage(page, 'gaps.png', gridPng(64, 32, 32, 32, [[0, 0]]), '64×32');
    await click(page, '#skip-empty'); // selects both, the empty one included
    await click(page, '#trim');
    assert.equal(await previewStatus(page), '1 sprites · 1 sheet(s) · 32×32');
    await click(page, '#sel-invert');
    await click(page, '#sel-invert');
    await click(page, '#sel-none');
    assert.equal(await previewStatus(page), 'No sprites selected');
    await page.close();
  });
});

describe('failures after a load and in the preview', () => {
  test('a load whose slicing or drawing fails commits the image with no grid and says so itself', async () => {
    const page = await session.open({ faults: true });
    await loadImage(page, 'a.png', gridPng(96, 64, 32, 32), '96×64');
    await click(page, '#sel-none');
    const stage = (p) =>
      p.evaluate(() => {
        const c = document.getElementById('source-canvas');
        return [c.style.width, c.style.height];
      });
    const before = await stage(page);

    // The core takes the image, then its slicing fails: the new image shows with no grid, the
    // status line has no stale grid, and a click on the surface selects nothing anywhere.
    await page.evaluate(() => {
      window.__faults.recompute = true;
    });
    const outcome = await loadImage(page, 'b.png', gridPng(64, 32, 32, 32), null);
    assert.match(outcome, /^toast: Could not slice the grid: /);
    assert.notDeepEqual(await stage(page), before, 'the new image is shown');
    assert.equal(await status(page), '');
    const r = await page.$eval('#source-canvas', (c) => c.getBoundingClientRect().toJSON());
    await page.mouse.click(r.x + r.width / 4, r.y + r.height / 2);
    assert.equal(await previewStatus(page), 'No sprites selected');
    // Slicing again once it can: the grid of the new image, every cell selected.
    await page.evaluate(() => {
      window.__faults.recompute = false;
    });
    await click(page, '[data-mode="size"]');
    assert.match(await status(page), /^64×32 · grid 2×1 · 2 selected · /);

    // Drawing fails after the commit: its own message, and the rest of the cycle still ran.
    await page.evaluate(() => {
      window.__faults.draw = 'canvas out of memory';
    });
    const drawn = await loadImage(page, 'c.png', gridPng(128, 32, 32, 32), null);
    assert.equal(drawn, 'toast: Could not draw the image: canvas out of memory');
    await page.evaluate(() => {
      window.__faults.draw = '';
    });
    assert.match(await status(page), /^128×32 · grid 4×1 · 4 selected · /);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a preview that cannot be packed keeps the selection count and says why', async () => {
    const page = await session.open();
    await loadImage(page, 'five.png', gridPng(96, 64, 32, 32, [[1, 1]]), '96×64');
    await click(page, '.tab[data-view="preview"]');
    await page.evaluate(() => {
      document.getElementById('toast').textContent = '';
    });
    await settle(page, () => setField(page, 'out-padding', '99999999999'));
    const text = await status(page);
    assert.match(text, /^5 selected · preview could not be built: \S/);
    const t = await toast(page);
    assert.equal(t.error, true);
    assert.equal(t.text, `Could not build the preview: ${text.split('built: ')[1]}`);
    await settle(page, () => setField(page, 'out-padding', 0));
    assert.equal(await status(page), '5 sprites · 1 sheet(s) · 160×32');
    await page.close();
  });

  test('hundreds of thousands of sheets: the preview draws and the status line keeps up', async () => {
    // 512 × 512 opaque pixels, 1 × 1 cells, one sprite per sheet: 262 144 sheets, more than an
    // argument list may hold. Loaded while the preview is shown.
    const page = await session.open();
    await setField(page, 'cell-w', 1);
    await setField(page, 'cell-h', 1);
    await setField(page, 'max-per-sheet', 1);
    await click(page, '.tab[data-view="preview"]');
    const n = 512 * 512;
    const expected = `${n} sprites · ${n} sheet(s) · ${new Array(n).fill('1×1').join(', ')}`;
    await chooseFile(page, 'many.png', gridPng(512, 512, 512, 512));
    await until(
      page,
      (want) =>
        document.getElementById('stage-info').textContent === want ||
        !document.getElementById('toast').hidden,
      expected,
      { what: 'the preview of every sheet', timeoutMs: 120000 },
    );
    assert.equal((await toast(page)).shown, false, (await toast(page)).text);
    assert.equal(await status(page), expected);
    // Every sheet and gap is in the scrolled stack, far beyond a canvas's 32767 px.
    assert.deepEqual(
      await page.$eval('#preview-stack', (e) => {
        const r = e.getBoundingClientRect();
        return [r.width, r.height];
      }),
      [1, n + 16 * (n - 1)],
    );
    await click(page, '.tab[data-view="source"]');
    assert.match(await status(page), /^512×512 · grid 512×512 · 262144 selected · /);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('a stack taller than a canvas can be', () => {
  // Opaque pixels that differ from each other, and some fully transparent ones, so that any
  // sprite out of place or any row off by one shows.
  function noise(width, height) {
    const px = Buffer.alloc(width * height * 4);
    for (let i = 0; i < width * height; i++) {
      const v = (i * 2654435761) >>> 0;
      if (v % 7 === 0) continue;
      px.writeUInt32BE(((v & 0xffffff00) | 0xff) >>> 0, i * 4);
    }
    return px;
  }

  test('scrolls end to end at 1:1, and what is painted is what export writes', async () => {
    const page = await session.open({ plan: { savePath: '/out/tall.png' } });
    await loadImage(page, 'tall.png', encodePng(64, 2048, noise(64, 2048)), '64×2048');
    // 8 × 8 cells, one column, padding 9, 700 sprites a sheet: three sheets stacked 34 821 px tall.
    await settle(page, async () => {
      await setField(page, 'cell-w', 8);
      await setField(page, 'cell-h', 8);
    });
    await settle(page, async () => {
      await setField(page, 'out-cols', 1);
      await setField(page, 'out-padding', 9);
      await setField(page, 'max-per-sheet', 700);
    });
    await click(page, '.tab[data-view="preview"]');
    assert.equal(await status(page), '2048 sprites · 3 sheet(s) · 8×11891, 8×11891, 8×11007');
    const totalH = 11891 * 2 + 11007 + 32;

    await click(page, '#export-btn');
    await until(page, () => !document.getElementById('toast').hidden, undefined, { what: 'the export' });
    assert.equal((await toast(page)).text, 'Exported 2048 sprites across 3 sheet(s).');
    const sheets = (await hostCalls(page))
      .filter((c) => c.kind === 'invoke' && c.command === 'save_png')
      .map((c) => decodePng(Buffer.from(c.args.base64Data, 'base64')));
    // The stack export writes: the sheets top to bottom, 16 transparent rows between them.
    const stack = Buffer.alloc(8 * totalH * 4);
    let top = 0;
    for (const sh of sheets) {
      assert.equal(sh.width, 8);
      Buffer.from(sh.pixels).copy(stack, top * 8 * 4);
      top += sh.height + 16;
    }
    assert.equal(top - 16, totalH);

    const shown = (scrollTop) =>
      page.evaluate(async (to) => {
        const pane = document.querySelector('.canvas-wrap[data-view="preview"]');
        pane.scrollTop = to;
        pane.dispatchEvent(new Event('scroll')); // the scroll is painted at the next frame
        await new Promise((resolve) => {
          requestAnimationFrame(() => resolve());
        });
        const c = document.getElementById('preview-canvas');
        const s = document.getElementById('preview-stack').getBoundingClientRect();
        const r = c.getBoundingClientRect();
        const p = pane.getBoundingClientRect();
        return {
          y: r.top - s.top,
          x: r.left - s.left,
          height: c.height,
          width: c.width,
          paneBottom: p.bottom - r.bottom,
          stackHeight: s.height,
          pixels: [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data],
        };
      }, scrollTop);
    for (const to of [0, 11891 - 100, 20000, 1e9]) {
      const v = await shown(to);
      assert.equal(v.stackHeight, totalH);
      assert.equal(v.x, 0);
      assert.ok(v.height > 100 && v.height < 2000, `canvas height ${v.height}`);
      const want = stack.subarray(v.y * 32, (v.y + v.height) * 32);
      assert.ok(
        Buffer.from(v.pixels).equals(want),
        `pixels at scroll ${to}, stack rows ${v.y}..${v.y + v.height}`,
      );
      if (to === 0) assert.equal(v.y, 0);
      if (to === 1e9) {
        assert.equal(v.y + v.height, totalH, 'the bottom end');
        assert.equal(v.paneBottom, 20);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("the scrolled preview, to the pane's edges", () => {
  // What the screen shows inside the pane's client area, pixel by pixel, against the sheets the
  // export writes: every screen pixel over a sheet pixel must show it exactly, and every pixel
  // over a gap between sheets the backdrop. Screen pixels are read at their centres.
  async function compareScreen(page, sheets, dpr, scroll) {
    const geo = await page.evaluate(async (to) => {
      const pane = document.querySelector('.canvas-wrap[data-view="preview"]');
      pane.scrollTop = to.top;
      pane.scrollLeft = to.left;
      pane.dispatchEvent(new Event('scroll')); // the scroll is painted at the next frame
      await new Promise((resolve) => {
        requestAnimationFrame(() => resolve());
      });
      const p = pane.getBoundingClientRect();
      const s = document.getElementById('preview-stack').getBoundingClientRect();
      return {
        pane: {
          x: p.left + pane.clientLeft,
          y: p.top + pane.clientTop,
          width: pane.clientWidth,
          height: pane.clientHeight,
        },
        stack: { left: s.left, top: s.top },
        scroll: [pane.scrollLeft, pane.scrollTop],
      };
    }, scroll);
    assert.ok(Number.isInteger(geo.stack.left) && Number.isInteger(geo.stack.top), JSON.stringify(geo));
    const shot = decodePng(await page.screenshot({ clip: geo.pane }));
    assert.deepEqual([shot.width, shot.height], [geo.pane.width * dpr, geo.pane.height * dpr]);
    const tops = [];
    let y = 0;
    for (const sh of sheets) {
      tops.push(y);
      y += sh.height + 16;
    }
    const stackW = Math.max(...sheets.map((sh) => sh.width));
    const backdrop = [
      [0x2a, 0x2c, 0x34],
      [0x22, 0x24, 0x2b],
    ];
    let checked = 0;
    const edges = { top: false, left: false };
    const wrong = [];
    for (let dy = 0; dy < shot.height; dy++) {
      const sy = Math.floor(geo.pane.y + (dy + 0.5) / dpr - geo.stack.top);
      let i = tops.length - 1;
      while (i >= 0 && tops[i] > sy) i--;
      if (sy < 0 || i < 0) continue;
      for (let dx = 0; dx < shot.width; dx++) {
        const sx = Math.floor(geo.pane.x + (dx + 0.5) / dpr - geo.stack.left);
        if (sx < 0) continue;
        const at = (dy * shot.width + dx) * 4;
        const got = [...shot.pixels.subarray(at, at + 3)];
        let want;
        if (sy - tops[i] < sheets[i].height && sx < sheets[i].width) {
          const k = ((sy - tops[i]) * sheets[i].width + sx) * 4;
          want = [[...sheets[i].pixels.subarray(k, k + 3)]];
        } else if (sy - tops[i] >= sheets[i].height && i + 1 < sheets.length && sx < stackW) {
          want = backdrop;
        } else continue;
        checked++;
        if (dy === 0) edges.top = true;
        if (dx === 0) edges.left = true;
        if (!want.some((w) => w.every((c, j) => c === got[j])) && wrong.length < 5) {
          wrong.push(
            `screen (${dx}, ${dy}) = stack (${sx}, ${sy}) in sheet ${i}: ${got} vs ${want.join(' or ')}`,
          );
        }
      }
    }
    // Scrolled past the padding, the stack reaches the pane's edge, and so do the pixels checked.
    assert.ok(checked > 0);
    assert.deepEqual(edges, { top: geo.scroll[1] > 20, left: geo.scroll[0] > 20 }, JSON.stringify(geo));
    assert.deepEqual(wrong, [], `scrolled to ${geo.scroll} at device pixel ratio ${dpr}`);
  }

  // Lays the stage body out at an even size, so that a centred stack sits on whole pixels.
  async function evenStage(page) {
    const size = await page.evaluate(() => {
      const b = document.getElementById('stage-body').getBoundingClientRect();
      return { w: window.innerWidth - b.width, h: window.innerHeight - b.height };
    });
    await page.setViewportSize({ width: 920 + size.w, height: 660 + size.h });
  }

  // 640 × 640 of opaque 32 × 32 cells: 400 sheets of one sprite stacked downwards, or one sheet
  // of 100 columns, 3200 px wide.
  const cases = [
    {
      what: 'downwards',
      fields: { 'max-per-sheet': 1 },
      sheets: 400,
      scrolls: [
        [0, 0],
        [0, 1017],
        [0, 1e9],
      ],
    },
    {
      what: 'sideways',
      fields: { 'out-cols': 100 },
      sheets: 1,
      scrolls: [
        [0, 0],
        [333, 0],
        [1e9, 0],
      ],
    },
  ];
  for (const dpr of [1, 2]) {
    test(`at device pixel ratio ${dpr}, the screen shows the exported sheets at every scroll`, async () => {
      const browser = await launchBrowser({ deviceScaleFactor: dpr });
      try {
        for (const c of cases) {
          const page = await openPage(browser, session.server, { plan: { savePath: '/out/cells.png' } });
          await evenStage(page);
          await loadImage(page, 'cells.png', gridPng(640, 640, 32, 32), '640×640');
          await settle(page, async () => {
            for (const [id, v] of Object.entries(c.fields)) await setField(page, id, v);
          });
          await click(page, '.tab[data-view="preview"]');
          assert.match(await status(page), new RegExp(`^400 sprites · ${c.sheets} sheet\\(s\\)`), c.what);
          await click(page, '#export-btn');
          await until(page, () => !document.getElementById('toast').hidden, undefined, {
            what: 'the export',
          });
          assert.equal((await toast(page)).text, `Exported 400 sprites across ${c.sheets} sheet(s).`);
          const sheets = (await hostCalls(page))
            .filter((call) => call.kind === 'invoke' && call.command === 'save_png')
            .map((call) => decodePng(Buffer.from(call.args.base64Data, 'base64')));
          // The toast floats over the pane; it has said what it had to.
          await page.evaluate(() => {
            document.getElementById('toast').hidden = true;
          });
          for (const [left, top] of c.scrolls) await compareScreen(page, sheets, dpr, { left, top });
          assert.deepEqual(page.errors, []);
          await page.close();
        }
      } finally {
        await browser.close();
      }
    });
  }
});
