// Long work on show: the status line and the cursor while a load or an export runs, the texts
// once it ends, and the page's thread free for other work during an export.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  encodePng,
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

const working = (page) =>
  page.evaluate(() => ({
    marked: document.documentElement.classList.contains('working'),
    cursor: getComputedStyle(document.getElementById('export-btn')).cursor,
  }));

// Every text the status line takes from now on.
async function watchStatus(page) {
  await page.evaluate(() => {
    window.__infos = [];
    new MutationObserver(() =>
      window.__infos.push(document.getElementById('stage-info').textContent),
    ).observe(document.getElementById('stage-info'), { childList: true, characterData: true, subtree: true });
  });
}

async function closingToast(page, timeoutMs = 15000) {
  await until(
    page,
    () => {
      const t = document.getElementById('toast');
      return !t.hidden && t.textContent;
    },
    undefined,
    { timeoutMs, what: 'the closing toast' },
  );
  return toast(page);
}

// A sheet of w × h in 64-px cells: shaded discs with noise in them, like rendered sprites.
function spriteSheet(w, h) {
  const px = new Uint8Array(w * h * 4);
  let seed = 12345;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const dx = (x % 64) - 31.5;
      const dy = (y % 64) - 31.5;
      const d2 = dx * dx + dy * dy;
      if (d2 > 28 * 28) continue;
      seed = (seed * 1103515245 + 12345) >>> 0;
      const i = (y * w + x) * 4;
      const shade = 255 - Math.floor(d2 / 4);
      px[i] = (shade + (x >> 6) * 13 + ((seed >>> 16) & 15)) & 0xff;
      px[i + 1] = (shade + (y >> 6) * 29 + ((seed >>> 20) & 15)) & 0xff;
      px[i + 2] = (shade * 3 + ((seed >>> 24) & 15)) & 0xff;
      px[i + 3] = 255;
    }
  }
  return encodePng(w, h, px, { level: 1 });
}

describe('long work', () => {
  // The bridge holds each command's answer until the test has seen the status line.
  const cases = [
    {
      name: 'an export tells which sheet it writes; after it the texts are as before',
      failOn: undefined,
      toast: { text: 'Exported 5 sprites across 3 sheet(s).', shown: true, error: false },
      sheetsSeen: 3,
    },
    {
      name: 'a failed export tells the same until it fails; after it the texts are as before',
      failOn: { 1: 'disk full' },
      toast: { text: 'Export failed: disk full', shown: true, error: true },
      sheetsSeen: 2,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await session.open({
        plan: { savePath: '/out/hero_packed.png', invokeGate: true, failOn: c.failOn },
      });
      await loadImage(page, 'hero.png', gridPng(96, 64, 32, 32, [[1, 1]]), '96×64');
      await settle(page, () => page.fill('#max-per-sheet', '2'));
      const before = await status(page);
      assert.deepEqual(await working(page), { marked: false, cursor: 'pointer' });
      await page.evaluate(() => {
        document.getElementById('toast').textContent = '';
      });
      await page.click('#export-btn');
      for (let k = 1; k <= c.sheetsSeen; k++) {
        // Sheet k's write is held: the export has run past 0.3 s and says so.
        await until(
          page,
          (n) =>
            Boolean(window.__releaseInvoke) &&
            window.__hostCalls.filter((x) => x.kind === 'invoke').length === n &&
            document.getElementById('stage-info').textContent.startsWith('Exporting'),
          k,
          { what: `the held write of sheet ${k}` },
        );
        assert.equal(await status(page), `Exporting sheet ${k} of 3…`);
        assert.deepEqual(await working(page), { marked: true, cursor: 'progress' });
        await page.evaluate(() => {
          const release = window.__releaseInvoke;
          window.__releaseInvoke = null;
          release();
        });
      }
      if (!c.failOn) {
        // The document's write is held too; the status line still tells the last sheet.
        await until(page, () => Boolean(window.__releaseInvoke), undefined, { what: 'the document write' });
        assert.deepEqual((await hostCalls(page)).map((x) => x.command).slice(1), [
          'save_png',
          'save_png',
          'save_png',
          'save_text',
        ]);
        assert.equal(await status(page), 'Exporting sheet 3 of 3…');
        await page.evaluate(() => window.__releaseInvoke());
      }
      assert.deepEqual(await closingToast(page, 300000), c.toast);
      assert.equal(await status(page), before);
      assert.deepEqual(await working(page), { marked: false, cursor: 'pointer' });
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test('a large load says so before its decode holds the page, then the usual texts', async () => {
    const page = await session.open();
    await watchStatus(page);
    const w = 4096;
    const h = 2048;
    await loadImage(
      page,
      'big.png',
      encodePng(w, h, new Uint8Array(w * h * 4).fill(200), { level: 1 }),
      `${w}×${h}`,
    );
    const infos = await page.evaluate(() => window.__infos);
    assert.equal(infos[0], 'Loading image…');
    assert.match(infos[infos.length - 1], /^4096×2048 · grid 128×64 · 8192 selected · \d+%$/);
    assert.deepEqual(await working(page), { marked: false, cursor: 'pointer' });
    await page.close();
  });

  test('during the export of a large sheet the page takes other work between its steps', async () => {
    const page = await session.open({ plan: { savePath: '/out/big_packed.png' } });
    const side = 4096;
    // A file this large goes through a temporary file: the driver refuses big in-memory buffers.
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'mirvane-progress-'));
    try {
      const file = path.join(dir, 'big.png');
      await fs.writeFile(file, spriteSheet(side, side));
      await page.setInputFiles('#file-input', file);
      await until(
        page,
        (size) => document.getElementById('stage-info').textContent.startsWith(`${size} ·`),
        `${side}×${side}`,
        { timeoutMs: 120000, what: 'the load of the large sheet' },
      );
    } finally {
      await fs.rm(dir, { recursive: true, force: true });
    }
    await settle(page, async () => {
      await page.fill('#cell-w', '64');
      await page.fill('#cell-h', '64');
      await page.fill('#out-cols', '64');
    });
    await page.evaluate(() => {
      document.getElementById('toast').textContent = '';
      window.__tasks = [];
      window.__observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]);
      });
      window.__observer.observe({ type: 'longtask' });
      // Other work queued on the page's thread while the sheet is encoded (the dialog has been
      // asked, the file not yet written): it runs only if the export gives the thread back.
      window.__ticksWhileEncoding = 0;
      const tick = () => {
        if (window.__hostCalls.length === 1) window.__ticksWhileEncoding++;
        if (window.__hostCalls.length < 2) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
    });
    // The click's own task is the export's first: the observer sees everything from there on.
    const startedAt = await page.evaluate(() => performance.now());
    await page.click('#export-btn');
    assert.deepEqual(await closingToast(page, 300000), {
      text: 'Exported 4096 sprites across 1 sheet(s).',
      shown: true,
      error: false,
    });
    const tasks = await page.evaluate((t0) => {
      for (const e of window.__observer.takeRecords()) window.__tasks.push([e.startTime, e.duration]);
      return window.__tasks.filter(([start]) => start >= t0).map(([, d]) => d);
    }, startedAt);
    const longest = Math.max(0, ...tasks);
    const ticks = await page.evaluate(() => window.__ticksWhileEncoding);
    // How long each task is depends on the machine and its load: the figure is reported here and
    // measured in web/bench; what is asserted is that the encoding yields at all, again and again.
    console.log(
      `export of a ${side}² sheet: ${tasks.length} tasks over 50 ms, the longest ${longest.toFixed(0)} ms; ` +
        `${ticks} turns of other work while encoding`,
    );
    assert.ok(ticks >= 10, `other work ran ${ticks} times while the sheet was encoded`);
    const calls = await page.evaluate(() =>
      window.__hostCalls.map((c) => [c.kind, c.command, c.args?.base64Data?.length]),
    );
    assert.equal(calls[1][1], 'save_png');
    assert.ok(calls[1][2] > 1e6, 'the sheet was written');
    await page.close();
  });
});
