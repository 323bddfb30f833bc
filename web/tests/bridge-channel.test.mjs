// The host's own bridge script on WebView2's channel, in Chromium: a stand-in
// `window.chrome.webview` takes the posted pieces and answers with framed replies as the Windows
// host does, and the page and direct calls see the exact texts go and come back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import {
  decodePng,
  gridPng,
  launchBrowser,
  loadImage,
  startServer,
  toast,
  until,
} from './support/harness.mjs';

const SCRIPT =
  process.env.MIRVANE_BRIDGE_SCRIPT ||
  path.resolve(
    path.dirname(new URL(import.meta.url).pathname),
    '../../build/dev/host/generated/bridge-script.js',
  );

const PIECE = 1 << 20;

// Runs in the page before the bridge script. It keeps what the host keeps: the pieces of the
// message under way, joined as UTF-8 bytes (each piece crosses as text of its own), and answers
// each whole message with "<id>:" + the reply. Replies are held while window.__hold is set and
// go out when window.__release(order) says, so a test can answer out of turn.
function webviewStandIn(plan) {
  const listeners = [];
  const encoder = new TextEncoder();
  let inbox = null; // { id, next, count, bytes: [] }
  const held = [];
  window.__pieces = [];
  window.__messages = [];
  window.__texts = [];
  window.__hold = false;
  const deliver = (data) => {
    for (const fn of listeners) fn({ data });
  };
  const answer = (id, reply) => {
    const text = `${id}:${JSON.stringify(reply)}`;
    if (window.__hold) held.push(text);
    else setTimeout(() => deliver(text), 0);
  };
  window.__release = (order) => {
    for (const i of order) deliver(held[i]);
    held.length = 0;
  };
  window.__deliver = deliver;
  const handle = (message) => {
    window.__messages.push(message);
    if (message.kind === 'dialog.save') return { ok: true, value: message.options.defaultPath };
    if (message.kind === 'dialog.confirmWrites') return { ok: true, value: true };
    if (message.kind !== 'invoke') return { ok: false, error: `Command ${message.kind} not allowed by ACL` };
    if (message.command !== 'save_png' && message.command !== 'save_text') {
      return { ok: false, error: `Command ${message.command} not found` };
    }
    const failure = plan.failures[message.args.path];
    return failure === undefined ? { ok: true, value: null } : { ok: false, error: failure };
  };
  const take = (piece) => {
    const frame = /^(\d+):(\d+)\/(\d+):/.exec(piece);
    window.__pieces.push({ header: frame && frame[0], length: piece.length - (frame ? frame[0].length : 0) });
    if (!frame) {
      inbox = null;
      return;
    }
    const [, id, index, count] = frame.map(Number);
    const body = encoder.encode(piece.slice(frame[0].length));
    if (index === 0) inbox = { id, next: 0, count, bytes: [] };
    if (!inbox || index >= count || inbox.id !== id || inbox.next !== index || inbox.count !== count) {
      inbox = null;
      answer(id, { ok: false, error: 'invalid bridge message' });
      return;
    }
    inbox.bytes.push(body);
    inbox.next++;
    if (inbox.next < count) return;
    const whole = new Uint8Array(inbox.bytes.reduce((n, b) => n + b.length, 0));
    inbox.bytes.reduce((at, b) => {
      whole.set(b, at);
      return at + b.length;
    }, 0);
    inbox = null;
    const text = new TextDecoder().decode(whole);
    window.__texts.push(text);
    answer(id, handle(JSON.parse(text)));
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(data) {
      if (typeof data !== 'string') throw new TypeError('the stand-in takes strings');
      take(data);
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    removeEventListener(type, fn) {
      const i = listeners.indexOf(fn);
      if (i >= 0) listeners.splice(i, 1);
    },
  };
}

const session = { server: null, browser: null, script: null };
before(async () => {
  session.script = await fs.readFile(SCRIPT, 'utf8');
  session.server = await startServer();
  session.browser = await launchBrowser();
});
after(async () => {
  await session.browser?.close();
  session.server?.close();
});

async function open(failures = {}) {
  const page = await session.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(webviewStandIn, { failures });
  await page.addInitScript({ content: session.script });
  await page.goto(session.server.url);
  page.errors = errors;
  return page;
}

// Settles one invoke in the page: { ok, value } or { ok: false, error }.
async function invoke(page, command, args) {
  return page.evaluate(
    ([c, a]) =>
      window.mirvaneHost.core.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [command, args],
  );
}

const messages = (page) => page.evaluate(() => window.__messages);
const pieces = (page) => page.evaluate(() => window.__pieces);

describe("the bridge on WebView2's channel", () => {
  test('save_text and save_png go out with their exact texts; replies settle the calls', async () => {
    const page = await open({ '/out/bad.png': 'failed to decode image data: Invalid symbol 58, offset 4.' });
    const text = 'h\u00e9llo \u2713\r\nlast "quoted" \\ \u0000 \u{1f600}';
    assert.deepEqual(await invoke(page, 'save_text', { path: '/out/a.json', content: text }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(page, 'save_png', { path: '/out/a.png', base64Data: 'iVBORw0KGgo=' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(
      await invoke(page, 'save_png', {
        path: '/out/bad.png',
        base64Data: 'data:image/png;base64,QQ==',
      }),
      { ok: false, error: 'failed to decode image data: Invalid symbol 58, offset 4.' },
    );
    assert.deepEqual(await invoke(page, 'nope', {}), { ok: false, error: 'Command nope not found' });
    assert.deepEqual(await messages(page), [
      { kind: 'invoke', command: 'save_text', args: { path: '/out/a.json', content: text } },
      { kind: 'invoke', command: 'save_png', args: { path: '/out/a.png', base64Data: 'iVBORw0KGgo=' } },
      {
        kind: 'invoke',
        command: 'save_png',
        args: { path: '/out/bad.png', base64Data: 'data:image/png;base64,QQ==' },
      },
      { kind: 'invoke', command: 'nope', args: {} },
    ]);
    assert.deepEqual(
      (await pieces(page)).map((p) => p.header),
      ['1:0/1:', '2:0/1:', '3:0/1:', '4:0/1:'],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('long messages cross in pieces of at most 1 MiB and arrive whole', async () => {
    const page = await open();
    // Made and compared in the page: the texts are megabytes long. Half a surrogate pair does not
    // cross as text (here it becomes a replacement character): one of the two wide texts would
    // have a pair across a boundary, whatever comes before the content.
    const outcome = await page.evaluate(async () => {
      const png = 'QUJD'.repeat(3 << 18) + 'QQ=='; // 3 MiB and a bit
      const wide = '\u{1f600}'.repeat(600000);
      const calls = [
        ['save_png', { path: '/out/big.png', base64Data: png }],
        ['save_text', { path: '/out/wide.txt', content: wide }],
        ['save_text', { path: '/out/wide.txt', content: `a${wide}` }],
      ];
      const replies = [];
      for (const [command, args] of calls) replies.push(await window.mirvaneHost.core.invoke(command, args));
      const got = window.__messages.map((m) => m.args);
      return {
        replies,
        same: [got[0].base64Data === png, got[1].content === wide, got[2].content === `a${wide}`],
      };
    });
    assert.deepEqual(outcome, { replies: [null, null, null], same: [true, true, true] });
    const sent = await pieces(page);
    assert.deepEqual(
      sent.filter((p) => p.header.startsWith('1:')).map((p) => p.header),
      ['1:0/4:', '1:1/4:', '1:2/4:', '1:3/4:'],
    );
    assert.ok(
      sent.every((p) => p.length <= PIECE),
      'no piece is longer than 1 MiB',
    );
    assert.ok(sent.filter((p) => p.header.startsWith('2:')).length > 1);
    await page.close();
  });

  test("every message's text is the one JSON.stringify writes, long arguments and short", async () => {
    const page = await open();
    const same = await page.evaluate(async () => {
      const png = 'QUJD'.repeat(3 << 18) + 'QQ==';
      const quoted = `"${'x'.repeat(1 << 17)}\\"`; // long, but must be escaped
      const calls = [
        ['save_png', { path: '/out/"q"\\ \u00fc\u{1f600}.png', base64Data: png }],
        ['save_text', { path: '/out/q.txt', content: quoted }],
        ['save_png', { path: '/out/short.png', base64Data: 'QQ==' }],
        ['other', { n: -0, f: 1.5e-7, yes: true, none: null, data: png, after: 'é' }],
        ['other', { data: png, nested: { data: png } }],
        ['other', { data: png, missing: undefined, inf: Infinity }],
      ];
      for (const [command, args] of calls)
        await window.mirvaneHost.core.invoke(command, args).catch(() => {});
      return calls.map(
        ([command, args], i) => window.__texts[i] === JSON.stringify({ kind: 'invoke', command, args }),
      );
    });
    assert.deepEqual(same, [true, true, true, true, true, true]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('replies in any order settle their own calls, once', async () => {
    const page = await open();
    const settled = await page.evaluate(async () => {
      window.__hold = true;
      const out = [];
      const calls = ['a', 'b', 'c'].map((name) =>
        window.mirvaneHost.dialog.save({ defaultPath: name }).then((value) => out.push(`${name}=${value}`)),
      );
      // The host answers the last call first, repeats an answer, and sends what is no reply.
      await new Promise((r) => setTimeout(r, 0));
      window.__release([2, 0, 2, 1]);
      window.__deliver('junk');
      window.__deliver('99:{"ok":true,"value":"stray"}');
      window.__deliver({ not: 'text' });
      await Promise.all(calls);
      return out;
    });
    assert.deepEqual(settled, ['c=c', 'a=a', 'b=b']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a message the host drops is rejected, and the next call is served', async () => {
    const page = await open();
    // A stray string without the framing, posted by someone other than the bridge, lands in the
    // middle of a long message: the host drops it and answers its next piece with the error.
    const result = await page.evaluate(async () => {
      const real = window.chrome.webview.postMessage;
      let posts = 0;
      window.chrome.webview.postMessage = (piece) => {
        if (posts++ === 1) real('not json at all');
        real(piece);
      };
      const first = await window.mirvaneHost.core
        .invoke('save_text', {
          path: '/out/x.txt',
          content: 'x'.repeat(3 << 20),
        })
        .then(
          () => 'resolved',
          (e) => e,
        );
      window.chrome.webview.postMessage = real;
      const second = await window.mirvaneHost.core
        .invoke('save_text', { path: '/out/y.txt', content: 'y' })
        .then(
          (v) => v,
          (e) => `rejected: ${e}`,
        );
      return { first, second };
    });
    assert.deepEqual(result, { first: 'invalid bridge message', second: null });
    await page.close();
  });

  test('the page exports through the channel unchanged', async () => {
    const page = await open();
    await loadImage(page, 'hero.png', gridPng(64, 32, 32, 32), '64×32');
    await page.click('#export-btn');
    await until(
      page,
      () => {
        const t = document.getElementById('toast');
        return !t.hidden && t.textContent;
      },
      undefined,
      { what: 'the closing toast' },
    );
    assert.deepEqual(await toast(page), {
      text: 'Exported 2 sprites across 1 sheet(s).',
      shown: true,
      error: false,
    });
    const sent = await messages(page);
    assert.deepEqual(
      sent.map((m) => [m.kind, m.command, m.args?.path]),
      [
        ['dialog.save', undefined, undefined],
        ['dialog.confirmWrites', undefined, undefined],
        ['invoke', 'save_png', 'hero_packed.png'],
        ['invoke', 'save_text', 'hero_packed.json'],
      ],
    );
    assert.deepEqual(sent[1].options, { paths: ['hero_packed.png', 'hero_packed.json'], image: 'hero.png' });
    const png = decodePng(Buffer.from(sent[2].args.base64Data, 'base64'));
    assert.deepEqual([png.width, png.height], [64, 32]);
    assert.equal(JSON.parse(sent[3].args.content).sheets[0].image, 'hero_packed.png');
    await page.close();
  });
});
