// Base layer: the toast, a short message over the page that hides itself after a while.

const TOAST_MS = 3200;

export function toast(app, msg, isError = false) {
  const t = app.els.toast;
  t.textContent = msg;
  t.hidden = false;
  t.classList.toggle('error', isError === true);
  if (app.toastTimer !== null) clearTimeout(app.toastTimer);
  app.toastTimer = setTimeout(() => {
    app.toastTimer = null;
    t.hidden = true;
  }, TOAST_MS);
}
