// Page boot of the web build: first paint, loading screen, the choice between
// login overlay and application frame, and what the page loads.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  frameProbe,
  openPage,
  readFrameProbe,
  useServiceAndBrowser,
  waitForLoadingScreenGone,
  withPage,
} from '../lib/browser.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 30_000;
const DESKTOP_ONLY_MODULES = ['sync-engine', 'native-fs', 'native-download', 'updater', 'mcp-bridge'];

// One service and one browser for the whole file.
const web = useServiceAndBrowser();

function seedStorage(entries) {
  if (location.protocol !== 'http:') return; // the blank document before navigation has no storage
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

// Frames rendered while the loading screen is up and the boot has not yet
// started to dismiss it, including frames of a partly parsed body.
function framesBeforeDecision(frames) {
  return frames.filter((frame) => frame.loading === 'shown');
}

function pathsOf(requests) {
  return requests.map((url) => new URL(url).pathname);
}

describe('first paint and boot decision', () => {
  const cases = [
    { name: 'nothing stored', storage: {}, token: false },
    { name: 'access token only', storage: { uvra_access_token: 'a1' }, token: true },
    { name: 'refresh token only', storage: { uvra_refresh_token: 'r1' }, token: true },
    { name: 'both tokens', storage: { uvra_access_token: 'a1', uvra_refresh_token: 'r1' }, token: true },
    { name: 'empty token values', storage: { uvra_access_token: '', uvra_refresh_token: '' }, token: false },
    { name: 'a key that only looks like a token', storage: { uvra_access_token_old: 'x' }, token: false },
  ];

  for (const { name, storage, token } of cases) {
    test(`${name}: ${token ? 'application frame' : 'login overlay'} under the loading screen, then the login overlay`, { timeout: TIMEOUT }, async () => {
      await withPage(web.browser, { init: [[seedStorage, storage], frameProbe] }, async ({ page }) => {
        await page.goto(`${web.service.url}/index.html`);
        await waitForLoadingScreenGone(page);
        const { frames, events, firstPaint } = await readFrameProbe(page);

        // The probe saw the very first rendered frame.
        assert.ok(firstPaint !== null, 'no first-paint entry');
        assert.ok(frames.length > 0 && frames[0].time <= firstPaint, 'the first sampled frame came after the first paint');

        const early = framesBeforeDecision(frames);
        assert.ok(early.some((frame) => frame.appVisible !== null), 'no frame of the parsed page was rendered while the loading screen was up');
        for (const frame of early) {
          assert.equal(frame.loadingVisible, true);
          assert.equal(frame.hasToken, token);
          if (frame.overlayVisible !== null) assert.equal(frame.overlayVisible, !token, 'login overlay visibility under the loading screen');
          if (frame.appVisible !== null) assert.equal(frame.appVisible, token, 'application frame visibility under the loading screen');
        }

        // None of the stored values is a token the service issued: validation
        // rejects them, so every path ends at the overlay with both keys gone.
        assert.deepEqual(events, ['fade-out', 'removed']);
        const final = await page.evaluate(() => ({
          hasToken: document.documentElement.classList.contains('has-token'),
          overlayVisible: document.getElementById('login-overlay').checkVisibility(),
          appVisible: document.getElementById('app').checkVisibility(),
          loginEnabled: !document.getElementById('overlay-btn-login').disabled,
        }));
        assert.deepEqual(final, { hasToken: false, overlayVisible: true, appVisible: false, loginEnabled: true });
        assert.deepEqual(
          await page.evaluate(() => [localStorage.getItem('uvra_access_token'), localStorage.getItem('uvra_refresh_token')].map(Boolean)),
          [false, false],
        );
      });
    });
  }
});

describe('build marker', () => {
  // The desktop host injects its bridge object before any page script; an init
  // script does the same here, so the page's own branch for that build runs.
  function injectShellBridge() {
    window.__SHELL_INTERNALS__ = { invoke: () => Promise.reject(new Error('no desktop host in this test')) };
    window.__SHELL__ = {};
  }

  const cases = [
    { build: 'web', init: [frameProbe] },
    { build: 'native', init: [injectShellBridge, frameProbe] },
  ];

  for (const { build, init } of cases) {
    test(`${build}: marker set and the other build's elements hidden from the first frame`, { timeout: TIMEOUT }, async () => {
      await withPage(web.browser, { init }, async ({ page, record }) => {
        await page.goto(`${web.service.url}/index.html`);
        await waitForLoadingScreenGone(page);
        const { frames, firstPaint } = await readFrameProbe(page);

        assert.ok(frames[0].time <= firstPaint, 'the first sampled frame came after the first paint');
        const withProbes = frames.filter((frame) => frame.nativeProbeVisible !== null);
        assert.ok(withProbes.length > 0 && withProbes[0].time <= firstPaint, 'probes were not in place at the first paint');
        for (const frame of frames) assert.equal(frame.platform, build);
        for (const frame of withProbes) {
          assert.equal(frame.nativeProbeVisible, build === 'native');
          assert.equal(frame.webProbeVisible, build === 'web');
        }

        const platformModule = await page.evaluate(async () => {
          const m = await import('/js/platform.js');
          return { isNativeShell: m.isNativeShell, platform: m.platform, hasShell: m.shell !== null, hasInternals: m.shellInternals !== null };
        });
        const native = build === 'native';
        assert.deepEqual(platformModule, { isNativeShell: native, platform: build, hasShell: native, hasInternals: native });

        // In the desktop build the boot loads every desktop-only module and
        // still reaches the overlay (the web build's side: see below).
        if (native) {
          const requested = pathsOf(record.requests);
          for (const name of DESKTOP_ONLY_MODULES) assert.ok(requested.includes(`/js/${name}.js`), `${name} was not loaded`);
        }
        assert.equal(await page.locator('#login-overlay').isVisible(), true);
      });
    });
  }
});

describe('loading screen', () => {
  function readLoadingScreenStyle() {
    const pick = (el, props) => {
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    };
    const screen = document.getElementById('app-loading-screen');
    const rect = screen.getBoundingClientRect();
    const dots = [...screen.querySelectorAll('.app-loading-dots span')];
    return {
      screen: pick(screen, ['position', 'z-index', 'background-color', 'display', 'align-items', 'justify-content', 'transition']),
      coversViewport: rect.left === 0 && rect.top === 0 && rect.width === innerWidth && rect.height === innerHeight,
      logo: pick(screen.querySelector('.app-loading-logo'), ['width', 'height']),
      title: { text: screen.querySelector('.app-loading-title').textContent, ...pick(screen.querySelector('.app-loading-title'), ['font-size', 'font-weight', 'letter-spacing', 'color']) },
      dots: dots.map((dot) => pick(dot, ['width', 'height', 'border-radius', 'animation-name', 'animation-duration', 'animation-delay', 'animation-iteration-count'])),
      // Layout offsets, not client rects: the bounce animation scales the dots.
      dotGap: dots[1].offsetLeft - (dots[0].offsetLeft + dots[0].offsetWidth),
    };
  }

  // Holding main.js back keeps the boot from deciding while the screen is read.
  async function openWithBootHeld({ blockStylesheets }) {
    const opened = await openPage(web.browser);
    if (blockStylesheets) await opened.page.route('**/*.css', (route) => route.abort());
    let releaseMain;
    const mainHeld = new Promise((resolve) => { releaseMain = resolve; });
    await opened.page.route('**/js/main.js', async (route) => {
      await mainHeld;
      await route.continue();
    });
    await opened.page.goto(`${web.service.url}/index.html`, { waitUntil: 'commit' });
    await opened.page.waitForSelector('#app-loading-screen .app-loading-dots');
    return { ...opened, releaseMain };
  }

  test('paints from the inline rules alone, exactly as with every stylesheet loaded', { timeout: TIMEOUT }, async () => {
    const styles = {};
    for (const blockStylesheets of [true, false]) {
      const { context, page, releaseMain } = await openWithBootHeld({ blockStylesheets });
      try {
        await page.waitForFunction(() => document.readyState !== 'loading');
        styles[blockStylesheets ? 'inlineOnly' : 'full'] = await page.evaluate(readLoadingScreenStyle);
      } finally {
        releaseMain();
        await context.close();
      }
    }

    const { inlineOnly, full } = styles;
    assert.deepEqual(inlineOnly.screen, {
      position: 'fixed',
      'z-index': '99999',
      'background-color': 'rgb(245, 241, 232)',
      display: 'flex',
      'align-items': 'center',
      'justify-content': 'center',
      transition: 'opacity 0.3s',
    });
    assert.equal(inlineOnly.coversViewport, true);
    assert.deepEqual(inlineOnly.logo, { width: '48px', height: '48px' });
    assert.deepEqual(inlineOnly.title, { text: 'Uvra', 'font-size': '22px', 'font-weight': '600', 'letter-spacing': '1.1px', color: 'rgb(60, 50, 38)' });
    assert.deepEqual(
      inlineOnly.dots.map((dot) => dot['animation-delay']),
      ['-0.32s', '-0.16s', '0s'],
    );
    for (const dot of inlineOnly.dots) {
      assert.equal(dot.width, '8px');
      assert.equal(dot.height, '8px');
      assert.equal(dot['border-radius'], '50%');
      assert.equal(dot['animation-name'], 'ui-loading-bounce');
      assert.equal(dot['animation-duration'], '1.2s');
      assert.equal(dot['animation-iteration-count'], 'infinite');
    }
    assert.equal(inlineOnly.dotGap, 8);
    // The cached sheet must not restyle what the inline copy painted.
    assert.deepEqual(full, inlineOnly);
  });

  test('fades out, then leaves the document, and never comes back', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, { init: [frameProbe] }, async ({ page }) => {
      await page.goto(`${web.service.url}/index.html`);
      await waitForLoadingScreenGone(page);
      const { frames, events } = await readFrameProbe(page);
      assert.deepEqual(events, ['fade-out', 'removed']);
      const states = frames.map((frame) => frame.loading);
      // Forward only, and never back.
      const order = ['not parsed', 'shown', 'fading', 'gone'];
      for (let i = 1; i < states.length; i += 1) {
        assert.ok(order.indexOf(states[i]) >= order.indexOf(states[i - 1]), `loading screen went ${states[i - 1]} → ${states[i]}`);
      }
      assert.equal(states.at(-1), 'gone');
    });
  });
});

describe('what the web build loads', () => {
  test('every referenced file exists, no desktop-only module is requested, and the console stays clean', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, async ({ page, record }) => {
      await page.goto(`${web.service.url}/index.html`, { waitUntil: 'load' });
      await waitForLoadingScreenGone(page);
      await page.evaluate(() => document.fonts.ready);

      // sync-engine and native-fs may be evaluated in both builds; these three never in the web build.
      const requested = pathsOf(record.requests);
      for (const name of ['updater', 'mcp-bridge', 'native-download']) {
        assert.ok(!requested.some((path) => path.includes(name)), `the web build requested ${name}`);
      }
      // The page really loaded its parts: main, a library, the icon font.
      for (const path of ['/js/main.js', '/js/conversation-manager.js', '/js/docx-preview.js', '/css/wallpaper.css', '/favicon.svg']) {
        assert.ok(requested.includes(path), `${path} was not requested`);
      }
      assert.ok(requested.some((path) => path.startsWith('/vendor/remixicon/fonts/remixicon.woff2')), 'icon font not loaded');

      assert.deepEqual(record.failures, []);
      assert.deepEqual(record.pageErrors.map(String), []);
      const noisy = record.console.filter((m) => m.type() === 'error' || m.type() === 'warning').map((m) => m.text());
      assert.deepEqual(noisy, []);

      const libraries = await page.evaluate(() => ({
        marked: typeof window.marked?.parse,
        DOMPurify: typeof window.DOMPurify?.sanitize,
        hljs: typeof window.hljs?.highlight,
        JSZip: typeof window.JSZip,
        docx: typeof window.docx?.renderAsync,
        FilePreview: typeof window.FilePreview,
      }));
      assert.deepEqual(libraries, {
        marked: 'function', DOMPurify: 'function', hljs: 'function', JSZip: 'function', docx: 'function', FilePreview: 'object',
      });
    });
  });
});
