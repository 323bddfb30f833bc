// Export: the dialog, then each sheet's PNG through save_png, one at a time, then the documents
// of the chosen format through save_text. Only one export runs at a time.
import { errorText } from './state.js';
import { toast } from './toast.js';
import { beginWork, nextTask } from './work.js';

const START_HINT = '(start Mirvane with ./scripts/run.sh)';

const sheetText = (k, n) => `Exporting sheet ${k} of ${n}…`;

// The page's other work gets a turn after this much encoding (a step takes a few ms).
const SLICE_MS = 10;

// The sheet's PNG as base64, encoded a step at a time with the page's other work between slices:
// its pieces compressed by the encode workers while the page waits for them, or, without
// workers, on the page's thread. The file is the same either way.
async function encodeSheet(core, i, pool) {
  const steps = pool && pool.size > 0 ? core.exportSheetPieces(i, pool) : core.exportSheetSteps(i);
  let sliceStart = performance.now();
  let answer;
  for (let r = steps.next(); ; r = steps.next(answer)) {
    if (r.done) return r.value;
    answer = undefined;
    if (r.value) {
      answer = await r.value;
      sliceStart = performance.now();
    } else if (performance.now() - sliceStart >= SLICE_MS) {
      await nextTask();
      sliceStart = performance.now();
    }
  }
}

export async function exportSheets(app) {
  if (app.exporting) return;
  const { invoke, save, confirmWrites } = app.services.bridge;
  if (!invoke || !save || !confirmWrites) {
    toast(app, `Native APIs unavailable ${START_HINT}`, true);
    return;
  }
  const core = app.core;
  if (!core) return;
  app.exporting = true;
  try {
    // The sheets and the format are fixed here, before the dialog opens: later edits do not
    // reach the files.
    const packed = core.exportPack(app.views.sidebar.values('pack'));
    const { format } = app.views.sidebar.values('plan');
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
    } catch (err) {
      // A dialog that cannot be shown writes nothing, and says why.
      toast(app, `Export failed: ${errorText(err)}`, true);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    const work = beginWork(app, sheetText(1, packed.sheetCount));
    try {
      // The packing, the dialog's answer, the documents and each step of the encode run as
      // separate tasks, so that the page keeps answering between them.
      await nextTask();
      // The documents are made with the paths, before the first write, so a format that cannot
      // describe these sheets writes nothing at all.
      const plan = core.exportPlan(chosen, app.services.pathStyle, format);
      if (!plan.ok) throw new Error(plan.error);
      // The host refuses to write over the open image and asks about files the dialog did not
      // ask about, all before the first write; declined, nothing is written and nothing said.
      const paths = [...plan.pngPaths, ...plan.documents.map((doc) => doc.path)];
      if (!(await confirmWrites({ paths, image: app.sourceName }))) return;
      await nextTask();
      // Workers still starting are waited for, as are those that cannot start.
      const { encodePool } = app.services;
      const pool = encodePool ? await encodePool.ready : null;
      for (let i = 0; i < packed.sheetCount; i++) {
        work.say(sheetText(i + 1, packed.sheetCount));
        const png = await encodeSheet(core, i, pool);
        if (!png.ok) throw new Error(png.error);
        await invoke('save_png', { path: plan.pngPaths[i], base64Data: png.text });
      }
      for (const doc of plan.documents) {
        // A document's text is made in a task of its own (see exportPlan).
        await nextTask();
        await invoke('save_text', { path: doc.path, content: doc.text });
      }
    } catch (err) {
      toast(app, `Export failed: ${errorText(err)}`, true);
      return;
    } finally {
      work.end();
    }
    toast(app, `Exported ${packed.spriteCount} sprites across ${packed.sheetCount} sheet(s).`);
  } finally {
    core.exportEnd();
    app.exporting = false;
  }
}
