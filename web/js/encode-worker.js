// An encode worker: its own instance of the core, made from the compiled module the page sends
// first, then one piece at a time compressed from the band it is handed. Runs in a worker
// scope, from its own source text (see encode-pool.js): it may use nothing outside itself.
//   in:  { module } once, then { id, pieces: [{ width, y0, rows, way, last }], band } (each
//        piece's rows, after the row above when y0 > 0, one piece after the other)
//   out: { ready: true } or { ready: false, error }, then { id, ok, results: [{ size, rawSize,
//        adler, crc, lzSize, runsSize }], data (the pieces' bytes one after the other) } or
//        { id, ok: false, error }, each with the band handed back as spare
export function serveEncodes(scope) {
  let x = null;
  const text = () =>
    new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.mv_text_ptr() >>> 0, x.mv_text_len()));
  function start(module) {
    try {
      x = new WebAssembly.Instance(module, {}).exports;
      x._initialize();
      scope.postMessage({ ready: true });
    } catch (e) {
      scope.postMessage({ ready: false, error: String(e && e.message ? e.message : e) });
    }
  }
  // Copies the bytes into the instance's scratch buffer; 0 when memory runs out.
  function put(buffer, length) {
    const bytes = new Uint8Array(buffer, 0, length);
    const at = x.mv_scratch(bytes.length) >>> 0;
    if (at !== 0) new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
    return at;
  }
  function compress(id, pieces, band) {
    const lengths = pieces.map((p) => (p.y0 > 0 ? p.rows + 1 : p.rows) * p.width * 4);
    const length = lengths.reduce((sum, n) => sum + n, 0);
    if (!(length <= band.byteLength))
      return { id, ok: false, error: `a band of ${band.byteLength} bytes for ${length}` };
    const at = put(band, length);
    if (at === 0) return { id, ok: false, error: `out of memory (${length} bytes)` };
    const results = [];
    const datas = [];
    let from = at;
    for (let k = 0; k < pieces.length; k++) {
      const p = pieces[k];
      const out = x.mv_piece_compress(p.width, p.y0, p.rows, p.way, p.last ? 1 : 0, from) >>> 0;
      if (out === 0) return { id, ok: false, error: text() };
      const [size, rawSize, adler, crc, lzSize, runsSize] = new Float64Array(x.memory.buffer, out, 6);
      datas.push(new Uint8Array(x.memory.buffer, x.mv_piece_data() >>> 0, size).slice());
      results.push({ size, rawSize, adler, crc, lzSize, runsSize });
      from += lengths[k];
    }
    const data = new Uint8Array(datas.reduce((sum, d) => sum + d.length, 0));
    datas.reduce((to, d) => {
      data.set(d, to);
      return to + d.length;
    }, 0);
    return { id, ok: true, results, data };
  }
  scope.onmessage = (event) => {
    const m = event.data;
    if (m.module) {
      start(m.module);
      return;
    }
    let r;
    try {
      r = compress(m.id, m.pieces, m.band);
    } catch (e) {
      r = { id: m.id, ok: false, error: String(e && e.message ? e.message : e) };
    }
    r.spare = m.band;
    scope.postMessage(r, r.data ? [r.data.buffer, r.spare] : [r.spare]);
  };
}
