// Base layer: long work shown to the user on the status line and the cursor.
import { updateInfo } from './status.js';

// Once a load or an export has run for 0.3 s, the status line says what is under way and the
// cursor shows progress. When the last such work ends, the status line is written again for the
// active view and the cursor is as before.

const SHOW_AFTER_MS = 300;

// Begins a piece of work described by text; returns { say(text), showNow(), end() }. say
// changes the text, showNow shows it at once and resolves once the page has had a chance to
// paint it (before work that holds the page's thread), end ends the work, whatever its outcome.
export function beginWork(app, text) {
  const work = { text, shown: false, timer: null };
  const { works } = app;
  works.push(work);
  const show = () => {
    clearTimeout(work.timer);
    work.timer = null;
    if (work.shown || !works.includes(work)) return;
    work.shown = true;
    document.documentElement.classList.add('working');
    shownText(app);
  };
  work.timer = setTimeout(show, SHOW_AFTER_MS);
  return {
    say(next) {
      work.text = next;
      if (work.shown) shownText(app);
    },
    showNow() {
      show();
      return painted();
    },
    end() {
      clearTimeout(work.timer);
      const at = works.indexOf(work);
      if (at < 0) return;
      works.splice(at, 1);
      if (!work.shown) return;
      if (!works.some((w) => w.shown)) document.documentElement.classList.remove('working');
      shownText(app);
    },
  };
}

// The status line shows the latest work shown (updateInfo keeps app.workText while it lasts),
// else the active view's text.
function shownText(app) {
  const shown = app.works.filter((w) => w.shown);
  app.workText = shown.length > 0 ? shown[shown.length - 1].text : null;
  updateInfo(app);
}

// Resolves in a fresh task, after the page has handled what was waiting (input, painting).
// A message is not held back by timers' clamping or a paused clock.
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Resolves after the next paint, or soon in a page that is not painting (hidden).
function painted() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      nextTask().then(resolve);
    };
    requestAnimationFrame(finish);
    setTimeout(finish, 100);
  });
}
