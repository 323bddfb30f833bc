// The export's encode in the web engines the page runs in, as the page serves them: WebKitGTK
// from the custom scheme mirvane://app/ (as the window does) and headless Chromium from loopback
// HTTP. Per sheet (rendered sprites, a photo-like sheet, many small sprites): the encode on the
// page's thread beside 1, 2 and one-per-core encode workers (first job and warm median, same
// bytes checked), then what the base64 text and the bridge's message cost; beside them, in the
// same run, Pillow writing the same sheet's PNG (its defaults, as pillow_job.py saves), wall and
// CPU. Not a test.
//
//   node wasm/bench/engines/run.mjs [build dir] [side=4096] [runs=3] [webkit,chromium]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const side = Number(process.argv[3] ?? 4096);
const runs = Number(process.argv[4] ?? 3);
const engines = (process.argv[5] ?? 'webkit,chromium').split(',');
const webDir = path.join(repo, 'web');
const require = createRequire(path.join(webDir, 'package.json'));
const esbuild = require('esbuild');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-engines-'));
await esbuild.build({
  entryPoints: [path.join(here, 'entry.js')],
  outfile: path.join(dir, 'main.js'),
  bundle: true,
  format: 'esm',
  target: ['chrome100', 'safari15'],
  loader: { '.wasm': 'binary' },
  logLevel: 'silent',
  alias: {
    'mirvane-core-js': path.join(webDir, 'js/core.js'),
    'mirvane-encode-pool': path.join(webDir, 'js/encode-pool.js'),
  },
  plugins: [
    {
      name: 'mirvane-core-wasm',
      setup(b) {
        b.onResolve({ filter: /^mirvane-core\.wasm$/ }, () => ({
          path: path.join(build, 'wasm/mirvane_core.wasm'),
        }));
      },
    },
  ],
});
fs.writeFileSync(
  path.join(dir, 'index.html'),
  '<!doctype html><meta charset="utf-8"><title>start</title><script type="module" src="main.js"></script>',
);
const query = `side=${side}&runs=${runs}&parts=${process.env.PARTS ?? 'encode,text'}`;
const results = {};

// Pillow's PNG save of each sheet, from its raw RGBA: the median of runs, wall and CPU ms.
{
  const { photo, smallSprites, sprites } = await import('./sheets.js');
  const script = `
import sys, time
from PIL import Image
w, h, raw, out, runs = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
img = Image.frombytes("RGBA", (w, h), open(raw, "rb").read())
walls, cpus = [], []
for _ in range(runs):
    t, c = time.perf_counter(), time.process_time()
    img.save(out)
    walls.append((time.perf_counter() - t) * 1000)
    cpus.append((time.process_time() - c) * 1000)
print(round(sorted(walls)[len(walls) // 2]), round(sorted(cpus)[len(cpus) // 2]))
`;
  results.pillow = {};
  for (const [name, make] of [
    ['sprites', sprites],
    ['photo', photo],
    ['small', smallSprites],
  ]) {
    const raw = path.join(dir, `${name}.rgba`);
    fs.writeFileSync(raw, make(side, side));
    const [wall, cpu] = execFileSync(
      '/usr/bin/python3',
      ['-c', script, String(side), String(side), raw, path.join(dir, `${name}.png`), String(runs)],
      { encoding: 'utf8', timeout: 3_600_000 },
    )
      .trim()
      .split(' ')
      .map(Number);
    results.pillow[name] = { wall, cpu, pngBytes: fs.statSync(path.join(dir, `${name}.png`)).size };
    fs.rmSync(raw);
  }
}

if (engines.includes('webkit')) {
  const text = execFileSync(
    'xvfb-run',
    ['-a', '/usr/bin/python3', path.join(here, 'run_webkit.py'), dir, query],
    { encoding: 'utf8', timeout: 3_600_000, maxBuffer: 1 << 24 },
  );
  results.webkit = JSON.parse(text.trim().split('\n').pop());
}
if (engines.includes('chromium')) {
  const { chromium } = require('playwright-core');
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1) || 'index.html';
    const file = path.join(dir, fs.existsSync(path.join(dir, name)) ? name : 'index.html');
    res.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'text/html' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({
    executablePath: process.env.MIRVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html?${query}`);
  await page.waitForFunction(() => document.title === 'DONE', null, { timeout: 3_600_000 });
  results.chromium = JSON.parse(await page.evaluate(() => window.__result));
  await browser.close();
  server.close();
}
fs.rmSync(dir, { recursive: true, force: true });
console.log(JSON.stringify(results, null, 1));
