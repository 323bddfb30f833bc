// Loading an image: all or nothing, and only the latest of overlapping loads commits.
import { centerPan, fitScale } from './source-view.js';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

function describe(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

// A PNG's size from its header, so the drawable can be made before the core takes the image.
function pngSize(bytes) {
  if (bytes.length < 24) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: v.getUint32(16), height: v.getUint32(20) };
}

// The canvas that will show the image, made before anything is committed so that a size the
// platform cannot draw fails the load instead of leaving the workspace half replaced.
const MAX_CANVAS_SIDE = 32767;
const MAX_CANVAS_AREA = 268435456;

function makeDrawable(width, height) {
  const fits = width > 0 && height > 0 && width <= MAX_CANVAS_SIDE && height <= MAX_CANVAS_SIDE &&
    width * height <= MAX_CANVAS_AREA;
  const c = document.createElement('canvas');
  if (fits) {
    c.width = width;
    c.height = height;
  }
  const ctx = fits && c.width === width && c.height === height ? c.getContext('2d') : null;
  if (!ctx) throw new Error(`an image of ${width} × ${height} pixels is too large to display`);
  return { canvas: c, ctx };
}

// Formats other than PNG are decoded by the web view. Its canvas keeps premultiplied alpha, so the
// colour of translucent pixels may round; PNG files are decoded by the core and stay exact.
async function decodeWithPlatform(bytes, type) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: type || '' }), {
    premultiplyAlpha: 'none',
    colorSpaceConversion: 'none',
  });
  try {
    const { canvas, ctx } = makeDrawable(bitmap.width, bitmap.height);
    ctx.drawImage(bitmap, 0, 0);
    const rgba = ctx.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: 'srgb' }).data;
    return { rgba, width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

// Returns a promise that settles when the load has committed, failed or been overtaken.
// All or nothing: until the core holds the new image nothing changes and any failure reads
// "Could not load image"; from then on the page commits the new image with no grid at once, and
// what follows (slicing, drawing, the preview) reports its own failures.
export async function loadFile(app, file) {
  if (!file) return;
  const generation = ++app.loadGeneration;
  const current = () => generation === app.loadGeneration;
  let result;
  let drawable;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const core = await app.coreReady;
    if (!current()) return;
    if (isPng(bytes)) {
      const size = pngSize(bytes);
      // A header without a usable size is left to the core, which rejects it with its reason.
      if (size && size.width > 0 && size.height > 0) drawable = makeDrawable(size.width, size.height);
      result = core.loadPng(bytes);
      if (result.ok && !drawable) drawable = makeDrawable(result.width, result.height);
    } else {
      const decoded = await decodeWithPlatform(bytes, file.type);
      if (!current()) return;
      drawable = makeDrawable(decoded.width, decoded.height);
      result = core.loadRgba(decoded.rgba, decoded.width, decoded.height);
    }
  } catch (err) {
    if (current()) app.toast(`Could not load image: ${describe(err)}`, true);
    return;
  }
  if (!result.ok) {
    app.toast(`Could not load image: ${result.error}`, true);
    return;
  }
  commit(app, file.name, result, drawable);
  app.recompute();
}

// The core has taken the image and dropped its grid: the page follows, with no grid until the
// recompute has made one.
function commit(app, name, { width, height }, drawable) {
  const { core, state: s, els } = app;
  // The view shows the core's own pixels, so what is shown is what is packed. The full-size
  // canvas is filled from them the first time a redraw needs it (see drawSource).
  s.img = { canvas: drawable.canvas, ctx: drawable.ctx, filled: false };
  s.imgW = width;
  s.imgH = height;
  s.fileName = core.baseName(name);
  s.grid = null;
  s.hover = -1;
  els.emptyState.hidden = true;
  els.exportBtn.disabled = false;
  s.autoFit = true;
  s.scale = fitScale(app);
  centerPan(app);
}
