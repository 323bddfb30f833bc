// Base layer: the toast, a short message over the page that hides itself after a while. The
// toast's view owns its element and its one hide timer; toast() shows through the page's.

const TOAST_MS = 3200;

export function createToast(doc) {
  const t = doc.getElementById('toast');
  let timer = null;
  return {
    show(msg, isError = false) {
      t.textContent = msg;
      t.hidden = false;
      t.classList.toggle('error', isError === true);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        t.hidden = true;
      }, TOAST_MS);
    },
  };
}

export function toast(app, msg, isError = false) {
  app.views.toast.show(msg, isError);
}
