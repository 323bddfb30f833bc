// Base layer: the workspace's record and the small helpers every module shares.

export const FLAG_SELECTED = 1;
export const FLAG_EMPTY = 2;

// The workspace's one store: the record the views draw from. The image's pixels, grid flags and
// sheets live in the core; the store keeps plain copies of their sizes. The views (app.views) keep
// their own elements, and redraw.js its frame; the services the page was given stand apart.
export function createState({ services, views }) {
  return {
    services, // { bridge, pathStyle, coreReady, encodePool }
    views, // { sidebar, stage, source, preview, toast }
    core: null,
    img: null, // { canvas, ctx } once loaded: the full-size drawable, made on first need
    imgW: 0,
    imgH: 0,
    sourceName: '', // the open image's file name as it was chosen
    fileName: 'sprites',
    grid: null, // plain copy of the core's grid after the last recompute
    // The source view's zoom, pan and pointer state.
    scale: 1,
    panX: 0,
    panY: 0,
    autoFit: true,
    hover: -1,
    painting: 'idle', // 'idle' | 'selecting' | 'deselecting'
    pan: null, // the pan drag: press position and pan at the press, while one lasts
    strokeAt: null, // pointer position of a paint stroke's last step, while one lasts
    view: 'source',
    currentSheets: [],
    sheetsMerged: false, // whether the current sheets were packed with identical sprites merged
    sheetsTight: false, // whether the current sheets were packed in the tight layout
    previewError: null, // why the last preview could not be built, or null
    loadGeneration: 0,
    exporting: false,
    works: [], // long work under way, oldest first (work.js)
    workText: null, // what the status line says of the work shown, or null
  };
}

export function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

// Nearest integer, a half going toward positive infinity (2.5 -> 3, -2.5 -> -2).
export function roundHalfUp(v) {
  return Math.round(v);
}

export function devicePixelRatio() {
  const r = window.devicePixelRatio;
  return r > 0 ? r : 1;
}

// The largest canvas the platform makes: 32767 pixels a side and 2^28 pixels in all, which is
// also the core's own limit on an image (1 GiB of RGBA).
export const CANVAS_MAX_SIDE = 32767;
export const CANVAS_MAX_AREA = 268435456;

// A canvas of width × height pixels with its 2D context; throws when the platform cannot make
// one that large.
export function makeCanvas(width, height) {
  const fits =
    width > 0 &&
    height > 0 &&
    width <= CANVAS_MAX_SIDE &&
    height <= CANVAS_MAX_SIDE &&
    width * height <= CANVAS_MAX_AREA;
  const canvas = document.createElement('canvas');
  if (fits) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = fits && canvas.width === width && canvas.height === height ? canvas.getContext('2d') : null;
  if (!ctx) throw new Error(`an image of ${width} × ${height} pixels is too large to display`);
  return { canvas, ctx };
}

// The text of a failure: a command's error text, or an Error's message.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}
