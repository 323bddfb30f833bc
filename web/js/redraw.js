// Redraw layer: one repaint per animation frame, through the painters the views register.
import { errorText } from './state.js';
import { toast } from './toast.js';

// Each workspace's layers to redraw at the next animation frame, that frame's request while
// pending, and each layer's painter, registered by its view.
const frames = new WeakMap();
function frameOf(app) {
  let f = frames.get(app);
  if (!f) {
    f = { dirty: { image: false, overlay: false, preview: false }, request: null, painters: {} };
    frames.set(app, f);
  }
  return f;
}

// painter(app) paints layer ('image', 'overlay' or 'preview') from the workspace as it stands.
export function registerPainter(app, layer, painter) {
  frameOf(app).painters[layer] = painter;
}

// A change marks the layers it leaves stale (the source image, its overlays, the preview), and the
// next frame runs each one's painter once.
export function invalidate(app, layer) {
  const f = frameOf(app);
  f.dirty[layer] = true;
  if (f.request === null) f.request = requestAnimationFrame(() => commitFrame(app));
}

function paint(app, layer) {
  const painter = frameOf(app).painters[layer];
  if (painter) painter(app);
}

function commitFrame(app) {
  const f = frameOf(app);
  f.request = null;
  const { image, overlay, preview } = f.dirty;
  f.dirty = { image: false, overlay: false, preview: false };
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
