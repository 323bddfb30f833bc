// Mode Auto in the page: the sprites found are the cells, clicked and painted like grid cells,
// and exported; the fields it does not use are hidden; a background colour keys the sheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decodePng,
  encodePng,
  hostCalls,
  loadImage,
  pageSession,
  settle,
  status,
  toast,
  until,
} from './support/harness.mjs';

const session = pageSession();

const W = 64;
const H = 40;
// Four sprites in two rows, of different sizes; the rest transparent, or one opaque colour.
const SPRITES = [
  { x: 2, y: 2, w: 10, h: 8 },
  { x: 20, y: 3, w: 14, h: 6 },
  { x: 44, y: 1, w: 8, h: 12 },
  { x: 6, y: 24, w: 20, h: 10 },
];
function sheet(background = [0, 0, 0, 0]) {
  const px = new Uint8Array(W * H * 4);
  for (let i = 0; i < W * H; i++) px.set(background, i * 4);
  SPRITES.forEach((s, k) => {
    for (let y = s.y; y < s.y + s.h; y++) {
      for (let x = s.x; x < s.x + s.w; x++) px.set([40 * k + x, 7 * y, 200, 255], (y * W + x) * 4);
    }
  });
  return px;
}

// Window position of image point (ix, iy) in the fitted source view.
async function at(page, ix, iy) {
  return page.evaluate(
    ([ix, iy, W, H]) => {
      const c = document.getElementById('source-canvas');
      const b = c.getBoundingClientRect();
      return [b.left + ((ix + 0.5) * b.width) / W, b.top + ((iy + 0.5) * b.height) / H];
    },
    [ix, iy, W, H],
  );
}
const centre = (page, s) => at(page, s.x + s.w / 2, s.y + s.h / 2);
const shown = (page, id) =>
  page.evaluate((id) => document.getElementById(id).closest('[hidden]') === null, id);

async function exportFiles(page) {
  await page.click('#export-btn');
  await until(
    page,
    () => !document.getElementById('toast').hidden && document.getElementById('toast').textContent,
  );
  return hostCalls(page);
}

test('Auto: the found sprites are the cells; click, paint and export them', async () => {
  const page = await session.open({ plan: { savePath: '/out/auto_packed.png' } });
  await loadImage(page, 'auto.png', encodePng(W, H, sheet()), `${W}×${H}`);
  assert.equal(await shown(page, 'merge-gap'), false);
  await settle(page, () => page.click('[data-mode="auto"]'));
  assert.match(await status(page), /^64×40 · 4 sprites in 2 rows · 4 selected · /);
  for (const [id, visible] of [
    ['merge-gap', true],
    ['min-sprite', true],
    ['offset-x', false],
    ['spacing-y', false],
    ['grid-detect', false],
    ['background', true],
    ['alpha-threshold', true],
  ]) {
    assert.equal(await shown(page, id), visible, id);
  }

  // A click on the second sprite leaves it out; a stroke from the first over the gap to the
  // third (not passing the second) leaves out the first and the third too; undo restores them.
  const [bx, by] = await centre(page, SPRITES[1]);
  await page.mouse.click(bx, by);
  assert.match(await status(page), / 3 selected /);
  const [ax, ay] = await centre(page, SPRITES[0]);
  const [dx, dy] = await centre(page, SPRITES[3]);
  await page.mouse.move(ax, ay);
  await page.mouse.down();
  await page.mouse.move(dx, dy, { steps: 6 });
  await page.mouse.up();
  assert.match(await status(page), / 1 selected /);
  await page.keyboard.press('Control+z');
  await until(page, () => document.getElementById('stage-info').textContent.includes(' 3 selected '));

  const calls = await exportFiles(page);
  assert.deepEqual(await toast(page), {
    text: 'Exported 3 sprites across 1 sheet(s).',
    shown: true,
    error: false,
  });
  const doc = JSON.parse(calls.find((c) => c.command === 'save_text').args.content);
  const frames = doc.sheets[0].frames;
  assert.deepEqual(Object.keys(frames), ['r0_c0', 'r0_c2', 'r1_c0']);
  assert.deepEqual(
    Object.values(frames).map(({ source: { row, col, ...box } }) => box),
    [SPRITES[0], SPRITES[2], SPRITES[3]],
  );
  const png = decodePng(Buffer.from(calls.find((c) => c.command === 'save_png').args.base64Data, 'base64'));
  assert.deepEqual([png.width, png.height], [10 + 8 + 20, 12]);

  // Min size above every sprite's sides: none is left, and the usual empty selection follows.
  await settle(page, () => page.fill('#min-sprite', '40'));
  assert.match(await status(page), /^64×40 · 0 sprites in 0 rows · 0 selected · /);
  await page.close();
});

test('a top-left background: no cell is empty by its colour, and the export keys it out', async () => {
  const page = await session.open({ plan: { savePath: '/out/keyed_packed.png' } });
  const px = sheet([30, 60, 90, 255]);
  await loadImage(page, 'keyed.png', encodePng(W, H, px), `${W}×${H}`);
  await page.fill('#cell-w', '32');
  await settle(page, () => page.fill('#cell-h', '20'));
  // Opaque everywhere: every cell has content until the colour is the background.
  assert.match(await status(page), / grid 2×2 · 4 selected /);
  await settle(page, () => page.selectOption('#background', 'top-left'));
  assert.match(await status(page), / grid 2×2 · 3 selected /);
  const calls = await exportFiles(page);
  const png = decodePng(Buffer.from(calls.find((c) => c.command === 'save_png').args.base64Data, 'base64'));
  // Cells r0_c0, r0_c1, r1_c0 whole: the background pixels with alpha 0, their colour kept.
  for (let i = 0; i < png.width * png.height; i++) {
    const p = png.pixels.subarray(i * 4, i * 4 + 4);
    if (p[3] !== 255) assert.deepEqual([...p], [30, 60, 90, 0]);
  }
  assert.ok(png.pixels.some((v, i) => i % 4 === 3 && v === 0));
  await page.close();
});
