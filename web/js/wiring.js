// Wiring layer: start-up wiring, every control's handler, the debounced triggers and the painters.
import { detectGrid, rebuildPreview, recompute, selection, setView } from './actions.js';
import { exportSheets } from './export.js';
import {
  onKey,
  onLeave,
  onPress,
  onRelease,
  onResize,
  onSurfaceMove,
  onWheel,
  onWindowMove,
} from './input.js';
import { loadFile } from './load.js';
import { refreshPreview, registerPreviewPainter } from './preview.js';
import { registerSourcePainters } from './source-view.js';

const GRID_DEBOUNCE_MS = 300;
const REPACK_DEBOUNCE_MS = 250;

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
    gridFields: [
      'cell-w',
      'cell-h',
      'grid-cols',
      'grid-rows',
      'offset-x',
      'offset-y',
      'spacing-x',
      'spacing-y',
    ].map(id),
    cellW: id('cell-w'),
    cellH: id('cell-h'),
    gridCols: id('grid-cols'),
    gridRows: id('grid-rows'),
    offsetX: id('offset-x'),
    offsetY: id('offset-y'),
    spacingX: id('spacing-x'),
    spacingY: id('spacing-y'),
    detectBtn: id('grid-detect'),
    skipEmpty: id('skip-empty'),
    outCols: id('out-cols'),
    outPadding: id('out-padding'),
    outMargin: id('out-margin'),
    maxPerSheet: id('max-per-sheet'),
    extrude: id('extrude'),
    mergeDuplicates: id('merge-duplicates'),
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
    overlayCanvas: id('overlay-canvas'),
    previewStack: id('preview-stack'),
    previewCanvas: id('preview-canvas'),
    emptyState: id('empty-state'),
    toast: id('toast'),
  };
}

export function wire(app) {
  const { els } = app;
  const win = els.toast.ownerDocument.defaultView;
  registerSourcePainters(app);
  registerPreviewPainter(app);
  const recomputeDebounced = debounce(() => recompute(app), GRID_DEBOUNCE_MS);
  const rebuildPreviewDebounced = debounce(() => rebuildPreview(app), REPACK_DEBOUNCE_MS);

  els.openBtn.addEventListener('click', () => els.fileInput.click());
  els.openBtn2.addEventListener('click', () => els.fileInput.click());
  els.fileInput.addEventListener('change', () => {
    const file = els.fileInput.files && els.fileInput.files[0];
    els.fileInput.value = ''; // choosing the same file again is a new load
    loadFile(app, file);
  });
  els.exportBtn.addEventListener('click', () => {
    exportSheets(app);
  });
  for (const seg of els.segments) {
    seg.addEventListener('click', () => {
      app.gridMode = seg.dataset.mode;
      for (const s of els.segments) s.classList.toggle('active', s === seg);
      for (const g of els.modeGroups) g.hidden = g.dataset.group !== app.gridMode;
      recompute(app);
    });
  }
  for (const field of els.gridFields) field.addEventListener('input', recomputeDebounced);
  els.detectBtn.addEventListener('click', () => detectGrid(app));
  els.skipEmpty.addEventListener('change', () => recompute(app));
  for (const field of [els.outCols, els.outPadding, els.outMargin, els.maxPerSheet, els.extrude]) {
    field.addEventListener('input', rebuildPreviewDebounced);
  }
  els.trim.addEventListener('change', () => rebuildPreview(app));
  els.pot.addEventListener('change', () => rebuildPreview(app));
  els.mergeDuplicates.addEventListener('change', () => rebuildPreview(app));
  els.selAll.addEventListener('click', () => selection(app, 'selectAll'));
  els.selNone.addEventListener('click', () => selection(app, 'selectNone'));
  els.selInvert.addEventListener('click', () => selection(app, 'invertSelection'));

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
  els.previewStack.parentElement.addEventListener('scroll', () => refreshPreview(app), { passive: true });
  win.addEventListener('resize', () => refreshPreview(app));
}
