// Pointer and keyboard input on the source view: paint strokes, Shift / middle-button pan, wheel
// and pinch zoom about the pointer, the fit keys, and window resizing.
import { slotOfIndex } from './core.js';
import { afterSelectionChange, toggleCells } from './cycles.js';
import {
  applyTransform, cellAt, drawOverlay, drawSource, fitToWindow, hasImage, paneSize, zoomAt,
} from './source-view.js';
import { FLAG_SELECTED } from './state.js';

const WHEEL_K = 0.0015;
const PINCH_K = 0.01;
const LINE_PX = 16;
// A stroke step is sampled every logical pixel, up to this many samples.
const MAX_STEPS = 4096;

function isSelected(app, index) {
  const slot = slotOfIndex(app.grid, index);
  return slot >= 0 && (app.core.cellFlags()[slot] & FLAG_SELECTED) !== 0;
}

function setCursor(app, kind) {
  const c = app.els.sourceCanvas.classList;
  c.toggle('grab', kind === 'grab');
  c.toggle('grabbing', kind === 'grabbing');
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
  app.painting = isSelected(app, idx) ? 'deselecting' : 'selecting';
  app.strokeAt = { x: e.clientX, y: e.clientY };
  toggleCells(app, [idx], app.painting === 'selecting');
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
  if (cells.length > 0) toggleCells(app, cells, app.painting === 'selecting');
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

// Step 7: "f" and "0" fit, unless a number field or a check box has the keyboard.
export function onKey(app, e) {
  if (aimsAtInput(e)) return;
  if (e.key === 'f' || e.key === '0') fitToWindow(app);
}

// Step 8: a resize refits while the view follows the window, else keeps scale and pan.
export function onResize(app) {
  if (!hasImage(app)) return;
  if (app.autoFit) fitToWindow(app);
  else drawSource(app);
}
