// Action layer: the workspace's cycles (recompute, selection change, preview rebuild, view switch).
import { beginStep, endStep, gridStep, resetHistory } from './history.js';
import { buildPreview, showPreview } from './preview.js';
import { drawOverlay, drawSource } from './source-view.js';
import { noCellText, updateInfo } from './status.js';
import { toast } from './toast.js';

export function recompute(app) {
  const { core } = app;
  if (!core || !app.img) return;
  // The grid fields as they stand; the core reads their texts with the field rule.
  const res = core.recompute(app.views.sidebar.values('grid'));
  resetHistory(app);
  // The page's grid is always the core's: a failed slicing leaves the core's grid as it was,
  // which right after a load is none.
  app.grid = core.grid();
  drawOverlay(app);
  buildPreview(app);
  updateInfo(app);
  if (!res.ok) toast(app, `Could not slice the grid: ${res.error}`, true);
  else if (app.grid && app.grid.count === 0) toast(app, noCellText(app.grid), !app.grid.cells);
}

// The grid's number fields for the history: read as they stand, or written and re-sliced.
function gridFields(app) {
  const { sidebar } = app.views;
  return {
    read: () => sidebar.numbers('grid'),
    write: (values) => {
      sidebar.setNumbers('grid', values);
      recompute(app);
    },
  };
}

// Detect: the grid the image was drawn on goes into the current mode's fields and the offset and
// spacing as if typed, and the recompute follows, as one step of the history; when no grid
// explains the image, nothing changes.
export function detectGrid(app) {
  const { core } = app;
  if (!core || !app.img) return;
  const res = core.guessGrid(app.views.sidebar.values('grid'));
  if (!res.ok) {
    toast(app, 'No regular grid found.', true);
    return;
  }
  gridStep(app, gridFields(app), app.views.sidebar.guessedNumbers(res.grid));
}

export function afterSelectionChange(app) {
  drawOverlay(app);
  buildPreview(app);
  updateInfo(app);
}

export function rebuildPreview(app) {
  buildPreview(app);
  updateInfo(app);
}

// The cells of one stroke step, all selected or all not, drawn once.
export function setCells(app, indices, select) {
  for (const index of indices) app.core.setCell(index, select);
  drawOverlay(app);
}

// All, None or Invert, one step of the history, then the selection-change cycle.
export function selection(app, op) {
  if (app.core) {
    beginStep(app);
    app.core[op]();
    endStep(app);
  }
  afterSelectionChange(app);
}

export function setView(app, view) {
  app.view = view;
  app.views.stage.showView(view);
  if (view === 'source') drawSource(app);
  else showPreview(app);
  updateInfo(app);
}
