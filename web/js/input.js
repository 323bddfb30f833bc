// Action layer: source-view input (paint strokes, pan, zoom, fit and undo keys) and resizing.
import { afterSelectionChange, setCells } from './actions.js';
import { beginStep, endStep, redo, undo } from './history.js';
import {
  applyTransform,
  cellAt,
  drawOverlay,
  drawSource,
  fitToWindow,
  hasImage,
  paneSize,
  zoomAt,
} from './source-view.js';

const WHEEL_K = 0.0015;
const PINCH_K = 0.01;
const LINE_PX = 16;
// A stroke step is sampled every logical pixel, up to this many samples.
const MAX_STEPS = 4096;

function setCursor(app, kind) {
  app.views.source.setCursor(kind);
}

// The cells under the segment from the stroke's last position to (x, y), in order, without
// repeats. Motion events arrive far apart when the pointer moves fast or the page is busy (the
// web view merges them), and a stroke must still paint every cell the pointer passed over.
function cellsAlong(app, from, x, y) {
  const cells = [];
  const steps = from ? Math.min(MAX_STEPS, Math.ceil(Math.hypot(x - from.x, y - from.y))) : 0;
  for (let i = steps > 0 ? 1 : 0; i <= steps; i++) {
    const t = steps > 0 ? i / steps : 1;
    const idx = cellAt(app, from ? from.x + (x - from.x) * t : x, from ? from.y + (y - from.y) * t : y);
    if (idx >= 0 && cells[cells.length - 1] !== idx) cells.push(idx);
  }
  return cells;
}

// Step 1: a press on the surface starts a pan drag or a paint stroke.
export function onPress(app, e) {
  if (e.shiftKey || e.button === 1) {
    app.pan = { x: e.clientX, y: e.clientY, px: app.panX, py: app.panY };
    setCursor(app, 'grabbing');
    e.preventDefault(); // keeps keyboard focus and the platform's middle-button action away
    return;
  }
  const idx = cellAt(app, e.clientX, e.clientY);
  if (idx < 0) return;
  beginStep(app); // the whole stroke, to its release, is one step
  app.painting = app.core.isSelected(idx) ? 'deselecting' : 'selecting';
  app.strokeAt = { x: e.clientX, y: e.clientY };
  setCells(app, [idx], app.painting === 'selecting');
}

// Step 2: during a pan drag the surface follows the pointer anywhere in the window.
export function onWindowMove(app, e) {
  const p = app.pan;
  if (!p) return;
  app.panX = p.px + (e.clientX - p.x);
  app.panY = p.py + (e.clientY - p.y);
  applyTransform(app);
}

// Step 3: hover and painting over the surface.
export function onSurfaceMove(app, e) {
  if (app.pan) {
    app.strokeAt = null; // the surface moves under the pointer: no path to follow
    return;
  }
  setCursor(app, e.shiftKey ? 'grab' : 'default');
  const idx = cellAt(app, e.clientX, e.clientY);
  if (idx !== app.hover) {
    app.hover = idx;
    if (app.painting === 'idle') drawOverlay(app);
  }
  if (app.painting === 'idle') return;
  const cells = cellsAlong(app, app.strokeAt, e.clientX, e.clientY);
  app.strokeAt = { x: e.clientX, y: e.clientY };
  if (idx >= 0 && !cells.includes(idx)) cells.push(idx);
  if (cells.length > 0) setCells(app, cells, app.painting === 'selecting');
}

// Step 4: one release ends both a pan drag and a stroke.
export function onRelease(app) {
  if (app.pan) {
    app.pan = null;
    setCursor(app, 'default');
  }
  if (app.painting !== 'idle') {
    app.painting = 'idle';
    app.strokeAt = null;
    endStep(app);
    afterSelectionChange(app);
  }
}

// Step 5: leaving the surface clears the hover; a stroke goes on.
export function onLeave(app) {
  app.hover = -1;
  app.strokeAt = null; // coming back elsewhere must not paint the way in between
  if (app.painting === 'idle') drawOverlay(app);
}

function wheelDeltaPx(app, e) {
  if (e.deltaMode === 1) return e.deltaY * LINE_PX;
  if (e.deltaMode === 2) return e.deltaY * paneSize(app).ch;
  return e.deltaY;
}

// Step 6: the wheel (a trackpad pinch arrives with the control key held) zooms about the pointer.
export function onWheel(app, e) {
  if (!hasImage(app)) return;
  e.preventDefault();
  const k = e.ctrlKey ? PINCH_K : WHEEL_K;
  zoomAt(app, e.clientX, e.clientY, Math.exp(-wheelDeltaPx(app, e) * k));
}

function aimsAtInput(e) {
  const t = e.target;
  return t instanceof HTMLInputElement && (t.type === 'number' || t.type === 'checkbox');
}

// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo; null for any other key.
function historyKey(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  const k = (e.key || '').toLowerCase();
  if (k === 'z') return e.shiftKey ? redo : undo;
  if (k === 'y' && !e.shiftKey) return redo;
  return null;
}

// A form control with the keyboard keeps its own keys (a number field its own undo).
function aimsAtControl(e) {
  const t = e.target;
  return (
    t instanceof HTMLInputElement ||
    t instanceof HTMLTextAreaElement ||
    t instanceof HTMLSelectElement ||
    (t instanceof HTMLElement && t.isContentEditable)
  );
}

// Step 7: "f" and "0" fit, unless a number field or a check box has the keyboard. The undo keys
// step through the selection's history, unless a form control has the keyboard or a stroke lasts.
export function onKey(app, e) {
  const travel = historyKey(e);
  if (travel) {
    if (aimsAtControl(e)) return;
    e.preventDefault();
    if (travel(app)) afterSelectionChange(app);
    return;
  }
  if (aimsAtInput(e)) return;
  if (e.key === 'f' || e.key === '0') fitToWindow(app);
}

// Step 8: a resize refits while the view follows the window, else keeps scale and pan.
export function onResize(app) {
  if (!hasImage(app)) return;
  if (app.autoFit) fitToWindow(app);
  else drawSource(app);
}
