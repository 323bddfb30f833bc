// Runs in WebKitGTK: the same small export as in node, then the memory edges (blocks above
// 2 GiB, growth to 4 GiB, running out). Reports through the page title.
import wasmBytes from 'mirvane-core.wasm';
import { coreInternals, createCore } from 'mirvane-core-js';
import { smallExport } from './steps.js';

const out = {};
try {
  const core = await createCore(wasmBytes);
  out.png = smallExport(core);
  const hooks = coreInternals(core);
  const hogs = [];
  for (let i = 0; i < 9; i++) hogs.push(hooks.alloc(2 ** 28));
  out.highest = Math.max(...hogs.map((p) => p >>> 0));
  const big = new Uint8Array(512 * 512 * 4).map((_, i) => i * 7);
  out.bigLoad = core.loadRgba(big, 512, 512);
  out.bigSame = core.imagePixels().every((v, i) => v === big[i]);
  for (let size = 2 ** 28; size >= 2 ** 16; size /= 2) {
    for (let p = hooks.alloc(size); p !== 0; p = hooks.alloc(size)) hogs.push(p);
  }
  out.memoryFull = hooks.memoryBytes();
  out.outOfMemory = core.loadRgba(big.subarray(0, 256 * 256 * 4), 256, 256);
  out.imageKept = core.imageSize();
} catch (e) {
  out.error = String((e && e.stack) || e);
}
document.title = `DONE ${JSON.stringify(out)}`;
