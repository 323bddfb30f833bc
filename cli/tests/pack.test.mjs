// mirvane-pack from the outside: usage errors, exit codes, all-or-nothing writes, the dry-run
// plan, and byte-for-byte the files the page's export writes (the page's core, built for wasm,
// driven through web/js/core.js as the page drives it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const PACK = process.env.MIRVANE_PACK ?? path.join(repo, 'build/dev/cli/mirvane-pack');
const WASM = process.env.MIRVANE_WASM ?? path.join(repo, 'build/dev/wasm/mirvane_core.wasm');
const WEB = process.env.MIRVANE_WEB_DIR ?? path.join(repo, 'web');
const tmpRoot = process.env.MIRVANE_CLI_TMP ?? path.join(repo, 'build/dev/cli/test-tmp');
fs.rmSync(tmpRoot, { recursive: true, force: true });
fs.mkdirSync(tmpRoot, { recursive: true });

const { createCore } = await import(path.join(WEB, 'js/core.js'));
const { encodePng } = await import(path.join(WEB, 'tests/support/harness.mjs'));

const freshDir = (name) => fs.mkdtempSync(path.join(tmpRoot, `${name}-`));

function pack(args, options = {}) {
  const r = spawnSync(PACK, args.map(String), { encoding: 'utf8', ...options });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

// Every file in dir (recursively) with its bytes.
function snapshot(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir, { recursive: true })) {
    const p = path.join(dir, name);
    if (fs.statSync(p).isFile()) out[name] = fs.readFileSync(p);
  }
  return out;
}

// 100 × 70 in 16 × 16 cells with content of every kind: opaque cells, off-centre blobs, empty
// cells, and colour under zero alpha.
function sheetPixels(seed) {
  const w = 100;
  const h = 70;
  const px = new Uint8Array(w * h * 4);
  let s = seed;
  const rand = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  for (let cy = 0; cy < h; cy += 16) {
    for (let cx = 0; cx < w; cx += 16) {
      const kind = rand();
      const bx = Math.floor(rand() * 8);
      const by = Math.floor(rand() * 8);
      const bw = 1 + Math.floor(rand() * 8);
      const bh = 1 + Math.floor(rand() * 8);
      for (let y = cy; y < Math.min(h, cy + 16); y++) {
        for (let x = cx; x < Math.min(w, cx + 16); x++) {
          const inBlob = x - cx >= bx && x - cx < bx + bw && y - cy >= by && y - cy < by + bh;
          const a = kind < 0.25 ? 0 : kind < 0.4 ? 255 : inBlob ? 1 + ((x * 31 + y * 7) % 255) : 0;
          px.set([(x * 5) & 255, (y * 3 + seed) & 255, (x ^ y) & 255, a], (y * w + x) * 4);
        }
      }
    }
  }
  return encodePng(w, h, px);
}

const fixtures = freshDir('fixtures');
const hero = path.join(fixtures, 'hero.png');
fs.writeFileSync(hero, sheetPixels(1));
// 64 × 32 in 8 × 8 cells, each one of three 4 × 4 designs at an offset that varies from cell to
// cell: identical once trimmed, and some whole cells identical too.
const twins = path.join(fixtures, 'twins.png');
{
  const px = new Uint8Array(64 * 32 * 4);
  for (let i = 0; i < 32; i++) {
    const [design, ox, oy] = [i % 3, Math.floor(i / 4) % 3, i % 2];
    for (let y = 0; y < 4; y++) {
      for (let x = 0; x < 4; x++) {
        px.set(
          [design * 80 + x * 9, y * 13, 40, 255],
          (((i >> 3) * 8 + oy + y) * 64 + (i % 8) * 8 + ox + x) * 4,
        );
      }
    }
  }
  fs.writeFileSync(twins, encodePng(64, 32, px));
}
const notPng = path.join(fixtures, 'notes.png');
fs.writeFileSync(notPng, 'this is text');
const clear = path.join(fixtures, 'clear.png');
fs.writeFileSync(clear, encodePng(24, 24, new Uint8Array(24 * 24 * 4)));
// 3 × 2 cells of 16 drawn on an opaque background: no alpha gutter parts them.
const backdrop = path.join(fixtures, 'backdrop.png');
{
  const px = new Uint8Array(48 * 32 * 4);
  for (let i = 0; i < 48 * 32; i++) {
    const [x, y] = [i % 48, Math.floor(i / 48)];
    const inSprite = Math.abs((x % 16) - 8) < 6 && Math.abs((y % 16) - 8) < 6;
    px.set(inSprite ? [x * 5, y * 7, 90, 255] : [20, 20, 20, 255], i * 4);
  }
  fs.writeFileSync(backdrop, encodePng(48, 32, px));
}

// ---- the page's export, step for step as web/js/export.js runs it -----------------------------

const core = await createCore(fs.readFileSync(WASM));

// page: { grid, skipEmpty, pack, toggles: [[row, col, select]] } in the page's terms.
function pageExport(png, chosenPath, page) {
  assert.ok(core.loadPng(fs.readFileSync(png)).ok);
  assert.ok(core.recompute(page.grid, page.skipEmpty).ok);
  const g = core.grid();
  for (const [row, col, select] of page.toggles ?? []) core.setCell(row * g.cols + col, select);
  const packed = core.exportPack(page.pack);
  assert.ok(packed.ok && packed.sheetCount > 0);
  const plan = core.exportPlan(chosenPath, 'posix', page.format ?? 'mirvane');
  assert.ok(plan.ok);
  const files = {};
  plan.pngPaths.forEach((p, i) => {
    files[p] = Buffer.from(core.exportSheetBase64(i).text, 'base64');
  });
  for (const d of plan.documents) files[d.path] = Buffer.from(d.text, 'utf8');
  core.exportEnd();
  return files;
}

// The page's controls at their start values (the settings table), with some changed.
const start = Object.fromEntries(core.settings().map((row) => [row.id, row.start]));
const pageGrid = (over = {}) => ({
  mode: start['grid-mode'],
  cellW: start['cell-w'],
  cellH: start['cell-h'],
  cols: start['grid-cols'],
  rows: start['grid-rows'],
  offsetX: start['offset-x'],
  offsetY: start['offset-y'],
  spacingX: start['spacing-x'],
  spacingY: start['spacing-y'],
  ...over,
});
const pagePack = (over = {}) => ({
  outCols: start['out-cols'],
  padding: start['out-padding'],
  margin: start['out-margin'],
  maxPerSheet: start['max-per-sheet'],
  trim: start.trim === 'on',
  pot: start.pot === 'on',
  extrude: start.extrude,
  mergeDuplicates: start['merge-duplicates'] === 'on',
  ...over,
});

describe('the same files as the page', () => {
  const cases = [
    {
      what: 'defaults',
      args: [],
      page: { grid: pageGrid(), skipEmpty: start['skip-empty'] === 'on', pack: pagePack() },
    },
    {
      what: 'trim, power of two, padding, margin, two sprites a sheet',
      args: [
        '--cell-w',
        16,
        '--cell-h',
        16,
        '--trim',
        '--pot',
        '--out-padding',
        2,
        '--out-margin',
        3,
        '--max-per-sheet',
        2,
        '--out-cols',
        3,
      ],
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16 }),
        skipEmpty: true,
        pack: pagePack({ trim: true, pot: true, padding: 2, margin: 3, maxPerSheet: 2, outCols: 3 }),
      },
    },
    {
      what: 'columns and rows with offset and spacing, empty cells kept, fields read by the page rule',
      args: [
        '--grid-mode',
        'count',
        '--grid-cols',
        7,
        '--grid-rows',
        '4.9',
        '--offset-x',
        3,
        '--offset-y',
        1,
        '--spacing-x',
        2,
        '--spacing-y',
        1,
        '--no-skip-empty',
        '--out-cols',
        '0',
      ],
      page: {
        grid: pageGrid({ mode: 'count', cols: 7, rows: 4, offsetX: 3, offsetY: 1, spacingX: 2, spacingY: 1 }),
        skipEmpty: false,
        pack: pagePack({ outCols: 1 }),
      },
    },
    {
      what: 'extruded edges, trimmed and whole cells, padding and margin around the grown slots',
      args: [
        '--cell-w',
        16,
        '--cell-h',
        16,
        '--trim',
        '--extrude',
        3,
        '--out-padding',
        1,
        '--out-margin',
        2,
        '--out-cols',
        4,
        '--max-per-sheet',
        9,
      ],
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16 }),
        skipEmpty: true,
        pack: pagePack({ trim: true, extrude: 3, padding: 1, margin: 2, outCols: 4, maxPerSheet: 9 }),
      },
    },
    {
      what: 'identical sprites merged, within each sheet, trimmed and extruded',
      args: [
        '--cell-w',
        8,
        '--cell-h',
        8,
        '--trim',
        '--merge-duplicates',
        '--extrude',
        1,
        '--max-per-sheet',
        20,
        '--out-cols',
        6,
      ],
      page: {
        grid: pageGrid({ cellW: 8, cellH: 8 }),
        skipEmpty: true,
        pack: pagePack({ trim: true, mergeDuplicates: true, extrude: 1, maxPerSheet: 20, outCols: 6 }),
      },
      input: twins,
      merged: true,
    },
    {
      what: 'extrude from a configuration file, read by the page rule',
      args: ['--config', 'EXTRUDE_CONFIG', '--no-skip-empty'],
      page: { grid: pageGrid(), skipEmpty: false, pack: pagePack({ extrude: 1 }) },
    },
    {
      what: 'numbers with white space around them, on the command line and in a file, as the window reads them',
      args: ['--cell-w', ' 12 ', '--config', 'SPACED_CONFIG', '--out-padding', '\t1\n'],
      page: {
        grid: pageGrid({ cellW: ' 12 ', cellH: '  7 ' }),
        skipEmpty: true,
        pack: pagePack({ padding: '\t1\n' }),
      },
    },
    {
      what: 'JSON hash documents of several sheets, the first linking the others',
      args: ['--cell-w', 16, '--cell-h', 16, '--max-per-sheet', 4, '--format', 'json-hash'],
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16 }),
        skipEmpty: true,
        pack: pagePack({ maxPerSheet: 4 }),
        format: 'json-hash',
      },
      documents: 3,
    },
    {
      what: 'tight layout: trimmed, merged, extruded, padded, power of two, runs of max per sheet over several sheets',
      args: [
        '--layout',
        'tight',
        '--max-size',
        16,
        '--cell-w',
        8,
        '--cell-h',
        8,
        '--trim',
        '--merge-duplicates',
        '--extrude',
        1,
        '--out-padding',
        1,
        '--out-margin',
        2,
        '--pot',
        '--max-per-sheet',
        30,
      ],
      page: {
        grid: pageGrid({ cellW: 8, cellH: 8 }),
        skipEmpty: true,
        pack: pagePack({
          layout: 'tight',
          maxSize: 16,
          trim: true,
          mergeDuplicates: true,
          extrude: 1,
          padding: 1,
          margin: 2,
          pot: true,
          maxPerSheet: 30,
        }),
      },
      input: twins,
      merged: true,
      sheets: 3,
    },
    {
      what: 'tight layout from a configuration file, max sheet size by the page rule, sprites larger than it alone',
      args: ['--config', 'TIGHT_CONFIG', '--cell-w', 16, '--cell-h', 16, '--out-margin', 3],
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16 }),
        skipEmpty: true,
        pack: pagePack({ layout: 'tight', maxSize: ' 20.9 ', margin: 3 }),
      },
      sheets: 2,
    },
    {
      what: 'cells chosen by list, as clicks choose them',
      args: [
        '--cell-w',
        16,
        '--cell-h',
        16,
        '--cells',
        'r0_c*,r2-3_c1-2,r3_c5',
        '--exclude',
        'r0_c3',
        '--trim',
      ],
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16 }),
        skipEmpty: true,
        pack: pagePack({ trim: true }),
        toggles: [
          ...Array.from({ length: 24 }, (_, k) => [Math.floor(k / 6), k % 6, false]),
          ...[0, 1, 2, 3, 4, 5].map((c) => [0, c, true]),
          [2, 1, true],
          [2, 2, true],
          [3, 1, true],
          [3, 2, true],
          [3, 5, true],
          [0, 3, false],
        ],
      },
    },
    ...['mirvane', 'json-hash', 'phaser-multi', 'godot', 'spine'].map((format) => ({
      what: `Auto: the sprites found, one left out, trimmed, extruded and merged (${format})`,
      args: [
        '--grid-mode',
        'auto',
        '--merge-gap',
        1,
        '--exclude',
        'r0_c1',
        '--trim',
        '--extrude',
        1,
        '--merge-duplicates',
        '--format',
        format,
      ],
      input: 'TWINS',
      page: {
        grid: pageGrid({ mode: 'auto', mergeGap: '1' }),
        skipEmpty: true,
        pack: pagePack({ trim: true, extrude: 1, mergeDuplicates: true }),
        toggles: [[0, 1, false]],
        format,
      },
      minFrames: format === 'mirvane' ? 20 : 0,
    })),
    {
      what: 'Auto fields past their range read by the field rule, on a top-left background',
      args: ['--grid-mode', 'auto', '--min-sprite', 0, '--alpha-threshold', 999, '--background', 'top-left'],
      input: 'BACKDROP',
      page: {
        grid: pageGrid({ mode: 'auto', minSprite: '0', alphaThreshold: '999', background: 'top-left' }),
        skipEmpty: true,
        pack: pagePack(),
      },
      minFrames: 6,
    },
    {
      what: 'a top-left background: empty cells, trim and the keyed pixels written with alpha 0',
      args: ['--cell-w', 16, '--cell-h', 16, '--background', 'top-left', '--trim'],
      input: 'BACKDROP',
      page: {
        grid: pageGrid({ cellW: 16, cellH: 16, background: 'top-left' }),
        skipEmpty: true,
        pack: pagePack({ trim: true }),
      },
      minFrames: 6,
    },
  ];
  const extrudeConfig = path.join(freshDir('extrude-config'), 'pack.json');
  fs.writeFileSync(extrudeConfig, JSON.stringify({ extrude: '1.7' }));
  const spacedConfig = path.join(freshDir('spaced-config'), 'pack.json');
  fs.writeFileSync(spacedConfig, JSON.stringify({ 'cell-h': '  7 ' }));
  const tightConfig = path.join(freshDir('tight-config'), 'pack.json');
  fs.writeFileSync(tightConfig, JSON.stringify({ layout: 'tight', 'max-size': ' 20.9 ' }));
  const placeholders = {
    EXTRUDE_CONFIG: extrudeConfig,
    SPACED_CONFIG: spacedConfig,
    TIGHT_CONFIG: tightConfig,
  };
  const inputs = { TWINS: twins, BACKDROP: backdrop };
  for (const c of cases) {
    test(c.what, () => {
      const dir = freshDir('same');
      const chosen = path.join(dir, 'out.png');
      const input = inputs[c.input] ?? c.input ?? hero;
      const r = pack([...c.args.map((a) => placeholders[a] ?? a), '-q', '-o', chosen, input]);
      assert.equal(r.code, 0, r.err);
      const expected = pageExport(input, chosen, c.page);
      const got = snapshot(dir);
      assert.deepEqual(
        Object.keys(got).sort(),
        Object.keys(expected)
          .map((p) => path.basename(p))
          .sort(),
      );
      for (const [p, bytes] of Object.entries(expected)) {
        assert.ok(got[path.basename(p)].equals(bytes), `${path.basename(p)} differs from the page's`);
      }
      if (c.documents) {
        const docs = Object.keys(got).filter((n) => n.endsWith('.json'));
        assert.ok(docs.length >= c.documents, docs.join(' '));
      }
      if (c.sheets) {
        const sheets = Object.keys(got).filter((n) => n.endsWith('.png'));
        assert.ok(sheets.length >= c.sheets, sheets.join(' '));
      }
      if (c.minFrames) {
        // The case means something only if the sprites were found and kept.
        const doc = JSON.parse(got['out.json'].toString('utf8'));
        const frames = doc.sheets.reduce((n, sh) => n + Object.keys(sh.frames).length, 0);
        assert.ok(frames >= c.minFrames, `${frames} frames`);
      }
      if (c.merged) {
        // The case means something only if some frames do share a rectangle.
        const doc = JSON.parse(got['out.json'].toString('utf8'));
        const rects = doc.sheets.flatMap((sh) =>
          Object.values(sh.frames).map((f) => JSON.stringify(f.frame)),
        );
        assert.ok(new Set(rects).size < rects.length);
      }
    });
  }

  test('a configuration file gives what the same options give, and options override it', () => {
    const dir = freshDir('config');
    const config = path.join(dir, 'pack.json');
    fs.writeFileSync(
      config,
      JSON.stringify({
        'cell-w': 16,
        'cell-h': 16,
        trim: true,
        'out-cols': 2,
        'max-per-sheet': 3,
        format: ['godot', 'spine'],
        'skip-empty': true,
      }),
    );
    const [a, b] = [freshDir('config-a'), freshDir('config-b')];
    assert.equal(
      pack(['-q', '--config', config, '--out-cols', 4, '-o', path.join(a, 'x.png'), hero]).code,
      0,
    );
    assert.equal(
      pack([
        '-q',
        '--cell-w',
        16,
        '--cell-h',
        16,
        '--trim',
        '--out-cols',
        4,
        '--max-per-sheet',
        3,
        '--format',
        'godot',
        '--format',
        'spine',
        '-o',
        path.join(b, 'x.png'),
        hero,
      ]).code,
      0,
    );
    const [fa, fb] = [snapshot(a), snapshot(b)];
    assert.ok('x.tres' in fa && 'x.atlas' in fa && 'x_1.png' in fa, Object.keys(fa).join(' '));
    assert.deepEqual(fa, fb);
  });

  test('a configuration file may begin with a UTF-8 byte-order mark', () => {
    const dir = freshDir('bom');
    const settings = JSON.stringify({ 'cell-w': 16, 'cell-h': 16, trim: true });
    fs.writeFileSync(path.join(dir, 'plain.json'), settings);
    fs.writeFileSync(
      path.join(dir, 'bom.json'),
      Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(settings)]),
    );
    const [a, b] = [freshDir('bom-a'), freshDir('bom-b')];
    const r = pack(['-q', '--config', path.join(dir, 'bom.json'), '-o', path.join(a, 'x.png'), hero]);
    assert.equal(r.code, 0, r.err);
    assert.equal(
      pack(['-q', '--config', path.join(dir, 'plain.json'), '-o', path.join(b, 'x.png'), hero]).code,
      0,
    );
    assert.deepEqual(snapshot(a), snapshot(b));
  });

  test('several inputs at once, in parallel, write what each writes alone', () => {
    const dir = freshDir('batch');
    const inputs = [];
    for (let i = 0; i < 5; i++) {
      inputs.push(path.join(dir, `in${i}.png`));
      fs.writeFileSync(inputs[i], sheetPixels(10 + i));
    }
    const together = freshDir('together');
    assert.equal(
      pack(['-q', '-j', 3, '--cell-w', 16, '--cell-h', 16, '--trim', '-o', together, ...inputs]).code,
      0,
    );
    for (const input of inputs) {
      assert.equal(pack(['-q', '--cell-w', 16, '--cell-h', 16, '--trim', input]).code, 0);
    }
    const t = snapshot(together);
    const alone = snapshot(dir);
    assert.equal(Object.keys(t).length, 10);
    for (const [name, bytes] of Object.entries(t)) assert.ok(bytes.equals(alone[name]), name);
  });
});

describe('usage errors', () => {
  const dir = freshDir('usage');
  fs.writeFileSync(path.join(dir, 'bad.json'), '{"cell-w": 16,, }');
  fs.writeFileSync(path.join(dir, 'typo.json'), '{"cell-width": 16}');
  fs.writeFileSync(path.join(dir, 'kind.json'), '{"trim": "yes"}');
  fs.writeFileSync(path.join(dir, 'layout.json'), '{"layout": 1}');
  fs.writeFileSync(path.join(dir, 'twice.json'), '{"cell-w": 16,\n "trim": true,\n "cell-w": 8}');
  const cases = [
    [['--cell-w', 'abc', hero], /--cell-w takes a number, not "abc"/],
    [['--cell-w', ' ', hero], /--cell-w takes a number, not " "/],
    [['--cell-h', '1 2', hero], /--cell-h takes a number, not "1 2"/],
    [['--grid-mode', 'diagonal', hero], /--grid-mode is size, count or auto/],
    [['--layout', 'packed', hero], /--layout is grid or tight, not "packed"/],
    [['--max-size', 'big', hero], /--max-size takes a number, not "big"/],
    [['--config', path.join(dir, 'layout.json'), hero], /layout\.json: layout is grid or tight, not "1"/],
    [['--background', 'white', hero], /--background is transparent or top-left, not "white"/],
    [['--merge-gap', 'wide', hero], /--merge-gap takes a number, not "wide"/],
    [['--alpha-threshold', '', hero], /--alpha-threshold takes a number, not ""/],
    [
      ['--format', 'xml', hero],
      /unknown format "xml" \(formats: mirvane, json-hash, phaser-multi, godot, spine\)/,
    ],
    [['--format', 'json-hash', '--format', 'phaser-multi', hero], /both write BASE\.json/],
    [['--cells', 'r1c2', hero], /"r1c2" is not a cell/],
    [['--exclude', 'r3-1_c0', hero], /"r3-1_c0" is not a cell/],
    [['--frobnicate', hero], /unknown option --frobnicate/],
    [['-x', hero], /unknown option -x/],
    [['--trim=yes', hero], /--trim takes no value/],
    [[hero, '--out-cols'], /--out-cols needs a value/],
    [['--jobs', 0, hero], /--jobs takes a whole number/],
    [[], /no input image given/],
    [['-o', path.join(dir, 'one.png'), hero, notPng], /several inputs, -o must name an existing folder/],
    [['-o', path.join(dir, 'nowhere') + '/', hero], /the folder .* does not exist/],
    [['-o', '', hero], /-o needs a path/],
    [[hero, hero], /would both be exported to/],
    [['--config', path.join(dir, 'missing.json'), hero], /cannot read the configuration file/],
    [['--config', path.join(dir, 'bad.json'), hero], /bad\.json: line 1: expected a key/],
    [['--config', path.join(dir, 'typo.json'), hero], /typo\.json: unknown setting cell-width/],
    [['--config', path.join(dir, 'kind.json'), hero], /kind\.json: trim is a switch/],
    [
      ['--config', path.join(dir, 'twice.json'), hero],
      /twice\.json: line 3: the key "cell-w" is given twice/,
    ],
  ];
  // Every way a configuration file can be broken, each told in its own words, at its line.
  const broken = [
    ['array', '[1]', 'line 1: expected an object'],
    ['empty', '', 'line 1: expected an object'],
    ['colon', '{"cell-w" 16}', "line 1: expected ':'"],
    ['list', '{"format": [1]}', 'line 1: expected a string in the list'],
    ['after', '{"trim": true} x', 'line 1: unexpected text after the object'],
    ['escape', '{"cells": "r0\\q"}', 'line 1: bad string'],
    ['break', '{"cells": "r0_c0\n"}', 'line 2: bad string'],
    ['null', '{"trim": null}', 'line 1: expected a value'],
    ['object', '{"a": {"b": 1}}', 'line 1: expected a value'],
    ['literal', '{"x": tru}', 'line 1: expected a value'],
    // Numbers are JSON's: no plus sign, no bare decimal point.
    ['plus', '{"cell-w": +3}', 'line 1: expected a value'],
    ['point', '{\n"cell-w": 1.}', 'line 2: expected a value'],
    ['comma', '{"trim": true\n "pot": true}', "line 2: expected ',' or '}'"],
    ['bracket', '{"format": ["godot" 1]}', "line 1: expected ',' or ']'"],
    [
      'bom-twice',
      '\uFEFF{"cell-w": 16,\n "trim": true,\n "cell-w": 8}',
      'line 3: the key "cell-w" is given twice',
    ],
  ];
  for (const [name, text] of broken) fs.writeFileSync(path.join(dir, `${name}.json`), text);
  for (const [name, , message] of broken) {
    cases.push([
      ['--config', path.join(dir, `${name}.json`), hero],
      new RegExp(`${name}\\.json: ${message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'),
    ]);
  }
  for (const [args, message] of cases) {
    test(args.join(' ') || '(nothing)', () => {
      const before = snapshot(fixtures);
      const r = pack(args, { cwd: dir });
      assert.equal(r.code, 2);
      assert.match(r.err, message);
      assert.match(r.err, /Try 'mirvane-pack --help'/);
      assert.equal(r.out, '');
      assert.deepEqual(snapshot(fixtures), before);
    });
  }

  test('--help is a manual page on standard output', () => {
    const r = pack(['--help']);
    assert.equal(r.code, 0);
    for (const section of ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS', 'EXAMPLES']) {
      if (section === 'OPTIONS') continue; // grouped as GRID, SELECTION, REPACK, OUTPUT, RUNNING
      assert.match(r.out, new RegExp(`^${section}$`, 'm'));
    }
    for (const option of [
      '--cell-w',
      '--grid-mode',
      '--skip-empty',
      '--out-cols',
      '--trim',
      '--pot',
      '--max-per-sheet',
      '--cells',
      '--exclude',
      '--format',
      '--config',
      '--dry-run',
      '--json',
      '--quiet',
      '--jobs',
    ]) {
      assert.ok(r.out.includes(option), option);
    }
  });
});

describe('failures lose nothing', () => {
  test('a bad input fails alone: exit 1, its error named, the others written', () => {
    const dir = freshDir('mixed');
    const r = pack(['-o', dir, hero, notPng]);
    assert.equal(r.code, 1);
    assert.match(r.err, /notes\.png: Could not load image: not a PNG file/);
    assert.deepEqual(Object.keys(snapshot(dir)).sort(), ['hero_packed.json', 'hero_packed.png']);
    assert.match(r.out, /hero\.png: \d+ sprites on 1 sheet/);
  });

  const failures = [
    [
      'nothing selected',
      (dir) => ['--exclude', 'r*_c*', '-o', path.join(dir, 'hero.png'), hero],
      /No sprites selected to export\./,
    ],
    [
      'a cell that is not in the grid',
      (dir) => ['--cells', 'r0_c0,r9_c0', '-o', path.join(dir, 'hero.png'), hero],
      /cell r9_c0 is not in the grid of 2 rows and 3 columns/,
    ],
    [
      'a sheet too large',
      (dir) => ['--out-margin', 1e6, '-o', path.join(dir, 'hero.png'), hero],
      /Export failed: packed sheet of .* is too large/,
    ],
    [
      'Auto on an image with nothing visible: no sprites',
      (dir) => ['--grid-mode', 'auto', '-o', path.join(dir, 'hero.png'), clear],
      /clear\.png: No sprites selected to export\.\n/,
    ],
    [
      'no grid to guess',
      (dir) => ['--guess-grid', '-o', path.join(dir, 'hero.png'), clear],
      /clear\.png: No regular grid found: the image is fully transparent\n/,
    ],
    [
      'sprites on an opaque background: no grid to guess, and no one cell of the whole image',
      (dir) => ['--guess-grid', '-o', path.join(dir, 'hero.png'), backdrop],
      /backdrop\.png: No regular grid found: the sprites do not sit on a regular grid\n/,
    ],
    [
      'no grid to guess, in a dry run',
      (dir) => ['--guess-grid', '--dry-run', '-o', path.join(dir, 'hero.png'), backdrop],
      /backdrop\.png: No regular grid found: the sprites do not sit on a regular grid\n/,
    ],
    [
      'the last file cannot be written',
      (dir) => {
        fs.rmSync(path.join(dir, 'hero.json'));
        fs.mkdirSync(path.join(dir, 'hero.json'));
        return ['--trim', '-o', path.join(dir, 'hero.png'), hero];
      },
      /Export failed: failed to write .*hero\.json: Is a directory \(os error 21\)/,
    ],
    [
      'a missing folder',
      () => ['-o', '/nonexistent/dir/x.png', hero],
      /hero\.png: Export failed: failed to write \/nonexistent\/dir\/x\.png: No such file or directory \(os error 2\)\n/,
    ],
  ];
  for (const [what, args, message] of failures) {
    test(`${what}: exit 1, and every earlier file as it was`, () => {
      const dir = freshDir('keep');
      assert.equal(pack(['-q', '-o', path.join(dir, 'hero.png'), hero]).code, 0);
      fs.writeFileSync(path.join(dir, 'unrelated.txt'), 'mine');
      const argv = args(dir);
      const before = snapshot(dir);
      const r = pack(argv);
      assert.equal(r.code, 1, r.err);
      assert.match(r.err, message);
      assert.deepEqual(snapshot(dir), before); // no new file, no temporary left, nothing changed
    });
  }

  test('a file that cannot be written is refused before anything changes', (t) => {
    const dir = freshDir('immutable');
    assert.equal(pack(['-q', '-o', path.join(dir, 'hero.png'), hero]).code, 0);
    // An immutable file cannot be opened for writing, even by root.
    const json = path.join(dir, 'hero.json');
    if (spawnSync('chattr', ['+i', json]).status !== 0) {
      t.skip('chattr +i is not available on this file system');
      return;
    }
    try {
      const before = snapshot(dir);
      const r = pack(['--trim', '-o', path.join(dir, 'hero.png'), hero]);
      assert.equal(r.code, 1);
      assert.match(
        r.err,
        /Export failed: failed to write .*hero\.json: Operation not permitted \(os error 1\)/,
      );
      assert.deepEqual(snapshot(dir), before);
    } finally {
      spawnSync('chattr', ['-i', json]);
    }
  });

  test('a file that fails midway: the files already moved in are put back', () => {
    const dir = freshDir('undo');
    assert.equal(pack(['-q', '-o', path.join(dir, 'hero.png'), hero]).code, 0);
    // The document is a device, written in place after the sheet has been moved in.
    fs.rmSync(path.join(dir, 'hero.json'));
    fs.symlinkSync('/dev/full', path.join(dir, 'hero.json'));
    const before = snapshot(dir);
    const r = pack(['--trim', '-o', path.join(dir, 'hero.png'), hero]);
    assert.equal(r.code, 1);
    assert.match(
      r.err,
      /Export failed: failed to write .*hero\.json: No space left on device \(os error 28\)/,
    );
    assert.deepEqual(snapshot(dir), before);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['hero.json', 'hero.png']);
  });
});

describe('a run ended by a signal while it writes', () => {
  // Two 1024 × 1024 cells of noise: two sheets of 4 MiB each.
  const big = path.join(freshDir('big'), 'noise.png');
  {
    const px = new Uint8Array(2048 * 1024 * 4);
    let s = 7;
    for (let i = 0; i < px.length; i++) px[i] = (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) >>> 24;
    fs.writeFileSync(big, encodePng(2048, 1024, px));
  }
  // Holds a read lease on a file, with the lease-break signal ignored, until its standard input
  // ends: another process's open of the file for writing waits until then (or for the kernel's
  // lease-break time, 45 s by default).
  const LEASE = [
    'import fcntl, os, signal, sys',
    'signal.signal(signal.SIGIO, signal.SIG_IGN)',
    'fd = os.open(sys.argv[1], os.O_RDONLY)',
    'fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)',
    'print("held", flush=True)',
    'sys.stdin.read()',
  ].join('\n');
  const waitFor = async (condition) => {
    while (!condition()) await new Promise((resolve) => setImmediate(resolve));
  };

  for (const signal of ['SIGINT', 'SIGTERM']) {
    test(`${signal}: the temporaries go with the run, and every earlier file stays as it was`, async () => {
      const dir = freshDir('signal');
      // The second sheet's file exists and is leased: the run writes the first sheet's temporary
      // whole and then waits to open the second, so that the signal comes in the middle of the
      // write, whenever it comes.
      const second = path.join(dir, 'out_2.png');
      fs.writeFileSync(second, 'earlier export');
      const holder = spawn('python3', ['-c', LEASE, second], { stdio: ['pipe', 'pipe', 'inherit'] });
      await new Promise((resolve) => holder.stdout.once('data', resolve));
      const before = snapshot(dir);
      const run = spawn(
        PACK,
        [
          '--cell-w',
          1024,
          '--cell-h',
          1024,
          '--max-per-sheet',
          1,
          '-q',
          '-o',
          path.join(dir, 'out.png'),
          big,
        ].map(String),
      );
      let ended = null;
      run.on('exit', (code, sig) => (ended = { code, sig }));
      await waitFor(() => ended || fs.readdirSync(dir).some((n) => n.endsWith('.part')));
      assert.equal(ended, null, 'the run ended before its first temporary appeared');
      run.kill(signal);
      await waitFor(() => ended);
      holder.stdin.end();
      await new Promise((resolve) => holder.on('exit', resolve));
      assert.deepEqual(ended, { code: null, sig: signal });
      assert.deepEqual(snapshot(dir), before);
    });
  }
});

describe('inputs are never written over', () => {
  // setup(dir) makes the inputs and returns the arguments; every input keeps its bytes.
  const refused = [
    [
      '-o names the input',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'hero.png'));
        return ['-o', path.join(dir, 'hero.png'), path.join(dir, 'hero.png')];
      },
      /the output .*hero\.png of .*hero\.png would overwrite the input .*hero\.png/,
    ],
    [
      '-o names a document whose sheet is the input',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'h2.png'));
        return ['-o', path.join(dir, 'h2.json'), path.join(dir, 'h2.png')];
      },
      /would overwrite the input .*h2\.png/,
    ],
    [
      '-o names the input through another spelling of its folder',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'hero.png'));
        fs.mkdirSync(path.join(dir, 'sub'));
        return ['-o', path.join(dir, 'sub', '..', '.', 'hero.png'), path.join(dir, 'hero.png')];
      },
      /would overwrite the input/,
    ],
    [
      'one input exports onto the other, -j 1',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'a.png'));
        fs.copyFileSync(hero, path.join(dir, 'a_packed.png'));
        return ['-j', 1, path.join(dir, 'a.png'), path.join(dir, 'a_packed.png')];
      },
      /the output .*a_packed\.png of .*a\.png would overwrite the input .*a_packed\.png/,
    ],
    [
      'one input exports onto the other, -j 2',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'a.png'));
        fs.copyFileSync(hero, path.join(dir, 'a_packed.png'));
        return ['-j', 2, path.join(dir, 'a.png'), path.join(dir, 'a_packed.png')];
      },
      /would overwrite the input .*a_packed\.png/,
    ],
    [
      'a numbered sheet is the input',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 's_2.png'));
        return ['--max-per-sheet', 1, '-o', path.join(dir, 's.png'), path.join(dir, 's_2.png')];
      },
      /the output .*s_2\.png of .*s_2\.png would overwrite the input/,
    ],
    [
      'a numbered JSON hash is the input',
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 's_3.json'));
        return [
          '--format',
          'json-hash',
          '--max-per-sheet',
          1,
          '-o',
          path.join(dir, 's.png'),
          path.join(dir, 's_3.json'),
        ];
      },
      /would overwrite the input .*s_3\.json/,
    ],
    [
      'an output is a hard link to the input',
      (dir) => {
        fs.mkdirSync(path.join(dir, 'in'));
        fs.copyFileSync(hero, path.join(dir, 'in', 'x.png'));
        fs.linkSync(path.join(dir, 'in', 'x.png'), path.join(dir, 'out.json'));
        return ['-o', path.join(dir, 'out.png'), path.join(dir, 'in', 'x.png')];
      },
      /the output .*out\.json of .*x\.png would overwrite the input .*x\.png/,
    ],
    [
      'an output is a symbolic link to the input',
      (dir) => {
        fs.mkdirSync(path.join(dir, 'in'));
        fs.copyFileSync(hero, path.join(dir, 'in', 'x.png'));
        fs.symlinkSync(path.join('in', 'x.png'), path.join(dir, 'out.png'));
        return ['-o', path.join(dir, 'out.png'), path.join(dir, 'in', 'x.png')];
      },
      /the output .*out\.png of .*x\.png would overwrite the input .*x\.png/,
    ],
    [
      'two inputs of one name in one output folder',
      (dir) => {
        for (const sub of ['one', 'two', 'out']) fs.mkdirSync(path.join(dir, sub));
        fs.copyFileSync(hero, path.join(dir, 'one', 'a.png'));
        fs.copyFileSync(hero, path.join(dir, 'two', 'a.png'));
        return ['-o', path.join(dir, 'out'), path.join(dir, 'one', 'a.png'), path.join(dir, 'two', 'a.png')];
      },
      /inputs .*one\/a\.png and .*two\/a\.png would both be exported to .*out\/a_packed\.png/,
    ],
    [
      "one input's output is a symbolic link to the other's",
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'a.png'));
        fs.copyFileSync(hero, path.join(dir, 'b.png'));
        fs.writeFileSync(path.join(dir, 'b_packed.png'), 'old');
        fs.symlinkSync('b_packed.png', path.join(dir, 'a_packed.png'));
        return [path.join(dir, 'a.png'), path.join(dir, 'b.png')];
      },
      /the outputs .*_packed\.png and .*_packed\.png of .*a\.png and .*b\.png are one file/,
    ],
    [
      "one input's output is a hard link to the other's",
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'a.png'));
        fs.copyFileSync(hero, path.join(dir, 'b.png'));
        fs.writeFileSync(path.join(dir, 'b_packed.json'), 'old');
        fs.linkSync(path.join(dir, 'b_packed.json'), path.join(dir, 'a_packed.json'));
        return [path.join(dir, 'a.png'), path.join(dir, 'b.png')];
      },
      /the outputs .*_packed\.json and .*_packed\.json of .*a\.png and .*b\.png are one file/,
    ],
    [
      "an input's sheet and document are one file",
      (dir) => {
        fs.copyFileSync(hero, path.join(dir, 'a.png'));
        fs.writeFileSync(path.join(dir, 'a_packed.png'), 'old');
        fs.linkSync(path.join(dir, 'a_packed.png'), path.join(dir, 'a_packed.json'));
        return [path.join(dir, 'a.png')];
      },
      /the outputs .*a_packed\.(png|json) and .*a_packed\.(png|json) of .*a\.png are one file/,
    ],
  ];
  for (const [what, setup, message] of refused) {
    test(`${what}: usage error, nothing read or written`, () => {
      const dir = freshDir('harm');
      const args = setup(dir);
      const before = snapshot(dir);
      const r = pack(['--json', ...args]);
      assert.equal(r.code, 2, r.err);
      assert.match(r.err, message);
      assert.equal(r.out, '');
      assert.deepEqual(snapshot(dir), before);
    });
  }

  test('a name an output could have but does not is left alone', () => {
    // One sheet without a limit per sheet: s_2.png is not written, so it may be an input.
    const dir = freshDir('spare');
    fs.copyFileSync(hero, path.join(dir, 's_2.png'));
    const r = pack(['-q', '-o', path.join(dir, 's.png'), path.join(dir, 's_2.png')]);
    assert.equal(r.code, 0, r.err);
    assert.ok(fs.readFileSync(path.join(dir, 's_2.png')).equals(fs.readFileSync(hero)));
    assert.deepEqual(fs.readdirSync(dir).sort(), ['s.json', 's.png', 's_2.png']);
  });
});

describe('run by another user, files are written as a plain open for writing would write them', () => {
  const user = 65534;
  const asUser = ['--reuid=' + user, '--regid=' + user, '--clear-groups'];
  const canDrop = process.getuid?.() === 0 && spawnSync('setpriv', [...asUser, 'true']).status === 0;
  const denied = 'Permission denied (os error 13)';
  // Each row prepares folder d (the user's) as root; the run writes -o d/<chosen>, that is
  // <stem>.png and <stem>.json.
  const own = (p, mode) => {
    fs.writeFileSync(p, 'old');
    fs.chownSync(p, user, user);
    fs.chmodSync(p, mode);
  };
  const rows = [
    [
      'read-only own files',
      (d) => {
        own(path.join(d, 'p.png'), 0o444);
        own(path.join(d, 'p.json'), 0o444);
      },
      'p.png',
      denied,
    ],
    [
      "another user's files",
      (d) => {
        fs.writeFileSync(path.join(d, 'p.png'), 'old');
        fs.writeFileSync(path.join(d, 'p.json'), 'old');
      },
      'p.png',
      denied,
    ],
    [
      'symbolic links',
      (d) => {
        for (const ext of ['png', 'json']) {
          own(path.join(d, `p.${ext}`), 0o644);
          fs.symlinkSync(`p.${ext}`, path.join(d, `link.${ext}`));
        }
      },
      'link.png',
      'ok',
    ],
    [
      'hard links',
      (d) => {
        for (const ext of ['png', 'json']) {
          own(path.join(d, `p.${ext}`), 0o644);
          fs.linkSync(path.join(d, `p.${ext}`), path.join(d, `hard.${ext}`));
        }
      },
      'p.png',
      'ok',
    ],
    ['a missing folder', () => {}, 'missing/p.png', 'No such file or directory (os error 2)'],
    [
      'a folder that refuses new files',
      (d) => {
        fs.mkdirSync(path.join(d, 'closed'), 0o555);
        fs.chownSync(path.join(d, 'closed'), user, user);
      },
      'closed/p.png',
      denied,
    ],
    [
      'own files in a folder that refuses new files',
      (d) => {
        fs.mkdirSync(path.join(d, 'closed'));
        own(path.join(d, 'closed', 'p.png'), 0o644);
        own(path.join(d, 'closed', 'p.json'), 0o644);
        fs.chownSync(path.join(d, 'closed'), user, user);
        fs.chmodSync(path.join(d, 'closed'), 0o555);
      },
      'closed/p.png',
      'ok',
    ],
  ];

  // Each name of a folder: a link and its target, or a file's owner, mode, links and whether it
  // still holds "old" (what it holds then differs: a sheet or the plain write's text).
  const describeFolder = (dir) =>
    fs
      .readdirSync(dir)
      .sort()
      .map((name) => {
        const p = path.join(dir, name);
        const st = fs.lstatSync(p);
        if (st.isSymbolicLink()) return `${name} -> ${fs.readlinkSync(p)}`;
        if (st.isDirectory()) return `${name}/ [${describeFolder(p).join('; ')}]`;
        const kept = fs.readFileSync(p, 'utf8') === 'old' ? 'old' : 'new';
        return `${name} ${kept} uid ${st.uid} mode ${(st.mode & 0o7777).toString(8)} links ${st.nlink}`;
      });

  for (const [what, setup, chosen, expected] of rows) {
    test(what, (t) => {
      if (!canDrop) {
        t.skip('needs root and setpriv to set files up for another user and run as that user');
        return;
      }
      const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-pack-user-'));
      try {
        fs.chmodSync(root, 0o755);
        const input = path.join(root, 'hero.png');
        fs.copyFileSync(hero, input);
        fs.chmodSync(input, 0o644);
        const [ours, plain] = ['ours', 'plain'].map((side) => {
          const d = path.join(root, side);
          fs.mkdirSync(d);
          fs.chownSync(d, user, user);
          setup(d);
          return d;
        });
        const r = spawnSync('setpriv', [...asUser, PACK, '-q', '-o', path.join(ours, chosen), input], {
          encoding: 'utf8',
        });
        // The plain writes: tee opens each file for writing, creating or truncating it.
        const stem = chosen.replace(/\.png$/, '');
        const shell = spawnSync(
          'setpriv',
          [
            ...asUser,
            'sh',
            '-c',
            'for f in "$@"; do printf new | tee "$f" >/dev/null || exit 1; done',
            'sh',
            path.join(plain, `${stem}.png`),
            path.join(plain, `${stem}.json`),
          ],
          { encoding: 'utf8' },
        );
        if (expected === 'ok') {
          assert.equal(r.status, 0, r.stderr);
          assert.equal(shell.status, 0, shell.stderr);
        } else {
          assert.equal(r.status, 1);
          assert.match(
            r.stderr,
            new RegExp(
              `Export failed: failed to write ${ours}/${stem}\\.(png|json): ${expected.replace(/[()]/g, '\\$&')}\\n`,
            ),
          );
          assert.notEqual(shell.status, 0);
          assert.ok(shell.stderr.includes(expected.replace(/ \(os error \d+\)$/, '')), shell.stderr);
        }
        for (const d of [ours, plain]) {
          if (fs.existsSync(path.join(d, 'closed'))) fs.chmodSync(path.join(d, 'closed'), 0o755);
        }
        assert.deepEqual(describeFolder(ours), describeFolder(plain));
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }
});

describe('names that the documents cannot carry', () => {
  // Arguments go through the shell's printf, which can hand over bytes that are not UTF-8: each
  // character of a string here is one byte there.
  const shellPack = (dir, args) => {
    const bytes = (a) =>
      [...String(a)].map((c) => `\\0${c.charCodeAt(0).toString(8).padStart(3, '0')}`).join('');
    const script = `cd "$1" && exec "$2" ${args.map((a) => `"$(printf '%b' '${bytes(a)}')"`).join(' ')}`;
    const r = spawnSync('sh', ['-c', script, 'sh', dir, PACK], { encoding: 'latin1' });
    return { code: r.status, out: r.stdout, err: r.stderr };
  };
  const latin1 = (text) => Buffer.from(text, 'latin1');
  // The folder's names as bytes, with each file's bytes.
  const rawSnapshot = (dir) =>
    Object.fromEntries(
      fs
        .readdirSync(dir, { encoding: 'buffer' })
        .map((name) => [
          name.toString('hex'),
          fs.readFileSync(Buffer.concat([Buffer.from(dir + '/'), name])),
        ]),
    );

  const refused = [
    [
      'an input named in Latin-1',
      ['caf\xe9.png'],
      ['caf\xe9.png'],
      /caf\\xE9\.png: its folder or file name is not in UTF-8, which the export needs/,
    ],
    [
      'an input named in Latin-1, dry run with --json',
      ['caf\xe9.png'],
      ['--json', '-n', 'caf\xe9.png'],
      /caf\\xE9\.png: its folder or file name is not in UTF-8/,
    ],
    [
      '-o named in Latin-1',
      ['hero.png'],
      ['-o', 'd\xe9j\xe0.png', 'hero.png'],
      /d\\xE9j\\xE0\.png: its folder or file name is not in UTF-8/,
    ],
    [
      'a line feed in a Spine atlas page name',
      ['hero.png'],
      ['--format', 'spine', '-o', 'a\nb.png', 'hero.png'],
      /the libGDX \/ Spine atlas cannot name the sheets of a\\x0Ab\.png: the name holds a control character/,
    ],
    [
      'a tab in a Spine atlas page name',
      ['hero.png'],
      ['--format', 'spine', '--format', 'godot', '-o', 'a\tb.png', 'hero.png'],
      /cannot name the sheets of a\\x09b\.png/,
    ],
    // The atlas reads a first page line with a colon as a setting, and trims each page line.
    [
      'a colon in a Spine atlas page name',
      ['hero.png'],
      ['--format', 'spine', '-o', 'hero:idle.png', 'hero.png'],
      /the libGDX \/ Spine atlas cannot name the sheets of hero:idle\.png: the name holds a colon/,
    ],
    [
      'a blank before a Spine atlas page name',
      ['hero.png'],
      ['--format', 'spine', '-o', ' lead.png', 'hero.png'],
      /cannot name the sheets of {2}lead\.png: the name begins with a blank/,
    ],
    [
      'a no-break space before a Spine atlas page name',
      ['hero.png'],
      ['--format', 'spine', '-o', '\xc2\xa0lead.png', 'hero.png'],
      /cannot name the sheets of \xc2\xa0lead\.png: the name begins with a blank/,
    ],
  ];
  for (const [what, inputs, args, message] of refused) {
    test(`${what}: usage error, nothing written`, () => {
      const dir = freshDir('names');
      for (const name of inputs) fs.writeFileSync(latin1(path.join(dir, name)), fs.readFileSync(hero));
      const before = rawSnapshot(dir);
      const r = shellPack(dir, args);
      assert.equal(r.code, 2, r.err);
      assert.match(r.err, message);
      assert.equal(r.out, '');
      assert.deepEqual(rawSnapshot(dir), before);
    });
  }

  test("the page's export refuses the Spine names the tool refuses, in the same words", () => {
    const dir = freshDir('names');
    fs.copyFileSync(hero, path.join(dir, 'hero.png'));
    assert.ok(core.loadPng(fs.readFileSync(hero)).ok);
    assert.ok(core.recompute(pageGrid(), true).ok);
    assert.ok(core.exportPack(pagePack()).ok);
    for (const name of ['a\nb.png', 'hero:idle.png', ' lead.png']) {
      const r = shellPack(dir, ['--format', 'spine', '-o', name, 'hero.png']);
      assert.equal(r.code, 2, name);
      const plan = core.exportPlan(path.join(dir, name), 'posix', 'spine');
      assert.equal(plan.ok, false, name);
      assert.equal(r.err.split('\n')[0], `mirvane-pack: ${plan.error}`);
    }
    core.exportEnd();
  });

  test('the JSON formats and Godot carry control characters, escaped', () => {
    const dir = freshDir('names');
    fs.copyFileSync(hero, path.join(dir, 'hero.png'));
    for (const format of ['mirvane', 'godot']) {
      const r = shellPack(dir, ['-q', '--format', format, '-o', 'a\nb.png', 'hero.png']);
      assert.equal(r.code, 0, r.err);
    }
    const doc = JSON.parse(fs.readFileSync(path.join(dir, 'a\nb.json'), 'utf8'));
    assert.equal(doc.sheets[0].image, 'a\nb.png');
    assert.ok(fs.readFileSync(path.join(dir, 'a\nb.tres'), 'utf8').includes('a\\nb.png'));
  });
});

describe('plans and summaries', () => {
  test('--dry-run prints the plan that a real run then carries out, and writes nothing', () => {
    const dir = freshDir('plan');
    const args = [
      '--cell-w',
      16,
      '--cell-h',
      16,
      '--trim',
      '--max-per-sheet',
      5,
      '--format',
      'json-hash',
      '-o',
      path.join(dir, 'p.png'),
      hero,
    ];
    const dry = pack(['--dry-run', '--json', ...args]);
    assert.equal(dry.code, 0, dry.err);
    assert.deepEqual(fs.readdirSync(dir), []);
    const plan = JSON.parse(dry.out);
    assert.equal(plan.dryRun, true);
    const text = pack(['--dry-run', ...args]);
    assert.deepEqual(fs.readdirSync(dir), []);
    assert.match(text.out, /hero\.png: \d+ sprites on \d+ sheets\n {2}.*p_1\.png {2}\d+ x \d+, 5 sprites\n/);

    const real = pack(['--json', ...args]);
    assert.equal(real.code, 0);
    const done = JSON.parse(real.out);
    const [p] = plan.inputs;
    const [d] = done.inputs;
    assert.equal(p.sprites, d.sprites);
    assert.deepEqual(
      p.files.map((f) => f.path),
      d.files.map((f) => f.path),
    );
    assert.deepEqual(Object.keys(snapshot(dir)).sort(), d.files.map((f) => path.basename(f.path)).sort());
    for (const f of d.files) {
      assert.equal(fs.statSync(f.path).size, f.bytes, f.path);
      const planned = p.files.find((q) => q.path === f.path);
      if (f.width)
        assert.deepEqual([planned.width, planned.height, planned.sprites], [f.width, f.height, f.sprites]);
      else assert.equal(planned.bytes, f.bytes);
    }
    assert.equal(
      d.sprites,
      d.files.reduce((n, f) => n + (f.sprites ?? 0), 0),
    );
  });

  test('--json names each failure beside the successes; --quiet prints nothing but errors', () => {
    const dir = freshDir('summary');
    const r = pack(['--json', '-o', dir, hero, notPng]);
    assert.equal(r.code, 1);
    const s = JSON.parse(r.out);
    assert.equal(s.ok, false);
    assert.deepEqual(
      s.inputs.map((i) => [path.basename(i.input), i.ok]),
      [
        ['hero.png', true],
        ['notes.png', false],
      ],
    );
    assert.equal(s.inputs[1].error, 'Could not load image: not a PNG file');
    const q = pack(['-q', '-o', freshDir('quiet'), hero, notPng]);
    assert.equal(q.out, '');
    assert.match(q.err, /^mirvane-pack: .*notes\.png: Could not load image: not a PNG file\n$/);
  });

  // Output that cannot be written fails the run with the system's reason.
  for (const args of [['--dry-run', '--json'], ['--dry-run'], ['--help'], ['--version'], ['--json']]) {
    test(`${args.join(' ')} with standard output on a full device: exit 1, and why`, () => {
      const dir = freshDir('full');
      const full = fs.openSync('/dev/full', 'w');
      try {
        const r = spawnSync(PACK, [...args, '-o', path.join(dir, 'p.png'), hero], {
          encoding: 'utf8',
          stdio: ['ignore', full, 'pipe'],
        });
        assert.equal(r.status, 1, r.stderr);
        assert.match(
          r.stderr,
          /^mirvane-pack: cannot write to standard output: No space left on device \(os error 28\)$/m,
        );
      } finally {
        fs.closeSync(full);
      }
    });
  }

  test('progress is shown on a terminal only', () => {
    const plain = pack(['-o', freshDir('tty'), hero]);
    assert.equal(plain.err, '');
    // script(1) gives the tool a terminal for its standard error.
    const cmd = [PACK, '-o', freshDir('tty'), hero].map((a) => `'${a}'`).join(' ');
    const onTty = execFileSync('script', ['-qec', `${cmd} >/dev/null`, '/dev/null'], { encoding: 'utf8' });
    assert.match(onTty, /1 of 1 inputs done/);
  });
});

describe('the guessed grid', () => {
  // Blobs of varying size in 14 × 11 cells, 2 pixels apart on x and 3 on y, after a border of
  // 4 × 1; a corner cell left empty.
  const w = 4 + 6 * 14 + 5 * 2 + 4;
  const h = 1 + 5 * 11 + 4 * 3 + 1;
  const px = new Uint8Array(w * h * 4);
  for (let r = 0; r < 5; r++) {
    for (let c = 0; c < 6; c++) {
      if (r === 4 && c === 5) continue;
      const x0 = 4 + c * 16;
      const y0 = 1 + r * 14;
      const inset = (r + c) % 3 === 0 ? 0 : 2;
      for (let y = y0 + (c % 2 ? 0 : inset); y < y0 + 11 - (c % 2 ? inset : 0); y++) {
        for (let x = x0 + (r % 2 ? 0 : inset); x < x0 + 14 - (r % 2 ? inset : 0); x++) {
          px.set([x * 9, y * 4, r * 40 + c, 1 + ((x * 5 + y * 3) % 255)], (y * w + x) * 4);
        }
      }
    }
  }
  const sheet = path.join(fixtures, 'gutters.png');
  fs.writeFileSync(sheet, encodePng(w, h, px));

  // What the page's Detect fills in, from the fields as they stand.
  function detected(grid) {
    assert.ok(core.loadPng(fs.readFileSync(sheet)).ok);
    const r = core.guessGrid(grid);
    assert.ok(r.ok, r.error);
    return r.grid;
  }

  const cases = [
    {
      what: '--guess-grid in mode size replaces the typed cell size, offset and spacing',
      args: ['--guess-grid', '--cell-w', 5, '--spacing-x', 9, '--trim'],
      grid: pageGrid({ cellW: 5, spacingX: 9 }),
      pack: pagePack({ trim: true }),
      expect: { cellW: 14, cellH: 11, offsetX: 4, offsetY: 1, spacingX: 2, spacingY: 3 },
    },
    {
      what: 'guess-grid from a configuration file, in mode count',
      config: { 'grid-mode': 'count', 'guess-grid': true, 'out-padding': 1 },
      grid: pageGrid({ mode: 'count' }),
      pack: pagePack({ padding: 1 }),
      expect: { cols: 6, rows: 5 },
    },
  ];
  for (const c of cases) {
    test(c.what, () => {
      const dir = freshDir('guess');
      const chosen = path.join(dir, 'out.png');
      let args = c.args;
      if (c.config) {
        const config = path.join(freshDir('guess-config'), 'pack.json');
        fs.writeFileSync(config, JSON.stringify(c.config));
        args = ['--config', config];
      }
      const r = pack([...args, '-q', '-o', chosen, sheet]);
      assert.equal(r.code, 0, r.err);
      const grid = detected(c.grid);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(grid[k], v, k);
      const expected = pageExport(sheet, chosen, { grid, skipEmpty: true, pack: c.pack });
      const got = snapshot(dir);
      assert.deepEqual(
        Object.keys(got).sort(),
        Object.keys(expected)
          .map((p) => path.basename(p))
          .sort(),
      );
      for (const [p, bytes] of Object.entries(expected)) {
        assert.ok(got[path.basename(p)].equals(bytes), `${path.basename(p)} differs from the page's`);
      }
    });
  }

  test('--dry-run and --json name the guessed grid, as options that give the same files', () => {
    for (const [mode, fields] of [
      ['size', { 'cell-w': 14, 'cell-h': 11, 'offset-x': 4, 'offset-y': 1, 'spacing-x': 2, 'spacing-y': 3 }],
      [
        'count',
        { 'grid-cols': 6, 'grid-rows': 5, 'offset-x': 4, 'offset-y': 1, 'spacing-x': 2, 'spacing-y': 3 },
      ],
    ]) {
      const args = ['--grid-mode', mode, '--guess-grid'];
      const json = pack([
        '--dry-run',
        '--json',
        ...args,
        '-o',
        path.join(freshDir('guess-plan'), 'x.png'),
        sheet,
      ]);
      assert.equal(json.code, 0, json.err);
      assert.deepEqual(JSON.parse(json.out).inputs[0].guessedGrid, { 'grid-mode': mode, ...fields });
      const text = pack(['--dry-run', ...args, '-o', path.join(freshDir('guess-plan'), 'x.png'), sheet]);
      const line = text.out.match(/^ {2}guessed grid: (.*)$/m);
      assert.ok(line, text.out);
      const options = line[1].split(' ');
      assert.deepEqual(options, [
        '--grid-mode',
        mode,
        ...Object.entries(fields).flatMap(([k, v]) => [`--${k}`, String(v)]),
      ]);
      const [a, b] = [freshDir('guess-same-a'), freshDir('guess-same-b')];
      assert.equal(pack(['-q', ...args, '-o', path.join(a, 'x.png'), sheet]).code, 0);
      assert.equal(pack(['-q', ...options, '-o', path.join(b, 'x.png'), sheet]).code, 0);
      assert.deepEqual(snapshot(a), snapshot(b), mode);
    }
    // Without --guess-grid nothing is said about the grid.
    const plain = pack(['--dry-run', '--json', '-o', path.join(freshDir('guess-plan'), 'x.png'), sheet]);
    assert.equal(JSON.parse(plain.out).inputs[0].guessedGrid, undefined);
  });

  test('--help says what --guess-grid does', () => {
    const r = pack(['--help']);
    assert.equal(r.code, 0);
    assert.match(
      r.out,
      /--guess-grid, --no-guess-grid\n\s+read the grid from each image, as the window's Detect does/,
    );
  });

  test('--no-guess-grid on the command line overrides the configuration file', () => {
    const config = path.join(freshDir('guess-off'), 'pack.json');
    fs.writeFileSync(config, JSON.stringify({ 'guess-grid': true }));
    const [a, b] = [freshDir('guess-off-a'), freshDir('guess-off-b')];
    assert.equal(
      pack(['-q', '--config', config, '--no-guess-grid', '-o', path.join(a, 'x.png'), sheet]).code,
      0,
    );
    assert.equal(pack(['-q', '-o', path.join(b, 'x.png'), sheet]).code, 0);
    assert.deepEqual(snapshot(a), snapshot(b));
  });
});
