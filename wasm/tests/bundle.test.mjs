// The page imports the core's binary by a bare name and esbuild inlines it (binary loader) into
// one module. Bundle a tiny entry the same way, run the bundle alone, and check that the core
// inside it works and gives the same PNG as the module loaded from disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { createCore, tempDir, wasmBytes, wasmPath, webDir } from './support.mjs';

const require = createRequire(path.join(webDir, 'package.json'));

const entry = (coreJs) => `
import wasmBytes from 'mirvane-core.wasm';
import { createCore, cellRect } from '${coreJs}';
const core = await createCore(wasmBytes);
const w = 8, h = 4, px = new Uint8Array(w * h * 4);
for (let i = 0; i < w * h; i++) px.set([i * 9, 255 - i, i & 1 ? 0 : 200, i % 3 ? 255 : 0], i * 4);
const loaded = core.loadRgba(px, w, h);
core.recompute({ mode: 'size', cellW: 2, cellH: 2, cols: 1, rows: 1, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0 }, true);
const pack = core.exportPack({ outCols: 3, padding: 1, margin: 0, maxPerSheet: 0, trim: true, pot: true });
const png = core.exportSheetBase64(0);
console.log(JSON.stringify({ wasmBytes: wasmBytes.length, loaded, grid: core.grid(), cell: cellRect(core.grid(), 5), pack, png: png.text }));
`;

test('esbuild bundles core.js with the wasm inlined, and the bundle runs on its own', async () => {
  let esbuild;
  try {
    esbuild = require('esbuild');
  } catch (e) {
    assert.fail(`esbuild is not installed under ${webDir} (scripts/setup.sh installs it): ${e.message}`);
  }
  const dir = tempDir('bundle');
  const entryPath = path.join(dir, 'entry.js');
  fs.writeFileSync(entryPath, entry(path.join(webDir, 'js', 'core.js')));
  const out = path.join(dir, 'main.js');
  await esbuild.build({
    entryPoints: [entryPath],
    outfile: out,
    bundle: true,
    format: 'esm',
    target: ['chrome100', 'safari15'],
    loader: { '.wasm': 'binary' },
    logLevel: 'silent',
    plugins: [{
      name: 'mirvane-core-wasm',
      setup(b) {
        b.onResolve({ filter: /^mirvane-core\.wasm$/ }, () => ({ path: wasmPath }));
      },
    }],
  });
  const bundle = fs.readFileSync(out, 'utf8');
  assert.doesNotMatch(bundle, /readFile|fetch\(|import\(/, 'the binary is inlined, not loaded');
  assert.match(bundle, /__toBinary\("AGFzbQ/, 'the wasm bytes sit in the bundle as base64');

  const got = JSON.parse(execFileSync(process.execPath, [out], { cwd: dir, encoding: 'utf8' }));
  assert.equal(got.wasmBytes, wasmBytes.length);
  assert.deepEqual(got.loaded, { ok: true, width: 8, height: 4 });
  assert.equal(got.grid.count, 8);
  assert.deepEqual(got.cell, { index: 5, row: 1, col: 1, x: 2, y: 2, w: 2, h: 2 });
  assert.equal(got.pack.ok, true);

  // The same steps on the module loaded from disk give the same file.
  const core = await createCore(wasmBytes);
  const px = new Uint8Array(8 * 4 * 4);
  for (let i = 0; i < 32; i++) px.set([i * 9, 255 - i, i & 1 ? 0 : 200, i % 3 ? 255 : 0], i * 4);
  core.loadRgba(px, 8, 4);
  core.recompute({ mode: 'size', cellW: 2, cellH: 2, cols: 1, rows: 1, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0 }, true);
  assert.deepEqual(core.exportPack({ outCols: 3, padding: 1, margin: 0, maxPerSheet: 0, trim: true, pot: true }), got.pack);
  assert.equal(core.exportSheetBase64(0).text, got.png);
});
