// View layer: the source view, the loaded image with its grid and selection overlays above it.
import { invalidate, registerPainter } from './redraw.js';
import { FLAG_EMPTY, FLAG_SELECTED, clamp, devicePixelRatio, makeCanvas, roundHalfUp } from './state.js';
import { updateInfo } from './status.js';

// The image is drawn on a surface whose pixel store is its display size times the device pixel
// ratio; the overlays have a layer of their own above it, so a hover repaints only that layer.
// Fit, zoom bounds, pan limits and hit tests are here too.

const FIT_MARGIN = 20;
// About how many store pixels of the overlay layer cost as much as one cell drawn as shapes.
const PIXELS_PER_SHAPE = 400;
const PAN_SLACK = 60;

// The source view's elements: the image's surface, the overlay layer above it, and the stage body
// whose size the pane has; the cursor over the surface.
export function createSourceView(doc) {
  const surface = doc.getElementById('source-canvas');
  return {
    surface,
    overlay: doc.getElementById('overlay-canvas'),
    body: doc.getElementById('stage-body'),
    pane: doc.querySelector('.canvas-wrap[data-view="source"]'),
    // 'grab', 'grabbing' or '' (the surface's own cursor).
    setCursor(kind) {
      surface.classList.toggle('grab', kind === 'grab');
      surface.classList.toggle('grabbing', kind === 'grabbing');
    },
  };
}

// The source pane always has the stage body's size, also while the preview pane is shown.
export function paneSize(app) {
  const body = app.views.source.body;
  return { cw: body.clientWidth, ch: body.clientHeight };
}

export function hasImage(app) {
  return app.img !== null;
}

export function fitScale(app) {
  const { imgW, imgH } = app;
  const { cw, ch } = paneSize(app);
  const s = Math.min((cw - 2 * FIT_MARGIN) / imgW, (ch - 2 * FIT_MARGIN) / imgH);
  return clamp(s, 0.05, 32);
}

export function minScale(app) {
  return 32 / Math.max(app.imgW, app.imgH);
}

export function maxScale(app) {
  return Math.max(1, 8192 / (Math.max(app.imgW, app.imgH) * devicePixelRatio()));
}

export function centerPan(app) {
  const { cw, ch } = paneSize(app);
  app.panX = (cw - app.imgW * app.scale) / 2;
  app.panY = (ch - app.imgH * app.scale) / 2;
}

export function clampPan(app) {
  const { cw, ch } = paneSize(app);
  const dw = app.imgW * app.scale;
  const dh = app.imgH * app.scale;
  app.panX = clamp(app.panX, Math.min(0, cw - dw) - PAN_SLACK, Math.max(0, cw - dw) + PAN_SLACK);
  app.panY = clamp(app.panY, Math.min(0, ch - dh) - PAN_SLACK, Math.max(0, ch - dh) + PAN_SLACK);
}

export function applyTransform(app) {
  clampPan(app);
  const t = `translate(${roundHalfUp(app.panX)}px, ${roundHalfUp(app.panY)}px)`;
  app.views.source.surface.style.transform = t;
  app.views.source.overlay.style.transform = t;
}

export function displaySize(app) {
  return { dispW: roundHalfUp(app.imgW * app.scale), dispH: roundHalfUp(app.imgH * app.scale) };
}

// The surface's rectangle in window coordinates (logical pixels).
export function surfaceRect(app) {
  const pane = app.views.source.body.getBoundingClientRect();
  const { dispW, dispH } = displaySize(app);
  return {
    left: pane.left + roundHalfUp(app.panX),
    top: pane.top + roundHalfUp(app.panY),
    width: dispW,
    height: dispH,
  };
}

export function fitToWindow(app) {
  if (!hasImage(app)) return;
  app.autoFit = true;
  app.scale = fitScale(app);
  centerPan(app);
  drawSource(app);
  updateInfo(app);
}

function fraction(p, start, extent) {
  if (extent === 0) return p > start ? 1 : 0;
  return clamp((p - start) / extent, 0, 1);
}

export function zoomAt(app, x, y, factor) {
  if (!hasImage(app)) return;
  const ns = clamp(app.scale * factor, minScale(app), maxScale(app));
  if (ns === app.scale) return;
  const r = surfaceRect(app);
  const fx = fraction(x, r.left, r.width);
  const fy = fraction(y, r.top, r.height);
  app.scale = ns;
  app.autoFit = false;
  drawSource(app);
  const r2 = surfaceRect(app);
  app.panX += x - (r2.left + fx * r2.width);
  app.panY += y - (r2.top + fy * r2.height);
  applyTransform(app);
  updateInfo(app);
}

export function cellAt(app, clientX, clientY) {
  if (!app.grid) return -1;
  const r = surfaceRect(app);
  const px = ((clientX - r.left) / r.width) * (app.imgW * app.scale);
  const py = ((clientY - r.top) / r.height) * (app.imgH * app.scale);
  const ix = px / app.scale;
  const iy = py / app.scale;
  if (!Number.isFinite(ix) || !Number.isFinite(iy)) return -1;
  return app.core.cellAt(ix, iy);
}

// Redraws the whole surface: its two layers (the image and, over it, the overlays) take their new
// size and place now and are painted at the next animation frame.
export function drawSource(app) {
  if (!hasImage(app)) return;
  const dpr = devicePixelRatio();
  const { dispW, dispH } = displaySize(app);
  for (const canvas of [app.views.source.surface, app.views.source.overlay]) {
    // Assigning the size clears the store, also when it is unchanged.
    canvas.width = Math.trunc(dispW * dpr);
    canvas.height = Math.trunc(dispH * dpr);
    canvas.style.width = `${dispW}px`;
    canvas.style.height = `${dispH}px`;
  }
  applyTransform(app);
  invalidate(app, 'image');
  invalidate(app, 'overlay');
}

// Redraws the overlays alone (the grid, the selection or the hover changed), at the next frame.
export function drawOverlay(app) {
  if (hasImage(app)) invalidate(app, 'overlay');
}

// The image and overlay layers' painters, for the redraw.
export function registerSourcePainters(app) {
  registerPainter(app, 'image', paintImage);
  registerPainter(app, 'overlay', paintOverlay);
}

// The image layer, stretched over its whole store.
function paintImage(app) {
  const ctx = app.views.source.surface.getContext('2d');
  if (!ctx) return;
  const { dispW, dispH } = displaySize(app);
  drawImageStretched(app, ctx, dispW, dispH, devicePixelRatio());
}

// The overlay layer: every cell's tint and outline, and the hover tint.
function paintOverlay(app) {
  const ctx = app.views.source.overlay.getContext('2d');
  if (!ctx) return;
  const { width, height } = ctx.canvas;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const g = app.grid;
  if (!g || g.count === 0) return;
  const dpr = devicePixelRatio();
  // The layer costs in proportion to the store's pixels, shapes in proportion to the cells; found
  // cells (mode Auto) are no lattice and are drawn as shapes.
  if (!g.cells && width * height <= g.count * PIXELS_PER_SHAPE) {
    drawOverlayLayer(ctx, app.core, g, app.scale, app.hover, dpr);
  } else {
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawOverlaysByCell(ctx, app.core, g, app.scale, app.hover);
  }
}

// Store sizes up to which the image is sampled straight from the core's pixels; a fit of even a
// huge sheet then needs no full-size copy of it in a canvas.
const SAMPLE_LIMIT = 1 << 21;
const sampled = { words: null };

// The image stretched over the whole store with nearest-neighbour sampling.
function drawImageStretched(app, ctx, dispW, dispH, dpr) {
  const W = ctx.canvas.width;
  const H = ctx.canvas.height;
  if (W * H <= SAMPLE_LIMIT && sampleImage(app, ctx, W, H, dispW * dpr, dispH * dpr)) return;
  const img = app.img;
  if (!img.canvas) {
    const { imgW, imgH } = app;
    const made = makeCanvas(imgW, imgH);
    made.ctx.putImageData(new ImageData(app.core.imagePixels(), imgW, imgH), 0, 0);
    Object.assign(img, made);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, W, H);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(img.canvas, 0, 0, dispW, dispH);
}

// Store pixel (x, y) shows image pixel (floor((x + 0.5) × imgW / spanW), likewise for y), where
// spanW × spanH is the image's extent in store pixels: the same nearest-neighbour rule as a
// stretched drawImage.
function sampleImage(app, ctx, W, H, spanW, spanH) {
  if (W === 0 || H === 0) return true;
  const { imgW, imgH } = app;
  const view = app.core.imagePixels();
  if (view.byteOffset % 4 !== 0) return false;
  const src = new Uint32Array(view.buffer, view.byteOffset, imgW * imgH);
  if (!sampled.words || sampled.words.length !== W * H) sampled.words = new Uint32Array(W * H);
  const out = sampled.words;
  const colOf = new Int32Array(W);
  for (let x = 0; x < W; x++) colOf[x] = Math.min(imgW - 1, Math.floor(((x + 0.5) * imgW) / spanW));
  let lastRow = -1;
  for (let y = 0; y < H; y++) {
    const row = Math.min(imgH - 1, Math.floor(((y + 0.5) * imgH) / spanH));
    const at = y * W;
    if (row === lastRow) {
      out.copyWithin(at, at - W, at);
      continue;
    }
    const base = row * imgW;
    for (let x = 0; x < W; x++) out[at + x] = src[base + colOf[x]];
    lastRow = row;
  }
  ctx.putImageData(new ImageData(new Uint8ClampedArray(out.buffer), W, H), 0, 0);
  return true;
}

// Source-over of two unpremultiplied colours [r, g, b, a] (a in 0..1); over is associative, so
// the layers of one pixel (tint, hover tint, outline) can be merged before they meet the image.
function over(top, bottom) {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const ch = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
  return [ch(0), ch(1), ch(2), a];
}
// As RGBA bytes packed little-endian into one 32-bit word, the order ImageData keeps them in.
const word = ([r, g, b, a]) =>
  (Math.round(r) | (Math.round(g) << 8) | (Math.round(b) << 16) | (Math.round(a * 255) << 24)) >>> 0;

// The overlay colours, [r, g, b, opacity]: danger and accent of the palette, black and white.
const NONE = [0, 0, 0, 0];
const TINT_EMPTY = [0, 0, 0, 0.45];
const TINT_CONTENT = [255, 91, 110, 0.28];
const TINT_HOVER = [91, 140, 255, 0.25];
const LINE_SELECTED = [91, 140, 255, 0.85];
const LINE_UNSELECTED = [255, 255, 255, 0.18];
const css = ([r, g, b, a]) => `rgba(${r}, ${g}, ${b}, ${a})`;

// Merged colours by (selected, empty, hovered): the cell's inside and its 1 px outline band.
const INSIDE = new Uint32Array(8);
const BAND = new Uint32Array(8);
for (let k = 0; k < 8; k++) {
  const selected = (k & 1) !== 0;
  const empty = (k & 2) !== 0;
  const hovered = (k & 4) !== 0;
  let inside = selected ? NONE : empty ? TINT_EMPTY : TINT_CONTENT;
  if (hovered) inside = over(TINT_HOVER, inside);
  INSIDE[k] = word(inside);
  BAND[k] = word(over(selected ? LINE_SELECTED : LINE_UNSELECTED, inside));
}

const layer = { words: null };

// Cell geometry asked of the core once per grid: the page replaces app.grid whenever the core's
// grid changes, so what is kept for one grid object stays true while it is shown.
const geometry = new WeakMap();
function geometryOf(g, name, make) {
  let kept = geometry.get(g);
  if (!kept) geometry.set(g, (kept = {}));
  if (!(name in kept)) kept[name] = make();
  return kept[name];
}

// The overlays are built in the store's pixels and put into the overlay layer in one call.
// The lattice is regular: every store row inside a grid row is one of two scanlines (the band
// rows at the cell's top and bottom, and the rows between), so the work is a few scanlines per
// grid row plus copies, whatever the number of cells. Cell edges are snapped to store pixels.
function drawOverlayLayer(ctx, core, g, scale, hover, dpr) {
  const W = ctx.canvas.width;
  const H = ctx.canvas.height;
  if (W === 0 || H === 0) return;
  if (!layer.words || layer.words.length !== W * H) layer.words = new Uint32Array(W * H);
  else layer.words.fill(0);
  const out = layer.words;
  const k = scale * dpr;
  const lw = Math.max(1, Math.round(dpr)); // 1 logical pixel
  // Columns are the cells of the first row (one call), rows the cells of the first column.
  const firstRow = geometryOf(g, 'firstRow', () => core.cellRects(0, g.usedCols));
  if (!firstRow) return;
  // Each row's top and height, from the cells of the first column.
  const firstColumn = geometryOf(g, 'firstColumn', () => {
    const ys = new Float64Array(g.usedRows * 2);
    for (let r = 0; r < g.usedRows; r++) {
      const rc = core.cellRect(r * g.usedCols);
      ys[2 * r] = rc.y;
      ys[2 * r + 1] = rc.h;
    }
    return ys;
  });
  const xs = new Int32Array(g.usedCols);
  const xe = new Int32Array(g.usedCols);
  for (let c = 0; c < g.usedCols; c++) {
    const x = firstRow[c * 7 + 3];
    xs[c] = Math.min(W, Math.round(x * k));
    xe[c] = Math.min(W, Math.round((x + firstRow[c * 7 + 5]) * k));
  }
  const yStart = new Int32Array(g.usedRows);
  const yEnd = new Int32Array(g.usedRows);
  for (let r = 0; r < g.usedRows; r++) {
    const y = firstColumn[2 * r];
    yStart[r] = Math.min(H, Math.round(y * k));
    yEnd[r] = Math.min(H, Math.round((y + firstColumn[2 * r + 1]) * k));
  }
  const hoverSlot = hover >= 0 ? core.slotOfIndex(hover) : -1;
  // A view: taken after the geometry calls, and no call into the core follows while it is read.
  const flags = core.cellFlags();
  const inside = new Uint32Array(W);
  const band = new Uint32Array(W);
  for (let r = 0; r < g.usedRows; r++) {
    const ys = yStart[r];
    const ye = yEnd[r];
    if (ye <= ys) continue;
    inside.fill(0);
    band.fill(0);
    const base = r * g.usedCols;
    for (let c = 0; c < g.usedCols; c++) {
      if (xe[c] <= xs[c]) continue;
      const slot = base + c;
      const f = flags[slot];
      const key = (f & FLAG_SELECTED ? 1 : 0) | (f & FLAG_EMPTY ? 2 : 0) | (slot === hoverSlot ? 4 : 0);
      band.fill(BAND[key], xs[c], xe[c]);
      inside.fill(BAND[key], xs[c], Math.min(xe[c], xs[c] + lw));
      if (xe[c] - xs[c] > 2 * lw) inside.fill(INSIDE[key], xs[c] + lw, xe[c] - lw);
      inside.fill(BAND[key], Math.max(xs[c], xe[c] - lw), xe[c]);
    }
    const bandEnd = Math.min(ye, ys + lw);
    const bandStart = Math.max(bandEnd, ye - lw);
    for (let yy = ys; yy < bandEnd; yy++) out.set(band, yy * W);
    if (bandStart > bandEnd) {
      out.set(inside, bandEnd * W);
      for (let yy = bandEnd + 1; yy < bandStart; yy++) out.copyWithin(yy * W, bandEnd * W, (bandEnd + 1) * W);
    }
    for (let yy = bandStart; yy < ye; yy++) out.set(band, yy * W);
  }
  ctx.putImageData(new ImageData(new Uint8ClampedArray(out.buffer), W, H), 0, 0);
}

// Cell by cell, for few large cells on a large store: the work grows with the number of cells.
// Edges at fractional positions are anti-aliased.
function drawOverlaysByCell(ctx, core, g, scale, hover) {
  // Every cell's rect (7 numbers each: index row col x y w h), asked once per grid, then the
  // flags view, read with no call into the core after it.
  const rects = geometryOf(g, 'all', () => core.cellRects(0, g.count));
  if (!rects) return;
  const hoverSlot = hover >= 0 ? core.slotOfIndex(hover) : -1;
  const flags = core.cellFlags();
  const rectOf = (slot, draw) => {
    const at = slot * 7;
    draw(rects[at + 3] * scale, rects[at + 4] * scale, rects[at + 5] * scale, rects[at + 6] * scale);
  };
  const each = (wanted, draw) => {
    for (let slot = 0; slot < g.count; slot++) if (wanted(flags[slot])) rectOf(slot, draw);
  };
  const tint = (x, y, w, h) => ctx.fillRect(x, y, w, h);
  const outline = (x, y, w, h) => ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
  ctx.fillStyle = css(TINT_EMPTY);
  each((f) => !(f & FLAG_SELECTED) && f & FLAG_EMPTY, tint);
  ctx.fillStyle = css(TINT_CONTENT);
  each((f) => !(f & FLAG_SELECTED) && !(f & FLAG_EMPTY), tint);
  if (hoverSlot >= 0) {
    ctx.fillStyle = css(TINT_HOVER);
    rectOf(hoverSlot, tint);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = css(LINE_SELECTED);
  each((f) => (f & FLAG_SELECTED) !== 0, outline);
  ctx.strokeStyle = css(LINE_UNSELECTED);
  each((f) => !(f & FLAG_SELECTED), outline);
}
