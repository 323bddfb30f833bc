// The settings table (core/include/mirvane/settings.h, read through the page's core) against
// mirvane-pack's --help and the manual page made from it (the page's controls are held to it in
// web/tests/settings-html.test.mjs). A default or minimum changed in one place only fails here.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const PACK = process.env.MIRVANE_PACK ?? path.join(repo, 'build/dev/cli/mirvane-pack');
const WASM = process.env.MIRVANE_WASM ?? path.join(repo, 'build/dev/wasm/mirvane_core.wasm');
const WEB = process.env.MIRVANE_WEB_DIR ?? path.join(repo, 'web');

const { createCore } = await import(path.join(WEB, 'js/core.js'));
const core = await createCore(fs.readFileSync(WASM));
const table = core.settings();
const help = execFileSync(PACK, ['--help'], { encoding: 'utf8' });
const manDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-settings-'));
const manFile = path.join(manDir, 'mirvane-pack.1');
execFileSync('python3', [path.join(repo, 'packaging/man_from_help.py'), PACK, '0', manFile]);
const man = fs.readFileSync(manFile, 'utf8');
fs.rmSync(manDir, { recursive: true, force: true });

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The help laid out as entries: a line at the option column starting with "-" opens one (its tag
// before the first gap of two spaces), deeper lines continue it.
function helpEntries(text) {
  const entries = [];
  for (const raw of text.split('\n')) {
    const indent = raw.length - raw.trimStart().length;
    if (indent === 4 && raw.trimStart().startsWith('-')) {
      const [tag, ...rest] = raw.trim().split(/ {2,}/);
      entries.push({ tag, text: rest.join(' ') });
    } else if (indent > 4 && entries.length > 0) {
      entries.at(-1).text += ` ${raw.trim()}`;
    } else {
      entries.push({ tag: '', text: '' });
    }
  }
  return entries.filter((e) => e.tag);
}

// The manual page's tagged paragraphs (.TP, tag line, text lines), troff escapes undone.
function manEntries(text) {
  const plain = text.replace(/\\-/g, '-').replace(/\\&/g, '').replace(/\\e/g, '\\');
  const entries = [];
  let current = null;
  for (const raw of plain.split('\n')) {
    if (raw === '.TP') {
      current = { tag: null, text: '' };
      entries.push(current);
    } else if (raw.startsWith('.SH') || raw === '.PP') {
      current = null;
    } else if (current && current.tag === null) {
      current.tag = raw;
    } else if (current && !raw.startsWith('.')) {
      current.text += ` ${raw.trim()}`;
    }
  }
  return { plain, entries };
}

// The option a row is given as on the command line.
const optionOf = (row) => ({ 'out-format': 'format', 'out-layout': 'layout' })[row.id] ?? row.id;

for (const [what, read] of [
  ['--help', () => ({ plain: help, entries: helpEntries(help) })],
  ['the manual page', () => manEntries(man)],
]) {
  describe(`${what} holds the table`, () => {
    const { plain, entries } = read();
    for (const row of table) {
      test(`--${optionOf(row)}: default and minimum`, () => {
        const named = new RegExp(`--${optionOf(row)}(?![\\w-])`);
        const entry = entries.find((e) => named.test(e.tag));
        assert.ok(entry, `no entry for --${optionOf(row)}`);
        const stated = entry.text.match(/\(default ([^,)]+)(?:, at least (\d+))?\)/);
        assert.ok(stated, `--${optionOf(row)} states no default: ${entry.text}`);
        assert.equal(stated[1], row.start);
        assert.equal(stated[2], row.kind === 'number' && row.minimum > 0 ? String(row.minimum) : undefined);
      });
    }
    test('the format names', () => {
      for (const { key, label } of table.find((r) => r.id === 'out-format').choices) {
        assert.match(plain, new RegExp(`^ +${escapeRe(key)} {2,}${escapeRe(label)}: BASE`, 'm'), key);
      }
    });
  });
}
