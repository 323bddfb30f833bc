// Timing hooks that must be in place before the page's own scripts run (the same text in both
// engines; the window gets it as the inspector's bootstrap script, Chromium as an init script).
// They wrap, without changing what they return:
//   - WebAssembly.instantiate: the instance the page gets has the same exports, each function
//     timed; its memory is kept so that a driver can read its size;
//   - the few platform calls that move whole images or files: Blob.arrayBuffer, canvas
//     getContext / putImageData / drawImage, Uint8Array.set, TextDecoder.decode of large inputs.
// Calls of at least 0.2 ms land in window.__mvCalls.calls as [name, start, end], wall-clock ms.
// The window's bridge object, when its script defines it after this one runs, gets a timed
// invoke: it marks the page's call and the moment the message's text is made, as probe.js does
// from JSON.stringify for messages that go through it whole.
(() => {
  if (window.__mvCalls) return;
  const C = (window.__mvCalls = { calls: [], memory: null });
  const now = () => performance.timeOrigin + performance.now();
  const keep = (name, t0) => {
    const t1 = now();
    if (t1 - t0 >= 0.2 && C.calls.length < 200000) C.calls.push([name, t0, t1]);
  };
  const timed = (name, fn) =>
    function (...args) {
      const t0 = now();
      try {
        return fn.apply(this, args);
      } finally {
        keep(name, t0);
      }
    };

  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async function (...args) {
    const result = await instantiate.apply(this, args);
    const instance = result instanceof WebAssembly.Instance ? result : result.instance;
    const exports = {};
    for (const [name, value] of Object.entries(instance.exports)) {
      exports[name] = typeof value === 'function' ? timed(`wasm:${name}`, value) : value;
      if (value instanceof WebAssembly.Memory) C.memory = value;
    }
    const wrapped = { exports };
    return result instanceof WebAssembly.Instance ? wrapped : { module: result.module, instance: wrapped };
  };

  const mark = (...e) => window.__mvBench && window.__mvBench.events.push(e);
  const timedHost = (host) => {
    const invoke = host.core.invoke.bind(host.core);
    const core = Object.freeze({
      invoke(command, args) {
        mark('invoke', now(), String(command));
        C.inInvoke = true;
        try {
          return invoke(command, args);
        } finally {
          C.inInvoke = false;
          mark('invoke-text', now(), 0);
        }
      },
    });
    return Object.freeze({ ...host, core });
  };
  const defineProperty = Object.defineProperty;
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === 'mirvaneHost' && desc && desc.value && desc.value.core)
      desc = { ...desc, value: timedHost(desc.value) };
    return defineProperty.call(this, target, key, desc);
  };

  const arrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function (...args) {
    const t0 = now();
    return arrayBuffer.apply(this, args).then((v) => {
      keep('Blob.arrayBuffer', t0);
      return v;
    });
  };
  for (const name of ['putImageData', 'drawImage']) {
    const proto = CanvasRenderingContext2D.prototype;
    proto[name] = timed(`canvas.${name}`, proto[name]);
  }
  HTMLCanvasElement.prototype.getContext = timed('canvas.getContext', HTMLCanvasElement.prototype.getContext);
  // copies of whole files into wasm memory
  Uint8Array.prototype.set = timed('Uint8Array.set', Uint8Array.prototype.set);
  const decode = TextDecoder.prototype.decode;
  TextDecoder.prototype.decode = function (input, ...rest) {
    if (!input || input.byteLength < 1 << 20) return decode.call(this, input, ...rest);
    const t0 = now();
    try {
      return decode.call(this, input, ...rest);
    } finally {
      keep('TextDecoder.decode', t0);
    }
  };
})();
