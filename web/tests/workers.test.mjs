// Export with encode workers: the page's PNG is the same file whether its pieces are compressed
// by 1, 2 or 3 workers or, where the page has no workers, on its own thread.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decodePng,
  encodePng,
  hostCalls,
  loadImage,
  pageSession,
  settle,
  toast,
  until,
} from './support/harness.mjs';

const session = pageSession();

// 1024 × 512 in 32-px cells: noisy discs, so that the sheet is cut into many pieces.
function sheetPng(w, h) {
  const px = new Uint8Array(w * h * 4);
  let seed = 99;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const dx = (x % 32) - 15.5;
      const dy = (y % 32) - 15.5;
      if (dx * dx + dy * dy > 14 * 14) continue;
      seed = (seed * 1103515245 + 12345) >>> 0;
      const i = (y * w + x) * 4;
      px[i] = (x * 3 + (seed >>> 24)) & 0xff;
      px[i + 1] = (y * 5 + (seed >>> 16)) & 0xff;
      px[i + 2] = seed & 0xff;
      px[i + 3] = 128 + ((seed >>> 8) & 127);
    }
  }
  return { png: encodePng(w, h, px, { level: 1 }), px };
}

// Counts the workers the page makes and the runs of pieces it posts to them.
function countWorkers() {
  window.__workers = 0;
  window.__runsPosted = 0;
  if (!window.Worker) return;
  const Real = window.Worker;
  window.Worker = class extends Real {
    constructor(...a) {
      super(...a);
      window.__workers++;
    }
    postMessage(m, t) {
      if (m && m.band) window.__runsPosted++;
      return super.postMessage(m, t);
    }
  };
}

async function exported(cores, png) {
  const page = await session.open({ plan: { savePath: '/out/big_packed.png' }, cores });
  await page.addInitScript(countWorkers);
  await page.reload();
  await loadImage(page, 'big.png', png, '1024×512');
  await settle(page, async () => {
    await page.fill('#cell-w', '32');
    await page.fill('#cell-h', '32');
    await page.fill('#out-cols', '32');
  });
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
    { timeoutMs: 120000, what: 'the closing toast' },
  );
  const t = await toast(page);
  const calls = await hostCalls(page);
  const counts = await page.evaluate(() => [window.__workers, window.__runsPosted]);
  assert.deepEqual(page.errors, []);
  await page.close();
  return { toast: t, png: calls.find((c) => c.command === 'save_png')?.args.base64Data, counts };
}

describe('encode workers', () => {
  test('0, 1, 2 and 3 workers write the same file, with the source pixels', async () => {
    const { png, px } = sheetPng(1024, 512);
    const runs = [];
    for (const cores of [0, 1, 2, 3]) runs.push({ cores, ...(await exported(cores, png)) });
    for (const r of runs) {
      assert.match(r.toast.text, /^Exported \d+ sprites across 1 sheet\(s\)\.$/, `${r.cores} workers`);
      assert.equal(r.counts[0], r.cores, `${r.cores} workers made`);
      if (r.cores > 0)
        assert.ok(r.counts[1] >= 2 * r.cores, `${r.cores} workers were handed ${r.counts[1]} runs of pieces`);
      else assert.equal(r.counts[1], 0);
    }
    for (const r of runs.slice(1))
      assert.ok(r.png === runs[0].png, `${r.cores} workers write the bytes the page's thread writes`);
    // Every cell holds a sprite, so the sheet is the source cut and laid out again: 32 columns
    // of 32 px make it the source itself.
    const decoded = decodePng(Buffer.from(runs[0].png, 'base64'));
    assert.deepEqual([decoded.width, decoded.height], [1024, 512]);
    assert.ok(decoded.pixels.equals(Buffer.from(px)), 'the sheet holds the source pixels');
  });
});
