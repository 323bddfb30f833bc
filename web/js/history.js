// Base layer: undo and redo of the selection; a recompute starts a new history, unless it is a
// step of its own (Detect), which brings back the grid fields and then the selection.
import { FLAG_SELECTED } from './state.js';

// Each step keeps a snapshot of the selection from before it: the core's selected bit of every
// slot, packed eight to a byte.

// Steps kept back: plenty for the edits between two recomputes, and at a sheet of a few thousand
// cells the whole history is under 100 KB.
export const HISTORY_STEPS = 100;
// Bytes of snapshots kept, past and future together: the cap that bites only on grids of
// millions of cells (at the image limit, 2^28 one-pixel cells, a snapshot is 32 MiB: two steps).
export const HISTORY_BYTES = 64 * 1024 * 1024;

const histories = new WeakMap();

// past and future: snapshots, oldest first and next-to-redo last; open: the snapshot from before
// the step under way (a paint stroke), or null.
function historyOf(app) {
  let h = histories.get(app);
  if (!h) {
    h = { past: [], future: [], open: null };
    histories.set(app, h);
  }
  return h;
}

function snapshot(app) {
  const flags = app.core.cellFlags();
  const bits = new Uint8Array((flags.length + 7) >> 3);
  for (let i = 0; i < flags.length; i++) {
    if (flags[i] & FLAG_SELECTED) bits[i >> 3] |= 1 << (i & 7);
  }
  return { count: flags.length, bits };
}

function sameSelection(a, b) {
  if (a.count !== b.count) return false;
  for (let i = 0; i < a.bits.length; i++) if (a.bits[i] !== b.bits[i]) return false;
  return true;
}

function restore(app, snap) {
  const selected = new Uint8Array(snap.count);
  for (let i = 0; i < snap.count; i++) selected[i] = (snap.bits[i >> 3] >> (i & 7)) & 1;
  return app.core.setSelection(selected).ok;
}

function clear(h) {
  h.past = [];
  h.future = [];
}

function keptBytes(h) {
  let n = 0;
  for (const s of h.past) n += s.bits.length;
  for (const s of h.future) n += s.bits.length;
  return n;
}

// Marks the selection as it stands before a step. A step already under way keeps its start (a
// second button pressed during a stroke is part of the same stroke).
export function beginStep(app) {
  const h = historyOf(app);
  if (app.core && h.open === null) h.open = snapshot(app);
}

// A new step drops what could have been redone.
function push(h, before) {
  h.future = [];
  h.past.push(before);
  while (h.past.length > HISTORY_STEPS || (h.past.length > 0 && keptBytes(h) > HISTORY_BYTES)) {
    h.past.shift();
  }
}

// Ends the step under way: one step back when it changed the selection, none when it did not.
export function endStep(app) {
  const h = historyOf(app);
  const before = h.open;
  h.open = null;
  if (!before || !app.core || sameSelection(before, snapshot(app))) return;
  push(h, before);
}

// Writes the grid fields, which re-slices, keeping the history a re-slice would clear.
function rewrite(h, fields, values) {
  const { past, future } = h;
  fields.write(values);
  h.past = past;
  h.future = future;
}

// Puts values into the grid fields as one step. fields: { read() -> values as they stand,
// write(values) -> puts them in and re-slices }. Undone, the fields come back, then the
// selection made on them.
export function gridStep(app, fields, values) {
  const h = historyOf(app);
  if (!app.core || h.open !== null) {
    fields.write(values);
    return;
  }
  const before = { ...snapshot(app), fields, values: fields.read() };
  rewrite(h, fields, values);
  push(h, before);
}

// The selection has been reset (a recompute): no step before it can be undone. A stroke under
// way goes on from the new selection.
export function resetHistory(app) {
  const h = historyOf(app);
  clear(h);
  if (h.open !== null) h.open = app.core ? snapshot(app) : null;
}

// Moves one step between the two stacks; true when the selection changed. Nothing moves while a
// step is under way.
function travel(app, from, to) {
  const h = historyOf(app);
  if (!app.core || h.open !== null || h[from].length === 0) return false;
  const target = h[from][h[from].length - 1];
  const current = snapshot(app);
  if (target.fields) {
    Object.assign(current, { fields: target.fields, values: target.fields.read() });
    rewrite(h, target.fields, target.values);
  }
  if (!restore(app, target)) {
    clear(h); // snapshots of another grid: nothing left to travel to
    return false;
  }
  h[from].pop();
  h[to].push(current);
  return true;
}

export function undo(app) {
  return travel(app, 'past', 'future');
}

export function redo(app) {
  return travel(app, 'future', 'past');
}

// For tests: how many steps can be undone and redone.
export function historyDepth(app) {
  const h = historyOf(app);
  return { undo: h.past.length, redo: h.future.length };
}
