// The page's modules keep to their layers, with no import cycle; and the check itself sees the
// faults it is there to catch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { domFaults, findCycle, importsOf, layerFaults, readGraph } from '../check-layers.mjs';

const JS = path.join(path.dirname(fileURLToPath(import.meta.url)), '../js');

test('web/js: every module in a layer, none importing upward, no cycle', () => {
  const graph = readGraph(JS);
  assert.ok(Object.keys(graph).length > 0);
  assert.deepEqual(layerFaults(graph), []);
});

test('web/js: only the views look up elements of the document', () => {
  assert.deepEqual(domFaults(JS), []);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-dom-'));
  try {
    const files = {
      'view.js': "const c = doc.getElementById('c');\n",
      'action.js': "const box = document.querySelector('#trim');\n",
      'other.js': "const all = el.querySelectorAll ('.tab');\n",
      'plain.js': "// getElementById is named in a comment without a call\nconst id = 'x';\n",
    };
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
    assert.deepEqual(domFaults(dir, ['view.js']), [
      'action.js looks up elements of the document, which only the views do',
      'other.js looks up elements of the document, which only the views do',
    ]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the import forms the page uses are read, and nothing else', () => {
  const text = [
    "import wasmBytes from 'mirvane-core.wasm';",
    "import { a } from './a.js';",
    'import {',
    '  b1, b2,',
    '} from "./b.js";',
    "import './c.js';",
    "export { d } from './d.js';",
    "export * from './e.js';",
    "const f = await import('./f.js');",
    "// import { g } from './g.js';",
    "const h = 'from ./h.js';",
    "export const i = { from: './i.js' };",
  ].join('\n');
  assert.deepEqual(importsOf(text), ['./a.js', './b.js', './c.js', './d.js', './e.js', './f.js']);
});

test('cycles are found and told along their path', () => {
  const cases = [
    [{ 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': [] }, null],
    [{ 'a.js': ['b.js', 'c.js'], 'b.js': ['c.js'], 'c.js': [] }, null], // a diamond is no cycle
    [{ 'a.js': ['a.js'] }, ['a.js', 'a.js']],
    [
      { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['d.js'], 'd.js': ['b.js'] },
      ['b.js', 'c.js', 'd.js', 'b.js'],
    ],
  ];
  for (const [graph, cycle] of cases) assert.deepEqual(findCycle(graph), cycle, JSON.stringify(graph));
});

test('an upward import, an unlisted or missing module and a cycle are each a fault', () => {
  const layers = [
    ['low', ['l.js', 'm.js']],
    ['high', ['h.js']],
  ];
  const faults = (graph) => layerFaults(graph, layers);
  assert.deepEqual(faults({ 'l.js': ['m.js'], 'm.js': [], 'h.js': ['l.js'] }), []);
  assert.deepEqual(faults({ 'l.js': ['h.js'], 'm.js': [], 'h.js': [] }), [
    'l.js (low) imports h.js (high), a layer above its own',
  ]);
  assert.deepEqual(faults({ 'l.js': [], 'm.js': [], 'h.js': [], 'x.js': [] }), ['x.js belongs to no layer']);
  assert.deepEqual(faults({ 'l.js': [], 'h.js': ['n.js'] }), [
    'm.js is listed in layer low but does not exist',
    'h.js imports n.js, which does not exist',
  ]);
  assert.deepEqual(faults({ 'l.js': ['m.js'], 'm.js': ['l.js'], 'h.js': [] }), [
    'import cycle: l.js -> m.js -> l.js',
  ]);
});

test('a folder is read as the page builds it: each file by name, its imports by file', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirvane-layers-'));
  try {
    fs.writeFileSync(path.join(dir, 'a.js'), "import { b } from './b.js';\nimport { c } from './c.js';\n");
    fs.writeFileSync(path.join(dir, 'b.js'), "import { c } from './c.js';\nexport const b = 1;\n");
    fs.writeFileSync(path.join(dir, 'c.js'), "import { a } from './a.js';\nexport const c = 1;\n");
    fs.writeFileSync(path.join(dir, 'notes.txt'), "import { a } from './a.js';\n");
    const graph = readGraph(dir);
    assert.deepEqual(graph, { 'a.js': ['b.js', 'c.js'], 'b.js': ['c.js'], 'c.js': ['a.js'] });
    assert.deepEqual(findCycle(graph), ['a.js', 'b.js', 'c.js', 'a.js']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
