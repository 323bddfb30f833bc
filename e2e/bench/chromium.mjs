// The page's figures in headless Chromium, with a stand-in bridge that takes the files and
// answers at once. usage: node chromium.mjs DIST SHEET.png [RUNS]  -> JSON on stdout
// Each load and export comes with its probe marks and timed calls (probe.js, probe-early.js),
// split by compare.py the same way as the window's, and with the long tasks (over 50 ms) the
// page's own thread ran meanwhile: the longest and how many took over 100 ms.
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// CPU milliseconds (user + system) of every process this one has started: Chromium's browser,
// renderer and helper processes, since the wall clock says little on a busy machine.
async function treeCpuMs() {
  const procs = new Map();
  for (const name of await fs.readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await fs.readFile(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone meanwhile
    }
  }
  let ticks = 0;
  for (const p of procs.values()) {
    for (let at = p.ppid, seen = 0; at && seen < 64; at = procs.get(at)?.ppid, seen++) {
      if (at === process.pid) {
        ticks += p.ticks;
        break;
      }
    }
  }
  return (ticks * 1000) / 100; // USER_HZ is 100 on Linux
}
const { chromium } = await import(path.join(here, '../../web/node_modules/playwright-core/index.mjs'));
const [dist, sheet, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 5);
const probe = await fs.readFile(path.join(here, 'probe.js'), 'utf8');
const probeEarly = await fs.readFile(path.join(here, 'probe-early.js'), 'utf8');

const files = {};
for (const name of ['index.html', 'main.js', 'styles.css'])
  files[`/${name}`] = await fs.readFile(path.join(dist, name));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = http.createServer((req, res) => {
  const p = new URL(req.url, 'http://127.0.0.1').pathname;
  const key = files[p] ? p : '/index.html';
  res.writeHead(200, { 'content-type': types[path.extname(key)] });
  res.end(files[key]);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const userDir = await fs.mkdtemp(path.join(os.tmpdir(), 'mirvane-bench-chromium-'));
const ctx = await chromium.launchPersistentContext(userDir, {
  executablePath: process.env.MIRVANE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1200, height: 800 },
});
try {
  const page = ctx.pages()[0] || (await ctx.newPage());
  await page.addInitScript({ content: probeEarly });
  await page.addInitScript(() => {
    // Every task on the page's own thread over 50 ms, from the start (buffered): [start, ms].
    window.__mvLongTasks = [];
    const keep = (list) => {
      for (const t of list.getEntries()) window.__mvLongTasks.push([t.startTime, t.duration]);
    };
    window.__mvLongTaskObserver = new PerformanceObserver(keep);
    window.__mvLongTaskObserver.observe({ type: 'longtask', buffered: true });
    window.__mvLongTasksNow = () => {
      // entries queued but not yet handed to the observer's callback
      for (const t of window.__mvLongTaskObserver.takeRecords())
        window.__mvLongTasks.push([t.startTime, t.duration]);
      return window.__mvLongTasks;
    };
  });
  await page.addInitScript(() => {
    // Marks the moments the window's bridge shows through its JSON text (see probe.js).
    const mark = (...e) => window.__mvBench && window.__mvBench.events.push(e);
    const now = () => performance.timeOrigin + performance.now();
    const answer = (name, value) => {
      mark('invoke', now(), name);
      mark('reply', now(), true);
      return Promise.resolve(value);
    };
    window.mirvaneHost = {
      core: {
        invoke: (command, args) => {
          window.__written = (window.__written || 0) + (args.base64Data || args.content || '').length;
          return answer(command, null);
        },
      },
      dialog: {
        save: () => answer('dialog.save', '/tmp/mirvane-bench/out.png'),
        confirmWrites: () => answer('dialog.confirmWrites', true),
      },
    };
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.evaluate(probe);
  for (const [id, v] of [
    ['cell-w', 64],
    ['cell-h', 64],
    ['out-cols', 16],
    ['out-padding', 2],
  ])
    await page.fill(`#${id}`, String(v));
  await page.waitForTimeout(400);
  const events = () => page.evaluate(() => window.__mvBench.events);
  const marks = () =>
    page.evaluate(() => ({ events: window.__mvBench.events, calls: window.__mvCalls.calls }));
  const clear = () =>
    page.evaluate(() => {
      window.__mvBench.events = [];
      window.__mvCalls.calls = [];
    });
  const memory = () =>
    page.evaluate(() => (window.__mvCalls.memory ? window.__mvCalls.memory.buffer.byteLength : null));
  // The long tasks since the last call, as {longestMs, over100, count}: read in a task of its own,
  // after the work, so that the work's last task has ended and been reported.
  const longTasks = () =>
    page.evaluate(() => {
      const all = window.__mvLongTasksNow().splice(0);
      const ms = all.map((t) => t[1]);
      return {
        longestMs: ms.length ? Math.max(...ms) : 0,
        over100: ms.filter((d) => d > 100).length,
        count: ms.length,
      };
    });
  const result = {
    load: [],
    redraw: [],
    redrawFrame: [],
    exportMs: [],
    loadMarks: [],
    exportMarks: [],
    loadLongTasks: [],
    exportLongTasks: [],
  };

  // Each run is the whole job: load, then export (which packs afresh after a load).
  for (let i = 0; i < runs; i++) {
    await clear();
    await longTasks();
    let cpu0 = await treeCpuMs();
    await page.setInputFiles('#file-input', sheet);
    await page.waitForFunction(() => window.__mvBench.events.some((e) => e[0] === 'info-frame'), null, {
      timeout: 600000,
      polling: 100,
    });
    let cpu = (await treeCpuMs()) - cpu0;
    let m = await marks();
    let ev = m.events;
    const t0 = ev.find((e) => e[0] === 'change')[1];
    const info = ev.find((e) => e[0] === 'info');
    result.load.push({
      ms: info[1] - t0,
      frameMs: ev.find((e) => e[0] === 'info-frame')[1] - t0,
      status: info[2],
      cpu,
    });
    result.loadMarks.push(m);
    result.loadLongTasks.push(await longTasks());
    if (i === 0) result.memoryAfterLoad = await memory();

    await clear();
    await longTasks();
    cpu0 = await treeCpuMs();
    await page.click('#export-btn');
    await page.waitForFunction(() => window.__mvBench.events.some((e) => e[0] === 'toast'), null, {
      timeout: 900000,
      polling: 100,
    });
    cpu = (await treeCpuMs()) - cpu0;
    m = await marks();
    ev = m.events;
    const toast = ev.find((e) => e[0] === 'toast');
    result.exportMs.push({ ms: toast[1] - ev.find((e) => e[0] === 'export-click')[1], toast: toast[2], cpu });
    result.exportMarks.push(m);
    result.exportLongTasks.push(await longTasks());
    if (i === 0) result.memoryAfterJob = await memory();
    await page.waitForFunction(() => document.getElementById('toast').hidden, null, { timeout: 60000 });
  }
  result.memoryAtEnd = await memory();
  await page.click('.tab[data-view="source"]');
  for (let i = 0; i < runs * 2; i++) {
    await clear();
    await page.keyboard.press('f');
    await page.waitForFunction(() => window.__mvBench.events.some((e) => e[0] === 'key-frame'), null, {
      timeout: 60000,
    });
    const ev = await events();
    const down = ev.find((e) => e[0] === 'keydown')[1];
    result.redraw.push(ev.find((e) => e[0] === 'keydone')[1] - down);
    result.redrawFrame.push(ev.find((e) => e[0] === 'key-frame')[1] - down);
  }
  result.written = await page.evaluate(() => window.__written);
  result.userAgent = await page.evaluate(() => navigator.userAgent);
  process.stdout.write(JSON.stringify(result) + '\n');
} finally {
  await ctx.close();
  server.close();
  await fs.rm(userDir, { recursive: true, force: true });
}
