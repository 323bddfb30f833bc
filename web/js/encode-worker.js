// An encode worker: its own instance of the core, made from the compiled module the page sends
// first, then one piece at a time compressed from the band it is handed. Runs in a worker
// scope, from its own source text (see encode-pool.js): it may use nothing outside itself.
//   in:  { module } once, then { id, piece: { width, y0, rows, way, last }, band } or
//        { id, bytes, length } (a piece of a file to make the base64 text of), the buffer
//        starting with the rows or bytes
//   out: { ready: true } or { ready: false, error }, then per piece { id, ok, data, size,
//        rawSize, adler, crc, lzSize, runsSize } or { id, ok, text }, or { id, ok: false, error },
//        each with the buffer it was handed back as spare
export function serveEncodes(scope) {
  let x = null;
  const text = () => new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.mv_text_ptr() >>> 0, x.mv_text_len()));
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
  function base64(id, buffer, length) {
    const at = put(buffer, length);
    if (at === 0) return { id, ok: false, error: `out of memory (${length} bytes)` };
    if (!x.mv_base64(at, length)) return { id, ok: false, error: text() };
    return { id, ok: true, text: text() };
  }
  function compress(id, piece, band) {
    const length = (piece.y0 > 0 ? piece.rows + 1 : piece.rows) * piece.width * 4;
    if (!(length <= band.byteLength)) return { id, ok: false, error: `a band of ${band.byteLength} bytes for ${length}` };
    const at = put(band, length);
    if (at === 0) return { id, ok: false, error: `out of memory (${length} bytes)` };
    const out = x.mv_piece_compress(piece.width, piece.y0, piece.rows, piece.way, piece.last ? 1 : 0, at) >>> 0;
    if (out === 0) return { id, ok: false, error: text() };
    const [size, rawSize, adler, crc, lzSize, runsSize] = new Float64Array(x.memory.buffer, out, 6);
    const data = new Uint8Array(x.memory.buffer, x.mv_piece_data() >>> 0, size).slice();
    return { id, ok: true, data, size, rawSize, adler, crc, lzSize, runsSize };
  }
  scope.onmessage = (event) => {
    const m = event.data;
    if (m.module) {
      start(m.module);
      return;
    }
    let r;
    try {
      r = m.bytes ? base64(m.id, m.bytes, m.length) : compress(m.id, m.piece, m.band);
    } catch (e) {
      r = { id: m.id, ok: false, error: String(e && e.message ? e.message : e) };
    }
    r.spare = m.bytes || m.band;
    scope.postMessage(r, r.data ? [r.data.buffer, r.spare] : [r.spare]);
  };
}
