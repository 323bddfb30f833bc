// An encode worker: its own instance of the core, made through core.js from the compiled module
// the page sends first, then runs of pieces compressed from the bands it is handed. Runs in a
// worker scope, from the script workerScript makes of its own text and the core's door: it may
// use nothing outside that.
//   in:  { module } once, then { id, pieces (as exportSheetPieces hands them out), band } (each
//        piece's bandBytes, one piece after the other)
//   out: { ready: true } or { ready: false, error }, then { id, ok, results: [{ size, rawSize,
//        adler, crc, lzSize, runsSize }], data (the pieces' bytes one after the other) } or
//        { id, ok: false, error }, each with the band handed back as spare
import { openInstance, pieceCompressor } from './core.js';

// The workers' script: serveEncodes run on scope (the name of the worker's scope in the script),
// with the core's door beside it.
export function workerScript(scope = 'self') {
  return `${openInstance}\n${pieceCompressor}\n(${serveEncodes})(${scope}, ${pieceCompressor.name});\n`;
}

export function serveEncodes(scope, makeCompressor) {
  let compressor = null;
  function start(module) {
    try {
      compressor = makeCompressor(module);
      scope.postMessage({ ready: true });
    } catch (e) {
      scope.postMessage({ ready: false, error: String(e && e.message ? e.message : e) });
    }
  }
  scope.onmessage = (event) => {
    const m = event.data;
    if (m.module) {
      start(m.module);
      return;
    }
    let r;
    try {
      r = { id: m.id, ...compressor.compress(m.pieces, m.band) };
    } catch (e) {
      r = { id: m.id, ok: false, error: String(e && e.message ? e.message : e) };
    }
    r.spare = m.band;
    scope.postMessage(r, r.data ? [r.data.buffer, r.spare] : [r.spare]);
  };
}
