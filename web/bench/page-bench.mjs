// Scripted browser timings of the built page in Debian's chromium (not a test):
//   1. one source-view overlay repaint with 16,384 cells (a 1024 × 1024 sheet in 8 × 8 cells),
//      hover changes forcing the repaint, rasterised (a 1-pixel read-back ends each sample);
//   2. loading an 8192 × 8192 PNG (64 × 64 cells, 16 columns, padding 2) to the first preview;
//   3. exporting that packed sheet through a bridge that answers at once (no dialog wait), with
//      the longest task on the page's thread meanwhile (a long-task observer);
//   4. the web process's memory (resident set of the page's renderer, after a garbage
//      collection) at start, after that export, and after a 521 × 2745 sheet loaded next.
// Usage: node bench/page-bench.mjs [dist folder]   (default: build/dev/web/dist)
import fs from 'node:fs/promises';
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { encodePng, launchBrowser, openPage, startServer } from '../tests/support/harness.mjs';

const dist = process.argv[2];
const server = await startServer(dist);
const browser = await launchBrowser({ args: ['--js-flags=--expose-gc'] });

// The resident bytes of this run's renderer processes: chromium's descendants of this process
// whose command line names the renderer type.
function rendererBytes() {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  let bytes = 0;
  for (const pid of parent.keys()) {
    try {
      if (!ours(pid) || !readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rss = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
      if (rss) bytes += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return bytes;
}

async function settledMemory(page) {
  await page.evaluate(() => {
    globalThis.gc();
  });
  return rendererBytes();
}

function sheetPixels(size, cell) {
  const px = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const cx = Math.floor(x / cell);
      const cy = Math.floor(y / cell);
      const i = (y * size + x) * 4;
      // A blob in most cells; every seventh cell stays empty.
      if ((cx + cy * 3) % 7 === 0) continue;
      const dx = (x % cell) - cell / 2;
      const dy = (y % cell) - cell / 2;
      if (dx * dx + dy * dy > (cell * cell) / 5) continue;
      px[i] = (cx * 13) & 255;
      px[i + 1] = (cy * 7) & 255;
      px[i + 2] = (cx * 5 + cy * 11) & 255;
      px[i + 3] = 255;
    }
  }
  return px;
}

const median = (a) => [...a].sort((p, q) => p - q)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];

async function choose(page, name, buffer) {
  // The clock starts when the page sees the chosen file, not while the bytes cross the driver.
  await page.evaluate(() => {
    window.__t = {};
    document.getElementById('file-input').addEventListener(
      'change',
      () => {
        window.__t.change = performance.now();
      },
      { capture: true, once: true },
    );
    new MutationObserver((_, obs) => {
      // The image's own status text, not that of the load under way.
      if (/^\d+×\d+ ·/.test(document.getElementById('stage-info').textContent)) {
        window.__t.info = performance.now();
        requestAnimationFrame(() => {
          window.__t.frame = performance.now();
        });
        obs.disconnect();
      }
    }).observe(document.getElementById('stage-info'), {
      childList: true,
      subtree: true,
      characterData: true,
    });
  });
  // Large files go through a temporary file; the driver refuses big in-memory buffers.
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'mirvane-bench-'));
  const file = path.join(dir, name);
  await fs.writeFile(file, buffer);
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction(() => window.__t.frame, null, { timeout: 300000, polling: 50 });
  await fs.rm(dir, { recursive: true, force: true });
  return page.evaluate(() => window.__t);
}

// Hover changes over the source surface. A hover repaints the overlay layer at the next frame;
// each sample is the time from that frame's start to a 1-pixel read-back of the layer after the
// page's paint (which runs first in the frame), so that the drawing is rasterised inside it.
async function hoverRedraws(page) {
  return page.evaluate(async () => {
    const c = document.getElementById('source-canvas');
    const layer = document.getElementById('overlay-canvas').getContext('2d');
    const r = c.getBoundingClientRect();
    const out = [];
    for (let i = 0; i < 60; i++) {
      const x = r.left + r.width * (0.2 + (0.6 * ((i * 37) % 100)) / 100);
      const y = r.top + r.height * (0.2 + (0.6 * ((i * 53) % 100)) / 100);
      c.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
      out.push(
        await new Promise((resolve) => {
          requestAnimationFrame((frameStart) => {
            layer.getImageData(0, 0, 1, 1);
            resolve(performance.now() - frameStart);
          });
        }),
      );
    }
    return out.slice(5);
  });
}

async function redrawBench() {
  const page = await openPage(browser, server);
  const png = encodePng(1024, 1024, sheetPixels(1024, 8), { level: 1 });
  await page.fill('#cell-w', '8');
  await page.fill('#cell-h', '8');
  await choose(page, 'cells.png', png);
  const info = await page.textContent('#stage-info');
  const samples = await hoverRedraws(page);
  await page.close();
  return { info, median: median(samples), p95: pct(samples, 0.95) };
}

async function bigBench() {
  const page = await openPage(browser, server, { plan: { savePath: '/tmp/bench_packed.png' } });
  await page.waitForFunction(() => document.readyState === 'complete');
  const memStart = await settledMemory(page);
  process.stderr.write('encoding the 8192 × 8192 fixture…\n');
  const png = encodePng(8192, 8192, sheetPixels(8192, 64), { level: 1 });
  await page.fill('#cell-w', '64');
  await page.fill('#cell-h', '64');
  await page.fill('#out-cols', '16');
  await page.fill('#out-padding', '2');
  await page.waitForTimeout(400);
  const t = await choose(page, 'big.png', png);
  const info = await page.textContent('#stage-info');
  const hover = median(await hoverRedraws(page));
  const t1 = performance.now();
  await page.click('.tab[data-view="preview"]');
  const showPreview = performance.now() - t1;
  const preview = await page.textContent('#stage-info');
  // Export: from the click to the closing toast, the stand-in bridge answering at once.
  const exp = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const toastEl = document.getElementById('toast');
        const tasks = [];
        const longTasks = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) tasks.push(e.duration);
        });
        longTasks.observe({ type: 'longtask' });
        const t0 = performance.now();
        new MutationObserver((_, obs) => {
          if (!toastEl.hidden) {
            obs.disconnect();
            const ms = performance.now() - t0;
            // The task that showed the toast is reported once it has ended.
            setTimeout(() => {
              for (const e of longTasks.takeRecords()) tasks.push(e.duration);
              longTasks.disconnect();
              resolve({
                ms,
                text: toastEl.textContent,
                longest: Math.max(0, ...tasks),
                bytes: window.__hostCalls
                  .filter((c) => c.kind === 'invoke')
                  .reduce((n, c) => n + (c.args.base64Data || c.args.content).length, 0),
              });
            }, 0);
          }
        }).observe(toastEl, { attributes: true, childList: true, subtree: true, characterData: true });
        document.getElementById('export-btn').click();
      }),
  );
  const memBig = await settledMemory(page);
  await page.click('.tab[data-view="source"]');
  await choose(page, 'next.png', encodePng(521, 2745, sheetPixels(2745, 61).subarray(0, 521 * 2745 * 4)));
  const next = await page.textContent('#stage-info');
  const memNext = await settledMemory(page);
  await page.close();
  return {
    memory: { start: memStart, big: memBig, next: memNext, nextInfo: next },
    pngBytes: png.length,
    info,
    preview,
    hover,
    showPreview,
    loadToStatus: t.info - t.change,
    loadToFrame: t.frame - t.change,
    exp,
  };
}

try {
  const redraw = await redrawBench();
  console.log(
    `redraw, ${redraw.info}: median ${redraw.median.toFixed(2)} ms, p95 ${redraw.p95.toFixed(2)} ms`,
  );
  const big = await bigBench();
  console.log(
    `load 8192×8192 PNG (${(big.pngBytes / 1048576).toFixed(1)} MiB): status ${big.loadToStatus.toFixed(0)} ms, first frame ${big.loadToFrame.toFixed(0)} ms`,
  );
  console.log(`  ${big.info}`);
  console.log(
    `  hover redraw at the fit: median ${big.hover.toFixed(1)} ms; first switch to the preview (draws it): ${big.showPreview.toFixed(0)} ms`,
  );
  console.log(`  preview: ${big.preview}`);
  console.log(
    `export: ${big.exp.ms.toFixed(0)} ms, ${(big.exp.bytes / 1048576).toFixed(1)} MiB of text handed over; "${big.exp.text}"`,
  );
  console.log(`  longest task on the page's thread during the export: ${big.exp.longest.toFixed(0)} ms`);
  const mib = (n) => `${(n / 1048576).toFixed(0)} MiB`;
  console.log(
    `web process memory: at start ${mib(big.memory.start)}, after the export ${mib(big.memory.big)}, ` +
      `with the next sheet open ${mib(big.memory.next)} (${big.memory.nextInfo})`,
  );
} finally {
  await browser.close();
  server.close();
}
