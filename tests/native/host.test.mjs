// The desktop host for real: the compiled-in page in WebKitGTK under a
// private X display, driven through WebDriver, talking to a real service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, typeInWindow, windowGeometry } from '../lib/display.mjs';
import { startService } from '../lib/service.mjs';
import { createProfile, startDesktop, E2E_SERVICE_PORT } from '../lib/desktop.mjs';
import { startDevelopmentOrigin } from '../lib/development-origin.mjs';

const SERVICE_URL = `http://127.0.0.1:${E2E_SERVICE_PORT}`;

let display;
let service;
let development;

before(async () => {
  display = await startDisplay();
  service = await startService({ args: ['--port', String(E2E_SERVICE_PORT)] });
  development = await startDevelopmentOrigin();
});

after(async () => {
  await development?.stop();
  await service?.stop();
  await display?.stop();
});

/** Resolves once the stand-in browser of `profile` was asked to open `url`. */
async function openedSoon(profile, url) {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const opened = await profile.openedLinks();
    if (opened.includes(url)) return opened;
    if (Date.now() > deadline) throw new Error(`${url} was not opened; opened: ${opened.join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('one running host', { timeout: 120_000 }, () => {
  let profile;
  let desktop;
  let session;

  before(async () => {
    profile = await createProfile();
    desktop = await startDesktop({ display: display.display, profile });
    session = await desktop.launch();
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
  });

  test('marks the page native and tells it the service address before its scripts run', async () => {
    assert.equal(await session.url(), 'app://localhost/index.html');
    const seen = await session.execute(`return {
      platform: document.documentElement.dataset.platform,
      api: window.UVRA_API_URL,
      bridge: typeof window.__SHELL_INTERNALS__?.invoke,
      channel: typeof window.__SHELL__?.core?.Channel,
    }`);
    assert.deepEqual(seen, { platform: 'native', api: SERVICE_URL, bridge: 'function', channel: 'function' });
  });

  test('the loading screen gives way to the login overlay', async () => {
    await session.waitFor(`return !document.getElementById('app-loading-screen')`, {
      message: 'the loading screen to be removed',
    });
    const state = await session.execute(`
      const overlay = document.getElementById('login-overlay');
      return {
        overlayShown: !overlay.classList.contains('hidden') && getComputedStyle(overlay).display !== 'none',
        appHidden: getComputedStyle(document.getElementById('app')).display === 'none',
        title: document.title,
      };`);
    assert.deepEqual(state, { overlayShown: true, appHidden: true, title: 'Uvra | Notebook' });
  });

  test('frames do not get the start-up script or the bridge', async () => {
    // A blob frame is the one kind of same-origin frame the policy admits,
    // so whatever the top frame was given would be in reach if injected.
    const frame = await session.execute(`
      return new Promise((resolve) => {
        const url = URL.createObjectURL(new Blob(['<p id="inside">frame</p>'], { type: 'text/html' }));
        const frame = document.createElement('iframe');
        frame.src = url;
        frame.onload = () => {
          const w = frame.contentWindow;
          resolve({ origin: w.location.origin, text: w.document.getElementById('inside')?.textContent ?? null,
                    api: w.UVRA_API_URL ?? null, bridge: w.__SHELL_INTERNALS__ ?? null,
                    shell: w.__SHELL__ ?? null });
          frame.remove();
          URL.revokeObjectURL(url);
        };
        document.body.appendChild(frame);
      });`);
    assert.deepEqual(frame, { origin: 'app://localhost', text: 'frame', api: null, bridge: null, shell: null });
  });

  test('answers HTML with the content policy and serves the icon font from the page origin', async () => {
    const page = await session.execute(`
      return fetch('/index.html').then((r) => ({
        policy: r.headers.get('Content-Security-Policy'),
        type: r.headers.get('Content-Type'),
      }));`);
    assert.equal(page.type, 'text/html; charset=utf-8');
    assert.match(page.policy, /^default-src 'self'; script-src 'self' 'unsafe-inline'; /);
    assert.match(page.policy, /connect-src 'self' ipc: http:\/\/ipc\.localhost http:\/\/127\.0\.0\.1:4096 http:\/\/127\.0\.0\.1:24096;/);

    // Fonts fall back to default-src 'self', so a loaded face can only
    // have come from the page origin.
    const font = await session.execute(`
      return document.fonts.ready.then(async () => {
        const faces = [...document.fonts].filter((f) => /remixicon/i.test(f.family));
        const file = await fetch('/vendor/remixicon/fonts/remixicon.woff2');
        return { loaded: faces.length > 0 && faces.every((f) => f.status === 'loaded'),
                 status: file.status, type: file.headers.get('Content-Type') };
      });`);
    assert.deepEqual(font, { loaded: true, status: 200, type: 'font/woff2' });

    const missing = await session.execute(`return fetch('/no/such/file.js').then((r) => r.status)`);
    assert.equal(missing, 404);
    const fallback = await session.execute(`return fetch('/index').then((r) => r.status)`);
    assert.equal(fallback, 200);
  });

  test('the policy admits the service and blocks every other host', async () => {
    const result = await session.execute(`
      const violations = [];
      const onViolation = (e) => violations.push(e.violatedDirective);
      document.addEventListener('securitypolicyviolation', onViolation);
      const attempt = (url) => fetch(url).then((r) => 'status ' + r.status, (e) => 'blocked: ' + e.name);
      return Promise.all([attempt(window.UVRA_API_URL + '/health'), attempt('http://127.0.0.2:${E2E_SERVICE_PORT}/health'),
                          attempt('https://example.com/')])
        .then((outcomes) => { document.removeEventListener('securitypolicyviolation', onViolation);
                              return { outcomes, violations }; });`);
    assert.equal(result.outcomes[0], 'status 200');
    assert.equal(result.outcomes[1], 'blocked: TypeError');
    assert.equal(result.outcomes[2], 'blocked: TypeError');
    assert.ok(result.violations.filter((d) => d.startsWith('connect-src')).length >= 2, String(result.violations));
  });

  test('the bridge refuses what is not granted or malformed and runs what is', async () => {
    const outcomes = await session.execute(`
      const call = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e), type: typeof e }));
      const bridge = window.__SHELL_INTERNALS__;
      return Promise.all([
        call(bridge.invoke('check_word_installed')),
        call(bridge.invoke('process.exit', {})),
        call(bridge.invoke('no.such.command')),
        call(bridge.invoke('shell.open', { url: 42 })),
        call(bridge.invoke('shell.open', { url: 'file:///etc/passwd' })),
        call(bridge.invoke('check_word_installed', [1, 2])),
        call(bridge.invoke(17)),
        call(window.webkit.messageHandlers.uvra.postMessage({ cmd: 'check_word_installed', key: 'guess' })),
        call(window.webkit.messageHandlers.uvra.postMessage('check_word_installed')),
        call(bridge.invokeWithBytes('check_word_installed', {}, new Uint8Array([1, 2, 3]))),
        call(bridge.invokeWithBytes('process.exit', {}, new Uint8Array(0))),
      ]);`);
    assert.deepEqual(outcomes[0], { ok: false });
    assert.match(outcomes[1].error, /process\.exit is not allowed/);
    assert.equal(outcomes[1].type, 'string');
    assert.match(outcomes[2].error, /no\.such\.command is not allowed/);
    assert.match(outcomes[3].error, /"url" must be a string/);
    assert.match(outcomes[4].error, /shell\.open refused/);
    assert.match(outcomes[5].error, /must be an object/);
    assert.match(outcomes[6].error, /command name must be a non-empty string/);
    assert.match(outcomes[7].error, /did not come from the shell API/);
    assert.match(outcomes[8].error, /not an object|did not come from the shell API/);
    assert.deepEqual(outcomes[9], { ok: false });
    assert.match(outcomes[10].error, /process\.exit is not allowed/);
    assert.deepEqual(await profile.openedLinks(), [], 'a refused shell.open opened nothing');
  });

  test('channels hand host messages to their callback in order until closed', async () => {
    const seen = await session.execute(`
      const { Channel } = window.__SHELL__.core;
      const received = [];
      const channel = new Channel((message) => received.push(message));
      const other = new Channel();
      const wire = JSON.stringify({ progress: channel });
      // The host delivers through this entry point, with the message written as JSON.
      window.__SHELL_INTERNALS__.deliver(channel.id, { event: 'Started', data: { contentLength: 3 } });
      window.__SHELL_INTERNALS__.deliver(channel.id, { event: 'Finished' });
      window.__SHELL_INTERNALS__.deliver(other.id, { event: 'elsewhere' });
      channel.close();
      window.__SHELL_INTERNALS__.deliver(channel.id, { event: 'after close' });
      other.close();
      return { received, wire: JSON.parse(wire), distinct: channel.id !== other.id };`);
    assert.deepEqual(seen.received, [{ event: 'Started', data: { contentLength: 3 } }, { event: 'Finished' }]);
    assert.equal(typeof seen.wire.progress.__channel__, 'number');
    assert.equal(seen.distinct, true);
  });

  test('outside addresses open in the system browser and never inside the window', async () => {
    await session.execute(`
      const box = document.createElement('div');
      box.id = 'link-fixture';
      box.innerHTML = '<a id="l-self" href="https://example.com/self">self</a>' +
        '<a id="l-js" target="_blank" href="javascript:void(0)">js</a>' +
        '<a id="l-rel" target="_blank" href="#relative">rel</a>' +
        '<a id="l-plain" href="https://example.com/plain">plain</a>' +
        '<a id="l-blank" target="_blank" href="https://example.com/docs?x=1"><span id="l-inner">blank</span></a>';
      box.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff';
      document.body.appendChild(box);
      // The page's own handler decides for the link without a target.
      document.getElementById('l-self').addEventListener('click', (e) => e.preventDefault());`);
    for (const id of ['#l-self', '#l-js', '#l-rel', '#l-plain', '#l-inner']) await session.click(id);
    const deadline = Date.now() + 15_000;
    let opened = [];
    while (opened.length < 2 && Date.now() < deadline) {
      opened = await profile.openedLinks();
      if (opened.length < 2) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // The link with a target went through the interceptor, the plain one to
    // another site through the window's navigation rule; the others opened
    // nothing (each launch is asynchronous, so their order may vary).
    assert.deepEqual(opened.sort(), ['https://example.com/docs?x=1', 'https://example.com/plain']);
    // The relative link asked for a new window, which the host never opens.
    assert.equal(await session.url(), 'app://localhost/index.html');
    await session.execute(`document.getElementById('link-fixture').remove()`);
  });

  test('a document of another origin in the window gets no bridge', async () => {
    await session.navigate(`${SERVICE_URL}/index.html`);
    const foreign = await session.execute(`return {
      origin: location.origin, bridge: typeof window.__SHELL_INTERNALS__, shell: typeof window.__SHELL__,
      platform: document.documentElement.dataset.platform }`);
    assert.deepEqual(foreign, { origin: SERVICE_URL, bridge: 'undefined', shell: 'undefined', platform: 'web' });
    await session.navigate('app://localhost/index.html');
    assert.equal(await session.execute('return typeof window.__SHELL_INTERNALS__'), 'object');
  });

  test('a development-origin document calls with its own grants, also while the window goes to the page',
    async () => {
      const refusal = /^shell\.open is not allowed: no permission grants it to window "main" at http:\/\/127\.0\.0\.1:4096$/;
      await session.navigate(development.url);
      // Its own grants pass (whether or not the operation exists yet); the
      // page's are refused, on both transports.
      const own = await session.execute(`
        const call = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
        const bridge = window.__SHELL_INTERNALS__;
        const url = 'https://example.com/from-development';
        return Promise.all([
          call(bridge.invoke('path.join', { paths: ['a', 'b'] })),
          call(bridge.invokeWithBytes('path.join', { paths: ['a', 'b'] })),
          call(bridge.invoke('shell.open', { url })),
          call(bridge.invokeWithBytes('shell.open', { url })),
        ]);`);
      for (const outcome of own.slice(0, 2)) assert.doesNotMatch(outcome.error ?? '', /not allowed|refused/);
      for (const outcome of own.slice(2)) assert.match(outcome.error, refusal);

      // The navigation to the page is started by the document itself, or
      // by the window, whose address then changes at once while the
      // document lives on until the page replaces it. Meanwhile the document
      // keeps many calls of a page-only operation going; each answer it
      // still gets goes to the development origin's server.
      for (const startedBy of ['document', 'window']) {
        await session.navigate(development.url);
        await session.execute(`
          const [startedBy] = arguments;
          const bridge = window.__SHELL_INTERNALS__;
          const report = (entry) => navigator.sendBeacon('/report', JSON.stringify({ startedBy, ...entry }));
          addEventListener('pagehide', () => report({ hidden: true }));
          if (startedBy === 'document') location.href = 'app://localhost/index.html';
          let sent = 0;
          const call = () => {
            const n = sent++;
            bridge.invoke('shell.open', { url: 'https://example.com/race-' + n })
              .then(() => report({ n, ok: true }), (error) => report({ n, error: String(error) }))
              .finally(call);
          };
          for (let i = 0; i < 64; i += 1) call();`, startedBy);
        if (startedBy === 'window') await session.navigate('app://localhost/index.html');
        await development.nextReport((report) => report.startedBy === startedBy && report.hidden);
        await session.waitFor(`return location.href === 'app://localhost/index.html'
          && typeof window.__SHELL_INTERNALS__ === 'object'`, { message: 'the page after the navigation' });
        const answers = development.reports.filter((report) => report.startedBy === startedBy && 'n' in report);
        assert.ok(answers.length > 0, `the document got answers before it unloaded (${startedBy})`);
        for (const answer of answers) {
          assert.match(answer.error ?? `race-${answer.n} was opened`, refusal, `navigation started by the ${startedBy}`);
        }
      }

      // The page's own calls work; by the time its link is opened, none of
      // the development document's was.
      const mine = 'https://example.com/after-navigation';
      assert.equal(await session.execute(`return window.__SHELL__.shell.open(arguments[0]).then(() => 'sent')`, mine),
        'sent');
      const opened = await openedSoon(profile, mine);
      assert.deepEqual(opened.filter((url) => /race-|from-development/.test(url)), []);
    });

  test('a reload runs the start-up script again before the page', async () => {
    await session.execute(`window.UVRA_API_URL = 'changed'; document.documentElement.dataset.marker = 'old';`);
    await session.refresh();
    const seen = await session.execute(`return {
      api: window.UVRA_API_URL, marker: document.documentElement.dataset.marker ?? null,
      platform: document.documentElement.dataset.platform }`);
    assert.deepEqual(seen, { api: SERVICE_URL, marker: null, platform: 'native' });
  });

  test('keys typed into the window reach the page; Ctrl+Q is the page\'s and leaves the host running', async () => {
    await session.execute(`
      window.__keysSeen = [];
      addEventListener('keydown', (e) => window.__keysSeen.push((e.ctrlKey ? 'Ctrl+' : '') + e.key));`);
    // Through the X server, as a keyboard would: the window's own key
    // handling comes first, which synthesized WebDriver keys would skip.
    await typeInWindow(display.display, 'Uvra', ['ctrl+q', 'x']);
    // Keys arrive in order, so once the later one is seen the first one was
    // handled, and the host is still there to answer.
    const seen = await session.waitFor(`return window.__keysSeen.includes('x') && window.__keysSeen`);
    assert.deepEqual(seen.filter((key) => !key.endsWith('Control')), ['Ctrl+q', 'x']);
    assert.equal(await session.url(), 'app://localhost/index.html');
  });
});

test('a configured address with a quotation mark and a backslash arrives intact', { timeout: 60_000 }, async () => {
  const profile = await createProfile();
  const desktop = await startDesktop({ display: display.display, profile });
  try {
    const session = await desktop.launch('uvra-desktop-quoted');
    assert.equal(await session.execute('return window.UVRA_API_URL'), 'http://127.0.0.1:24096/q"uote\\back');
    await session.close();
  } finally {
    await desktop.stop();
    await profile.remove();
  }
});

test('the window opens centred at 1280 x 800 for the page, never shrinks below 900 x 600, and comes back where it was left',
  { timeout: 90_000 }, async () => {
    const profile = await createProfile();
    const desktop = await startDesktop({ display: display.display, profile });
    try {
      const first = await desktop.launch();
      const initial = await first.windowRect();
      assert.equal(initial.width, 1280);
      assert.equal(initial.height, 800);
      // Nothing of the host takes room from the page.
      assert.deepEqual(await first.execute('return [innerWidth, innerHeight]'), [1280, 800]);
      // Centred, title bar and all, on the 1920 x 1080 screen of the test display.
      const drawn = await windowGeometry(display.display, 'Uvra');
      assert.deepEqual([drawn.x + drawn.width / 2, drawn.y + drawn.height / 2], [1920 / 2, 1080 / 2]);
      assert.equal(initial.x, (1920 - 1280) / 2);
      const small = await first.setWindowRect({ width: 500, height: 400 });
      assert.deepEqual([small.width, small.height], [900, 600]);
      assert.deepEqual(await first.execute('return [innerWidth, innerHeight]'), [900, 600]);
      await first.setWindowRect({ x: 70, y: 90, width: 1100, height: 720 });
      await first.close();

      const second = await desktop.launch();
      const restored = await second.windowRect();
      assert.deepEqual(restored, { x: 70, y: 90, width: 1100, height: 720 });
      assert.deepEqual(await second.execute('return [innerWidth, innerHeight]'), [1100, 720]);
      await second.close();
    } finally {
      await desktop.stop();
      await profile.remove();
    }
  });
