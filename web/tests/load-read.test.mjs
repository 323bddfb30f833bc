// A PNG goes into the core as it is read: a read that is overtaken or fails halfway never
// reaches the decode, and the image shown before stays.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseFile, encodePng, gridPng, loadImage, pageSession, toast, until } from './support/harness.mjs';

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
    // A compiled module given instantiates to the instance alone.
    const real = (result.instance ?? result).exports;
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
    return result.instance ? { module: result.module, instance: { exports } } : { exports };
  };
}

describe('a PNG read into the core', () => {
  // big.png: noise, so that its file is over 1 MiB (more than the page hands the core at once).
  const bigPixels = new Uint8Array(640 * 512 * 4);
  let seed = 1;
  for (let i = 0; i < bigPixels.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bigPixels[i] = i % 4 === 3 ? 255 : seed >>> 24;
  }
  const big = encodePng(640, 512, bigPixels, { level: 1 });
  const small = gridPng(64, 32, 32, 32);
  const SMALL = {
    status: /^64×32 · grid 2×1 · 2 selected/,
    exported: 'Exported 2 sprites across 1 sheet(s).',
  };
  const NO_TOAST = { text: '', shown: false, error: false };
  const cases = [
    {
      name: 'a file read as one large chunk goes in a slice at a time and loads like any other',
      before: null,
      during: null,
      release: 'end',
      decoded: [big.length],
      toast: NO_TOAST,
      shows: { status: /^640×512 · grid 20×16 · 320 selected/, exported: /^Exported 320 sprites across/ },
    },
    {
      name: 'a load chosen while another is still being read takes its place; the first is never decoded',
      before: null,
      during: small,
      release: 'end',
      decoded: [small.length],
      toast: NO_TOAST,
      shows: SMALL,
    },
    {
      name: 'a read that fails at its end: a clear error, and the image before stays',
      before: small,
      during: null,
      release: 'error',
      decoded: [small.length],
      toast: { text: 'Could not load image: the disk went away', shown: true, error: true },
      shows: SMALL,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await session.open({ plan: { savePath: '/out/packed.png' } });
      await page.addInitScript(readGateAndCoreLog);
      await page.reload();
      await page.evaluate(() => {
        window.__gate.name = 'big.png';
      });
      if (c.before) await loadImage(page, 'small.png', c.before, '64×32');
      await chooseFile(page, 'big.png', big);
      await until(page, () => window.__gate.state === 'held', undefined, { what: 'the bytes of big.png' });
      if (c.during) {
        // The status line tells of the load still under way until it ends.
        await chooseFile(page, 'small.png', c.during);
        await until(page, (n) => window.__core.decoded.includes(n), c.during.length, { what: 'small.png' });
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
      assert.deepEqual(await page.evaluate(() => window.__core.decoded), c.decoded);
      assert.deepEqual(await toast(page), c.toast);
      await until(
        page,
        (re) => new RegExp(re).test(document.getElementById('stage-info').textContent),
        c.shows.status.source,
        {
          what: 'the status line of the image shown',
        },
      );
      // The core holds the image the page shows: the export packs it.
      await page.evaluate(() => {
        document.getElementById('toast').textContent = '';
      });
      await page.click('#export-btn');
      await until(page, () => document.getElementById('toast').textContent, undefined, {
        what: 'the export',
      });
      const exported = (await toast(page)).text;
      if (typeof c.shows.exported === 'string') assert.equal(exported, c.shows.exported);
      else assert.match(exported, c.shows.exported);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
