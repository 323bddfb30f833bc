// The source view: the loaded image on a surface whose pixel store is its display size times the
// device pixel ratio, the grid and selection overlays, fit, zoom bounds, pan limits and hit tests.
import { cellAtPoint, cellRect, slotOfIndex } from './core.js';
import { FLAG_EMPTY, FLAG_SELECTED, clamp, devicePixelRatio, roundHalfUp } from './state.js';

const FILL_EMPTY = 'rgba(0, 0, 0, 0.45)';
const FILL_CONTENT = 'rgba(255, 91, 110, 0.28)';
const FILL_HOVER = 'rgba(91, 140, 255, 0.25)';
const LINE_SELECTED = 'rgba(91, 140, 255, 0.85)';
const LINE_UNSELECTED = 'rgba(255, 255, 255, 0.18)';
const FIT_MARGIN = 20;
const PAN_SLACK = 60;

// The source pane always has the stage body's size, also while the preview pane is shown.
export function paneSize(app) {
  const body = app.els.stageBody;
  return { cw: body.clientWidth, ch: body.clientHeight };
}

export function hasImage(app) {
  return app.state.img !== null;
}

export function fitScale(app) {
  const { imgW, imgH } = app.state;
  const { cw, ch } = paneSize(app);
  const s = Math.min((cw - 2 * FIT_MARGIN) / imgW, (ch - 2 * FIT_MARGIN) / imgH);
  return clamp(s, 0.05, 32);
}

export function minScale(app) {
  return 32 / Math.max(app.state.imgW, app.state.imgH);
}

export function maxScale(app) {
  return Math.max(1, 8192 / (Math.max(app.state.imgW, app.state.imgH) * devicePixelRatio()));
}

export function centerPan(app) {
  const s = app.state;
  const { cw, ch } = paneSize(app);
  s.panX = (cw - s.imgW * s.scale) / 2;
  s.panY = (ch - s.imgH * s.scale) / 2;
}

export function clampPan(app) {
  const s = app.state;
  const { cw, ch } = paneSize(app);
  const dw = s.imgW * s.scale;
  const dh = s.imgH * s.scale;
  s.panX = clamp(s.panX, Math.min(0, cw - dw) - PAN_SLACK, Math.max(0, cw - dw) + PAN_SLACK);
  s.panY = clamp(s.panY, Math.min(0, ch - dh) - PAN_SLACK, Math.max(0, ch - dh) + PAN_SLACK);
}

export function applyTransform(app) {
  clampPan(app);
  const s = app.state;
  app.els.sourceCanvas.style.transform =
    `translate(${roundHalfUp(s.panX)}px, ${roundHalfUp(s.panY)}px)`;
}

export function displaySize(app) {
  const s = app.state;
  return { dispW: roundHalfUp(s.imgW * s.scale), dispH: roundHalfUp(s.imgH * s.scale) };
}

// The surface's rectangle in window coordinates (logical pixels).
export function surfaceRect(app) {
  const s = app.state;
  const pane = app.els.stageBody.getBoundingClientRect();
  const { dispW, dispH } = displaySize(app);
  return {
    left: pane.left + roundHalfUp(s.panX),
    top: pane.top + roundHalfUp(s.panY),
    width: dispW,
    height: dispH,
  };
}

export function fitToWindow(app) {
  if (!hasImage(app)) return;
  const s = app.state;
  s.autoFit = true;
  s.scale = fitScale(app);
  centerPan(app);
  drawSource(app);
  app.updateInfo();
}

function fraction(p, start, extent) {
  if (extent === 0) return p > start ? 1 : 0;
  return clamp((p - start) / extent, 0, 1);
}

export function zoomAt(app, x, y, factor) {
  if (!hasImage(app)) return;
  const s = app.state;
  const ns = clamp(s.scale * factor, minScale(app), maxScale(app));
  if (ns === s.scale) return;
  const r = surfaceRect(app);
  const fx = fraction(x, r.left, r.width);
  const fy = fraction(y, r.top, r.height);
  s.scale = ns;
  s.autoFit = false;
  drawSource(app);
  const r2 = surfaceRect(app);
  s.panX += x - (r2.left + fx * r2.width);
  s.panY += y - (r2.top + fy * r2.height);
  applyTransform(app);
  app.updateInfo();
}

export function cellAt(app, clientX, clientY) {
  const s = app.state;
  if (!s.grid) return -1;
  const r = surfaceRect(app);
  const px = ((clientX - r.left) / r.width) * (s.imgW * s.scale);
  const py = ((clientY - r.top) / r.height) * (s.imgH * s.scale);
  const ix = px / s.scale;
  const iy = py / s.scale;
  if (!Number.isFinite(ix) || !Number.isFinite(iy)) return -1;
  return cellAtPoint(s.grid, ix, iy);
}

export function drawSource(app) {
  const s = app.state;
  if (!hasImage(app)) return;
  const canvas = app.els.sourceCanvas;
  const dpr = devicePixelRatio();
  const { dispW, dispH } = displaySize(app);
  // Assigning the size clears the store, also when it is unchanged.
  canvas.width = Math.trunc(dispW * dpr);
  canvas.height = Math.trunc(dispH * dpr);
  canvas.style.width = `${dispW}px`;
  canvas.style.height = `${dispH}px`;
  applyTransform(app);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(s.img, 0, 0, dispW, dispH);
  const g = s.grid;
  if (!g || g.count === 0) return;
  drawOverlays(ctx, g, app.core.cellFlags(), s.scale, s.hover);
}

// Cells never overlap, so each style's rectangles go into one path and the per-cell order
// (tint, hover tint, outline) is kept layer by layer.
function drawOverlays(ctx, g, flags, scale, hover) {
  const empty = new Path2D();
  const content = new Path2D();
  const selectedLines = new Path2D();
  const otherLines = new Path2D();
  const step = g.cellW + g.spacingX;
  const stepY = g.cellH + g.spacingY;
  let slot = 0;
  for (let r = 0; r < g.usedRows; r++) {
    const cy = g.offsetY + r * stepY;
    const ch = Math.min(g.cellH, g.imgH - cy);
    const y = cy * scale;
    const h = ch * scale;
    for (let c = 0; c < g.usedCols; c++, slot++) {
      const cx = g.offsetX + c * step;
      const x = cx * scale;
      const w = Math.min(g.cellW, g.imgW - cx) * scale;
      const f = flags[slot];
      if (f & FLAG_SELECTED) {
        selectedLines.rect(x + 0.5, y + 0.5, w - 1, h - 1);
      } else {
        (f & FLAG_EMPTY ? empty : content).rect(x, y, w, h);
        otherLines.rect(x + 0.5, y + 0.5, w - 1, h - 1);
      }
    }
  }
  ctx.fillStyle = FILL_EMPTY;
  ctx.fill(empty);
  ctx.fillStyle = FILL_CONTENT;
  ctx.fill(content);
  if (hover >= 0) {
    const slotOfHover = slotOfIndex(g, hover);
    if (slotOfHover >= 0) {
      const rc = cellRect(g, slotOfHover);
      ctx.fillStyle = FILL_HOVER;
      ctx.fillRect(rc.x * scale, rc.y * scale, rc.w * scale, rc.h * scale);
    }
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = LINE_SELECTED;
  ctx.stroke(selectedLines);
  ctx.strokeStyle = LINE_UNSELECTED;
  ctx.stroke(otherLines);
}
