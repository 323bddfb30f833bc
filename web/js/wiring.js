// Wiring layer: the views, every control's handler, the debounced triggers and the painters.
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
import { createPreviewView, refreshPreview, registerPreviewPainter } from './preview.js';
import { createSidebar } from './sidebar.js';
import { createSourceView, registerSourcePainters } from './source-view.js';
import { createStage } from './stage.js';
import { createToast } from './toast.js';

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

// The views, each looking up its own elements.
export function createViews(doc) {
  return {
    sidebar: createSidebar(doc),
    stage: createStage(doc),
    source: createSourceView(doc),
    preview: createPreviewView(doc),
    toast: createToast(doc),
  };
}

// What an edit of a settings control runs, by the row's record and kind: grid fields recompute
// (numbers after a pause in typing), repack fields rebuild the preview; the format is read when
// an export packs.
function settingActions(app) {
  const recomputeNow = () => recompute(app);
  const rebuildNow = () => rebuildPreview(app);
  const recomputeDebounced = debounce(recomputeNow, GRID_DEBOUNCE_MS);
  const rebuildPreviewDebounced = debounce(rebuildNow, REPACK_DEBOUNCE_MS);
  return {
    grid: { number: recomputeDebounced, switch: recomputeNow, choice: recomputeNow },
    pack: { number: rebuildPreviewDebounced, switch: rebuildNow, choice: rebuildNow },
  };
}

// Once the core is ready: the settings table's rows, their controls and their listeners.
export function wireSettings(app, table) {
  const { sidebar } = app.views;
  sidebar.useTable(table);
  const actions = settingActions(app);
  for (const row of table) {
    const action = actions[row.record]?.[row.kind];
    if (action) sidebar.listen(row, action);
  }
}

export function wire(app) {
  const { sidebar, stage, source, preview } = app.views;
  const win = stage.fileInput.ownerDocument.defaultView;
  registerSourcePainters(app);
  registerPreviewPainter(app);

  for (const button of stage.openButtons) button.addEventListener('click', () => stage.fileInput.click());
  stage.fileInput.addEventListener('change', () => {
    const file = stage.fileInput.files && stage.fileInput.files[0];
    stage.fileInput.value = ''; // choosing the same file again is a new load
    loadFile(app, file);
  });
  stage.exportButton.addEventListener('click', () => {
    exportSheets(app);
  });
  sidebar.detect.addEventListener('click', () => detectGrid(app));
  for (const [op, button] of Object.entries(sidebar.selectionButtons)) {
    button.addEventListener('click', () => selection(app, op));
  }

  const { surface } = source;
  surface.addEventListener('mousedown', (e) => onPress(app, e));
  surface.addEventListener('contextmenu', (e) => e.preventDefault()); // the right button paints
  win.addEventListener('mousemove', (e) => onWindowMove(app, e));
  surface.addEventListener('mousemove', (e) => onSurfaceMove(app, e));
  win.addEventListener('mouseup', () => onRelease(app));
  surface.addEventListener('mouseleave', () => onLeave(app));
  for (const tab of stage.tabs) tab.addEventListener('click', () => setView(app, tab.dataset.view));
  source.pane.addEventListener('wheel', (e) => onWheel(app, e), { passive: false });
  win.addEventListener('keydown', (e) => onKey(app, e));
  win.addEventListener('resize', () => onResize(app));
  // The preview paints only what is on screen: again whenever that changes.
  preview.pane.addEventListener('scroll', () => refreshPreview(app), { passive: true });
  win.addEventListener('resize', () => refreshPreview(app));
}
