// Export: the dialog, then each sheet's PNG through save_png, one at a time, then the documents
// of the chosen format through save_text. Only one export runs at a time.
import { toast } from './cycles.js';
import { errorText } from './state.js';
import { readPack } from './preview.js';

const START_HINT = '(start Mirvane with ./scripts/run.sh)';

export async function exportSheets(app) {
  if (app.exporting) return;
  const { invoke, save } = app.bridge;
  if (!invoke || !save) {
    toast(app, `Native APIs unavailable ${START_HINT}`, true);
    return;
  }
  const core = app.core;
  if (!core) return;
  app.exporting = true;
  try {
    // The sheets and the format are fixed here, before the dialog opens: later edits do not
    // reach the files.
    const packed = core.exportPack(readPack(app));
    const format = app.els.outFormat.value;
    if (!packed.ok) {
      toast(app, `Export failed: ${packed.error}`, true);
      return;
    }
    if (packed.sheetCount === 0) {
      toast(app, 'No sprites selected to export.', true);
      return;
    }
    let chosen;
    try {
      chosen = await save({
        defaultPath: `${app.fileName}_packed.png`,
        filters: [{ name: 'PNG', extensions: ['png'] }],
      });
    } catch {
      return; // a dialog that cannot be shown ends the export without a word
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    try {
      // The documents are made with the paths, before the first write, so a format that cannot
      // describe these sheets writes nothing at all.
      const plan = core.exportPlan(chosen, app.pathStyle, format);
      if (!plan.ok) throw new Error(plan.error);
      for (let i = 0; i < packed.sheetCount; i++) {
        const png = core.exportSheetBase64(i);
        if (!png.ok) throw new Error(png.error);
        await invoke('save_png', { path: plan.pngPaths[i], base64Data: png.text });
      }
      for (const doc of plan.documents) await invoke('save_text', { path: doc.path, content: doc.text });
    } catch (err) {
      toast(app, `Export failed: ${errorText(err)}`, true);
      return;
    }
    toast(app, `Exported ${packed.spriteCount} sprites across ${packed.sheetCount} sheet(s).`);
  } finally {
    core.exportEnd();
    app.exporting = false;
  }
}
