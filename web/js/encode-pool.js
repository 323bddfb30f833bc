// Encode workers: one per core, each with its own instance of the core made once from the page's
// compiled module, compressing the pieces of a PNG that the page's core names and joins. The
// workers' script is built from the functions' own text (workerScript), as a Blob: the page stays
// one bundle, and a Blob URL loads in every web view the page runs in.
import { workerScript } from './encode-worker.js';

// Workers beside the page's thread, one per core, at most this many.
const MAX_WORKERS = 8;

// The default: one worker per core that the page reports; none where there are no workers.
export function defaultWorkerCount(scope = globalThis) {
  if (typeof scope.Worker !== 'function' || typeof scope.Blob !== 'function') return 0;
  const cores = Number(scope.navigator?.hardwareConcurrency) || 1;
  return Math.max(1, Math.min(MAX_WORKERS, Math.floor(cores)));
}

function blobWorkerMaker() {
  const url = URL.createObjectURL(new Blob([workerScript()], { type: 'text/javascript' }));
  return { make: () => new Worker(url), done: () => URL.revokeObjectURL(url) };
}

// A pool of count workers for the compiled module: { size (the workers ready; 0 until they
// are, and when none started), ready (resolves once every worker has started or failed),
// compress(pieces, band) (a promise of their results, as exportSheetPieces takes them),
// close() }. maker: { make() -> a Worker-like object (postMessage, onmessage, onerror,
// terminate), done() } for hosts without Worker (tests under node).
export function createEncodePool(module, { count = defaultWorkerCount(), maker } = {}) {
  const workers = [];
  const idle = [];
  const queue = [];
  let lastId = 0;
  let closed = false;
  const pool = { size: 0, ready: null, compress, close };

  function dispatch() {
    while (idle.length > 0 && queue.length > 0) {
      const worker = idle.pop();
      const job = queue.shift();
      worker.job = job;
      worker.port.postMessage(job.message, job.transfer);
    }
  }

  // A worker that failed leaves the pool; its piece, and every piece when none is left, fails.
  function drop(worker, error) {
    const at = workers.indexOf(worker);
    if (at < 0) return;
    workers.splice(at, 1);
    const i = idle.indexOf(worker);
    if (i >= 0) idle.splice(i, 1);
    if (worker.started) pool.size--;
    worker.port.terminate();
    const failed = worker.job ? [worker.job] : [];
    if (pool.size === 0) failed.push(...queue.splice(0));
    for (const job of failed) job.resolve({ ok: false, error: `an encode worker failed: ${error}` });
    dispatch();
  }

  // Queues a message for the next free worker; its answer settles the promise.
  function ask(message, buffer) {
    if (closed || pool.size === 0)
      return Promise.resolve({ ok: false, error: 'no encode worker is running' });
    return new Promise((resolve) => {
      const id = ++lastId;
      queue.push({ id, message: { id, ...message }, transfer: [buffer], resolve });
      dispatch();
    });
  }
  function compress(pieces, band) {
    return ask({ pieces, band }, band);
  }

  function close() {
    closed = true;
    for (const w of workers) w.port.terminate();
    for (const job of queue.splice(0)) job.resolve({ ok: false, error: 'the encode workers were stopped' });
    workers.length = 0;
    idle.length = 0;
    pool.size = 0;
  }

  const starts = [];
  let made = null;
  try {
    if (count > 0) made = maker ?? blobWorkerMaker();
    for (let k = 0; k < count; k++) {
      const worker = { port: made.make(), started: false, job: null };
      workers.push(worker);
      starts.push(
        new Promise((settle) => {
          worker.port.onmessage = (event) => {
            const m = event.data;
            if (!worker.started) {
              if (m.ready) {
                worker.started = true;
                pool.size++;
                idle.push(worker);
                dispatch();
              } else {
                drop(worker, m.error);
              }
              settle();
              return;
            }
            const job = worker.job;
            worker.job = null;
            idle.push(worker);
            if (job) job.resolve(m);
            dispatch();
          };
          worker.port.onerror = (event) => {
            drop(worker, event?.message || 'it stopped');
            settle();
          };
        }),
      );
      worker.port.postMessage({ module });
    }
  } catch {
    // Workers that cannot be made (a web view that forbids them): those made so far serve.
  }
  pool.ready = Promise.all(starts).then(() => {
    made?.done();
    return pool;
  });
  return pool;
}
