// A sheet whose pieces are compressed by encode workers (real threads, each with its own
// instance of the module) is the same file as the one encoded on the page's thread, whatever the
// number of workers; a worker that cannot start, or a piece that fails, ends in a message.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';
import { createCore, spriteSheet, wasmBytes, webDir, SIZE_GRID_32 as grid } from './support.mjs';

const { createEncodePool } = await import(path.join(webDir, 'js/encode-pool.js'));
const { workerScript } = await import(path.join(webDir, 'js/encode-worker.js'));

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r && r.error}`);
  return r;
};

// Node's threads dressed as web workers, running the workers' own source text.
const nodeMaker = {
  make() {
    const thread = new Worker(
      `
      const { parentPort } = require('node:worker_threads');
      const scope = {
        postMessage: (m, t) => parentPort.postMessage(m, t),
        set onmessage(f) { parentPort.on('message', (data) => f({ data })); },
      };
      ${workerScript('scope')}`,
      { eval: true },
    );
    const port = {
      postMessage: (m, t) => thread.postMessage(m, t),
      terminate: () => thread.terminate(),
      set onmessage(f) {
        thread.on('message', (data) => f({ data }));
      },
      set onerror(f) {
        thread.on('error', (e) => f({ message: e.message }));
      },
    };
    return port;
  },
  done() {},
};

// Drives a sheet's steps as the page does, awaiting each round of pieces.
async function drive(steps) {
  let answer;
  for (let r = steps.next(); ; r = steps.next(answer)) {
    if (r.done) return r.value;
    answer = r.value ? await r.value : undefined;
  }
}

// A noisy sheet (compressed as runs) and a sprite sheet (LZ), each tall enough for several
// rounds of pieces, packed into more than one sheet.
function* sheets() {
  const w = 640,
    h = 1600;
  const noise = new Uint8Array(w * h * 4);
  let s = 7;
  for (let i = 0; i < noise.length; i++) noise[i] = (s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 24;
  yield {
    name: 'noise',
    px: noise,
    w,
    h,
    pack: { outCols: 20, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false },
  };
  yield {
    name: 'sprites',
    px: spriteSheet(w, h, 32, 11),
    w,
    h,
    pack: { outCols: 13, padding: 1, margin: 2, maxPerSheet: 600, trim: true, pot: false },
  };
}

test("0, 1, 2 and 3 workers write the same files as the page's thread", async () => {
  const core = await createCore(wasmBytes);
  const pools = [0, 1, 2, 3].map((count) => createEncodePool(core.module, { count, maker: nodeMaker }));
  try {
    for (const pool of pools) await pool.ready;
    assert.deepEqual(
      pools.map((p) => p.size),
      [0, 1, 2, 3],
    );
    for (const c of sheets()) {
      ok(core.loadRgba(c.px, c.w, c.h), 'load');
      ok(core.recompute(grid, true), 'recompute');
      const packed = ok(core.exportPack(c.pack), 'pack');
      assert.ok(packed.sheetCount >= 2 || c.name === 'noise', `${c.name}: several sheets`);
      for (let k = 0; k < packed.sheetCount; k++) {
        const want = ok(core.exportSheetBase64(k), `${c.name} sheet ${k}`).text;
        if (k === 0) assert.ok(want.length > 400000, `${c.name} sheet ${k} is cut into many pieces`);
        for (const pool of pools.slice(1)) {
          const got = ok(
            await drive(core.exportSheetPieces(k, pool)),
            `${c.name} sheet ${k}, ${pool.size} workers`,
          );
          assert.ok(got.text === want, `${c.name} sheet ${k}: ${pool.size} workers write the same bytes`);
        }
      }
      core.exportEnd();
    }
    // A piece that fails ends the sheet with its message; the next sheet starts afresh.
    ok(
      core.exportPack({ outCols: 20, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false }),
      'pack',
    );
    let calls = 0;
    const failing = {
      size: 2,
      compress: (pieces, band) =>
        ++calls === 3 ? Promise.resolve({ ok: false, error: 'piece lost' }) : pools[2].compress(pieces, band),
    };
    assert.deepEqual(await drive(core.exportSheetPieces(0, failing)), { ok: false, error: 'piece lost' });
    const again = ok(await drive(core.exportSheetPieces(0, pools[2])), 'after a failure');
    assert.equal(again.text, ok(core.exportSheetBase64(0), 'in the page').text);
    core.exportEnd();
  } finally {
    for (const pool of pools) pool.close();
  }
});

test('workers that cannot start leave the pool empty; pieces handed to it fail with a message', async () => {
  const core = await createCore(wasmBytes);
  const broken = createEncodePool(new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])), {
    count: 2,
    maker: nodeMaker,
  });
  try {
    await broken.ready;
    assert.equal(broken.size, 0);
    const r = await broken.compress(
      [{ width: 1, y0: 0, rows: 1, way: 1, last: true, bandBytes: 4 }],
      new ArrayBuffer(4),
    );
    assert.equal(r.ok, false);
  } finally {
    broken.close();
  }
  // A worker asked for rows it cannot take answers with the core's message.
  const pool = createEncodePool(core.module, { count: 1, maker: nodeMaker });
  try {
    await pool.ready;
    const r = await pool.compress(
      [{ width: 0, y0: 0, rows: 1, way: 1, last: true, bandBytes: 0 }],
      new ArrayBuffer(4),
    );
    assert.equal(r.ok, false);
    assert.match(r.error, /cannot compress rows 0 \+ 1 of width 0/);
  } finally {
    pool.close();
  }
});
