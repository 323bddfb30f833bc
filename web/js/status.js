// Base layer: the status line's text, for the active view or the long work under way.
import { roundHalfUp } from './state.js';

export function statusText(app) {
  if (app.view === 'preview') {
    const sheets = app.currentSheets;
    if (app.previewError !== null && app.grid) {
      return `${app.core.selectedCount()} selected · preview could not be built: ${app.previewError}`;
    }
    if (sheets.length === 0) return 'No sprites selected';
    const sprites = sheets.reduce((sum, sh) => sum + sh.frameCount, 0);
    const sizes = sheets.map((sh) => `${sh.width}×${sh.height}`).join(', ');
    const merged = app.els.mergeDuplicates.checked
      ? ` · ${sheets.reduce((sum, sh) => sum + sh.sharedCount, 0)} slots saved`
      : '';
    return `${sprites} sprites · ${sheets.length} sheet(s) · ${sizes}${merged}`;
  }
  if (!app.grid) return '';
  const selected = app.core.selectedCount();
  return (
    `${app.imgW}×${app.imgH} · grid ${app.grid.cols}×${app.grid.rows} · ${selected} selected · ` +
    `${roundHalfUp(app.scale * 100)}%`
  );
}

// While long work is shown (work.js) the status line tells that instead.
export function updateInfo(app) {
  app.els.stageInfo.textContent = app.workText ?? statusText(app);
}
