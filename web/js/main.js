// The page's entry: take hold of the bridge, create the workspace, look up the controls, wire.
import wasmBytes from 'mirvane-core.wasm';
import { platformPathStyle, takeBridge } from './bridge.js';
import { createCore } from './core.js';
import { createState, errorText } from './state.js';
import { attachCycles, lookupControls, wire } from './wiring.js';

const app = {
  bridge: takeBridge(window),
  pathStyle: platformPathStyle(window.navigator),
  state: createState(),
  els: lookupControls(document),
  gridMode: 'size',
  currentSheets: [],
  previewError: null, // why the last preview could not be built, or null
  previewDrawn: true, // the surface shows currentSheets
  view: 'source',
  core: null,
  coreReady: null,
  pan: null,
  strokeAt: null, // pointer position of a paint stroke's last step, while one lasts
  loadGeneration: 0,
  exporting: false,
  toastTimer: null,
};
attachCycles(app);
wire(app);

// The core is compiled from the bytes inside this bundle; nothing is fetched. Until it is ready
// there is no image, so every control acts as before the first load; a load waits for it.
app.coreReady = createCore(wasmBytes).then((core) => {
  app.core = core;
  return core;
});
app.coreReady.catch((err) => {
  app.toast(`Could not start the image core: ${errorText(err)}`, true);
});
