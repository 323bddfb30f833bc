// Base layer: the status line's text, for the active view or the long work under way.
import { roundHalfUp } from './state.js';

// Settings that leave the image no cell (carried over from a larger image, say) are told as such.
const NO_CELL = 'No cell fits in the image';

// Why a grid has no cells, for the toast.
export function noCellText(g) {
  if (g.cells) return 'No sprites found: nothing in the image is visible.';
  return (
    `No cells: a ${g.cellW}×${g.cellH} cell at offset ${g.offsetX}, ${g.offsetY} does not fit in ` +
    `the ${g.imgW}×${g.imgH} image.`
  );
}

// How full the tight layout's sheets are (the sprites' pixels over the sheets'), and how many
// sprites larger than the max sheet size got a sheet of their own.
function tightText(sheets) {
  const area = sheets.reduce((sum, sh) => sum + sh.width * sh.height, 0);
  const filled = sheets.reduce((sum, sh) => sum + sh.spriteArea, 0);
  const alone = sheets.filter((sh) => sh.oversized).length;
  const own =
    alone === 0
      ? ''
      : alone === 1
        ? ' · 1 sprite larger than the max sheet size on a sheet of its own'
        : ` · ${alone} sprites larger than the max sheet size on sheets of their own`;
  return ` · ${Math.floor((filled / area) * 100)}% filled${own}`;
}

export function statusText(app) {
  if (app.view === 'preview') {
    const sheets = app.currentSheets;
    if (app.previewError !== null && app.grid) {
      return `${app.core.selectedCount()} selected · preview could not be built: ${app.previewError}`;
    }
    if (app.grid && app.grid.count === 0 && !app.grid.cells) return NO_CELL;
    if (sheets.length === 0) return 'No sprites selected';
    const sprites = sheets.reduce((sum, sh) => sum + sh.frameCount, 0);
    const sizes = sheets.map((sh) => `${sh.width}×${sh.height}`).join(', ');
    const saved = sheets.reduce((sum, sh) => sum + sh.sharedCount, 0);
    const merged = app.sheetsMerged ? ` · ${saved} ${saved === 1 ? 'slot' : 'slots'} saved` : '';
    return `${sprites} sprites · ${sheets.length} sheet(s) · ${sizes}${merged}${app.sheetsTight ? tightText(sheets) : ''}`;
  }
  if (!app.grid) return '';
  const g = app.grid;
  const selected = g.count === 0 && !g.cells ? NO_CELL.toLowerCase() : `${app.core.selectedCount()} selected`;
  // Mode Auto names what it found in place of the grid.
  const sliced = g.cells
    ? `${g.count} ${g.count === 1 ? 'sprite' : 'sprites'} in ${g.rows} ${g.rows === 1 ? 'row' : 'rows'}`
    : `grid ${g.cols}×${g.rows}`;
  return `${app.imgW}×${app.imgH} · ${sliced} · ${selected} · ${roundHalfUp(app.scale * 100)}%`;
}

// While long work is shown (work.js) the status line tells that instead.
export function updateInfo(app) {
  app.views.stage.setStatus(app.workText ?? statusText(app));
}
