// Action layer: the workspace's cycles (recompute, selection change, preview rebuild, view switch).
import { beginStep, endStep, gridStep, resetHistory } from './history.js';
import { buildPreview, showPreview } from './preview.js';
import { drawOverlay, drawSource } from './source-view.js';
import { updateInfo } from './status.js';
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
}

// The grid fields for the history, by the core's names: read as they stand, or written and
// re-sliced.
function gridFields(app) {
  const { els } = app;
  const inputs = {
    cellW: els.cellW,
    cellH: els.cellH,
    cols: els.gridCols,
    rows: els.gridRows,
    offsetX: els.offsetX,
    offsetY: els.offsetY,
    spacingX: els.spacingX,
    spacingY: els.spacingY,
  };
  return {
    read: () => Object.fromEntries(Object.entries(inputs).map(([k, el]) => [k, el.value])),
    write: (values) => {
      for (const [k, el] of Object.entries(inputs)) el.value = values[k];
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
  const res = core.guessGrid(readGrid(app));
  if (!res.ok) {
    toast(app, 'No regular grid found.', true);
    return;
  }
  const g = res.grid;
  const fields = gridFields(app);
  const own = app.gridMode === 'count' ? ['cols', 'rows'] : ['cellW', 'cellH'];
  const values = fields.read();
  for (const k of [...own, 'offsetX', 'offsetY', 'spacingX', 'spacingY']) values[k] = String(g[k]);
  gridStep(app, fields, values);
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
