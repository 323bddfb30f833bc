// Action layer: the workspace's cycles (recompute, selection change, preview rebuild, view switch).
import { beginStep, endStep, resetHistory } from './history.js';
import { buildPreview, showPreview } from './preview.js';
import { drawOverlay, drawSource } from './source-view.js';
import { noCellText, updateInfo } from './status.js';
import { toast } from './toast.js';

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

export function recompute(app) {
  const { core } = app;
  if (!core || !app.img) return;
  const res = core.recompute(readGrid(app), app.els.skipEmpty.checked);
  resetHistory(app);
  // The page's grid is always the core's: a failed slicing leaves the core's grid as it was,
  // which right after a load is none.
  app.grid = core.grid();
  drawOverlay(app);
  buildPreview(app);
  updateInfo(app);
  if (!res.ok) toast(app, `Could not slice the grid: ${res.error}`, true);
  else if (app.grid && app.grid.count === 0) toast(app, noCellText(app.grid), true);
}

// Detect: the grid the image was drawn on goes into the current mode's fields as if typed, and
// the recompute follows; when no grid explains the image, nothing changes.
export function detectGrid(app) {
  const { core, els } = app;
  if (!core || !app.img) return;
  const res = core.guessGrid(readGrid(app));
  if (!res.ok) {
    toast(app, 'No regular grid found.', true);
    return;
  }
  const g = res.grid;
  const filled =
    app.gridMode === 'count'
      ? [
          [els.gridCols, g.cols],
          [els.gridRows, g.rows],
        ]
      : [
          [els.cellW, g.cellW],
          [els.cellH, g.cellH],
          [els.offsetX, g.offsetX],
          [els.offsetY, g.offsetY],
          [els.spacingX, g.spacingX],
          [els.spacingY, g.spacingY],
        ];
  for (const [field, value] of filled) field.value = String(value);
  recompute(app);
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
  for (const tab of app.els.tabs) tab.classList.toggle('active', tab.dataset.view === view);
  for (const pane of app.els.panes) pane.hidden = pane.dataset.view !== view;
  if (view === 'source') drawSource(app);
  else showPreview(app);
  updateInfo(app);
}
