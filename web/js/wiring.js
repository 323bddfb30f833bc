// Start-up wiring: every control's handler, the debounced triggers, the cycles and the toast.
import { errorText } from './state.js';
import { exportSheets } from './export.js';
import {
  onKey, onLeave, onPress, onRelease, onResize, onSurfaceMove, onWheel, onWindowMove,
} from './input.js';
import { loadFile } from './load.js';
import { buildPreview, paintPreview, setView, updateInfo } from './preview.js';
import { drawSource } from './source-view.js';

const GRID_DEBOUNCE_MS = 300;
const REPACK_DEBOUNCE_MS = 250;
const TOAST_MS = 3200;

export function debounce(action, ms) {
  let timer = null;
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      action();
    }, ms);
  };
}

export function lookupControls(doc) {
  const id = (name) => doc.getElementById(name);
  return {
    openBtn: id('open-btn'),
    openBtn2: id('open-btn-2'),
    exportBtn: id('export-btn'),
    fileInput: id('file-input'),
    segments: [...id('grid-mode').querySelectorAll('[data-mode]')],
    modeGroups: [...doc.querySelectorAll('.mode-group[data-group]')],
    gridFields: ['cell-w', 'cell-h', 'grid-cols', 'grid-rows', 'offset-x', 'offset-y',
      'spacing-x', 'spacing-y'].map(id),
    cellW: id('cell-w'),
    cellH: id('cell-h'),
    gridCols: id('grid-cols'),
    gridRows: id('grid-rows'),
    offsetX: id('offset-x'),
    offsetY: id('offset-y'),
    spacingX: id('spacing-x'),
    spacingY: id('spacing-y'),
    skipEmpty: id('skip-empty'),
    outCols: id('out-cols'),
    outPadding: id('out-padding'),
    outMargin: id('out-margin'),
    maxPerSheet: id('max-per-sheet'),
    outFormat: id('out-format'),
    trim: id('trim'),
    pot: id('pot'),
    selAll: id('sel-all'),
    selNone: id('sel-none'),
    selInvert: id('sel-invert'),
    tabs: [...id('stage-tabs').querySelectorAll('.tab[data-view]')],
    stageInfo: id('stage-info'),
    stageBody: id('stage-body'),
    panes: [...doc.querySelectorAll('.canvas-wrap[data-view]')],
    sourcePane: doc.querySelector('.canvas-wrap[data-view="source"]'),
    sourceCanvas: id('source-canvas'),
    previewStack: id('preview-stack'),
    previewCanvas: id('preview-canvas'),
    emptyState: id('empty-state'),
    toast: id('toast'),
  };
}

// The grid fields as they stand; the core reads their texts with the field rule.
function readGrid(app) {
  const { els } = app;
  return {
    mode: app.gridMode,
    cellW: els.cellW.value,
    cellH: els.cellH.value,
    cols: els.gridCols.value,
    rows: els.gridRows.value,
    offsetX: els.offsetX.value,
    offsetY: els.offsetY.value,
    spacingX: els.spacingX.value,
    spacingY: els.spacingY.value,
  };
}

// The cycles and the operations the views call back, bound to one workspace.
export function attachCycles(app) {
  app.updateInfo = () => updateInfo(app);

  app.toast = (msg, isError = false) => {
    const t = app.els.toast;
    t.textContent = msg;
    t.hidden = false;
    t.classList.toggle('error', isError === true);
    if (app.toastTimer !== null) clearTimeout(app.toastTimer);
    app.toastTimer = setTimeout(() => {
      app.toastTimer = null;
      t.hidden = true;
    }, TOAST_MS);
  };

  // A redraw that fails (the platform out of canvas memory, say) is told, and the cycle goes on
  // to the preview and the status line.
  const redrawSource = () => {
    try {
      drawSource(app);
    } catch (err) {
      app.toast(`Could not draw the image: ${errorText(err)}`, true);
    }
  };

  app.recompute = () => {
    const { core, state } = app;
    if (!core || !state.img) return;
    const res = core.recompute(readGrid(app), app.els.skipEmpty.checked);
    // The page's grid is always the core's: a failed slicing leaves the core's grid as it was,
    // which right after a load is none.
    state.grid = core.grid();
    redrawSource();
    buildPreview(app);
    updateInfo(app);
    if (!res.ok) app.toast(`Could not slice the grid: ${res.error}`, true);
  };

  app.afterSelectionChange = () => {
    redrawSource();
    buildPreview(app);
    updateInfo(app);
  };

  app.rebuildPreview = () => {
    buildPreview(app);
    updateInfo(app);
  };

  app.toggleCell = (index, select) => app.toggleCells([index], select);

  // Several cells of one stroke step, redrawn once.
  app.toggleCells = (indices, select) => {
    for (const index of indices) app.core.toggleCell(index, select);
    redrawSource();
  };

  app.selection = (op) => {
    if (app.core) app.core[op]();
    app.afterSelectionChange();
  };
}

export function wire(app) {
  const { els } = app;
  const win = els.toast.ownerDocument.defaultView;
  const recomputeDebounced = debounce(() => app.recompute(), GRID_DEBOUNCE_MS);
  const rebuildPreviewDebounced = debounce(() => app.rebuildPreview(), REPACK_DEBOUNCE_MS);

  els.openBtn.addEventListener('click', () => els.fileInput.click());
  els.openBtn2.addEventListener('click', () => els.fileInput.click());
  els.fileInput.addEventListener('change', () => {
    const file = els.fileInput.files && els.fileInput.files[0];
    els.fileInput.value = ''; // choosing the same file again is a new load
    app.lastLoad = loadFile(app, file);
  });
  els.exportBtn.addEventListener('click', () => {
    app.lastExport = exportSheets(app);
  });
  for (const seg of els.segments) {
    seg.addEventListener('click', () => {
      app.gridMode = seg.dataset.mode;
      for (const s of els.segments) s.classList.toggle('active', s === seg);
      for (const g of els.modeGroups) g.hidden = g.dataset.group !== app.gridMode;
      app.recompute();
    });
  }
  for (const field of els.gridFields) field.addEventListener('input', recomputeDebounced);
  els.skipEmpty.addEventListener('change', () => app.recompute());
  for (const field of [els.outCols, els.outPadding, els.outMargin, els.maxPerSheet]) {
    field.addEventListener('input', rebuildPreviewDebounced);
  }
  els.trim.addEventListener('change', () => app.rebuildPreview());
  els.pot.addEventListener('change', () => app.rebuildPreview());
  els.selAll.addEventListener('click', () => app.selection('selectAll'));
  els.selNone.addEventListener('click', () => app.selection('selectNone'));
  els.selInvert.addEventListener('click', () => app.selection('invertSelection'));

  const surface = els.sourceCanvas;
  surface.addEventListener('mousedown', (e) => onPress(app, e));
  surface.addEventListener('contextmenu', (e) => e.preventDefault()); // the right button paints
  win.addEventListener('mousemove', (e) => onWindowMove(app, e));
  surface.addEventListener('mousemove', (e) => onSurfaceMove(app, e));
  win.addEventListener('mouseup', () => onRelease(app));
  surface.addEventListener('mouseleave', () => onLeave(app));
  for (const tab of els.tabs) tab.addEventListener('click', () => setView(app, tab.dataset.view));
  els.sourcePane.addEventListener('wheel', (e) => onWheel(app, e), { passive: false });
  win.addEventListener('keydown', (e) => onKey(app, e));
  win.addEventListener('resize', () => onResize(app));
  // The preview paints only what is on screen: again whenever that changes.
  els.previewStack.parentElement.addEventListener('scroll', () => paintPreview(app), { passive: true });
  win.addEventListener('resize', () => paintPreview(app));
}
