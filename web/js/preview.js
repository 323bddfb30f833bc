// View layer: the preview, every sheet the current selection packs into, stacked and painted.
import { invalidate, registerPainter } from './redraw.js';
import { devicePixelRatio, errorText } from './state.js';
import { updateInfo } from './status.js';
import { toast } from './toast.js';

// The sheets stand one under another with 16 px gaps, at one logical pixel per sheet pixel.
const SHEET_GAP = 16;

// The preview's elements: the stack as tall as every sheet, the canvas on screen inside it and
// the pane that scrolls; and the stack's layout, made on first need.
export function createPreviewView(doc) {
  const stack = doc.getElementById('preview-stack');
  return { stack, canvas: doc.getElementById('preview-canvas'), pane: stack.parentElement, tops: null };
}

function showEmptyPreview(app) {
  const { canvas, stack } = app.views.preview;
  canvas.width = 1;
  canvas.height = 1;
  canvas.style.removeProperty('width');
  canvas.style.removeProperty('height');
  stack.style.removeProperty('width');
  stack.style.removeProperty('height');
}

// Lays out the sheets for the current selection and settings: sizes and frames only, enough for
// the status line. Pixels are painted from the source, and only for the part of the stack on
// screen, while the preview is shown. A layout or a drawing that fails leaves no sheets, says
// why in a toast, and the status line keeps telling the selection and that the preview could
// not be built.
export function buildPreview(app) {
  app.currentSheets = [];
  app.views.preview.tops = null;
  app.previewError = null;
  if (app.core && app.grid) {
    const pack = app.views.sidebar.values('pack');
    const res = app.core.buildSheets(pack);
    app.sheetsMerged = pack.mergeDuplicates === true;
    app.sheetsTight = pack.layout === 'tight';
    if (res.ok) app.currentSheets = res.sheets;
    else previewFailed(app, res.error);
  }
  if (app.view === 'preview') showPreview(app);
}

function previewFailed(app, reason) {
  app.currentSheets = [];
  app.views.preview.tops = null;
  app.previewError = reason;
  toast(app, `Could not build the preview: ${reason}`, true);
}

// Shows the current sheets: the stack and the canvas take their size now, and the canvas is
// painted at the next animation frame.
export function showPreview(app) {
  layoutPreview(app);
  if (app.currentSheets.length > 0) invalidate(app, 'preview');
}

// Shows again the part of the stack now on screen (after a scroll or a resize of the pane).
export function refreshPreview(app) {
  if (app.view === 'preview' && app.currentSheets.length > 0) showPreview(app);
}

// The preview layer's painter, for the redraw.
export function registerPreviewPainter(app) {
  registerPainter(app, 'preview', paintPreview);
}

// The frame's paint. A drawing that fails leaves no sheets and says why, like a failed layout.
function paintPreview(app) {
  if (app.view !== 'preview' || app.currentSheets.length === 0) return;
  try {
    paintStack(app);
  } catch (err) {
    showEmptyPreview(app);
    previewFailed(app, errorText(err));
    updateInfo(app);
  }
}

// Each sheet's top in the stack, and the stack's size.
function stackLayout(app) {
  if (app.views.preview.tops) return app.views.preview.tops;
  const sheets = app.currentSheets;
  const tops = new Float64Array(sheets.length);
  let width = 0;
  let y = 0;
  // A loop, not Math.max(...widths): an argument list the size of the sheet list overflows the
  // stack at some hundred thousand sheets.
  for (let i = 0; i < sheets.length; i++) {
    tops[i] = y;
    if (sheets[i].width > width) width = sheets[i].width;
    y += sheets[i].height + SHEET_GAP;
  }
  app.views.preview.tops = { tops, width, height: y - SHEET_GAP };
  return app.views.preview.tops;
}

// The first sheet whose bottom lies below y.
function firstSheetBelow(sheets, tops, y) {
  let lo = 0;
  let hi = sheets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + sheets[mid].height <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The stack element takes the whole stack's size, so the pane scrolls through all of it at one
// logical pixel per sheet pixel; the canvas inside it is no larger than the pane and sticks to
// the pane's visible area, and only the stack pixels under it are painted, from the source.
function layoutPreview(app) {
  const { canvas, stack } = app.views.preview;
  if (app.currentSheets.length === 0) {
    showEmptyPreview(app);
    return;
  }
  const { width: totalW, height: totalH } = stackLayout(app);
  const { pane } = app.views.preview;
  stack.style.width = `${totalW}px`;
  stack.style.height = `${totalH}px`;
  const shownW = Math.max(1, Math.min(totalW, pane.clientWidth));
  const shownH = Math.max(1, Math.min(totalH, pane.clientHeight));
  canvas.style.width = `${shownW}px`;
  canvas.style.height = `${shownH}px`;
  const dpr = devicePixelRatio();
  // Assigning the size clears the store.
  canvas.width = Math.trunc(shownW * dpr);
  canvas.height = Math.trunc(shownH * dpr);
}

function paintStack(app) {
  const { canvas, stack } = app.views.preview;
  const sheets = app.currentSheets;
  const { tops, width: totalW, height: totalH } = stackLayout(app);
  const shownW = parseFloat(canvas.style.width);
  const shownH = parseFloat(canvas.style.height);
  // Where the canvas landed in the stack, in whole stack pixels.
  const s = stack.getBoundingClientRect();
  const c = canvas.getBoundingClientRect();
  const wx = Math.max(0, Math.min(totalW - shownW, Math.round(c.left - s.left)));
  const wy = Math.max(0, Math.min(totalH - shownH, Math.round(c.top - s.top)));
  const dpr = devicePixelRatio();
  const ctx = canvas.getContext('2d');
  if (!ctx) return; // beyond what the platform can show; the status line still tells the sizes
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.imageSmoothingEnabled = false;
  for (let i = firstSheetBelow(sheets, tops, wy); i < sheets.length && tops[i] < wy + shownH; i++) {
    const { width, height } = sheets[i];
    // The part of sheet i under the canvas, in sheet pixels.
    const x0 = wx;
    const x1 = Math.min(width, wx + shownW);
    const y0 = Math.max(0, wy - tops[i]);
    const y1 = Math.min(height, wy + shownH - tops[i]);
    if (x1 <= x0 || y1 <= y0) continue;
    const part = app.core.previewWindow(i, x0, y0, x1 - x0, y1 - y0);
    if (!part.ok) throw new Error(part.error);
    // The view into wasm memory is drawn at once, before any other call into the core.
    const pixels = new ImageData(part.pixels, x1 - x0, y1 - y0);
    const at = [x0 - wx, tops[i] + y0 - wy];
    if (dpr === 1) {
      ctx.putImageData(pixels, at[0], at[1]);
    } else {
      const tmp = document.createElement('canvas');
      tmp.width = x1 - x0;
      tmp.height = y1 - y0;
      tmp.getContext('2d').putImageData(pixels, 0, 0);
      ctx.drawImage(tmp, at[0], at[1]);
    }
  }
}
