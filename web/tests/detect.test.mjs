// Detect in the Grid card: the guessed grid fills the current mode's fields and the recompute
// follows; with no grid to find, nothing changes and a toast says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodePng, loadImage, pageSession, status, toast, until } from './support/harness.mjs';

const session = pageSession();

// 5 × 4 cells of 20 × 16, 4 pixels apart across and 2 down; each cell an opaque block, every
// other one inset on one side so that the sprites differ.
function gutterSheet() {
  const w = 5 * 20 + 4 * 4;
  const h = 4 * 16 + 3 * 2;
  const px = new Uint8Array(w * h * 4);
  for (let r = 0; r < 4; r++) {
    for (let c = 0; c < 5; c++) {
      const inset = (r + c) % 2 ? 3 : 0;
      for (let y = r * 18; y < r * 18 + 16; y++) {
        for (let x = c * 24 + inset; x < c * 24 + 20; x++)
          px.set([c * 50, r * 60, x ^ y, 255], (y * w + x) * 4);
      }
    }
  }
  return encodePng(w, h, px);
}

const fields = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['cell-w', 'cell-h', 'grid-cols', 'grid-rows', 'offset-x', 'offset-y', 'spacing-x', 'spacing-y'].map(
        (id) => [id, document.getElementById(id).value],
      ),
    ),
  );

test('Detect fills the grid of the current mode, and says so when there is none', async () => {
  const page = await session.open();
  assert.equal(await page.isDisabled('#grid-detect'), true, 'no image: disabled like Export');
  assert.equal(await loadImage(page, 'sheet.png', gutterSheet(), '116×70'), 'loaded');
  assert.equal(await page.isDisabled('#grid-detect'), false);
  assert.match(await status(page), /^116×70 · grid 3×2 · /);

  // Mode size, by the keyboard: Enter on the focused button.
  await page.focus('#grid-detect');
  await page.keyboard.press('Enter');
  await until(page, () => document.getElementById('stage-info').textContent.includes('grid 5×4'), undefined, {
    what: 'the recompute after Detect',
  });
  assert.match(await status(page), /^116×70 · grid 5×4 · 20 selected · /);
  assert.deepEqual(await fields(page), {
    'cell-w': '20',
    'cell-h': '16',
    'grid-cols': '8',
    'grid-rows': '8',
    'offset-x': '0',
    'offset-y': '0',
    'spacing-x': '4',
    'spacing-y': '2',
  });

  // Mode count: columns and rows only.
  await page.click('[data-mode="count"]');
  await page.click('#grid-detect');
  await until(page, () => document.getElementById('grid-cols').value === '5', undefined, {
    what: 'the columns',
  });
  assert.equal(await page.inputValue('#grid-rows'), '4');
  assert.match(await status(page), /^116×70 · grid 5×4 · 20 selected · /);
  assert.equal((await toast(page)).shown, false);

  // A fully transparent image: no grid; the fields, the grid and the selection stay.
  assert.equal(
    await loadImage(page, 'clear.png', encodePng(40, 30, new Uint8Array(40 * 30 * 4)), '40×30'),
    'loaded',
  );
  const before = [await fields(page), await status(page)];
  await page.click('#grid-detect');
  await until(page, () => !document.getElementById('toast').hidden, undefined, { what: 'the toast' });
  assert.deepEqual(await toast(page), { text: 'No regular grid found.', shown: true, error: true });
  assert.deepEqual([await fields(page), await status(page)], before);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Detect is one step of the history: undo brings back the fields and the selection', async () => {
  const page = await session.open();
  assert.equal(await loadImage(page, 'sheet.png', gutterSheet(), '116×70'), 'loaded');
  await page.click('#sel-none');
  const before = [await fields(page), await status(page)];
  assert.match(before[1], /^116×70 · grid 3×2 · 0 selected/);

  await page.click('#grid-detect');
  await until(page, () => document.getElementById('stage-info').textContent.includes('grid 5×4'), undefined, {
    what: 'the recompute after Detect',
  });
  const detected = [await fields(page), await status(page)];
  assert.match(detected[1], /^116×70 · grid 5×4 · 20 selected · /);

  await page.keyboard.press('Control+z');
  assert.deepEqual([await fields(page), await status(page)], before);
  await page.keyboard.press('Control+z'); // the None before it
  assert.match(await status(page), /^116×70 · grid 3×2 · 6 selected/);
  await page.keyboard.press('Control+Shift+z');
  await page.keyboard.press('Control+Shift+z');
  assert.deepEqual([await fields(page), await status(page)], detected);
  assert.deepEqual(page.errors, []);
  await page.close();
});
