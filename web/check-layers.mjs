// The page's modules stand in layers: each imports only its own layer or those below, and no
// import chain comes back to where it started. Views own their elements: only they look elements
// up in the document.
//   node check-layers.mjs [dir]   (dir: web/js by default; prints each fault, exits 1 on any)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Lowest first. A module of web/js that is not listed here is a fault.
export const LAYERS = [
  [
    'base',
    [
      'state.js',
      'core.js',
      'bridge.js',
      'history.js',
      'work.js',
      'toast.js',
      'status.js',
      'encode-worker.js',
      'encode-pool.js',
    ],
  ],
  ['redraw', ['redraw.js']],
  ['views', ['source-view.js', 'preview.js', 'sidebar.js', 'stage.js']],
  ['actions', ['actions.js', 'load.js', 'export.js', 'input.js']],
  ['wiring', ['wiring.js', 'main.js']],
];

// The modules that look up the document's elements: the views, and the toast's own view.
export const DOM_OWNERS = [...LAYERS.find(([layer]) => layer === 'views')[1], 'toast.js'];

// A line for each module of dir, outside owners, that looks up an element of the document.
export function domFaults(dir, owners = DOM_OWNERS) {
  const lookup = /\b(?:getElementById|querySelector(?:All)?|getElementsBy\w+)\s*\(/;
  return fs
    .readdirSync(dir)
    .filter((n) => n.endsWith('.js') && !owners.includes(n))
    .sort()
    .filter((n) => lookup.test(fs.readFileSync(path.join(dir, n), 'utf8')))
    .map((n) => `${n} looks up elements of the document, which only the views do`);
}

// The relative modules a source imports: static `import … from`, `import '…'`, `export … from`,
// and import('…').
export function importsOf(text) {
  const found = [];
  const statement = /^[ \t]*(?:import|export)\s+(?:[^'";]*?\bfrom\s*)?['"]([^'"]+)['"]/gm;
  const dynamic = /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;
  for (const re of [statement, dynamic]) {
    for (const m of text.matchAll(re)) if (m[1].startsWith('.')) found.push(m[1]);
  }
  return found;
}

// { module: [imported modules] } for every .js file of dir, names relative to dir.
export function readGraph(dir) {
  const graph = {};
  for (const name of fs
    .readdirSync(dir)
    .filter((n) => n.endsWith('.js'))
    .sort()) {
    const text = fs.readFileSync(path.join(dir, name), 'utf8');
    graph[name] = [...new Set(importsOf(text).map((rel) => path.posix.join(path.posix.dirname(name), rel)))];
  }
  return graph;
}

// The first import cycle found, as the modules along it with the first repeated at the end
// (['a.js', 'b.js', 'a.js']), or null.
export function findCycle(graph) {
  const state = new Map(); // module -> 'open' while on the path, 'done' after
  const trail = [];
  const visit = (m) => {
    state.set(m, 'open');
    trail.push(m);
    for (const next of graph[m] ?? []) {
      if (state.get(next) === 'open') return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    trail.pop();
    state.set(m, 'done');
    return null;
  };
  for (const m of Object.keys(graph).sort()) {
    if (state.has(m)) continue;
    const cycle = visit(m);
    if (cycle) return cycle;
  }
  return null;
}

// Every fault of graph against layers, as a line of text each.
export function layerFaults(graph, layers = LAYERS) {
  const rank = new Map();
  layers.forEach(([layer, modules], i) => {
    for (const m of modules) rank.set(m, { i, layer });
  });
  const faults = [];
  for (const [layer, modules] of layers) {
    for (const m of modules)
      if (!(m in graph)) faults.push(`${m} is listed in layer ${layer} but does not exist`);
  }
  for (const [m, imports] of Object.entries(graph)) {
    const own = rank.get(m);
    if (!own) {
      faults.push(`${m} belongs to no layer`);
      continue;
    }
    for (const dep of imports) {
      const theirs = rank.get(dep);
      if (!(dep in graph)) faults.push(`${m} imports ${dep}, which does not exist`);
      else if (theirs && theirs.i > own.i) {
        faults.push(`${m} (${own.layer}) imports ${dep} (${theirs.layer}), a layer above its own`);
      }
    }
  }
  const cycle = findCycle(graph);
  if (cycle) faults.push(`import cycle: ${cycle.join(' -> ')}`);
  return faults;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), 'js');
  const faults = [...layerFaults(readGraph(dir)), ...domFaults(dir)];
  for (const f of faults) console.error(f);
  process.exit(faults.length > 0 ? 1 : 0);
}
