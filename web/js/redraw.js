// One redraw per animation frame: a change marks the layers it leaves stale (the source image,
// its overlays, the preview), and the next frame paints each of them once.
import { toast } from './actions.js';
import { paintPreview } from './preview.js';
import { paintImage, paintOverlay } from './source-view.js';
import { errorText } from './state.js';

export function invalidate(app, layer) {
  app.dirty[layer] = true;
  if (app.frame === null) app.frame = requestAnimationFrame(() => commitFrame(app));
}

function commitFrame(app) {
  app.frame = null;
  const { image, overlay, preview } = app.dirty;
  app.dirty = { image: false, overlay: false, preview: false };
  // A source paint that fails (the platform out of canvas memory, say) is told, and the preview
  // is still painted.
  try {
    if (image) paintImage(app);
    if (overlay) paintOverlay(app);
  } catch (err) {
    toast(app, `Could not draw the image: ${errorText(err)}`, true);
  }
  if (preview) paintPreview(app);
}
