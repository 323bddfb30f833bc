// The start state's look and geometry, read back from screenshots and layout, and the backdrop.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readScreenshot } from './support/screens.mjs';
import {
  encodePng,
  gridPng,
  launchBrowser,
  loadImage,
  openPage,
  pageSession,
  settle,
  status,
} from './support/harness.mjs';

const session = pageSession();

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
function mix(top, bottom, a) {
  return top.map((c, i) => Math.round(c * a + bottom[i] * (1 - a)));
}
function near(actual, expected, what, tol = 2) {
  assert.ok(
    actual.every((c, i) => Math.abs(c - expected[i]) <= tol),
    `${what}: ${actual} vs ${expected}`,
  );
}

async function shot(page) {
  return readScreenshot(await page.screenshot());
}

describe('look', () => {
  test('start state: top bar, sidebar, stage, disabled Export, empty state', async () => {
    const page = await session.open();
    await page.waitForTimeout(100);
    const img = await shot(page);
    const px = (x, y) => img.at(x, y);
    near(px(600, 28), hex('#24262e'), 'top bar fill');
    near(px(600, 55), hex('#383b45'), 'top bar bottom border');
    near(px(140, 62), hex('#24262e'), 'sidebar fill');
    near(px(279, 400), hex('#383b45'), 'sidebar right border');
    near(px(700, 300), hex('#1b1d23'), 'stage body');
    const geo = await page.evaluate(() => {
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      const b = r('#export-btn');
      return {
        top: r('#topbar').height,
        side: r('#sidebar').width,
        exportPoint: [Math.round(b.left + 5), Math.round(b.top + b.height / 2)],
        title: document.title,
        info: document.getElementById('stage-info').textContent,
        hiddenGroup: document.querySelector('[data-group="count"]').hidden,
        previewHidden: document.querySelector('.canvas-wrap[data-view="preview"]').hidden,
        toastHidden: document.getElementById('toast').hidden,
        cursor: getComputedStyle(document.getElementById('export-btn')).cursor,
      };
    });
    assert.deepEqual(
      { ...geo, exportPoint: undefined },
      {
        top: 56,
        side: 280,
        exportPoint: undefined,
        title: 'Mirvane',
        info: '',
        hiddenGroup: true,
        previewHidden: true,
        toastHidden: true,
        cursor: 'not-allowed',
      },
    );
    // The disabled primary button: accent at 45 % over the top bar.
    near(px(...geo.exportPoint), mix(hex('#5b8cff'), hex('#24262e'), 0.45), 'disabled Export');
    // It keeps its look under the pointer.
    await page.mouse.move(...geo.exportPoint);
    await page.waitForTimeout(200);
    near((await shot(page)).at(...geo.exportPoint), mix(hex('#5b8cff'), hex('#24262e'), 0.45), 'hovered');
    // An enabled button under the pointer turns #343845 after its 120 ms transition.
    const open = await page.$eval('#open-btn', (b) => {
      const r = b.getBoundingClientRect();
      return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)];
    });
    near((await shot(page)).at(...open), hex('#2c2f38'), 'Open button');
    await page.mouse.move(...open);
    await page.waitForTimeout(300);
    near((await shot(page)).at(...open), hex('#343845'), 'Open button hovered');
    await page.close();
  });

  test('a narrow window keeps the 280 px sidebar; switching modes keeps the rows in place', async () => {
    const page = await session.open({ viewport: { width: 400, height: 500 } });
    const widths = await page.evaluate(() => [
      document.getElementById('sidebar').getBoundingClientRect().width,
      document.getElementById('stage').getBoundingClientRect().width,
      document.documentElement.scrollWidth,
    ]);
    assert.deepEqual(widths, [280, 120, 400]);
    const offsetTop = () => page.$eval('#offset-x', (e) => e.getBoundingClientRect().top);
    const before = await offsetTop();
    await page.click('[data-mode="count"]');
    assert.equal(await offsetTop(), before);
    // The panels are taller than the window: the sidebar scrolls, the top bar stays.
    const scroll = await page.evaluate(() => {
      const s = document.getElementById('sidebar');
      s.scrollTop = 10000;
      return [s.scrollTop > 0, document.getElementById('topbar').getBoundingClientRect().top];
    });
    assert.deepEqual(scroll, [true, 0]);
    await page.close();
  });

  test('the checkerboard is anchored at the surface centre in 10 px squares at any zoom', async () => {
    const page = await session.open();
    // A fully transparent 64 × 64 sheet, every cell selected, so only the backdrop shows.
    await loadImage(page, 'clear.png', encodePng(64, 64, new Uint8Array(64 * 64 * 4)), '64×64');
    await page.click('#skip-empty');
    const light = hex('#2a2c34');
    const dark = hex('#22242b');
    for (const zoom of [0, -300]) {
      if (zoom) {
        const c = await page.$eval('#source-canvas', (e) => {
          const r = e.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        });
        await page.mouse.move(c[0] + 50, c[1] + 50);
        await page.mouse.wheel(0, zoom);
        await page.mouse.move(5, 5);
      }
      const [cx, cy] = await page.$eval('#source-canvas', (e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      });
      const img = await shot(page);
      near(img.at(cx + 5, cy - 5), light, `upper right (zoom ${zoom})`);
      near(img.at(cx - 5, cy + 5), light, `lower left (zoom ${zoom})`);
      near(img.at(cx - 5, cy - 5), dark, `upper left (zoom ${zoom})`);
      near(img.at(cx + 15, cy - 5), dark, `next square (zoom ${zoom})`);
    }
    await page.close();
  });

  test('toasts: centred 20 px above the bottom, long texts wrap within half the window', async () => {
    const page = await session.open({ plan: null });
    await page.evaluate(() => {
      // The toast's timer must not hide it while it is measured, however slow the machine:
      // showing it works as usual, hiding it does nothing.
      Object.defineProperty(document.getElementById('toast'), 'hidden', {
        configurable: true,
        get() {
          return this.hasAttribute('hidden');
        },
        set(v) {
          if (!v) this.removeAttribute('hidden');
        },
      });
      const b = document.getElementById('export-btn');
      b.disabled = false; // as after a load; export then finds no bridge
    });
    await page.click('#export-btn');
    await page.waitForSelector('#toast:not([hidden])');
    const box = await page.$eval('#toast', (t) => {
      const r = t.getBoundingClientRect();
      return {
        l: r.left,
        r: window.innerWidth - r.right,
        bottom: window.innerHeight - r.bottom,
        w: r.width,
        h: r.height,
      };
    });
    assert.ok(Math.abs(box.l - box.r) <= 1, `centred: ${JSON.stringify(box)}`);
    assert.equal(Math.round(box.bottom), 20);
    assert.ok(box.w <= 600);
    const img = await shot(page);
    near(img.at(Math.round(box.l + 2), Math.round(800 - 20 - box.h / 2)), hex('#2c2f38'), 'toast fill');
    const edge = [Math.floor(box.l), Math.ceil(box.l)].map((x) =>
      img.at(x, Math.round(800 - 20 - box.h / 2)),
    );
    assert.ok(
      edge.some((c) => c.every((v, i) => Math.abs(v - hex('#ff5b6e')[i]) <= 12)),
      `error border: ${edge}`,
    );
    // A text longer than half the window wraps and stays centred.
    await page.evaluate(() => {
      document.getElementById('toast').textContent = 'x '.repeat(400);
    });
    const wrapped = await page.$eval('#toast', (t) => {
      const r = t.getBoundingClientRect();
      return { l: r.left, r: window.innerWidth - r.right, w: r.width, h: r.height };
    });
    assert.equal(Math.round(wrapped.w), 600);
    assert.ok(wrapped.h > box.h && Math.abs(wrapped.l - wrapped.r) <= 1);
    await page.close();
  });

  test('pixel stores follow the device pixel ratio, truncated', async () => {
    const hiDpi = await launchBrowser({ deviceScaleFactor: 1.25 });
    try {
      const page = await openPage(hiDpi, session.server);
      await loadImage(page, 'odd.png', gridPng(101, 77, 32, 32), '101×77');
      const src = await page.$eval('#source-canvas', (c) => [
        parseFloat(c.style.width),
        parseFloat(c.style.height),
        c.width,
        c.height,
      ]);
      assert.deepEqual([src[2], src[3]], [Math.trunc(src[0] * 1.25), Math.trunc(src[1] * 1.25)]);
      await page.click('.tab[data-view="preview"]');
      // 6 sprites of 32 × 32 in 5 columns: 160 × 64
      await settle(page, () => page.fill('#out-cols', '5'));
      assert.equal(await status(page), '6 sprites · 1 sheet(s) · 160×64');
      const pre = await page.$eval('#preview-canvas', (c) => [
        c.style.width,
        c.style.height,
        c.width,
        c.height,
      ]);
      assert.deepEqual(pre, ['160px', '64px', 200, 80]);
      // Zoom in to the bound: 8192 / (101 × 1.25) keeps the store's longer side within 8192.
      await page.click('.tab[data-view="source"]');
      const box = await page.$eval('#source-canvas', (c) => {
        const r = c.getBoundingClientRect();
        return [r.left + 5, r.top + 5];
      });
      await page.mouse.move(...box);
      for (let i = 0; i < 6; i++) await page.mouse.wheel(0, -1000);
      await page.waitForTimeout(50);
      const big = await page.$eval('#source-canvas', (c) => [c.width, parseFloat(c.style.width)]);
      assert.equal(big[1], Math.round((101 * 8192) / (101 * 1.25)));
      assert.ok(big[0] <= 8192, `store ${big[0]}`);
      await page.close();
    } finally {
      await hiDpi.close();
    }
  });

  test('the preview pane centres a small stack and scrolls a tall one end to end', async () => {
    const page = await session.open();
    await loadImage(page, 'tall.png', gridPng(320, 64, 32, 32), '320×64');
    await page.click('.tab[data-view="preview"]');
    const place = () =>
      page.evaluate(() => {
        const pane = document.querySelector('.canvas-wrap[data-view="preview"]');
        const c = document.getElementById('preview-canvas');
        const at = () => {
          const p = pane.getBoundingClientRect();
          const r = c.getBoundingClientRect();
          return {
            top: r.top - p.top,
            bottom: p.bottom - r.bottom,
            left: r.left - p.left,
            right: p.right - r.right,
          };
        };
        pane.scrollTop = 0;
        const first = at();
        pane.scrollTop = 1e6;
        return { first, last: at() };
      });
    const small = await place(); // 256 × 96 in the middle
    assert.ok(
      Math.abs(small.first.top - small.first.bottom) <= 1 &&
        Math.abs(small.first.left - small.first.right) <= 1,
      JSON.stringify(small),
    );
    // One column with padding 20: 32 × 1020, taller than the pane.
    await settle(page, async () => {
      await page.fill('#out-cols', '1');
      await page.fill('#out-padding', '20');
    });
    const tall = await place();
    assert.equal(tall.first.top, 20);
    assert.equal(tall.last.bottom, 20);
    await page.close();
  });

  test('the page asks for nothing but its own three files', async () => {
    session.server.requests.length = 0;
    const page = await session.open();
    await page.waitForTimeout(200);
    const asked = [...new Set(session.server.requests)].filter((p) => p !== '/favicon.ico').sort();
    assert.deepEqual(asked, ['/index.html', '/main.js', '/styles.css']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('the Format choice', () => {
  test('looks like the full-width number field above it, and starts at Mirvane JSON', async () => {
    const page = await session.open();
    const look = (sel) =>
      page.$eval(sel, (e) => {
        const c = getComputedStyle(e);
        const r = e.getBoundingClientRect();
        const label = getComputedStyle(e.parentElement.querySelector('label'));
        return {
          left: r.left,
          width: r.width,
          background: c.backgroundColor,
          border: c.border,
          radius: c.borderRadius,
          padding: c.padding,
          font: `${c.fontSize} ${c.fontFamily} ${c.color}`,
          label: `${label.fontSize} ${label.color}`,
        };
      });
    const margin = await look('#out-margin');
    const format = await look('#out-format');
    assert.deepEqual(format, margin);
    assert.equal(await page.$eval('#out-format', (e) => e.options[e.selectedIndex].text), 'Mirvane JSON');
    await page.focus('#out-format');
    assert.equal(
      await page.$eval('#out-format', (e) => getComputedStyle(e).borderColor),
      'rgb(91, 140, 255)',
    );
    await page.close();
  });
});
