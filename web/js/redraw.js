// Redraw layer: one repaint per animation frame, through the painters the views register.
import { errorText } from './state.js';
import { toast } from './toast.js';

// painter(app) paints layer ('image', 'overlay' or 'preview') from the workspace as it stands.
export function registerPainter(app, layer, painter) {
  app.painters[layer] = painter;
}

// A change marks the layers it leaves stale (the source image, its overlays, the preview), and the
// next frame runs each one's painter once.
export function invalidate(app, layer) {
  app.dirty[layer] = true;
  if (app.frame === null) app.frame = requestAnimationFrame(() => commitFrame(app));
}

function paint(app, layer) {
  const painter = app.painters[layer];
  if (painter) painter(app);
}

function commitFrame(app) {
  app.frame = null;
  const { image, overlay, preview } = app.dirty;
  app.dirty = { image: false, overlay: false, preview: false };
  // A source paint that fails (the platform out of canvas memory, say) is told, and the preview
  // is still painted.
  try {
    if (image) paint(app, 'image');
    if (overlay) paint(app, 'overlay');
  } catch (err) {
    toast(app, `Could not draw the image: ${errorText(err)}`, true);
  }
  if (preview) paint(app, 'preview');
}
