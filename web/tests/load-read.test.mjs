// A PNG goes into the core as it is read: a read that is overtaken or fails halfway never
// reaches the decode, and the image shown before stays.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseFile, gridPng, loadImage, pageSession, toast, until } from './support/harness.mjs';

const session = pageSession();

// The file named window.__gate.name is read at once, but its end is held until the test calls
// window.__gate.release('end') (or 'error', which fails the read there instead).
// Every block the core hands out and takes back, and every PNG it decodes, is recorded.
function readGateAndCoreLog() {
  const gate = { name: null, state: 'idle', release: null };
  window.__gate = gate;
  const stream = Blob.prototype.stream;
  Blob.prototype.stream = function gatedStream() {
    if (!(this instanceof File) || this.name !== gate.name) return stream.call(this);
    const file = this;
    let bytes = null;
    return new ReadableStream({
      async pull(controller) {
        if (bytes === null) {
          bytes = new Uint8Array(await file.arrayBuffer());
          controller.enqueue(bytes);
          gate.state = 'held';
          return;
        }
        const how = await new Promise((resolve) => {
          gate.release = resolve;
        });
        if (how === 'error') controller.error(new Error('the disk went away'));
        else controller.close();
        gate.state = how;
      },
    });
  };
  window.__core = { allocs: [], frees: [], decoded: [] };
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async function instantiateWithLog(...args) {
    const result = await instantiate.apply(this, args);
    const real = result.instance.exports;
    const log = window.__core;
    const exports = { ...real };
    exports.mv_alloc = (n) => {
      const p = real.mv_alloc(n);
      log.allocs.push([p >>> 0, n]);
      return p;
    };
    exports.mv_free = (p) => {
      log.frees.push(p >>> 0);
      real.mv_free(p);
    };
    exports.mv_load_png = (p, n, maxSide) => {
      log.decoded.push(n);
      return real.mv_load_png(p, n, maxSide);
    };
    return { module: result.module, instance: { exports } };
  };
}

describe('a PNG read into the core', () => {
  const big = gridPng(256, 128, 32, 32);
  const small = gridPng(64, 32, 32, 32);
  const cases = [
    {
      name: 'a load chosen while another is still being read takes its place; the first is never decoded',
      smallFirst: false,
      release: 'end',
      toast: { text: '', shown: false, error: false },
    },
    {
      name: 'a read that fails at its end: a clear error, and the image before stays',
      smallFirst: true,
      release: 'error',
      toast: { text: 'Could not load image: the disk went away', shown: true, error: true },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await session.open({ plan: { savePath: '/out/small_packed.png' } });
      await page.addInitScript(readGateAndCoreLog);
      await page.reload();
      await page.evaluate(() => {
        window.__gate.name = 'big.png';
      });
      if (c.smallFirst) await loadImage(page, 'small.png', small, '64×32');
      await chooseFile(page, 'big.png', big);
      await until(page, () => window.__gate.state === 'held', undefined, {
        what: 'the first half of big.png',
      });
      if (!c.smallFirst) {
        // The status line tells of the load still under way until it ends.
        await chooseFile(page, 'small.png', small);
        await until(page, (n) => window.__core.decoded.includes(n), small.length, { what: 'small.png' });
      }
      await page.evaluate((how) => window.__gate.release(how), c.release);
      // The block that held big.png is given back once its load has ended.
      await until(
        page,
        (n) => {
          const block = window.__core.allocs.find(([, size]) => size === n);
          return block !== undefined && window.__core.frees.includes(block[0]);
        },
        big.length,
        { what: "the end of big.png's load" },
      );
      assert.deepEqual(await page.evaluate(() => window.__core.decoded), [small.length]);
      assert.deepEqual(await toast(page), c.toast);
      await until(
        page,
        () => /^64×32 · grid 2×1 · 2 selected/.test(document.getElementById('stage-info').textContent),
        undefined,
        { what: 'the status line of small.png' },
      );
      // The core holds the image the page shows: the export packs it.
      await page.evaluate(() => {
        document.getElementById('toast').textContent = '';
      });
      await page.click('#export-btn');
      await until(page, () => document.getElementById('toast').textContent, undefined, {
        what: 'the export',
      });
      assert.equal((await toast(page)).text, 'Exported 2 sprites across 1 sheet(s).');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
