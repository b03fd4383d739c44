// Desktop notifications as the page sends them, against a stand-in
// notification server on a private session bus, and against a bus with no
// server at all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startDisplay } from '../lib/display.mjs';
import { createProfile, startDesktop, withDesktopOnBareBus } from '../lib/desktop.mjs';
import { startBareBus } from '../lib/keyring.mjs';
import { repoRoot } from '../lib/service.mjs';

const STAND_IN = join(process.env.UVRA_BUILD_DIR || join(repoRoot, 'build'), 'host', 'tests',
  'notification-server-stand-in');

let display;

before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

// Runs `body` (a function of the page) with the settled outcome of each promise it returns.
const settle = (body) => `
  const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  return (${body})(window.__SHELL__.notification, settle, window.__SHELL_INTERNALS__);`;

/** The stand-in server on the given bus; every call it received, in order. */
async function startServer(busAddress, { markup = false } = {}) {
  if (!existsSync(STAND_IN)) throw new Error(`${STAND_IN} is missing; build the host tests first`);
  const child = spawn(STAND_IN, markup ? ['--markup'] : [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const calls = [];
  let listeners = [];
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      if (line === 'ready') return resolve();
      calls.push(JSON.parse(line));
      for (const listener of listeners) listener();
    });
    exited.then((code) => reject(new Error(`the stand-in server exited (${code})`)));
  });
  await ready;

  // Resolves with the first line (call or answer) that matches, once it has come.
  const next = (predicate, from = 0) => new Promise((resolve) => {
    const check = () => {
      const found = calls.slice(from).find(predicate);
      if (!found) return false;
      listeners = listeners.filter((listener) => listener !== check);
      resolve(found);
      return true;
    };
    if (!check()) listeners.push(check);
  });

  return {
    calls,
    notified: (summary) => next((call) => call.method === 'Notify' && call.summary === summary),
    /** The notifications on screen now. */
    async open() {
      const from = calls.length;
      child.stdin.write('list\n');
      return (await next((line) => 'open' in line, from)).open;
    },
    /** Polls the screen until `predicate` holds for what is on it. */
    async openWhen(predicate) {
      for (;;) {
        const open = await this.open();
        if (predicate(open)) return open;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    expire: (id) => child.stdin.write(`expire ${id}\n`),
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

describe('with a notification server on the session bus', { timeout: 120_000 }, () => {
  let bus;
  let server;
  let profile;
  let desktop;
  let session;

  before(async () => {
    bus = await startBareBus();
    server = await startServer(bus.address);
    profile = await createProfile();
    desktop = await startDesktop({
      display: display.display, profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    session = await desktop.launch();
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
    await server?.stop();
    await bus?.stop();
  });

  test('the page\'s notification reaches the server with its title, body and the product\'s identity', async () => {
    const outcomes = await session.execute(settle(`async (notification, settle, internals) => ({
      invoked: await settle(internals.invoke('notification.send', { title: '新消息', body: 'Ada：你好' })),
      object: await settle(notification.send({ title: '提醒', body: '三点开会' })),
      titleOnly: await settle(notification.send('只有标题')),
    })`));
    assert.deepEqual(outcomes, { invoked: { ok: null }, object: { ok: null }, titleOnly: { ok: null } });

    const first = await server.notified('新消息');
    assert.equal(first.body, 'Ada：你好');
    assert.equal(first.app_name, 'Uvra');
    assert.equal(first.replaces_id, 0);
    assert.equal(first.expire_timeout, -1);
    assert.equal(first.actions, 0);
    assert.equal(first.hints['desktop-entry'], 'com.uvra.desktop');
    const image = first.hints['image-data'];
    assert.deepEqual({ width: image.width, height: image.height, alpha: image.alpha, bits: image.bits },
      { width: 128, height: 128, alpha: true, bits: 8 });
    assert.equal(image.bytes, image.rowstride * (image.height - 1) + image.width * image.channels);

    assert.equal((await server.notified('提醒')).body, '三点开会');
    assert.equal((await server.notified('只有标题')).body, '');
  });

  test('hostile and oversized text arrives as plain text', async () => {
    const markup = '<b>粗体</b> & <a href="https://evil.example/">链接</a> <img src="file:///etc/passwd">';
    const plainCase = await session.execute(settle(`async (notification, settle) =>
      settle(notification.send({ title: 'markup\\n<i>title</i>\\u0007', body: ${JSON.stringify(markup)} }))`));
    assert.deepEqual(plainCase, { ok: null });
    const plain = await server.notified('markup <i>title</i>');
    assert.equal(plain.body, markup, 'a server without body markup gets the text unchanged');

    await session.execute(`return window.__SHELL__.notification.send({
      title: 'long', body: '长'.repeat(5000) })`);
    const long = await server.notified('long');
    assert.equal([...long.body].length, 2000);
    assert.ok(long.body.endsWith('长…'));
  });

  test('a server that reads body markup gets the body escaped', async () => {
    await server.stop();
    server = await startServer(bus.address, { markup: true });
    const body = '<b>不是粗体</b> & <a href="https://evil.example/">x</a>';
    await session.execute(`return window.__SHELL__.notification.send({ title: '<u>escaped?</u>', body: ${
      JSON.stringify(body)} })`);
    const call = await server.notified('<u>escaped?</u>');
    assert.equal(call.body,
      '&lt;b&gt;不是粗体&lt;/b&gt; &amp; &lt;a href="https://evil.example/"&gt;x&lt;/a&gt;');
  });

  test('page ids replace and close notifications, and the server\'s closings are followed', async () => {
    const names = ['v1', 'v2', 'expires', 'removed', 'untracked'];
    // This test's notifications on screen, by title; earlier tests' may still be there.
    const summaries = (open) => open.map((entry) => entry.summary).filter((name) => names.includes(name)).sort();
    const active = () => session.execute(`return window.__SHELL__.notification.active()`);

    await session.execute(`return window.__SHELL__.notification.send({ title: 'v1', id: 7 })`);
    await server.notified('v1');
    await session.execute(`return window.__SHELL__.notification.send({ title: 'v2', body: 'b', id: 7 })`);
    await server.openWhen((open) => summaries(open).join() === 'v2');
    assert.deepEqual(await active(), [{ id: 7, title: 'v2', body: 'b' }]);

    await session.execute(`return window.__SHELL__.notification.cancel([7, 12345])`);
    await server.openWhen((open) => summaries(open).length === 0);
    assert.deepEqual(await active(), []);

    await session.execute(`return window.__SHELL__.notification.batch([
      { title: 'expires', id: 8 }, { title: 'removed', id: 9 }, { title: 'untracked' }])`);
    const expiring = await server.notified('expires');
    await server.notified('removed');
    server.expire(expiring.id);
    await session.waitFor(`return window.__SHELL__.notification.active().then(
      (list) => list.length === 1 && list[0].id === 9)`, { message: 'the expired notification to leave the list' });

    await session.execute(`const n = window.__SHELL__.notification; return n.active().then((l) => n.removeActive(l))`);
    await server.openWhen((open) => summaries(open).join() === 'untracked');
    assert.deepEqual(await active(), []);
  });

  test('permission answers, refused arguments and the operations this desktop lacks', async () => {
    const outcomes = await session.execute(settle(`async (n, settle) => ({
      granted: await settle(n.isPermissionGranted()),
      state: await settle(n.permissionState()),
      request: await settle(n.requestPermission()),
      check: await settle(n.checkPermissions()),
      pending: await settle(n.pending()),
      removePending: await settle(n.removePending([1])),
      channels: await settle(n.channels()),
      createChannel: await settle(n.createChannel({ id: 'messages', name: '消息' })),
      removeChannel: await settle(n.removeChannel('messages')),
      actionTypes: await settle(n.registerActionTypes([{ id: 'reply', actions: [] }])),
      listener: await (async ({ Channel, invoke }) => {
        const handler = new Channel();
        try {
          return await settle(invoke('notification.registerListener', { event: 'actionPerformed', handler }));
        } finally {
          handler.close();
        }
      })(window.__SHELL__.core),
      numberTitle: await settle(n.send({ title: 5 })),
      extra: await settle(n.send({ title: 'x', icon: 'file:///etc/passwd' })),
      bigId: await settle(n.send({ title: 'x', id: 2 ** 31 })),
      badBatch: await settle(n.batch([{ title: 'from a bad batch' }, { body: 'no title' }])),
      badCancel: await settle(n.cancel(['7'])),
    })`));
    const refusals = {
      createChannel: /^notification\.createChannel is not supported on this platform$/,
      removeChannel: /^notification\.deleteChannel is not supported on this platform$/,
      actionTypes: /^notification\.registerActionTypes is not supported on this platform$/,
      listener: /^notification\.registerListener is not supported on this platform$/,
      numberTitle: /invalid arguments for notification\.send: "title" must be a string/,
      extra: /invalid arguments for notification\.send: unexpected argument "icon"/,
      bigId: /"id" must be a 32-bit integer/,
      badBatch: /invalid arguments for notification\.batch \(entry 1\): missing argument "title"/,
      badCancel: /invalid arguments for notification\.cancel/,
    };
    const answers = Object.fromEntries(Object.entries(outcomes).filter(([name]) => !(name in refusals)));
    assert.deepEqual(answers, {
      granted: { ok: true }, state: { ok: 'granted' }, request: { ok: 'granted' },
      check: { ok: { display: 'granted' } }, pending: { ok: [] }, removePending: { ok: null }, channels: { ok: [] },
    });
    for (const [name, pattern] of Object.entries(refusals)) assert.match(outcomes[name].error, pattern, name);

    await session.execute(`return window.__SHELL__.notification.send('after the refusals')`);
    await server.notified('after the refusals');
    assert.equal(server.calls.some((call) => call.summary === 'from a bad batch'), false,
      'a batch with a bad entry shows none of its entries');
  });
});

test('without a notification server, sending still resolves and the host carries on', { timeout: 60_000 },
  () => withDesktopOnBareBus({ display: display.display }, async (desktop) => {
    const session = await desktop.launch();
    const outcomes = await session.execute(settle(`async (notification, settle, internals) => ({
      send: await settle(internals.invoke('notification.send', { title: '无人接收', body: 'x' })),
      again: await settle(notification.send({ title: 'still fine', id: 3 })),
    })`));
    assert.deepEqual(outcomes, { send: { ok: null }, again: { ok: null } });
    // Each failed notification is logged by the host; one with an id is forgotten.
    const failures = () => desktop.driver.output().split('\n').filter((line) => line.startsWith(
      '[Host] showing a notification failed: ') && line.includes('org.freedesktop.Notifications'));
    while (failures().length < 2) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(await session.execute(`return window.__SHELL__.notification.active()`), []);
    assert.equal(await session.execute(`return window.__SHELL__.notification.permissionState()`), 'granted');
    await session.close();
  }));
