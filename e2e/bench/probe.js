// Timing hooks installed into the page by the benchmark drivers (the same text in both engines).
// They only listen: events of the page's own controls and changes of what it shows. Every time
// is wall-clock milliseconds, so that a driver outside the page can line its own moments up.
(() => {
  if (window.__mvBench) return true;
  const B = (window.__mvBench = { events: [] });
  const now = () => performance.timeOrigin + performance.now();
  const mark = (...e) => B.events.push(e);
  // a moment after the next frame has been produced
  const afterFrame = (name) =>
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => mark(name, now());
      ch.port2.postMessage(0);
    });
  // The status line: 'info' once it tells of the page's state; while the page shows long work
  // (the root's "working" class) it tells of that work instead, marked 'work-info'.
  const info = document.getElementById('stage-info');
  new MutationObserver(() => {
    if (document.documentElement.classList.contains('working')) {
      mark('work-info', now(), info.textContent);
      return;
    }
    mark('info', now(), info.textContent);
    afterFrame('info-frame');
  }).observe(info, { childList: true, characterData: true, subtree: true });
  const toast = document.getElementById('toast');
  new MutationObserver(() => {
    if (!toast.hidden) mark('toast', now(), toast.textContent);
  }).observe(toast, { childList: true, characterData: true, subtree: true, attributes: true });
  window.addEventListener(
    'change',
    (e) => {
      if (e.target && e.target.id === 'file-input') mark('change', now());
    },
    true,
  );
  window.addEventListener(
    'click',
    (e) => {
      if (e.target && e.target.id === 'export-btn') mark('export-click', now());
    },
    true,
  );
  window.addEventListener('keydown', (e) => mark('keydown', now(), e.key), true);
  // registered after the page's own window handlers, so it runs once they have returned
  window.addEventListener('keydown', (e) => {
    mark('keydone', now(), e.key);
    afterFrame('key-frame');
  });
  // The native bridge speaks JSON text: its calls and replies pass through these two, which
  // lets a driver split an export into encoding and the host's share. (Chromium's stand-in
  // bridge marks the same moments itself.)
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  JSON.stringify = function (value, ...rest) {
    // (a call already marked by probe-early.js's timed invoke is not marked again)
    const marked = window.__mvCalls && window.__mvCalls.inInvoke;
    const call =
      value &&
      !marked &&
      (value.kind === 'invoke' || value.kind === 'dialog.save' || value.kind === 'dialog.confirmWrites');
    if (call) mark('invoke', now(), value.command || value.kind);
    const text = stringify.call(this, value, ...rest);
    if (call) mark('invoke-text', now(), text.length);
    return text;
  };
  JSON.parse = function (text, ...rest) {
    const v = parse.call(this, text, ...rest);
    if (v && typeof v === 'object' && 'ok' in v) mark('reply', now(), v.ok);
    return v;
  };
  return true;
})();
