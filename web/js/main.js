// Wiring layer: the page's entry; takes the bridge, creates the workspace, wires, starts the core.
import wasmBytes from 'mirvane-core.wasm';
import { platformPathStyle, takeBridge } from './bridge.js';
import { createCore } from './core.js';
import { createEncodePool } from './encode-pool.js';
import { createState, errorText } from './state.js';
import { toast } from './toast.js';
import { createViews, wire, wireSettings } from './wiring.js';

const app = createState({
  services: { bridge: takeBridge(window), pathStyle: platformPathStyle(window.navigator) },
  views: createViews(document),
});
wire(app);

// The core is compiled from the bytes inside this bundle; nothing is fetched. Until it is ready
// there is no image, so every control acts as before the first load; a load waits for it. The
// settings controls follow the core's table from then on.
app.services.coreReady = createCore(wasmBytes).then((core) => {
  app.core = core;
  wireSettings(app, core.settings());
  app.services.encodePool = createEncodePool(core.module);
  return core;
});
app.services.coreReady.catch((err) => {
  toast(app, `Could not start the image core: ${errorText(err)}`, true);
});
