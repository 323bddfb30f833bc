// Pointer and keyboard input on the source view, and what the overlays draw. A 256 × 128 sheet
// of 32 × 32 cells in a 1000 × 700 pane fits at 3.75 and rests at (20, 110).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canvasPixel,
  encodePng,
  gridImage,
  gridPng,
  loadImage,
  nextFrame,
  pageSession,
  settle,
  status,
} from './support/harness.mjs';

const session = pageSession();

const SCALE = 3.75;
const EMPTY = [[7, 3]]; // one fully transparent cell

async function fittedPage(fixture = ['hero.png', gridPng(256, 128, 32, 32, EMPTY), '256×128']) {
  const page = await session.open();
  const extra = await page.evaluate(() => {
    const b = document.getElementById('stage-body').getBoundingClientRect();
    return { w: window.innerWidth - b.width, h: window.innerHeight - b.height };
  });
  await page.setViewportSize({ width: 1000 + extra.w, height: 700 + extra.h });
  await loadImage(page, ...fixture);
  page.pane = await page.evaluate(() => {
    const b = document.getElementById('stage-body').getBoundingClientRect();
    return { left: b.left, top: b.top };
  });
  return page;
}

async function view(page) {
  return page.evaluate(() => {
    const c = document.getElementById('source-canvas');
    const m = c.style.transform.match(/translate\((-?[\d.]+)px, (-?[\d.]+)px\)/);
    return {
      x: Number(m[1]),
      y: Number(m[2]),
      w: parseFloat(c.style.width),
      h: parseFloat(c.style.height),
      cursor: getComputedStyle(c).cursor,
    };
  });
}

// Window position of image point (ix, iy) for the current view.
async function at(page, ix, iy) {
  const v = await view(page);
  return [page.pane.left + v.x + (ix * v.w) / 256, page.pane.top + v.y + (iy * v.h) / 128];
}
const cellCentre = (page, c, r) => at(page, c * 32 + 16, r * 32 + 16);
const selected = async (page) => Number((await status(page)).match(/ (\d+) selected/)[1]);
const percent = async (page) => Number((await status(page)).match(/(\d+)%$/)[1]);

async function drag(page, points, { button = 'left', modifiers = [] } = {}) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.move(...points[0]);
  await page.mouse.down({ button });
  for (const p of points.slice(1)) await page.mouse.move(...p, { steps: 4 });
  await page.mouse.up({ button });
  for (const m of modifiers) await page.keyboard.up(m);
}

// Over-compositing of a translucent colour, as the overlays lay it.
function over(dst, [r, g, b, a]) {
  return [r, g, b].map((c, i) => c * a + dst[i] * (1 - a));
}
function imagePixel(ix, iy) {
  const px = gridImage(256, 128, 32, 32, EMPTY);
  const i = (iy * 256 + ix) * 4;
  return [px[i], px[i + 1], px[i + 2]];
}
function near(actual, expected, what) {
  for (let i = 0; i < 3; i++) {
    assert.ok(Math.abs(actual[i] - expected[i]) <= 3, `${what}: ${actual} vs ${expected.map(Math.round)}`);
  }
}

describe('painting the selection', () => {
  test('a click toggles at the press; preview and status follow at the release', async () => {
    const page = await fittedPage();
    assert.equal(await selected(page), 31);
    const [x, y] = await cellCentre(page, 2, 1);
    await page.mouse.move(x, y);
    await page.mouse.down();
    const store = [Math.floor((2 * 32 + 16) * SCALE), Math.floor((32 + 16) * SCALE)];
    // At the press: red tint for a deselected cell with content, under the hover tint.
    const img = imagePixel(2 * 32 + 16, 32 + 16);
    const expected = over(over(img, [255, 91, 110, 0.28]), [91, 140, 255, 0.25]);
    near(await canvasPixel(page, 'source-canvas', ...store), expected, 'pressed cell');
    assert.equal(await selected(page), 31, 'status waits for the release');
    await page.mouse.up();
    assert.equal(await selected(page), 30);
    // Away from the pointer: a deselected cell is red, the empty one dark, selected ones as-is.
    await page.mouse.move(5, 5);
    near(await canvasPixel(page, 'source-canvas', ...store), over(img, [255, 91, 110, 0.28]), 'red');
    near(
      await canvasPixel(
        page,
        'source-canvas',
        Math.floor((7 * 32 + 16) * SCALE),
        Math.floor((3 * 32 + 16) * SCALE),
      ),
      [0, 0, 0],
      'dark tint',
    );
    assert.equal(
      (
        await canvasPixel(
          page,
          'source-canvas',
          Math.floor((7 * 32 + 16) * SCALE),
          Math.floor((3 * 32 + 16) * SCALE),
        )
      )[3],
      Math.round(0.45 * 255),
      'dark tint over a transparent cell',
    );
    near(
      await canvasPixel(page, 'source-canvas', Math.floor(16 * SCALE), Math.floor(16 * SCALE)),
      imagePixel(16, 16),
      'selected cell unaltered',
    );
    // A selected cell's outline lies just inside its edge.
    near(
      await canvasPixel(page, 'source-canvas', Math.floor(32 * SCALE), Math.floor(16 * SCALE)),
      over(imagePixel(33, 16), [91, 140, 255, 0.85]),
      'blue outline',
    );
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await selected(page), 31, 'a second click selects again');
    await page.close();
  });

  test('strokes: the first cell decides; off-grid starts and right presses', async () => {
    const page = await fittedPage();
    const row0 = await Promise.all([0, 1, 2, 3, 4].map((c) => cellCentre(page, c, 0)));
    await drag(page, [row0[3]]); // deselect (3,0) by hand: 30 selected
    assert.equal(await selected(page), 30);
    // Starting on a selected cell deselects every cell passed, also the unselected (3,0).
    await drag(page, [row0[0], row0[1], row0[2], row0[3], row0[4]]);
    assert.equal(await selected(page), 26);
    // Starting on an unselected cell selects every cell passed, with the right button too.
    await drag(page, [row0[4], row0[0]], { button: 'right' });
    assert.equal(await selected(page), 31);
    // A stroke that leaves the surface and comes back goes on painting.
    const [a, b] = await Promise.all([0, 1].map((c) => cellCentre(page, c, 3)));
    const below = page.pane.top + 660; // the surface ends at 590
    await drag(page, [a, [a[0], below], [b[0], below], b]);
    assert.equal(await selected(page), 29);
    const outside = [page.pane.left + 5, page.pane.top + 5];
    // Starting beside the surface (the pane), nothing changes even across cells.
    await drag(page, [outside, row0[0], row0[1]]);
    assert.equal(await selected(page), 29);
    await page.close();
  });

  test('a fast stroke paints every cell it crosses, even from one motion event', async () => {
    const page = await fittedPage();
    const [first, last] = await Promise.all([cellCentre(page, 0, 1), cellCentre(page, 6, 1)]);
    await page.mouse.move(...first);
    await page.mouse.down();
    await page.mouse.move(...last, { steps: 1 }); // one event across six cell boundaries
    await page.mouse.up();
    assert.equal(await selected(page), 31 - 7);
    // A stroke that leaves and comes back elsewhere does not paint the way in between.
    const [a, b] = await Promise.all([cellCentre(page, 0, 2), cellCentre(page, 6, 2)]);
    const below = page.pane.top + 660;
    await page.mouse.move(...a);
    await page.mouse.down();
    await page.mouse.move(a[0], below, { steps: 1 });
    await page.mouse.move(b[0], below, { steps: 1 });
    await page.mouse.move(...b, { steps: 1 });
    await page.mouse.up();
    assert.equal(await selected(page), 31 - 7 - 2, 'only a and b');
    await page.close();
  });

  test('a stroke that starts in the offset margin changes nothing', async () => {
    const page = await fittedPage();
    await settle(page, () => page.fill('#offset-x', '16'));
    assert.match(await status(page), /grid 7×4 · 28 selected/);
    await drag(page, [await at(page, 8, 16), await at(page, 40, 16), await at(page, 80, 16)]);
    assert.match(await status(page), /grid 7×4 · 28 selected/);
    await page.close();
  });
});

describe('overlays', () => {
  // Both sheets fit a 1000 × 700 pane at a whole scale, so every cell edge lies on a whole pixel
  // and the page's drawing must match a plain cell-by-cell drawing of the same cells. The first
  // has a few large cells, the second thousands of small ones (the page draws those differently).
  const cases = [
    {
      w: 64,
      h: 32,
      scale: 15,
      cell: 10,
      offset: [3, 2],
      spacing: [2, 1],
      empty: [15, 2, 10, 10],
      deselect: [2, 1],
      hover: [0, 1],
    },
    {
      w: 240,
      h: 120,
      scale: 4,
      cell: 2,
      offset: [1, 1],
      spacing: [1, 1],
      empty: [31, 1, 30, 8],
      deselect: [40, 20],
      hover: [3, 2],
    },
  ];
  for (const k of cases) {
    test(`match a cell-by-cell reference drawing: ${k.w}×${k.h}, ${k.cell} px cells`, async () => {
      const px = gridImage(k.w, k.h, 10, 10);
      const [ex, ey, ew, eh] = k.empty;
      for (let y = ey; y < ey + eh; y++) px.fill(0, (y * k.w + ex) * 4, (y * k.w + ex + ew) * 4);
      const page = await fittedPage(['ref.png', encodePng(k.w, k.h, px), `${k.w}×${k.h}`]);
      await settle(page, async () => {
        for (const [id, v] of [
          ['cell-w', k.cell],
          ['cell-h', k.cell],
          ['offset-x', k.offset[0]],
          ['offset-y', k.offset[1]],
          ['spacing-x', k.spacing[0]],
          ['spacing-y', k.spacing[1]],
        ]) {
          await page.fill(`#${id}`, String(v));
        }
      });
      assert.match(await status(page), new RegExp(` · ${k.scale * 100}%$`));
      const v = await view(page);
      const p = (ix, iy) => [page.pane.left + v.x + ix * k.scale, page.pane.top + v.y + iy * k.scale];
      const centre = ([c, r]) =>
        p(
          k.offset[0] + c * (k.cell + k.spacing[0]) + k.cell / 2,
          k.offset[1] + r * (k.cell + k.spacing[1]) + k.cell / 2,
        );
      await page.mouse.click(...centre(k.deselect));
      await page.mouse.move(...centre(k.hover));
      await nextFrame(page);
      const diff = await page.evaluate(
        ([pixels, kk]) => {
          const src = document.getElementById('source-canvas');
          const W = src.width;
          const H = src.height;
          const ref = document.createElement('canvas');
          ref.width = W;
          ref.height = H;
          const img = document.createElement('canvas');
          img.width = kk.w;
          img.height = kk.h;
          img.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), kk.w, kk.h), 0, 0);
          const ctx = ref.getContext('2d');
          ctx.imageSmoothingEnabled = false;
          ctx.drawImage(img, 0, 0, W, H);
          const visible = (x, y, w, h) => {
            for (let j = y; j < y + h; j++)
              for (let i = x; i < x + w; i++) if (pixels[(j * kk.w + i) * 4 + 3]) return true;
            return false;
          };
          const s = kk.scale;
          const cols = Math.floor((kk.w - kk.offset[0] + kk.spacing[0]) / (kk.cell + kk.spacing[0]));
          const rows = Math.floor((kk.h - kk.offset[1] + kk.spacing[1]) / (kk.cell + kk.spacing[1]));
          for (let r = 0; r < rows; r++) {
            for (let c = 0; c < cols; c++) {
              const x = kk.offset[0] + c * (kk.cell + kk.spacing[0]);
              const y = kk.offset[1] + r * (kk.cell + kk.spacing[1]);
              const w = kk.cell;
              const h = kk.cell;
              const empty = !visible(x, y, w, h);
              const selected = !empty && !(c === kk.deselect[0] && r === kk.deselect[1]);
              if (!selected) {
                ctx.fillStyle = empty ? 'rgba(0, 0, 0, 0.45)' : 'rgba(255, 91, 110, 0.28)';
                ctx.fillRect(x * s, y * s, w * s, h * s);
              }
              if (c === kk.hover[0] && r === kk.hover[1]) {
                ctx.fillStyle = 'rgba(91, 140, 255, 0.25)';
                ctx.fillRect(x * s, y * s, w * s, h * s);
              }
              ctx.lineWidth = 1;
              ctx.strokeStyle = selected ? 'rgba(91, 140, 255, 0.85)' : 'rgba(255, 255, 255, 0.18)';
              ctx.strokeRect(x * s + 0.5, y * s + 0.5, w * s - 1, h * s - 1);
            }
          }
          const shown = document.createElement('canvas');
          shown.width = W;
          shown.height = H;
          shown.getContext('2d').drawImage(src, 0, 0);
          shown.getContext('2d').drawImage(document.getElementById('overlay-canvas'), 0, 0);
          const a = shown.getContext('2d').getImageData(0, 0, W, H).data;
          const b = ctx.getImageData(0, 0, W, H).data;
          let worst = 0;
          let at = -1;
          for (let i = 0; i < a.length; i++) {
            const d = Math.abs(a[i] - b[i]);
            if (d > worst) {
              worst = d;
              at = i;
            }
          }
          return { worst, x: (at >> 2) % W, y: Math.floor((at >> 2) / W), cells: rows * cols };
        },
        [[...px], k],
      );
      assert.ok(diff.worst <= 3, `largest channel difference ${diff.worst} at (${diff.x}, ${diff.y})`);
      await page.close();
    });
  }
});

describe('pan and zoom', () => {
  test('Shift and middle-button drags pan within the limits and select nothing', async () => {
    const page = await fittedPage();
    const start = await cellCentre(page, 1, 1);
    assert.deepEqual(await view(page).then((v) => [v.x, v.y]), [20, 110]);
    // Shift held at the press only: letting it go mid-drag keeps panning.
    await page.keyboard.down('Shift');
    await page.mouse.move(...start);
    assert.equal((await view(page)).cursor, 'grab');
    await page.mouse.down();
    assert.equal((await view(page)).cursor, 'grabbing');
    await page.keyboard.up('Shift');
    await page.mouse.move(start[0] - 30, start[1] + 20, { steps: 3 });
    assert.deepEqual(await view(page).then((v) => [v.x, v.y]), [-10, 130]);
    // Beyond the limit the image stops; coming back it follows from where it stopped.
    await page.mouse.move(start[0] + 500, start[1], { steps: 3 });
    assert.equal((await view(page)).x, 100); // max(0, 1000 - 960) + 60
    await page.mouse.move(start[0] + 200, start[1], { steps: 3 });
    assert.equal((await view(page)).x, 100);
    await page.mouse.move(start[0] + 50, start[1], { steps: 3 });
    assert.equal((await view(page)).x, 70);
    await page.mouse.up();
    assert.equal((await view(page)).cursor, 'crosshair');
    assert.equal(await selected(page), 31);
    // The middle button pans too; vertical limit: [min(0, 700-480)-60, 220+60] = [-60, 280].
    const s2 = await cellCentre(page, 1, 1);
    await drag(page, [s2, [s2[0], s2[1] + 400]], { button: 'middle' });
    assert.equal((await view(page)).y, 280);
    assert.equal(await selected(page), 31);
    assert.match(await status(page), / 375%$/, 'panning keeps the scale');
    await page.close();
  });

  test('wheel factors, bounds, and what the wheel leaves alone', async () => {
    const page = await fittedPage();
    const [x, y] = await cellCentre(page, 4, 2);
    await page.mouse.move(x, y);
    const steps = [
      [{ dy: 100 }, 3.75 * Math.exp(-0.15)],
      [{ dy: -100 }, 3.75],
      [{ dy: -100 }, 3.75 * Math.exp(0.15)],
      [{ dy: 100, ctrl: true }, 3.75 * Math.exp(0.15) * Math.exp(-1)],
    ];
    for (const [{ dy, ctrl }, expected] of steps) {
      if (ctrl) await page.keyboard.down('Control');
      await page.mouse.wheel(0, dy);
      if (ctrl) await page.keyboard.up('Control');
      await page.waitForTimeout(30);
      const v = await view(page);
      assert.equal(v.w, Math.round(256 * expected), `width after ${dy}${ctrl ? ' with Ctrl' : ''}`);
      assert.equal(await percent(page), Math.round(expected * 100));
    }
    // The image point under the pointer stays under it (within rounding).
    const p = await cellCentre(page, 4, 2);
    assert.ok(Math.abs(p[0] - x) <= 1 && Math.abs(p[1] - y) <= 1, `${p} vs ${[x, y]}`);
    // Zoom out to the bound: 32 / 256 = 12.5 %.
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, 1000);
    await page.waitForTimeout(30);
    assert.equal((await view(page)).w, 32);
    assert.equal(await percent(page), 13);
    // Zoom in to the bound: 8192 / 256 = 32 at dpr 1.
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -1000);
    await page.waitForTimeout(30);
    assert.equal((await view(page)).w, 8192);
    assert.equal(await percent(page), 3200);
    // Drawn from the full-size copy of the image at this size: still the image's own pixels.
    for (const [ix, iy] of [
      [10, 5],
      [100, 70],
      [200, 100],
    ]) {
      near(
        await canvasPixel(page, 'source-canvas', ix * 32 + 16, iy * 32 + 16),
        imagePixel(ix, iy),
        `(${ix}, ${iy}) at 32×`,
      );
    }
    // Over the preview pane the wheel does not zoom.
    await page.click('.tab[data-view="preview"]');
    await page.mouse.wheel(0, 100);
    await page.click('.tab[data-view="source"]');
    assert.equal(await percent(page), 3200);
    await page.close();
  });

  test('the wheel before any image does nothing', async () => {
    const page = await session.open();
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, 100);
    assert.equal(await status(page), '');
    assert.equal(await page.$eval('#source-canvas', (c) => c.width), 0);
    await page.close();
  });

  test('F and 0 fit unless a number field or a check box has the keyboard', async () => {
    const page = await fittedPage();
    const zoomIn = async () => {
      await page.mouse.move(...(await cellCentre(page, 1, 1)));
      await page.mouse.wheel(0, -100);
      await page.waitForTimeout(30);
      assert.notEqual(await percent(page), 375);
    };
    const cases = [
      // [where the keyboard is, key, fits]
      ['#cell-w', 'f', false],
      ['#skip-empty', '0', false],
      ['.tab[data-view="source"]', 'f', true],
      ['.tab[data-view="source"]', 'Shift+F', false],
      ['.tab[data-view="source"]', '0', true],
      ['.tab[data-view="source"]', 'Control+0', true],
      ['#sel-none', 'f', true],
    ];
    for (const [focus, key, fits] of cases) {
      await zoomIn();
      await page.focus(focus);
      await page.keyboard.press(key);
      await page.waitForTimeout(30);
      assert.equal((await percent(page)) === 375, fits, `${key} with focus on ${focus}`);
    }
    // A click on the surface takes the keyboard from a field, so F fits again.
    await zoomIn();
    await page.focus('#cell-w');
    await page.mouse.click(...(await at(page, 255, 127)));
    await page.keyboard.press('f');
    assert.equal(await percent(page), 375);
    await page.close();
  });

  test('while the preview is shown: a fit key fits for the source pane; a recompute keeps the pan', async () => {
    const page = await fittedPage();
    await page.mouse.move(...(await cellCentre(page, 2, 1)));
    await page.mouse.wheel(0, -100);
    const s = await cellCentre(page, 2, 1);
    await drag(page, [s, [s[0] - 25, s[1] - 15]], { modifiers: ['Shift'] });
    const panned = await view(page);
    await page.click('.tab[data-view="preview"]');
    await settle(page, () => page.fill('#offset-y', '1'));
    await page.click('.tab[data-view="source"]');
    assert.deepEqual(await view(page), panned, 'a recompute leaves scale and pan');
    await page.click('.tab[data-view="preview"]');
    await page.keyboard.press('f');
    await page.click('.tab[data-view="source"]');
    assert.match(await status(page), / 375%$/);
    assert.deepEqual(await view(page).then((v) => [v.x, v.y, v.w, v.h]), [20, 110, 960, 480]);
    await page.close();
  });

  test('a resize refits while the view follows the window and keeps a zoom otherwise', async () => {
    const page = await fittedPage();
    const vp = page.viewportSize();
    // After a mere pan the view still follows the window: refit and re-centre.
    const s = await cellCentre(page, 1, 1);
    await drag(page, [s, [s[0] + 40, s[1]]], { modifiers: ['Shift'] });
    await page.setViewportSize({ width: vp.width - 200, height: vp.height });
    await page.waitForTimeout(50);
    // Pane 800 × 700: fit = min(760 / 256, 660 / 128) = 2.96875, centred at (20, 160).
    assert.equal(await percent(page), 297);
    assert.deepEqual(await view(page).then((v) => [v.x, v.y, v.w]), [20, 160, 760]);
    // After a zoom step a resize keeps scale and pan, clamped.
    await page.mouse.move(...(await cellCentre(page, 1, 1)));
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(30);
    const zoomed = await view(page);
    await page.setViewportSize({ width: vp.width, height: vp.height });
    await page.waitForTimeout(50);
    const after = await view(page);
    assert.equal(after.w, zoomed.w);
    assert.equal(await percent(page), Math.round(2.96875 * Math.exp(0.15) * 100));
    await page.close();
  });
});
