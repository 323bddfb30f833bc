// The engines' own loaders read the atlas documents mirvane-pack writes: PixiJS and Phaser in
// Debian's chromium, the Spine runtime's atlas parser in node. Every frame must land in the sheet
// and in the place inside its cell where it was packed from. MIRVANE_ATLAS_LAYOUT chooses the
// layout every sheet is packed in (grid unless set; web/CMakeLists.txt runs the file in both).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { DIST, decodePng, encodePng, launchBrowser } from './support/harness.mjs';

const require = createRequire(import.meta.url);
const MODULES = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../node_modules');
const PACK = process.env.MIRVANE_PACK || path.resolve(DIST, '../../cli/mirvane-pack');
const LAYOUT = ['--layout', process.env.MIRVANE_ATLAS_LAYOUT || 'grid'];

// 4 × 2 cells of 16 × 16 with an offset and a spacing, so a cell is not at a multiple of its
// size. Content per cell [col, row] as a box inside the cell, or null for an empty cell.
const CELL = 16;
const OFFSET = [3, 2];
const SPACING = [1, 2];
const CONTENT = {
  '0,0': [0, 0, 16, 16], // whole cell: not trimmed
  '1,0': [3, 5, 4, 6], // off-centre
  '2,0': null, // empty: left out
  '3,0': [15, 15, 1, 1], // one pixel in the bottom-right corner
  '0,1': [0, 9, 7, 7], // touches the left and bottom edges
  '1,1': [0, 0, 16, 16],
  '2,1': [10, 0, 6, 3], // top right
  '3,1': [5, 5, 6, 6],
};
const cellRect = (col, row) => ({
  x: OFFSET[0] + col * (CELL + SPACING[0]),
  y: OFFSET[1] + row * (CELL + SPACING[1]),
  w: CELL,
  h: CELL,
});
const W = OFFSET[0] + 4 * CELL + 3 * SPACING[0];
const H = OFFSET[1] + 2 * CELL + SPACING[1];

function fixture() {
  const px = new Uint8Array(W * H * 4);
  for (const [key, box] of Object.entries(CONTENT)) {
    if (!box) continue;
    const [col, row] = key.split(',').map(Number);
    const c = cellRect(col, row);
    for (let y = c.y + box[1]; y < c.y + box[1] + box[3]; y++) {
      for (let x = c.x + box[0]; x < c.x + box[0] + box[2]; x++) {
        px.set([x * 3, y * 5, col * 60 + row, 200], (y * W + x) * 4);
      }
    }
  }
  return encodePng(W, H, px);
}

const SETTINGS = [
  '--cell-w',
  CELL,
  '--cell-h',
  CELL,
  '--offset-x',
  OFFSET[0],
  '--offset-y',
  OFFSET[1],
  '--spacing-x',
  SPACING[0],
  '--spacing-y',
  SPACING[1],
  '--trim',
  '--out-cols',
  2,
  '--out-padding',
  2,
  '--out-margin',
  1,
  '--max-per-sheet',
  4,
  ...LAYOUT,
].map(String);

let dir;
let expected; // name -> { image, frame: {x,y,w,h}, left, top, w, h (the cell) }

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-atlas-'));
  fs.writeFileSync(path.join(dir, 'src.png'), fixture());
  for (const format of ['mirvane', 'json-hash', 'phaser-multi', 'spine']) {
    execFileSync(PACK, [
      ...SETTINGS,
      '--quiet',
      '--format',
      format,
      '-o',
      path.join(dir, `${format}.png`),
      path.join(dir, 'src.png'),
    ]);
  }
  // What was packed, from Mirvane's own document, and where each sprite sat in its cell.
  const doc = JSON.parse(fs.readFileSync(path.join(dir, 'mirvane.json'), 'utf8'));
  expected = {};
  doc.sheets.forEach((sheet, k) => {
    for (const [name, f] of Object.entries(sheet.frames)) {
      const cell = cellRect(f.source.col, f.source.row);
      expected[name] = {
        sheet: k,
        frame: f.frame,
        left: f.source.x - cell.x,
        top: f.source.y - cell.y,
        w: cell.w,
        h: cell.h,
      };
    }
  });
  assert.equal(doc.sheets.length, 2);
  assert.deepEqual(Object.keys(expected), ['r0_c0', 'r0_c1', 'r0_c3', 'r1_c0', 'r1_c1', 'r1_c2', 'r1_c3']);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Written files served from dir at http://atlas.test/, engine scripts from node_modules.
async function enginePage(browser, script) {
  const page = await browser.context.newPage();
  await page.route('http://atlas.test/**', (route) => {
    const file = path.join(dir, new URL(route.request().url()).pathname.slice(1));
    if (fs.existsSync(file))
      route.fulfill({
        body: fs.readFileSync(file),
        contentType: file.endsWith('.png') ? 'image/png' : 'application/json',
      });
    else route.fulfill({ status: 404, body: 'missing' });
  });
  await page.goto('http://atlas.test/missing');
  await page.addScriptTag({ path: path.join(MODULES, script) });
  return page;
}

// Sheet k's image for a format, as the engine reports it (the last path component).
const imageOf = (format, k) => `${format}_${k + 1}.png`;

function assertPlaced(got, format) {
  assert.deepEqual(Object.keys(got).sort(), Object.keys(expected).sort());
  for (const [name, e] of Object.entries(expected)) {
    assert.deepEqual(
      got[name],
      {
        image: imageOf(format, e.sheet),
        frame: e.frame,
        left: e.left,
        top: e.top,
        w: e.w,
        h: e.h,
      },
      `${format} ${name}`,
    );
  }
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('PixiJS loads the JSON hash of two sheets through one of them and places every frame in its cell', async () => {
  const page = await enginePage(browser, 'pixi.js/dist/pixi.min.js');
  const got = await page.evaluate(async () => {
    const first = await PIXI.Assets.load('http://atlas.test/json-hash_1.json');
    const out = {};
    for (const sheet of [first, ...first.linkedSheets]) {
      for (const [name, t] of Object.entries(sheet.textures)) {
        // A sprite's texture is drawn at trim.x, trim.y inside a box of orig's size.
        out[name] = {
          image: sheet.data.meta.image,
          frame: { x: t.frame.x, y: t.frame.y, w: t.frame.width, h: t.frame.height },
          left: t.trim ? t.trim.x : 0,
          top: t.trim ? t.trim.y : 0,
          w: t.orig.width,
          h: t.orig.height,
        };
      }
    }
    return out;
  });
  assertPlaced(got, 'json-hash');
  await page.close();
});

test('PixiJS loads every sheet of a JSON hash of seven sheets from the first document alone', async () => {
  for (const format of ['json-hash', 'mirvane']) {
    execFileSync(
      PACK,
      [
        ...SETTINGS,
        '--max-per-sheet',
        1,
        '--quiet',
        '--format',
        format,
        '-o',
        path.join(dir, `seven-${format}.png`),
        path.join(dir, 'src.png'),
      ].map(String),
    );
  }
  // Where each sprite was packed, from Mirvane's own document.
  const want = {};
  for (const sheet of JSON.parse(fs.readFileSync(path.join(dir, 'seven-mirvane.json'), 'utf8')).sheets) {
    for (const [name, f] of Object.entries(sheet.frames))
      want[name] = { image: sheet.image.replace('mirvane', 'json-hash'), frame: f.frame };
  }
  assert.equal(Object.keys(want).length, 7);
  const page = await enginePage(browser, 'pixi.js/dist/pixi.min.js');
  const got = await page.evaluate(async () => {
    const first = await PIXI.Assets.load('http://atlas.test/seven-json-hash_1.json');
    const out = {};
    for (const sheet of [first, ...first.linkedSheets]) {
      for (const [name, t] of Object.entries(sheet.textures)) {
        out[name] = {
          image: sheet.data.meta.image,
          frame: { x: t.frame.x, y: t.frame.y, w: t.frame.width, h: t.frame.height },
        };
      }
    }
    return out;
  });
  await page.close();
  assert.deepEqual(got, want);
});

test('Phaser places every frame of the JSON hash and of the multi-atlas in its cell', async () => {
  const page = await enginePage(browser, 'phaser/dist/phaser.min.js');
  const got = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const read = (texture, sourceImage) => {
          const out = {};
          for (const name of texture.getFrameNames()) {
            const f = texture.get(name);
            // Phaser draws a frame at (x, y) inside a box of realWidth × realHeight.
            out[name] = {
              image: sourceImage(f.sourceIndex),
              frame: { x: f.cutX, y: f.cutY, w: f.cutWidth, h: f.cutHeight },
              left: f.x,
              top: f.y,
              w: f.realWidth,
              h: f.realHeight,
            };
          }
          return out;
        };
        // Images arrive as blobs; the loader's completion events say which file each one was.
        const fileOf = new Map();
        const fileName = (key) => key.slice(key.indexOf('_') + 1); // multi-atlas keys are MA0_<image>
        const game = new Phaser.Game({
          type: Phaser.HEADLESS,
          width: 8,
          height: 8,
          banner: false,
          audio: { noAudio: true },
          callbacks: { postBoot: () => {} },
          scene: {
            preload() {
              this.load.setBaseURL('http://atlas.test/');
              this.load.atlas('hash1', 'json-hash_1.png', 'json-hash_1.json');
              this.load.atlas('hash2', 'json-hash_2.png', 'json-hash_2.json');
              this.load.multiatlas('multi', 'phaser-multi.json');
              this.load.on('loaderror', (file) => reject(new Error(`could not load ${file.src}`)));
              this.load.on('filecomplete', (key, type, data) => {
                if (type === 'image') fileOf.set(data, key);
              });
            },
            create() {
              const hash = {};
              for (const [key, image] of [
                ['hash1', 'json-hash_1.png'],
                ['hash2', 'json-hash_2.png'],
              ]) {
                Object.assign(
                  hash,
                  read(this.textures.get(key), () => image),
                );
              }
              const m = this.textures.get('multi');
              const multi = read(m, (i) => fileName(fileOf.get(m.source[i].image) ?? '?'));
              resolve({ hash, multi });
              game.destroy(true);
            },
          },
        });
      }),
  );
  for (const g of [got.hash, got.multi]) delete g.__BASE;
  assertPlaced(got.hash, 'json-hash');
  assertPlaced(got.multi, 'phaser-multi');
  await page.close();
});

test("the Spine runtime reads the atlas pages and each region's offsets back to its cell", async () => {
  const { TextureAtlas } = await import(require.resolve('@esotericsoftware/spine-core'));
  const atlas = new TextureAtlas(fs.readFileSync(path.join(dir, 'spine.atlas'), 'utf8'));
  assert.deepEqual(
    atlas.pages.map((p) => p.name),
    [imageOf('spine', 0), imageOf('spine', 1)],
  );
  const got = {};
  for (const r of atlas.regions) {
    // offsetY counts from the bottom of the original box.
    got[r.name] = {
      image: r.page.name,
      frame: { x: r.x, y: r.y, w: r.width, h: r.height },
      left: r.offsetX,
      top: r.originalHeight - r.offsetY - r.height,
      w: r.originalWidth,
      h: r.originalHeight,
    };
  }
  assertPlaced(got, 'spine');
  for (const p of atlas.pages) {
    assert.equal(p.minFilter, 9728); // Nearest
    assert.equal(p.magFilter, 9728);
  }
});

// ---- extruded sheets: the frames name the sprites' own pixels, the border repeats their edges ---

const EXTRUDE = 2;
// The sprite's pixels (w × h, RGBA) at (x + dx, y + dy) of its source rectangle, nearest edge
// pixel outside it: what an extruded sheet holds around a frame.
function spritePixels(source, name, dx, dy, w, h) {
  const e = expected[name];
  const [, row, col] = name.match(/^r(\d+)_c(\d+)$/).map(Number);
  const cell = cellRect(col, row);
  const out = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const sx = cell.x + e.left + Math.min(Math.max(x + dx, 0), e.frame.w - 1);
      const sy = cell.y + e.top + Math.min(Math.max(y + dy, 0), e.frame.h - 1);
      out.set(
        source.pixels.subarray((sy * source.width + sx) * 4, (sy * source.width + sx) * 4 + 4),
        (y * w + x) * 4,
      );
    }
  }
  return out;
}

function cut(image, x, y, w, h) {
  const out = new Uint8Array(w * h * 4);
  for (let row = 0; row < h; row++) {
    const at = ((y + row) * image.width + x) * 4;
    out.set(image.pixels.subarray(at, at + w * 4), row * w * 4);
  }
  return out;
}

test('extruded sheets: Spine regions cut each sprite alone, ringed by its repeated edge', async () => {
  const { TextureAtlas } = await import(require.resolve('@esotericsoftware/spine-core'));
  execFileSync(
    PACK,
    [
      ...SETTINGS,
      '--extrude',
      EXTRUDE,
      '--quiet',
      '--format',
      'spine',
      '-o',
      path.join(dir, 'ext-spine.png'),
      path.join(dir, 'src.png'),
    ].map(String),
  );
  const atlas = new TextureAtlas(fs.readFileSync(path.join(dir, 'ext-spine.atlas'), 'utf8'));
  const source = decodePng(fixture());
  const pages = {};
  for (const p of atlas.pages) pages[p.name] = decodePng(fs.readFileSync(path.join(dir, p.name)));
  assert.deepEqual(atlas.regions.map((r) => r.name).sort(), Object.keys(expected).sort());
  for (const r of atlas.regions) {
    const e = expected[r.name];
    // The region is the sprite's own size, never its border's.
    assert.deepEqual(
      [r.width, r.height, r.originalWidth, r.originalHeight],
      [e.frame.w, e.frame.h, e.w, e.h],
      r.name,
    );
    const page = pages[r.page.name];
    assert.deepEqual(
      cut(page, r.x, r.y, r.width, r.height),
      spritePixels(source, r.name, 0, 0, r.width, r.height),
      r.name,
    );
    const ring = [r.x - EXTRUDE, r.y - EXTRUDE, r.width + 2 * EXTRUDE, r.height + 2 * EXTRUDE];
    assert.deepEqual(
      cut(page, ...ring),
      spritePixels(source, r.name, -EXTRUDE, -EXTRUDE, ring[2], ring[3]),
      `${r.name} border`,
    );
  }
});

test('extruded sheets: PixiJS draws each frame as its sprite, and scaled up its edges take no neighbour', async () => {
  for (const [name, extrude] of [
    ['plain', 0],
    ['ext', EXTRUDE],
  ]) {
    execFileSync(
      PACK,
      [
        ...SETTINGS,
        '--extrude',
        extrude,
        '--quiet',
        '--format',
        'json-hash',
        '-o',
        path.join(dir, `${name}.png`),
        path.join(dir, 'src.png'),
      ].map(String),
    );
  }
  const page = await enginePage(browser, 'pixi.js/dist/pixi.min.js');
  const drawn = await page.evaluate(async () => {
    const renderer = await PIXI.autoDetectRenderer({ width: 8, height: 8, preference: 'webgl' });
    const out = {};
    for (const file of ['plain', 'ext']) {
      const first = await PIXI.Assets.load(`http://atlas.test/${file}_1.json`);
      for (const sheet of [first, ...first.linkedSheets]) {
        for (const [name, t] of Object.entries(sheet.textures)) {
          // A trimmed frame is drawn at trim.x, trim.y inside a box of orig's size.
          const sprite = new PIXI.Sprite(t);
          const own = renderer.extract.pixels(sprite);
          // Four times as large, filtered: the outermost pixels of the frame blend with what
          // lies beyond it in the sheet.
          const stage = new PIXI.Container();
          stage.addChild(sprite);
          sprite.scale.set(4);
          const big = renderer.extract.pixels(stage);
          const [x0, y0] = t.trim ? [t.trim.x * 4, t.trim.y * 4] : [0, 0];
          const alphas = new Set();
          for (let y = y0; y < y0 + t.frame.height * 4; y++) {
            for (let x = x0; x < x0 + t.frame.width * 4; x++)
              alphas.add(big.pixels[(y * big.width + x) * 4 + 3]);
          }
          out[`${file} ${name}`] = {
            w: own.width,
            h: own.height,
            pixels: Array.from(own.pixels),
            alphas: [...alphas].sort((a, b) => a - b),
            big: [big.width, big.height],
          };
        }
      }
    }
    return out;
  });
  await page.close();
  const source = decodePng(fixture());
  let plainBleeds = false;
  for (const name of Object.keys(expected)) {
    const e = expected[name];
    const d = drawn[`ext ${name}`];
    assert.deepEqual([d.w, d.h], [e.w, e.h], name);
    // The renderer hands back premultiplied pixels: each channel within 1 of the sprite's own,
    // and nothing but transparency around it in its cell's box.
    const own = spritePixels(source, name, 0, 0, e.frame.w, e.frame.h);
    for (let y = 0; y < d.h; y++) {
      for (let x = 0; x < d.w; x++) {
        const inside = x >= e.left && x < e.left + e.frame.w && y >= e.top && y < e.top + e.frame.h;
        const at = ((y - e.top) * e.frame.w + (x - e.left)) * 4;
        const a = inside ? own[at + 3] : 0;
        const want = inside
          ? [...own.subarray(at, at + 3)].map((v) => Math.round((v * a) / 255)).concat(a)
          : [0, 0, 0, 0];
        const got = d.pixels.slice((y * d.w + x) * 4, (y * d.w + x) * 4 + 4);
        assert.ok(
          got.every((v, k) => Math.abs(v - want[k]) <= 1),
          `${name} (${x}, ${y}): ${got}, want ${want}`,
        );
      }
    }
    assert.deepEqual(d.alphas, [200], `${name}: only the sprite's own alpha when scaled ${d.big}`);
    if (drawn[`plain ${name}`].alphas.some((a) => a < 200)) plainBleeds = true;
  }
  // Without extrusion the same scaling takes in the transparent gaps: the test can tell.
  assert.ok(plainBleeds);
});

// ---- merged sheets: twins share one rectangle, and each still draws as its own cell ----------

// 4 × 2 cells of 16 × 16 holding two 6 × 5 designs at offsets that vary from cell to cell, so
// that trimmed cells repeat; cell 5 is empty.
const TWIN_W = 64;
const TWIN_H = 32;
function twinPixels() {
  const px = new Uint8Array(TWIN_W * TWIN_H * 4);
  for (let i = 0; i < 8; i++) {
    if (i === 5) continue;
    const [design, ox, oy] = [i % 2, i % 3, (i >> 1) % 2];
    for (let y = 0; y < 5; y++) {
      for (let x = 0; x < 6; x++) {
        px.set(
          [design * 100 + x * 11, y * 17, 90, 255],
          (((i >> 2) * 16 + oy + y) * TWIN_W + (i % 4) * 16 + ox + x) * 4,
        );
      }
    }
  }
  return px;
}

test('merged sheets: PixiJS draws every frame, twins included, as its own cell; Spine cuts each twin from one rectangle', async () => {
  const px = twinPixels();
  fs.writeFileSync(path.join(dir, 'twins.png'), encodePng(TWIN_W, TWIN_H, px));
  for (const format of ['json-hash', 'spine']) {
    execFileSync(
      PACK,
      [
        '--cell-w',
        16,
        '--cell-h',
        16,
        '--trim',
        '--merge-duplicates',
        ...LAYOUT,
        '--out-cols',
        3,
        '--out-padding',
        1,
        '--quiet',
        '--format',
        format,
        '-o',
        path.join(dir, `twins-${format}.png`),
        path.join(dir, 'twins.png'),
      ].map(String),
    );
  }
  const cellPixels = (name) => {
    const [, row, col] = name.match(/^r(\d+)_c(\d+)$/).map(Number);
    const out = [];
    for (let y = 0; y < 16; y++) {
      for (let x = 0; x < 16; x++)
        out.push(
          ...px.subarray(
            ((row * 16 + y) * TWIN_W + col * 16 + x) * 4,
            ((row * 16 + y) * TWIN_W + col * 16 + x) * 4 + 4,
          ),
        );
    }
    return out;
  };
  const names = ['r0_c0', 'r0_c1', 'r0_c2', 'r0_c3', 'r1_c0', 'r1_c2', 'r1_c3'];

  const { TextureAtlas } = await import(require.resolve('@esotericsoftware/spine-core'));
  const atlas = new TextureAtlas(fs.readFileSync(path.join(dir, 'twins-spine.atlas'), 'utf8'));
  const sheet = decodePng(fs.readFileSync(path.join(dir, atlas.pages[0].name)));
  assert.deepEqual(
    atlas.regions.map((r) => r.name),
    names,
  );
  const rects = new Set(atlas.regions.map((r) => `${r.x},${r.y}`));
  assert.equal(rects.size, 2, 'two designs, two rectangles');
  for (const r of atlas.regions) {
    // The region put back into its cell's box at its offsets is the cell.
    const box = new Array(16 * 16 * 4).fill(0);
    const top = r.originalHeight - r.offsetY - r.height;
    for (let y = 0; y < r.height; y++) {
      for (let x = 0; x < r.width; x++) {
        const from = ((r.y + y) * sheet.width + r.x + x) * 4;
        box.splice(((top + y) * 16 + r.offsetX + x) * 4, 4, ...sheet.pixels.subarray(from, from + 4));
      }
    }
    assert.deepEqual(box, cellPixels(r.name), r.name);
  }

  const page = await enginePage(browser, 'pixi.js/dist/pixi.min.js');
  const drawn = await page.evaluate(async () => {
    const renderer = await PIXI.autoDetectRenderer({ width: 8, height: 8, preference: 'webgl' });
    const sheet = await PIXI.Assets.load('http://atlas.test/twins-json-hash.json');
    const out = {};
    for (const [name, t] of Object.entries(sheet.textures)) {
      const got = renderer.extract.pixels(new PIXI.Sprite(t));
      out[name] = {
        w: got.width,
        h: got.height,
        pixels: Array.from(got.pixels),
        frame: [t.frame.x, t.frame.y],
      };
    }
    return out;
  });
  await page.close();
  assert.deepEqual(Object.keys(drawn), names);
  assert.equal(new Set(Object.values(drawn).map((d) => String(d.frame))).size, 2);
  for (const name of names) {
    const d = drawn[name];
    assert.deepEqual([d.w, d.h], [16, 16], name);
    // Premultiplied by the renderer: each channel within 1 of the cell's own.
    const want = cellPixels(name).map((v, i, all) =>
      i % 4 === 3 ? v : Math.round((v * all[i - (i % 4) + 3]) / 255),
    );
    d.pixels.forEach((v, i) =>
      assert.ok(Math.abs(v - want[i]) <= 1, `${name} byte ${i}: ${v}, want ${want[i]}`),
    );
  }

  // Phaser loads every frame, the twins on their shared rectangle, each placed in its cell.
  const phaser = await enginePage(browser, 'phaser/dist/phaser.min.js');
  const loaded = await phaser.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const game = new Phaser.Game({
          type: Phaser.HEADLESS,
          width: 8,
          height: 8,
          banner: false,
          audio: { noAudio: true },
          scene: {
            preload() {
              this.load.on('loaderror', (file) => reject(new Error(`could not load ${file.src}`)));
              this.load.atlas(
                'twins',
                'http://atlas.test/twins-json-hash.png',
                'http://atlas.test/twins-json-hash.json',
              );
            },
            create() {
              const t = this.textures.get('twins');
              const out = {};
              for (const name of t.getFrameNames()) {
                const f = t.get(name);
                out[name] = [f.cutX, f.cutY, f.cutWidth, f.cutHeight, f.x, f.y, f.realWidth, f.realHeight];
              }
              resolve(out);
              game.destroy(true);
            },
          },
        });
      }),
  );
  await phaser.close();
  const json = JSON.parse(fs.readFileSync(path.join(dir, 'twins-json-hash.json'), 'utf8')).frames;
  assert.deepEqual(Object.keys(loaded).sort(), names);
  for (const name of names) {
    const { frame, spriteSourceSize: at } = json[name];
    assert.deepEqual(loaded[name], [frame.x, frame.y, frame.w, frame.h, at.x, at.y, 16, 16], name);
    assert.deepEqual([frame.x, frame.y], drawn[name].frame, name);
  }
});
