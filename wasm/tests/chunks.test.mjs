// Work the page spreads over several of its tasks: a PNG handed in as it is read, and the
// export plan's documents, read after the sheets have been encoded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  coreInternals,
  crc32,
  createCore,
  encodePngJs,
  spriteSheet,
  wasmBytes,
  SIZE_GRID_32 as grid,
} from './support.mjs';

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r && r.error}`);
  return r;
};

const W = 96;
const H = 64;
const pixels = spriteSheet(W, H, 32, 5);
const png = encodePngJs({ width: W, height: H, colorType: 6, samples: pixels });

// The bytes cut at the given ends (each the end of one chunk), as an async iterable.
async function* cut(bytes, ends) {
  let from = 0;
  for (const end of [...ends, bytes.length]) {
    yield bytes.subarray(from, end);
    from = end;
  }
}
const every = (n) => Array.from({ length: Math.floor((png.length - 1) / n) }, (_, k) => (k + 1) * n);

describe('a PNG handed in chunks', () => {
  const chunkings = [
    { name: 'one chunk', ends: [] },
    { name: 'a byte at a time', ends: every(1) },
    { name: 'seven bytes at a time', ends: every(7) },
    { name: 'cut inside the signature and the header', ends: [3, 8, 13, 20, 33] },
    { name: 'empty chunks between', ends: [0, 0, 40, 40, 41, png.length] },
  ];
  // A room made ahead from the header (touched between the reads) must not change the outcome.
  const roomOf = (bytes) => {
    const v = new DataView(bytes.buffer, bytes.byteOffset, 24);
    return { room: { width: v.getUint32(16), height: v.getUint32(20), idle: nextTurn } };
  };
  for (const c of chunkings.flatMap((c) => [c, { ...c, name: `${c.name}, with a room`, room: true }])) {
    test(`${c.name}: the image loadPng makes from the whole file`, async () => {
      const core = await createCore(wasmBytes);
      const got = ok(
        await core.loadPngChunks(png.length, cut(png, c.ends), c.room ? roomOf(png) : {}),
        c.name,
      );
      assert.deepEqual(got, { ok: true, width: W, height: H });
      assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(pixels)), `${c.name}: the pixels`);
      const whole = await createCore(wasmBytes);
      ok(whole.loadPng(png), 'the whole file');
      assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(whole.imagePixels())));
    });
  }

  const broken = Buffer.from(png);
  broken[broken.length - 20] ^= 0xff; // inside IDAT: its checksum no longer holds
  const faults = [
    {
      name: 'a file that ends early',
      size: png.length,
      chunks: () => cut(png.subarray(0, 500), [100]),
      error: `the file ended after 500 of its ${png.length} bytes`,
    },
    {
      name: 'a file longer than it said',
      size: png.length - 1,
      chunks: () => cut(png, [100]),
      error: `the file is longer than ${png.length - 1} bytes`,
    },
    {
      name: 'a read that fails',
      size: png.length,
      chunks: async function* () {
        yield png.subarray(0, 100);
        throw new Error('the disk went away');
      },
      error: 'the disk went away',
    },
    {
      name: 'a damaged file',
      size: broken.length,
      chunks: () => cut(broken, [64]),
      error: undefined, // the decoder's own message, as loadPng gives it
    },
  ];
  for (const f of faults.flatMap((f) => [f, { ...f, name: `${f.name}, with a room`, room: true }])) {
    test(`${f.name}: a clear error, and the image, grid and selection before stay`, async () => {
      const core = await createCore(wasmBytes);
      ok(core.loadPng(png), 'the image before');
      ok(core.recompute(grid, true), 'its grid');
      core.setCell(0, false);
      const before = {
        pixels: Buffer.from(core.imagePixels()),
        grid: core.grid(),
        flags: Buffer.from(core.cellFlags()),
      };
      const want = f.error ?? (await createCore(wasmBytes)).loadPng(broken).error;
      assert.equal(typeof want, 'string');
      const options = f.room ? roomOf(png) : {};
      assert.deepEqual(await core.loadPngChunks(f.size, f.chunks(), options), { ok: false, error: want });
      assert.ok(Buffer.from(core.imagePixels()).equals(before.pixels), 'the pixels');
      assert.deepEqual(core.grid(), before.grid);
      assert.ok(Buffer.from(core.cellFlags()).equals(before.flags), 'the selection');
    });
  }

  for (const room of [false, true]) {
    test(`a failed load gives its block back${room ? ', and its room' : ''}: loads that fail again and again do not grow memory`, async () => {
      const core = await createCore(wasmBytes);
      const big = 8 << 20;
      const short = async () =>
        core.loadPngChunks(big, cut(png.subarray(0, 100), []), room ? roomOf(png) : {});
      assert.equal((await short()).ok, false);
      const grown = coreInternals(core).memoryBytes();
      for (let k = 0; k < 8; k++) assert.equal((await short()).ok, false);
      assert.equal(coreInternals(core).memoryBytes(), grown);
      ok(await core.loadPngChunks(png.length, cut(png, [10])), 'a load after them');
    });
  }

  // A sheet of noise, so that its file is nearly as large as its pixels.
  const noisy = (w, h, seed) => {
    let s = seed;
    const px = new Uint8Array(w * h * 4);
    for (let i = 0; i < px.length; i++) px[i] = (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) >>> 24;
    return encodePngJs({ width: w, height: h, colorType: 6, samples: px });
  };
  const decodedAlone = async (file) => {
    const core = await createCore(wasmBytes);
    ok(core.loadPng(file), 'the file alone');
    return Buffer.from(core.imagePixels());
  };
  // The blocks mv_load_room hands out, as the page's core sees them.
  const watchRooms = (core) => {
    const exports = coreInternals(core).exports;
    const made = [];
    const make = exports.mv_load_room;
    exports.mv_load_room = (...args) => {
      const block = make(...args);
      if (block !== 0) made.push(block);
      return block;
    };
    return made;
  };

  test('a small file whose header claims a huge image makes no room for it', async () => {
    // The header says 8192 × 8192 (a room of 256 MiB); the file is a few KiB, which deflate
    // cannot make that large.
    const liar = Buffer.from(png);
    liar.writeUInt32BE(8192, 16);
    liar.writeUInt32BE(8192, 20);
    liar.writeUInt32BE(crc32(liar.subarray(12, 29)), 29);
    const core = await createCore(wasmBytes);
    ok(core.loadPng(png), 'the image before');
    const rooms = watchRooms(core);
    // Nor does the decode set the claimed image aside: wasm memory never shrinks.
    const fresh = await createCore(wasmBytes);
    const before = coreInternals(fresh).memoryBytes();
    const want = fresh.loadPng(liar).error;
    assert.equal(want, 'the file is truncated');
    assert.ok(
      coreInternals(fresh).memoryBytes() - before < 16 << 20,
      'memory did not grow by the claimed image',
    );
    assert.deepEqual(await core.loadPngChunks(liar.length, cut(liar, [50]), roomOf(liar)), {
      ok: false,
      error: want,
    });
    assert.deepEqual(rooms, [], 'no room was made');
    assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(pixels)), 'the image before stays');
    // A file of the same size whose header tells the truth gets its room.
    ok(await core.loadPngChunks(png.length, cut(png, [50]), roomOf(png)), 'a true header');
    assert.equal(rooms.length, 1);
  });

  test('an ancillary chunk cut short sets none of its claimed size aside, wherever the file ends', async () => {
    // The header and a chunk claiming 64 MiB, the file ending inside its length, right after its
    // type or a few bytes into its data; and the 41 bytes that first showed it (a palette header,
    // then eXIf cut after its type), which grew memory from 16 to 64 MiB.
    const claim = Buffer.from([4, 0, 0, 0, 0, 0, 0, 0, ...Buffer.from('key\0\0\0MM\0*\0\0\0\x08')]);
    const files = [
      ['as found', Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAA0AAAAHBAMAAAFWWeq/BAAAAGVYSWY=', 'base64')],
    ];
    for (const type of ['eXIf', 'iCCP', 'tEXt', 'zTXt', 'iTXt', 'sPLT', 'tIME', 'prVt']) {
      claim.write(type, 4, 'latin1');
      for (const cut of [4, 8, 9, 24])
        files.push([
          `${type} cut after ${cut}`,
          Buffer.concat([png.subarray(0, 33), claim.subarray(0, cut)]),
        ]);
    }
    for (const [name, file] of files) {
      const core = await createCore(wasmBytes);
      const before = coreInternals(core).memoryBytes();
      assert.deepEqual(core.loadPng(file), { ok: false, error: 'the file is truncated' }, name);
      assert.ok(coreInternals(core).memoryBytes() - before < 1 << 20, `${name}: memory grew`);
    }
  });

  test('a file with 5,000 small text chunks loads as the file without them', async () => {
    const text = Buffer.from('Tit\0x', 'latin1');
    const chunk = Buffer.concat([
      Buffer.from([0, 0, 0, text.length]),
      Buffer.from('tEXt'),
      text,
      Buffer.alloc(4),
    ]);
    chunk.writeUInt32BE(crc32(chunk.subarray(4, 8 + text.length)), 8 + text.length);
    const file = Buffer.concat([png.subarray(0, 33), ...Array(5000).fill(chunk), png.subarray(33)]);
    const core = await createCore(wasmBytes);
    assert.deepEqual(core.loadPng(file), { ok: true, width: W, height: H });
    assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(pixels)));
  });

  test("with a room the image lies below the file, so that the file's room is taken again at the top", async () => {
    const file = noisy(2048, 2048, 7);
    // What a later block larger than the file (an export's output) adds to memory.
    const grownBy = async (options) => {
      const core = await createCore(wasmBytes);
      const rooms = watchRooms(core);
      ok(await core.loadPngChunks(file.length, cut(file, [4096]), options), 'the load');
      if (options.room) assert.deepEqual([core.imagePixels().byteOffset], rooms, 'the image is in its room');
      const hooks = coreInternals(core);
      const before = hooks.memoryBytes();
      assert.notEqual(hooks.alloc(file.length + (1 << 20)), 0);
      return hooks.memoryBytes() - before;
    };
    assert.ok((await grownBy(roomOf(file))) <= 2 << 20, 'with a room: the freed file is reused');
    assert.ok((await grownBy({})) >= file.length, 'without: the file leaves a hole below the image');
  });

  test('overlapping loads: a room being touched while its file is read is never written once another load has begun', async () => {
    // Rooms larger than one slice of touching, of one size, so that the later load's room and
    // then its image take the very block the earlier one was touching.
    const a = noisy(1536, 1024, 3);
    const b = noisy(1536, 1024, 4);
    const core = await createCore(wasmBytes);
    const rooms = watchRooms(core);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const slow = (async function* () {
      yield a.subarray(0, 100);
      await held;
      yield a.subarray(100);
    })();
    const first = core.loadPngChunks(a.length, slow, roomOf(a));
    ok(await core.loadPngChunks(b.length, cut(b, [50]), roomOf(b)), 'the later load');
    assert.equal(rooms.length, 2);
    assert.equal(rooms[1], rooms[0], 'the later room is the earlier block');
    for (let k = 0; k < 8; k++) await nextTurn();
    assert.ok(Buffer.from(core.imagePixels()).equals(await decodedAlone(b)), 'the later image, as alone');
    // Loads of whole files and of pixels while the earlier file is still being read.
    ok(core.loadRgba(pixels, W, H), 'pixels');
    ok(core.loadPng(png), 'a whole file');
    assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(pixels)));
    release();
    ok(await first, 'the earlier load, finishing last');
    assert.ok(Buffer.from(core.imagePixels()).equals(await decodedAlone(a)), 'the earlier image, as alone');
    ok(await core.loadPngChunks(png.length, cut(png, []), roomOf(png)), 'a load after them');
    ok(core.loadPng(png), 'a whole file after a load with a room');
    assert.ok(Buffer.from(core.imagePixels()).equals(Buffer.from(pixels)));
  });
});

describe("the export plan's documents", () => {
  const pack = { outCols: 2, padding: 1, margin: 0, maxPerSheet: 3, trim: true, pot: false };

  async function packed() {
    const core = await createCore(wasmBytes);
    ok(core.loadPng(png), 'load');
    ok(core.recompute(grid, true), 'recompute');
    const n = ok(core.exportPack(pack), 'pack').sheetCount;
    assert.ok(n >= 2, 'several sheets');
    return { core, n };
  }

  test('read after every sheet is encoded: the texts read at once', async () => {
    const { core: fresh } = await packed();
    const want = ok(fresh.exportPlan('/o/hero.png', 'posix', 'json-hash'), 'plan').documents.map((d) => [
      d.path,
      d.text,
    ]);
    assert.ok(want.length >= 2 && want.every(([, t]) => t.startsWith('{')), 'a document per sheet');

    const { core, n } = await packed();
    const plan = ok(core.exportPlan('/o/hero.png', 'posix', 'json-hash'), 'plan');
    // What an export does between the plan and the documents' writes.
    for (let k = 0; k < n; k++) ok(core.exportSheetBase64(k), `sheet ${k}`);
    assert.equal(core.readNumberField('12'), 12);
    assert.equal(core.baseName('other.png'), 'other');
    assert.deepEqual(
      plan.documents.map((d) => [d.path, d.text]),
      want,
    );
  });

  // A document not read before its plan ends cannot be read at all, rather than be read from
  // memory that holds something else by then.
  const ends = [
    { name: 'the export ends', end: (core) => core.exportEnd() },
    { name: 'a new plan is made', end: (core) => ok(core.exportPlan('/o/b.png', 'posix', 'mirvane'), 'b') },
    {
      name: 'a new plan fails',
      end: (core) => assert.equal(core.exportPlan('/o/b.png', 'posix', 'xml').ok, false),
    },
  ];
  for (const e of ends) {
    test(`after ${e.name}, a document not yet read is an error; one read before keeps its text`, async () => {
      const { core } = await packed();
      const plan = ok(core.exportPlan('/o/a.png', 'posix', 'json-hash'), 'a');
      const kept = plan.documents[0].text;
      e.end(core);
      assert.equal(plan.documents[0].text, kept);
      assert.throws(() => plan.documents[1].text, /the export plan has ended/);
    });
  }
});
