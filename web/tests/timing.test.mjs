// The debounced triggers and the toast's lifetime, on the page's fake clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { gridPng, loadImage, pageSession, status, toast } from './support/harness.mjs';

const session = pageSession();

async function clockedPage(plan = {}) {
  const page = await session.open({ clock: true, plan });
  await loadImage(page, 'sheet.png', gridPng(256, 128, 32, 32), '256×128');
  // From here on the page's time moves only when a test says so.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  // Every text the status line takes from here on.
  await page.evaluate(() => {
    window.__infos = [];
    new MutationObserver(() =>
      window.__infos.push(document.getElementById('stage-info').textContent),
    ).observe(document.getElementById('stage-info'), { childList: true, characterData: true, subtree: true });
  });
  return page;
}
const infos = (page) =>
  page.evaluate(() => window.__infos.map((t) => t.split(' · ').slice(0, 3).join(' · ')));

describe('debounce', () => {
  test('overtyping a grid field recomputes once, 300 ms after the last keystroke', async () => {
    const page = await clockedPage();
    await page.click('#sel-none');
    await page.evaluate(() => {
      window.__infos.length = 0;
    });
    await page.focus('#cell-w');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.clock.runFor(100);
    await page.keyboard.type('6');
    await page.clock.runFor(250);
    await page.keyboard.type('4');
    await page.clock.runFor(299);
    assert.deepEqual(await infos(page), []);
    await page.clock.runFor(1);
    assert.deepEqual(await infos(page), ['256×128 · grid 4×4 · 16 selected']);
    await page.close();
  });

  test('edits of two grid fields share one trigger; All in between acts on the old grid', async () => {
    const page = await clockedPage();
    await page.evaluate(() => {
      window.__infos.length = 0;
    });
    await page.fill('#cell-w', '64');
    await page.clock.runFor(200);
    await page.click('#sel-none');
    await page.fill('#cell-h', '64');
    await page.clock.runFor(100);
    await page.click('#sel-all');
    await page.clock.runFor(199);
    assert.deepEqual(await infos(page), [
      '256×128 · grid 8×4 · 0 selected',
      '256×128 · grid 8×4 · 32 selected',
    ]);
    await page.clock.runFor(1);
    assert.deepEqual(await infos(page), [
      '256×128 · grid 8×4 · 0 selected',
      '256×128 · grid 8×4 · 32 selected',
      '256×128 · grid 4×2 · 8 selected',
    ]);
    await page.close();
  });

  test('repack fields rebuild the preview 250 ms after the last edit; boxes at once', async () => {
    const page = await clockedPage();
    await page.click('.tab[data-view="preview"]');
    assert.equal(await status(page), '32 sprites · 1 sheet(s) · 256×128');
    await page.fill('#out-cols', '4');
    await page.clock.runFor(249);
    assert.equal(await status(page), '32 sprites · 1 sheet(s) · 256×128');
    await page.clock.runFor(1);
    assert.equal(await status(page), '32 sprites · 1 sheet(s) · 128×256');
    await page.fill('#out-padding', '2');
    await page.click('#pot'); // at once, reading the padding typed just before
    assert.equal(await status(page), '32 sprites · 1 sheet(s) · 256×512');
    await page.click('#pot');
    await page.clock.runFor(250);
    assert.equal(await status(page), '32 sprites · 1 sheet(s) · 134×270');
    await page.close();
  });

  test('an export within 300 ms of a grid edit packs the grid from before the edit', async () => {
    const page = await clockedPage({ savePath: '/tmp/x.png' });
    await page.fill('#cell-w', '64');
    await page.click('#export-btn');
    for (let i = 0; i < 50 && !(await toast(page)).shown; i++) await page.waitForTimeout(20);
    assert.equal((await toast(page)).text, 'Exported 32 sprites across 1 sheet(s).');
    await page.close();
  });
});

describe('toast', () => {
  test('a new message replaces the old at once, takes its own look and its own 3200 ms', async () => {
    const page = await clockedPage({ savePath: '/tmp/x.png' });
    await page.click('#sel-none');
    await page.click('#export-btn');
    assert.deepEqual(await toast(page), { text: 'No sprites selected to export.', shown: true, error: true });
    await page.clock.runFor(1000);
    await page.click('#sel-all');
    await page.click('#export-btn');
    for (let i = 0; i < 50 && (await toast(page)).error; i++) await page.waitForTimeout(20);
    assert.deepEqual(await toast(page), {
      text: 'Exported 32 sprites across 1 sheet(s).',
      shown: true,
      error: false,
    });
    await page.clock.runFor(3199);
    assert.equal((await toast(page)).shown, true);
    await page.clock.runFor(1);
    assert.equal((await toast(page)).shown, false);
    await page.close();
  });
});
