// Runs in a web engine, served from its own scheme as the page is: the export's encode of a
// heavy sheet on the page's thread beside the encode workers (1, 2 and one per core), each the
// same file; then what the base64 text costs to make and to wrap as the bridge's message.
// Leaves its figures as JSON text in window.__result, then sets the title to "DONE".
import wasmBytes from 'mirvane-core.wasm';
import { createCore } from 'mirvane-core-js';
import { createEncodePool, defaultWorkerCount } from 'mirvane-encode-pool';
import { photo, smallSprites, sprites } from './sheets.js';

const params = new URLSearchParams(location.search);
const side = Number(params.get('side') || 4096);
const runs = Number(params.get('runs') || 2);
const parts = (params.get('parts') || 'encode,text').split(',');
const grid = {
  mode: 'size',
  cellW: 64,
  cellH: 64,
  cols: 8,
  rows: 8,
  offsetX: 0,
  offsetY: 0,
  spacingX: 0,
  spacingY: 0,
};
const pack = { outCols: 64, padding: 0, margin: 0, maxPerSheet: 0, trim: false, pot: false };

async function drive(steps) {
  let answer;
  for (let r = steps.next(); ; r = steps.next(answer)) {
    if (r.done) return r.value;
    answer = r.value ? await r.value : undefined;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeIt(f) {
  const t0 = performance.now();
  const r = await f();
  return [performance.now() - t0, r];
}

const out = { engine: navigator.userAgent, cores: navigator.hardwareConcurrency, side, runs, sheets: {} };
try {
  const core = await createCore(wasmBytes);
  const counts = [...new Set([1, 2, defaultWorkerCount()])];
  const pools = [];
  for (const count of counts) {
    const [ms, pool] = await timeIt(() => createEncodePool(core.module, { count }).ready);
    pools.push(pool);
    out[`workersStart${count}`] = Math.round(ms);
  }
  out.workersStarted = pools.map((p) => p.size);
  for (const [name, make] of parts.includes('encode')
    ? [
        ['sprites', sprites],
        ['photo', photo],
        ['small', smallSprites],
      ]
    : []) {
    const px = make(side, side);
    const r = {};
    core.loadRgba(px, side, side);
    core.recompute(name === 'small' ? { ...grid, cellW: 16, cellH: 16 } : grid, true);
    const packed = core.exportPack(name === 'small' ? { ...pack, outCols: 256 } : pack);
    let want = null;
    // The first job in the page, then the median of the warm runs.
    const pageRuns = [];
    for (let k = 0; k < runs; k++) {
      const [ms, png] = await timeIt(() => drive(core.exportSheetSteps(0)));
      if (!png.ok) throw new Error(png.error);
      want = png.text;
      pageRuns.push(ms);
    }
    r.sheetCount = packed.sheetCount;
    r.base64Length = want.length;
    r.pageFirst = Math.round(pageRuns[0]);
    r.pageWarm = Math.round(median(pageRuns.slice(1).length ? pageRuns.slice(1) : pageRuns));
    for (const pool of pools) {
      const times = [];
      for (let k = 0; k < runs; k++) {
        const [ms, png] = await timeIt(() => drive(core.exportSheetPieces(0, pool)));
        if (!png.ok) throw new Error(png.error);
        if (png.text !== want) throw new Error(`${pool.size} workers wrote other bytes`);
        times.push(ms);
      }
      r[`workers${pool.size}First`] = Math.round(times[0]);
      r[`workers${pool.size}Warm`] = Math.round(median(times.slice(1).length ? times.slice(1) : times));
    }
    core.exportEnd();
    out.sheets[name] = r;
  }
  for (const pool of pools) pool.close();
  if (parts.includes('text')) await textCosts();
} catch (e) {
  out.error = String((e && e.stack) || e);
}
window.__result = JSON.stringify(out);
document.title = 'DONE';

async function textCosts() {
  // The text: 82 MB of base64 (the heavy sheet's PNG) made from bytes, then wrapped as the
  // bridge's message.
  const n = Number(params.get('textBytes') || 82e6);
  const abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = abc.charCodeAt(Math.imul(i, 2654435761) >>> 26);
  const PIECE = 2 << 20;
  const joined = (decode) => {
    let text = '';
    for (let at = 0; at < n; at += PIECE) text += decode(bytes.subarray(at, Math.min(n, at + PIECE)));
    return text;
  };
  const text = {};
  const utf8 = new TextDecoder();
  const latin1 = new TextDecoder('latin1');
  let base64 = '';
  [text.textDecoderUtf8] = await timeIt(() => {
    base64 = joined((b) => utf8.decode(b));
    return base64.charCodeAt(n - 1);
  });
  [text.textDecoderLatin1] = await timeIt(() => joined((b) => latin1.decode(b)).charCodeAt(n - 1));
  [text.fromCharCode] = await timeIt(() =>
    joined((b) => {
      let s = '';
      for (let at = 0; at < b.length; at += 8192)
        s += String.fromCharCode.apply(null, b.subarray(at, at + 8192));
      return s;
    }).charCodeAt(n - 1),
  );
  // The bridge's work on the message: its JSON text, then pieces of 1 MiB framed with an id
  // (as the bridge script posts them), by JSON.stringify or by joining the parts when the long
  // string needs no escaping; alternately, the median of runs.
  const message = { kind: 'invoke', command: 'save_png', args: { path: '/tmp/x.png', base64Data: base64 } };
  const framed = (t) => {
    const pieces = [];
    const count = Math.ceil(t.length / (1 << 20));
    for (let k = 0; k < count; k++) pieces.push(`1:${k}/${count}:` + t.slice(k << 20, (k + 1) << 20));
    return pieces;
  };
  const plain = /^[A-Za-z0-9+/=]*$/;
  const byConcat = (m) => {
    if (!plain.test(m.args.base64Data)) throw new Error('not plain');
    return (
      `{"kind":"invoke","command":${JSON.stringify(m.command)},"args":{"path":${JSON.stringify(m.args.path)},"base64Data":"` +
      m.args.base64Data +
      '"}}'
    );
  };
  const pipeline = { stringify: [], concat: [], check: [] };
  let viaStringify = '',
    viaConcat = '';
  for (let k = 0; k < runs; k++) {
    // A rope again each time, as the page hands it over.
    message.args.base64Data = joined((b) => utf8.decode(b));
    pipeline.stringify.push(
      (
        await timeIt(() => {
          viaStringify = JSON.stringify(message);
          return framed(viaStringify).length;
        })
      )[0],
    );
    message.args.base64Data = joined((b) => utf8.decode(b));
    pipeline.check.push((await timeIt(() => plain.test(message.args.base64Data)))[0]);
    message.args.base64Data = joined((b) => utf8.decode(b));
    pipeline.concat.push(
      (
        await timeIt(() => {
          viaConcat = byConcat(message);
          return framed(viaConcat).length;
        })
      )[0],
    );
  }
  text.messageStringify = median(pipeline.stringify);
  text.messageConcat = median(pipeline.concat);
  text.plainCheckOfRope = median(pipeline.check);
  text.same = viaConcat === viaStringify;
  for (const k of Object.keys(text)) if (typeof text[k] === 'number') text[k] = Math.round(text[k]);
  out.text = text;
}
