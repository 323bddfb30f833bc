// The settings table (core/include/mirvane/settings.h, read through the page's core) against
// the page's controls in index.html: each row's control, label, start value and minimum, and no
// setting control beyond the table's rows.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createCore } from '../js/core.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const WASM = process.env.MIRVANE_WASM ?? path.resolve(here, '../../build/dev/wasm/mirvane_core.wasm');
const core = await createCore(fs.readFileSync(WASM));
const table = core.settings();
const html = fs.readFileSync(path.join(here, '../index.html'), 'utf8');

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// An attribute of a start tag: its value, '' when it stands alone, undefined when absent.
function attr(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}(?:="([^"]*)")?(?=[\\s>])`));
  return m ? (m[1] ?? '') : undefined;
}
const tagOf = (id) => html.match(new RegExp(`<(?:input|select|div)[^>]*\\sid="${id}"[^>]*>`))?.[0];

describe('the settings table', () => {
  test('has every kind of row the page shows', () => {
    assert.deepEqual([...new Set(table.map((r) => r.kind))].sort(), ['choice', 'number', 'switch']);
    assert.ok(table.find((r) => r.id === 'out-format').choices.length > 1);
  });
});

describe('web/index.html holds the table', () => {
  for (const row of table) {
    test(`${row.id}: control, label, start value and minimum`, () => {
      const tag = tagOf(row.id);
      assert.ok(tag, `no control with id ${row.id}`);
      if (row.kind === 'number') {
        assert.equal(attr(tag, 'type'), 'number');
        assert.equal(attr(tag, 'value'), row.start);
        assert.equal(attr(tag, 'min'), String(row.minimum));
        assert.match(html, new RegExp(`<label for="${row.id}">${escapeRe(row.label)}</label>`));
      } else if (row.kind === 'switch') {
        assert.equal(attr(tag, 'type'), 'checkbox');
        assert.equal(attr(tag, 'checked') !== undefined, row.start === 'on', `${row.id} checked`);
        assert.match(html, new RegExp(`id="${row.id}"[^>]*><span>${escapeRe(row.label)}</span>`));
      } else if (attr(tag, 'class') === 'segmented') {
        const group = html.slice(html.indexOf(tag), html.indexOf('</div>', html.indexOf(tag)));
        const segments = [
          ...group.matchAll(
            new RegExp(`<button[^>]*class="([^"]*)"[^>]*data-${row.key}="([^"]*)">([^<]*)<`, 'g'),
          ),
        ].map(([, cls, key, label]) => ({ key, label, active: cls.split(' ').includes('active') }));
        assert.deepEqual(
          segments.map(({ key, label }) => ({ key, label })),
          row.choices,
        );
        assert.deepEqual(
          segments.filter((s) => s.active).map((s) => s.key),
          [row.start],
        );
        assert.match(html, new RegExp(`id="${row.id}-label">${escapeRe(row.label)}<`));
      } else {
        const select = html.slice(html.indexOf(tag), html.indexOf('</select>', html.indexOf(tag)));
        const options = [...select.matchAll(/<option value="([^"]*)"( selected)?>([^<]*)</g)];
        assert.deepEqual(
          options.map(([, key, , label]) => ({ key, label })),
          row.choices,
        );
        assert.deepEqual(
          options.filter((o) => o[2]).map((o) => o[1]),
          [row.start],
        );
        assert.match(html, new RegExp(`<label for="${row.id}">${escapeRe(row.label)}</label>`));
      }
    });
  }

  test('every setting control of the page is a row of the table', () => {
    const controls = [
      ...html.matchAll(/<(?:input type="(?:number|checkbox)"|select)[^>]*\sid="([^"]*)"/g),
    ].map((m) => m[1]);
    assert.deepEqual(
      controls.sort(),
      table
        .filter((r) => attr(tagOf(r.id), 'class') !== 'segmented')
        .map((r) => r.id)
        .sort(),
    );
  });

  test('each group shown for a choice names the choice and some of its keys', () => {
    const groups = [...html.matchAll(/\sdata-for="([^"]*)" data-group="([^"]*)"/g)];
    assert.ok(groups.length > 0);
    for (const [, id, keys] of groups) {
      const row = table.find((r) => r.id === id);
      assert.equal(row?.kind, 'choice', id);
      for (const key of keys.split(' ')) {
        assert.ok(
          row.choices.some((c) => c.key === key),
          `${id}: ${key}`,
        );
      }
    }
  });

  test("no setting id is written in the page's modules: they follow the table", () => {
    const js = path.join(here, '../js');
    for (const name of fs.readdirSync(js).filter((n) => n.endsWith('.js'))) {
      const text = fs.readFileSync(path.join(js, name), 'utf8');
      for (const row of table) {
        assert.doesNotMatch(text, new RegExp(`['"\`]${escapeRe(row.id)}['"\`]`), `${name} names ${row.id}`);
      }
    }
  });
});
