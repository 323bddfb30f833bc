// The core in the host's web engine (WebKitGTK's JavaScriptCore, not node's V8): the bundled
// page form gives the same file as node, reaches 4 GiB, reads buffers above 2 GiB, and runs out
// of memory with an error value.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createCore, tempDir, wasmBytes, wasmPath, webDir } from './support.mjs';
import { smallExport } from './webkit/steps.js';

const here = path.join(path.dirname(fileURLToPath(import.meta.url)), 'webkit');
const esbuild = createRequire(path.join(webDir, 'package.json'))('esbuild');

test('WebKitGTK runs the bundled core like node and to the edges of its memory', async () => {
  const dir = tempDir('webkit');
  await esbuild.build({
    entryPoints: [path.join(here, 'entry.js')],
    outfile: path.join(dir, 'main.js'),
    bundle: true,
    format: 'esm',
    target: ['chrome100', 'safari15'],
    loader: { '.wasm': 'binary' },
    logLevel: 'silent',
    alias: { 'mirvane-core-js': path.join(webDir, 'js', 'core.js') },
    plugins: [
      {
        name: 'mirvane-core-wasm',
        setup(b) {
          b.onResolve({ filter: /^mirvane-core\.wasm$/ }, () => ({ path: wasmPath }));
        },
      },
    ],
  });
  const page = path.join(dir, 'index.html');
  fs.writeFileSync(
    page,
    '<!doctype html><meta charset="utf-8"><title>start</title><script type="module" src="main.js"></script>',
  );
  const text = execFileSync('xvfb-run', ['-a', '/usr/bin/python3', path.join(here, 'run.py'), page], {
    encoding: 'utf8',
    timeout: 300_000,
  });
  const got = JSON.parse(text.trim().split('\n').pop());
  assert.equal(got.error, undefined);
  assert.equal(got.png, smallExport(await createCore(wasmBytes)));
  assert.ok(got.highest >= 2 ** 31, 'blocks above 2 GiB');
  assert.deepEqual(got.bigLoad, { ok: true, width: 512, height: 512 });
  assert.equal(got.bigSame, true);
  assert.equal(got.memoryFull, 2 ** 32);
  assert.equal(got.outOfMemory.ok, false);
  assert.match(got.outOfMemory.error, /out of memory/);
  assert.deepEqual(got.imageKept, { width: 512, height: 512 });
});
