// The preview (every sheet the current selection packs into, stacked with 16 px gaps at one
// logical pixel per sheet pixel), the status line, and switching between the two views.
import { drawSource } from './source-view.js';
import { devicePixelRatio, roundHalfUp } from './state.js';

const SHEET_GAP = 16;
// The largest pixel store a canvas can hold (Chromium and WebKit). A stack beyond it is shown
// cut at the limit, still one sheet pixel per logical pixel; the status line and export are
// unaffected.
const MAX_STORE_SIDE = 32767;
const MAX_STORE_AREA = 268435456;

export function readPack(app) {
  const { core, els } = app;
  return {
    outCols: core.num(els.outCols.value, 1),
    padding: core.num(els.outPadding.value, 0),
    margin: core.num(els.outMargin.value, 0),
    maxPerSheet: core.num(els.maxPerSheet.value, 0),
    trim: els.trim.checked,
    pot: els.pot.checked,
  };
}

function showEmptyPreview(canvas) {
  canvas.width = 1;
  canvas.height = 1;
  canvas.style.removeProperty('width');
  canvas.style.removeProperty('height');
}

// Packs the sheets for the current selection and settings. The surface is drawn from them at
// once while the preview is shown, otherwise when it is next shown: the sheets stay in the core
// until the next pack, and a hidden surface need not hold a copy of pixels nobody sees.
// A pack or a drawing that fails leaves no sheets, says why in a toast, and the status line
// keeps telling the selection and that the preview could not be built.
export function buildPreview(app) {
  app.currentSheets = [];
  app.previewError = null;
  app.previewDrawn = false;
  if (app.core && app.state.grid) {
    const res = app.core.buildSheets(readPack(app));
    if (res.ok) app.currentSheets = res.sheets;
    else previewFailed(app, res.error);
  }
  if (app.view === 'preview') showPreview(app);
}

function previewFailed(app, reason) {
  app.currentSheets = [];
  app.previewError = reason;
  app.toast(`Could not build the preview: ${reason}`, true);
}

function showPreview(app) {
  app.previewDrawn = true;
  try {
    drawPreview(app);
  } catch (err) {
    showEmptyPreview(app.els.previewCanvas);
    previewFailed(app, err && err.message ? err.message : String(err));
  }
}

function drawPreview(app) {
  const canvas = app.els.previewCanvas;
  const sheets = app.currentSheets;
  if (sheets.length === 0) {
    showEmptyPreview(canvas);
    return;
  }
  // A loop, not Math.max(...widths): an argument list the size of the sheet list overflows the
  // stack at some hundred thousand sheets.
  let totalW = 0;
  let totalH = SHEET_GAP * (sheets.length - 1);
  for (const s of sheets) {
    if (s.width > totalW) totalW = s.width;
    totalH += s.height;
  }
  const dpr = devicePixelRatio();
  const shownW = Math.min(totalW, Math.floor(MAX_STORE_SIDE / dpr));
  const shownH = Math.min(totalH, Math.floor(MAX_STORE_SIDE / dpr),
    Math.floor(MAX_STORE_AREA / (Math.trunc(shownW * dpr) * dpr)));
  canvas.width = Math.trunc(shownW * dpr);
  canvas.height = Math.trunc(shownH * dpr);
  canvas.style.width = `${shownW}px`;
  canvas.style.height = `${shownH}px`;
  const ctx = canvas.getContext('2d');
  if (!ctx) return; // beyond what the platform can show; the status line still tells the sizes
  let y = 0;
  for (let i = 0; i < sheets.length && y < shownH; i++) {
    const { width, height } = sheets[i];
    // The view into wasm memory is drawn at once, before any other call into the core.
    const pixels = new ImageData(app.core.sheetPixels(i), width, height);
    if (dpr === 1) {
      ctx.putImageData(pixels, 0, y, 0, 0, Math.min(width, shownW), Math.min(height, shownH - y));
    } else {
      const tmp = document.createElement('canvas');
      tmp.width = Math.min(width, shownW);
      tmp.height = Math.min(height, shownH - y);
      tmp.getContext('2d').putImageData(pixels, 0, 0, 0, 0, tmp.width, tmp.height);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(tmp, 0, y);
    }
    y += height + SHEET_GAP;
  }
}

export function statusText(app) {
  const s = app.state;
  if (app.view === 'preview') {
    const sheets = app.currentSheets;
    if (app.previewError !== null && s.grid) {
      return `${app.core.selectedCount()} selected · preview could not be built: ${app.previewError}`;
    }
    if (sheets.length === 0) return 'No sprites selected';
    const sprites = sheets.reduce((sum, sh) => sum + sh.frameCount, 0);
    const sizes = sheets.map((sh) => `${sh.width}×${sh.height}`).join(', ');
    return `${sprites} sprites · ${sheets.length} sheet(s) · ${sizes}`;
  }
  if (!s.grid) return '';
  const selected = app.core.selectedCount();
  return `${s.imgW}×${s.imgH} · grid ${s.grid.cols}×${s.grid.rows} · ${selected} selected · ` +
    `${roundHalfUp(s.scale * 100)}%`;
}

export function updateInfo(app) {
  app.els.stageInfo.textContent = statusText(app);
}

export function setView(app, view) {
  app.view = view;
  for (const tab of app.els.tabs) tab.classList.toggle('active', tab.dataset.view === view);
  for (const pane of app.els.panes) pane.hidden = pane.dataset.view !== view;
  if (view === 'source') drawSource(app);
  else if (!app.previewDrawn) showPreview(app);
  updateInfo(app);
}
