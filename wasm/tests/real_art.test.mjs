// The grid guess on artist-drawn sheets: Freeciv's tilesets from Debian's freeciv-data package,
// which scripts/fetch_game_data.sh unpacks under $MIRVANE_GAME_DATA when the tests run. Each sheet's grid file
// beside it (same name, Freeciv's own extension) gives the grid it was drawn on (x_top_left,
// y_top_left, dx, dy, pixel_border), a source of truth independent of the guess.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createCore, wasmBytes, withDefaults } from './support.mjs';

// Sheets of units, cities, terrain, cursors and overlays from seven tilesets, each with its own
// grid: drawn grid lines (pixel_border 1 or 2), or transparent gutters with none.
const SHEETS = [
  'alio/terrain',
  'amplio2/cities',
  'amplio2/units',
  'amplio2/upkeep',
  'cimpletoon/orient_units',
  'hex2t/items',
  'hexemplio/cities',
  'isophex/terrain1',
  'isotrident/fog',
  'isotrident/unitextras',
  'misc/chiefs',
  'misc/cursors',
];

function download() {
  const data = process.env.MIRVANE_GAME_DATA;
  if (!data) return { error: 'MIRVANE_GAME_DATA is not set: run the tests through ctest' };
  const pkg = path.join(data, 'freeciv-data');
  if (!fs.existsSync(path.join(pkg, '.unpacked'))) {
    return { error: 'could not fetch freeciv-data (scripts/fetch_game_data.sh)' };
  }
  return { root: path.join(pkg, 'usr/share/games/freeciv') };
}

// The sheet's grid file: the other file of the same name in its folder.
function gridFile(root, sheet) {
  const dir = path.join(root, path.dirname(sheet));
  const name = `${path.basename(sheet)}.`;
  const file = fs.readdirSync(dir).find((f) => f.startsWith(name) && !f.endsWith('.png'));
  return fs.readFileSync(path.join(dir, file), 'utf8');
}

function drawnGrid(text) {
  const value = (key, fallback) => {
    const m = text.match(new RegExp(`^\\s*${key}\\s*=\\s*(\\d+)`, 'm'));
    if (!m && fallback === undefined) throw new Error(`no ${key}`);
    return m ? Number(m[1]) : fallback;
  };
  const border = value('pixel_border', 0);
  return {
    cellW: value('dx'),
    cellH: value('dy'),
    offsetX: value('x_top_left'),
    offsetY: value('y_top_left'),
    spacingX: border,
    spacingY: border,
  };
}

test('Freeciv sheets: the guess is the grid their own grid files give', async (t) => {
  const got = download();
  if (got.error) {
    t.skip(got.error);
    return;
  }
  const core = await createCore(wasmBytes);
  const typed = withDefaults();
  for (const sheet of SHEETS) {
    const expected = drawnGrid(gridFile(got.root, sheet));
    const loaded = core.loadPng(fs.readFileSync(path.join(got.root, `${sheet}.png`)));
    assert.ok(loaded.ok, `${sheet}: ${loaded.error}`);
    const r = core.guessGrid(typed);
    assert.ok(r.ok, `${sheet}: ${r.error}`);
    const { cellW, cellH, offsetX, offsetY, spacingX, spacingY } = r.grid;
    assert.deepEqual({ cellW, cellH, offsetX, offsetY, spacingX, spacingY }, expected, sheet);
  }
});
