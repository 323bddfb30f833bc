// Undo and redo of the selection: every click, stroke and selection button is one step back, the
// status line and preview follow each step, and a recompute starts a new history.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { HISTORY_STEPS } from '../js/history.js';
import { gridPng, loadImage, pageSession, settle, status } from './support/harness.mjs';

const session = pageSession();

// 128 × 64 of 32 × 32 cells: 8 cells, the last one fully transparent, so 7 selected at a load.
const FIXTURE = ['eight.png', gridPng(128, 64, 32, 32, [[3, 1]]), '128×64'];

const selected = async (page) => Number((await status(page)).match(/ (\d+) selected/)[1]);

async function previewSprites(page) {
  await page.click('.tab[data-view="preview"]');
  const text = await status(page);
  await page.click('.tab[data-view="source"]');
  const m = text.match(/^(\d+) sprites · /);
  return m ? Number(m[1]) : text === 'No sprites selected' ? 0 : text;
}

// Window position of the centre of cell (col, row) for the current view.
async function cellCentre(page, col, row) {
  return page.evaluate(
    ([c, r]) => {
      const canvas = document.getElementById('source-canvas');
      const b = canvas.getBoundingClientRect();
      return [b.left + ((c * 32 + 16) * b.width) / 128, b.top + ((r * 32 + 16) * b.height) / 64];
    },
    [col, row],
  );
}

async function clickCell(page, col, row) {
  await page.mouse.click(...(await cellCentre(page, col, row)));
}

async function stroke(page, cells) {
  await page.mouse.move(...(await cellCentre(page, ...cells[0])));
  await page.mouse.down();
  for (const c of cells.slice(1)) await page.mouse.move(...(await cellCentre(page, ...c)), { steps: 4 });
  await page.mouse.up();
}

// Presses each key and checks the status line's count after each; the preview's sprite count
// is checked after the last.
async function keys(page, flow) {
  for (const [key, expected] of flow) {
    await page.keyboard.press(key);
    assert.equal(await selected(page), expected, `after ${key}`);
  }
  assert.equal(await previewSprites(page), flow[flow.length - 1][1]);
}

describe('undo and redo of the selection', () => {
  test('clicks, strokes and the selection buttons are steps; both redo keys; a new step drops the redo', async () => {
    const page = await session.open();
    await loadImage(page, ...FIXTURE);
    await keys(page, [['Control+z', 7]]); // nothing to undo after a load

    // The steps, with the count each leaves: 7 -> 0 -> 1 -> 4 -> 4 -> 8. The second None
    // changes nothing and is no step.
    const steps = [
      [() => page.click('#sel-none'), 0],
      [() => page.click('#sel-none'), 0],
      [() => clickCell(page, 0, 0), 1],
      [
        () =>
          stroke(page, [
            [1, 0],
            [2, 0],
            [2, 1],
          ]),
        4,
      ],
      [() => page.click('#sel-invert'), 4],
      [() => page.click('#sel-all'), 8],
    ];
    for (const [act, expected] of steps) {
      await act();
      assert.equal(await selected(page), expected);
    }
    assert.equal(await previewSprites(page), 8);

    await keys(page, [
      ['Control+z', 4],
      ['Control+z', 4],
    ]); // Invert of 4 of 8 leaves 4
    assert.equal(await previewSprites(page), 4);
    await keys(page, [
      ['Control+z', 1],
      ['Control+z', 0],
      ['Control+z', 7],
      ['Control+z', 7],
    ]);
    await keys(page, [
      ['Control+Shift+z', 0],
      ['Control+y', 1],
      ['Control+Shift+Z', 4],
      ['Control+y', 4],
      ['Control+y', 8],
      ['Control+y', 8],
      ['Control+Shift+z', 8],
    ]);

    // Back to the single click: the one selected cell is (0, 0), which a click now deselects.
    await keys(page, [
      ['Control+z', 4],
      ['Control+z', 4],
      ['Control+z', 1],
    ]);
    await clickCell(page, 0, 0);
    assert.equal(await selected(page), 0);
    await keys(page, [
      ['Control+y', 0],
      ['Control+Shift+z', 0],
      ['Control+z', 1],
      ['Control+z', 0],
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a stroke is one step however many cells it paints; a recompute starts a new history', async () => {
    const page = await session.open();
    await loadImage(page, ...FIXTURE);
    await page.click('#sel-none');
    await stroke(page, [
      [0, 0],
      [1, 0],
      [2, 0],
    ]);
    assert.equal(await selected(page), 3);
    await page.click('#sel-invert');
    assert.equal(await selected(page), 5);
    await keys(page, [
      ['Control+z', 3],
      ['Control+z', 0],
      ['Control+y', 3],
      ['Control+y', 5],
      ['Control+z', 3],
    ]);

    // Clicking the active grid mode recomputes and resets the selection: nothing before it can
    // be undone, nothing undone can be redone.
    await page.click('[data-mode="size"]');
    assert.equal(await selected(page), 7);
    await keys(page, [
      ['Control+z', 7],
      ['Control+y', 7],
    ]);
    await page.click('#sel-none');
    await keys(page, [
      ['Control+z', 7],
      ['Control+z', 7],
    ]);

    // So does a grid field edit, after its typing pause.
    await page.click('#sel-none');
    await settle(page, () => page.fill('#offset-x', '0'));
    assert.equal(await selected(page), 7);
    await page.evaluate(() => document.activeElement.blur());
    await keys(page, [['Control+z', 7]]);
    await page.close();
  });

  test('keys in a number field keep to the field; the history waits for the keyboard to leave it', async () => {
    const page = await session.open();
    await loadImage(page, ...FIXTURE);
    await page.click('#sel-none');
    assert.equal(await selected(page), 0);

    await page.click('#out-padding');
    await page.keyboard.press('Control+a');
    await settle(page, () => page.keyboard.type('12'));
    assert.equal(await page.inputValue('#out-padding'), '12');
    // The field's own undo takes back the typing; the selection stays.
    await settle(page, () => page.keyboard.press('Control+z'));
    assert.equal(await page.inputValue('#out-padding'), '0');
    assert.equal(await selected(page), 0);
    for (const key of ['Control+Shift+z', 'Control+y']) {
      // whatever the field does with them
      await page.keyboard.press(key);
      assert.equal(await selected(page), 0);
    }
    // A check box keeps the keys too, as it keeps "f" and "0".
    await page.focus('#trim');
    await page.keyboard.press('Control+z');
    assert.equal(await selected(page), 0);

    await page.evaluate(() => document.activeElement.blur());
    await keys(page, [
      ['Control+z', 7],
      ['Control+y', 0],
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the history keeps the latest steps up to its bound', async () => {
    const page = await session.open();
    await loadImage(page, ...FIXTURE);
    // Invert flips 7 selected to 1 and back: HISTORY_STEPS + 5 steps end at 1.
    await page.evaluate((n) => {
      for (let i = 0; i < n; i++) document.getElementById('sel-invert').click();
    }, HISTORY_STEPS + 5);
    assert.equal(await selected(page), 1);
    for (let i = 0; i < HISTORY_STEPS; i++) await page.keyboard.press('Control+z');
    // Back at the state after the oldest step kept, the 5th: 1 selected, and no further.
    assert.equal(await selected(page), 1);
    await keys(page, [
      ['Control+z', 1],
      ['Control+y', 7],
    ]);
    await page.close();
  });
});
