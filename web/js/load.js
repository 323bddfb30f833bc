// Action layer: loading an image, all or nothing; only the latest of overlapping loads commits.
import { recompute } from './actions.js';
import { centerPan, drawSource, fitScale } from './source-view.js';
import { CANVAS_MAX_AREA, CANVAS_MAX_SIDE, errorText, makeCanvas } from './state.js';
import { toast } from './toast.js';
import { beginWork, nextTask } from './work.js';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

// The core decodes about 30 million pixels a second on one thread: from this size on a decode
// holds the page long enough that the status line tells of it first.
const SLOW_DECODE_PIXELS = 8 * 1024 * 1024;

// The size a PNG's header claims (0 × 0 when it has none), read before decoding.
function claimedSize(bytes) {
  if (bytes.length < 24) return { width: 0, height: 0 };
  const v = new DataView(bytes.buffer, bytes.byteOffset, 24);
  return { width: v.getUint32(16), height: v.getUint32(20) };
}

// The page's other work gets a turn after this much reading.
const SLICE_MS = 10;
// The most bytes handed on at a time: a web view may read the whole file as one chunk
// (WebKitGTK does).
const MAX_CHUNK = 1 << 20;

// The file's bytes as they are read, with the page's other work between slices of them. Once
// current() is false it throws, so that an overtaken load never reaches the decode.
async function* chunksOf(file, current) {
  const reader = file.stream().getReader();
  const overtaken = () => new Error('a later load took its place');
  let sliceStart = performance.now();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (!current()) throw overtaken();
      if (done) return;
      for (let at = 0; at < value.length; at += MAX_CHUNK) {
        yield value.subarray(at, at + MAX_CHUNK);
        if (performance.now() - sliceStart >= SLICE_MS) {
          await nextTask();
          sliceStart = performance.now();
          if (!current()) throw overtaken();
        }
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// Formats other than PNG are decoded by the web view. Its canvas keeps premultiplied alpha, so the
// colour of translucent pixels may round; PNG files are decoded by the core and stay exact.
async function decodeWithPlatform(bytes, type) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: type || '' }), {
    premultiplyAlpha: 'none',
    colorSpaceConversion: 'none',
  });
  try {
    const { ctx } = makeCanvas(bitmap.width, bitmap.height);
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
  const work = beginWork(app, 'Loading image…');
  try {
    await loadAndCommit(app, file, current, work);
  } finally {
    work.end();
  }
}

async function loadAndCommit(app, file, current, work) {
  let result;
  try {
    const head = new Uint8Array(await file.slice(0, 24).arrayBuffer());
    const core = await app.services.coreReady;
    if (!current()) return;
    if (isPng(head)) {
      // The decode holds the page's thread: show that it is working before it starts.
      const { width, height } = claimedSize(head);
      if (width * height >= SLOW_DECODE_PIXELS) {
        await work.showNow();
        if (!current()) return;
      }
      // The file goes into the core as it is read: a whole copy of a large one would hold the
      // page's thread. The core refuses an image wider or taller than a canvas can be from its
      // header; the canvas's area limit is the core's own limit on an image's bytes, and the
      // image's block is made ahead only for an image within it.
      result = await core.loadPngChunks(file.size, chunksOf(file, current), {
        maxSide: CANVAS_MAX_SIDE,
        room: width * height <= CANVAS_MAX_AREA ? { width, height, idle: nextTask } : null,
      });
      if (!current()) return;
    } else {
      // Decoding went through a canvas, so the image fits one.
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (!current()) return;
      const decoded = await decodeWithPlatform(bytes, file.type);
      if (!current()) return;
      await core.readyFor(8 * decoded.width * decoded.height);
      if (!current()) return;
      result = core.loadRgba(decoded.rgba, decoded.width, decoded.height);
    }
  } catch (err) {
    if (current()) toast(app, `Could not load image: ${errorText(err)}`, true);
    return;
  }
  if (!result.ok) {
    toast(app, `Could not load image: ${result.error}`, true);
    return;
  }
  commit(app, file.name, result);
  recompute(app);
}

// The core has taken the image and dropped its grid: the page follows, with no grid until the
// recompute has made one.
function commit(app, name, { width, height }) {
  const { core } = app;
  // The view shows the core's own pixels, so what is shown is what is packed. A full-size canvas
  // is made and filled from them the first time a redraw needs one (see paintImage).
  app.img = { canvas: null, ctx: null };
  app.imgW = width;
  app.imgH = height;
  app.sourceName = name;
  app.fileName = core.baseName(name);
  app.grid = null;
  app.hover = -1;
  app.views.stage.imageLoaded();
  app.views.sidebar.imageLoaded();
  app.autoFit = true;
  app.scale = fitScale(app);
  centerPan(app);
  drawSource(app);
}
