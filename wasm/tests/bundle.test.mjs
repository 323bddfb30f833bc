// The page imports the core's binary by a bare name and esbuild inlines it (binary loader) into
// one module. Bundle a tiny entry the same way, run the bundle alone, and check that the core
// inside it works and gives the same PNG as the module loaded from disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createCore, tempDir, wasmBytes, wasmPath, webDir } from './support.mjs';
import { smallExport } from './webkit/steps.js';

const steps = path.join(path.dirname(fileURLToPath(import.meta.url)), 'webkit', 'steps.js');
const require = createRequire(path.join(webDir, 'package.json'));

const entry = (coreJs) => `
import wasmBytes from 'mirvane-core.wasm';
import { createCore } from '${coreJs}';
import { smallExport } from '${steps}';
const core = await createCore(wasmBytes);
const png = smallExport(core);
console.log(JSON.stringify({ wasmBytes: wasmBytes.length, grid: core.grid(), cell: core.cellRect(5), png }));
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
    plugins: [
      {
        name: 'mirvane-core-wasm',
        setup(b) {
          b.onResolve({ filter: /^mirvane-core\.wasm$/ }, () => ({ path: wasmPath }));
        },
      },
    ],
  });
  const bundle = fs.readFileSync(out, 'utf8');
  assert.doesNotMatch(bundle, /readFile|fetch\(|import\(/, 'the binary is inlined, not loaded');
  assert.match(bundle, /__toBinary\("AGFzbQ/, 'the wasm bytes sit in the bundle as base64');

  const got = JSON.parse(execFileSync(process.execPath, [out], { cwd: dir, encoding: 'utf8' }));
  assert.equal(got.wasmBytes, wasmBytes.length);
  assert.equal(got.grid.count, 8);
  assert.deepEqual(got.cell, { index: 5, row: 1, col: 1, x: 2, y: 2, w: 2, h: 2 });
  // The same steps on the module loaded from disk give the same file.
  assert.equal(got.png, smallExport(await createCore(wasmBytes)));
  assert.match(got.png, /^iVBORw0KGgo/);
});
