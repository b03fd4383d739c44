// Chromium for the web-build suites: Debian's browser driven by playwright-core,
// plus recorders and probes shared by the tests.
import { after, before } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { signInAs, startService } from './service.mjs';
import { testHooks } from './test-hooks.mjs';

export const CHROMIUM_PATH = '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Playwright gives every launch a fresh temporary profile and removes it on close.
export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
}

/**
 * Starts a real service and a browser before the file's tests and stops both
 * after them. The returned object holds `service` and `browser` once started,
 * and `hooks`, the test hooks bound to that service (see test-hooks.mjs).
 * @param {{ args?: string[] }} [options] extra service flags (e.g. `--test-hooks`)
 */
export function useServiceAndBrowser({ args = [] } = {}) {
  const web = { service: null, browser: null };
  web.hooks = testHooks(() => web.service);
  before(async () => {
    web.service = await startService({ args });
    web.browser = await launchChromium();
  });
  after(async () => {
    try {
      await web.browser?.close();
    } finally {
      await web.service?.stop();
    }
  });
  return web;
}

/**
 * Opens a page in a fresh context (its own local storage) with init scripts
 * that run before any page script, and records what the page does.
 * @param {import('playwright-core').Browser} browser
 * `device` adds context options of the emulated device (`hasTouch`, `isMobile`).
 * @param {{ init?: Array<Function | [Function, unknown]>, viewport?: {width: number, height: number}, device?: object }} [options]
 */
export async function openPage(browser, { init = [], viewport, device = {} } = {}) {
  const context = await browser.newContext({ ...device, ...(viewport ? { viewport } : {}) });
  for (const entry of init) {
    const [fn, arg] = Array.isArray(entry) ? entry : [entry, undefined];
    await context.addInitScript(fn, arg);
  }
  const page = await context.newPage();

  // `requests` holds the URLs; `calls` the same requests with their methods.
  const record = { console: [], pageErrors: [], requests: [], calls: [], failures: [] };
  page.on('console', (message) => record.console.push(message));
  page.on('pageerror', (error) => record.pageErrors.push(error));
  page.on('request', (request) => {
    record.requests.push(request.url());
    record.calls.push({ method: request.method(), url: request.url() });
  });
  page.on('requestfailed', (request) => {
    record.failures.push(`${request.failure()?.errorText ?? 'failed'} ${request.url()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) record.failures.push(`${response.status()} ${response.url()}`);
  });

  return { context, page, record };
}

/**
 * In the page (pass to page.evaluate with a selector): resolves once every
 * image under the selector that is being fetched has fired load or error,
 * and one task later. A handler an image carries runs in that event's
 * dispatch, so what it did (or queued) is there by then. A lazy image out of
 * view is never fetched and has nothing to run.
 */
export async function imagesSettled(selector) {
  const images = [...document.querySelectorAll(`${selector} img`)].filter((img) => !img.complete && img.loading !== 'lazy');
  await Promise.all(images.map((img) => new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  })));
  await new Promise((resolve) => setTimeout(resolve));
}

/** Resolves once the boot has made its first decision and the loading screen has left the document. */
export async function waitForLoadingScreenGone(page) {
  await page.waitForFunction(() => !document.getElementById('app-loading-screen'));
}

/**
 * Resolves once `predicate` answers truthy in the page. Unlike
 * page.waitForFunction, which takes the promise of an async predicate for a
 * truthy answer, it awaits the answer, so the predicate may import modules.
 */
export async function waitInPage(page, predicate, arg) {
  while (!(await page.evaluate(predicate, arg))) await delay(50);
}

/** Resolves with the first console message of `type` whose first argument is exactly `text`. */
export function waitForConsole(page, type, text) {
  return page.waitForEvent('console', {
    predicate: async (message) => {
      if (message.type() !== type) return false;
      const first = message.args()[0];
      return first !== undefined && (await first.jsonValue()) === text;
    },
  });
}

/**
 * Init script: samples the page in every animation frame from document start,
 * so a test can check what each rendered frame showed, the first paint
 * included (the rendering steps of a frame run right after its rAF callbacks).
 * It also puts one element per build, marked with data-platform-only, at the
 * top of the body as soon as the body exists, before any frame can show it,
 * and logs the loading screen's fade and removal in the order they happen.
 * Each frame records `loading` as "not parsed", "shown", "fading" or "gone",
 * and null for any element not parsed yet.
 * Results are in window.__uvraProbe; set its `stop` to end sampling.
 */
export function frameProbe() {
  const probe = { frames: [], events: [], stop: false };
  window.__uvraProbe = probe;

  const visible = (el) => (el ? el.checkVisibility() : null);

  let probesPlaced = false;
  let loadingSeen = false;
  const placeProbes = () => {
    if (probesPlaced || !document.body) return;
    const make = (build) => {
      const el = document.createElement('div');
      el.id = `probe-${build}`;
      el.setAttribute('data-platform-only', build);
      el.textContent = `${build}-only probe`;
      return el;
    };
    document.body.prepend(make('native'), make('web'));
    probesPlaced = true;
  };
  const watchLoadingScreen = () => {
    const screen = document.getElementById('app-loading-screen');
    if (screen) {
      loadingSeen = true;
      if (screen.classList.contains('fade-out') && !probe.events.includes('fade-out')) probe.events.push('fade-out');
    } else if (loadingSeen && !probe.events.includes('removed')) {
      probe.events.push('removed');
    }
  };
  new MutationObserver(() => {
    placeProbes();
    watchLoadingScreen();
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });

  const sample = (time) => {
    const byId = (id) => document.getElementById(id);
    const root = document.documentElement;
    const screen = byId('app-loading-screen');
    const overlay = byId('login-overlay');
    const app = byId('app');
    let loading = loadingSeen ? 'gone' : 'not parsed';
    if (screen) loading = screen.classList.contains('fade-out') ? 'fading' : 'shown';
    probe.frames.push({
      time,
      loading,
      loadingVisible: visible(screen),
      platform: root ? root.getAttribute('data-platform') : null,
      hasToken: root ? root.classList.contains('has-token') : false,
      overlayVisible: visible(overlay),
      appVisible: visible(app),
      nativeProbeVisible: visible(byId('probe-native')),
      webProbeVisible: visible(byId('probe-web')),
    });
    if (!probe.stop) requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
}

/** Stops the frame probe and returns its frames, events and the first-paint time. */
export async function readFrameProbe(page) {
  return page.evaluate(() => {
    const probe = window.__uvraProbe;
    probe.stop = true;
    const firstPaint = performance.getEntriesByName('first-paint')[0]?.startTime ?? null;
    return { frames: probe.frames, events: probe.events, firstPaint };
  });
}

/**
 * Navigates to the service's origin, replaces local storage with `entries`,
 * then opens the page: the page's first run sees exactly that storage.
 */
export async function openWithStorage(page, baseUrl, entries) {
  await page.goto(`${baseUrl}/favicon.svg`);
  await page.evaluate((items) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, entries);
  await page.goto(`${baseUrl}/index.html`);
}

/**
 * Resolves once the signed-in desktop shows `username` in the menu bar with
 * the overlay hidden; by default also waits for the loading screen to leave
 * (pass `loadingGone: false` when the page clock is paused, which holds its removal).
 */
export async function waitForDesktop(page, username, { loadingGone = true } = {}) {
  await page.waitForFunction(
    ([name, mustBeGone]) => {
      const screen = document.getElementById('app-loading-screen');
      if (mustBeGone ? screen : screen && !screen.classList.contains('fade-out')) return false;
      return document.getElementById('app').checkVisibility()
        && !document.getElementById('login-overlay').checkVisibility()
        && document.getElementById('desktop-menubar-user').textContent === name;
    },
    [username, loadingGone],
  );
}

/** Resolves once the login overlay shows (loading screen gone, application hidden). */
export async function waitForLoginOverlay(page) {
  await page.waitForFunction(() => !document.getElementById('app-loading-screen')
    && document.getElementById('login-overlay').checkVisibility()
    && !document.getElementById('app').checkVisibility());
}

/** Both token keys of local storage, null when absent. */
export function readStoredTokens(page) {
  return page.evaluate(() => ({
    access: localStorage.getItem('uvra_access_token'),
    refresh: localStorage.getItem('uvra_refresh_token'),
  }));
}

/**
 * Opens the page signed in as `user` from a pair issued to a fresh device,
 * as a returning user would find it. `beforeOpen(page)` runs before the
 * page's first load (to install the page clock, for instance); pass
 * `loadingGone: false` with a paused clock. `viewport` sizes the page from the start,
 * `device` emulates a device (see openPage).
 * @returns {Promise<{ context, page, record, deviceId: string, tokens: { accessToken: string, refreshToken: string } }>}
 */
export async function openSignedIn(browser, service, user, { init = [], viewport, device, beforeOpen, loadingGone = true } = {}) {
  const deviceId = crypto.randomUUID();
  const tokens = await signInAs(service, user, deviceId);
  const opened = await openPage(browser, { init, viewport, device });
  try {
    await beforeOpen?.(opened.page);
    await openWithStorage(opened.page, service.url, {
      uvra_client_migration_version: '4',
      uvra_device_id: deviceId,
      uvra_access_token: tokens.accessToken,
      uvra_refresh_token: tokens.refreshToken,
    });
    await waitForDesktop(opened.page, user.username, { loadingGone });
  } catch (error) {
    // The caller never gets the context to close.
    await opened.context.close();
    throw error;
  }
  return { ...opened, deviceId, tokens };
}

/**
 * Runs `body(opened)` on the page that `opening` resolves to (anything with
 * `{ context, page }`, from openPage, openSignedIn or a suite's own opener)
 * and closes its context whatever happens; resolves with the body's answer.
 */
export async function withContext(opening, body) {
  const opened = await opening;
  try {
    return await body(opened);
  } finally {
    await opened.context.close();
  }
}

/** withContext on a fresh page (see openPage); `options` may be left out. */
export function withPage(browser, options, body) {
  if (typeof options === 'function') return withPage(browser, {}, options);
  return withContext(openPage(browser, options), body);
}

/** withContext on a page signed in as `user` (see openSignedIn); `options` may be left out. */
export function withSignedInPage(browser, service, user, options, body) {
  if (typeof options === 'function') return withSignedInPage(browser, service, user, {}, options);
  return withContext(openSignedIn(browser, service, user, options), body);
}

/** Opens the account window through the window system, once the member's layout is shown. */
export async function showAccountWindow(page) {
  const open = await page.evaluate(async () => {
    const { Desktop } = await import('/js/desktop.js');
    await Desktop.whenLayoutReady();
    if (!Desktop.isWindowOpen('win-user')) Desktop.openWindow('win-user');
    return Desktop.isWindowOpen('win-user');
  });
  if (!open) throw new Error('the account window did not open');
}

/** Fills the overlay's sign-in form and waits for the desktop of `username`. */
export async function signInThroughOverlay(page, { username, password }) {
  await page.fill('#overlay-username', username);
  await page.fill('#overlay-password', password);
  await page.click('#overlay-btn-login');
  await waitForDesktop(page, username);
}

/**
 * Holds the page's (or context's) requests matching `pattern` until the
 * test releases them: `arrived` resolves with the first held route, and
 * `release()` lets every held request go on to the service.
 */
export async function holdRequests(target, pattern) {
  const held = [];
  let released = false;
  let arrive;
  const arrived = new Promise((resolve) => {
    arrive = resolve;
  });
  await target.route(pattern, async (route) => {
    if (released) {
      await route.continue();
      return;
    }
    held.push(route);
    arrive(route);
  });
  return {
    arrived,
    held,
    async release() {
      released = true;
      await Promise.all(held.splice(0).map((route) => route.continue()));
    },
  };
}

/** Puts an empty `#stage` above everything on the page, for a test to build kit components in. */
export function addKitStage(page) {
  return page.evaluate(() => {
    const stage = document.createElement('div');
    stage.id = 'stage';
    stage.style.cssText = 'position: fixed; top: 20px; left: 20px; width: 400px; z-index: 100000;';
    document.body.append(stage);
  });
}

/**
 * Runs `body(page, opened)` on a fresh page with the UI kit as `window.kit`
 * and closes the page's context whatever happens. `load(page)` opens the
 * page and readies it for the file's tests; the kit is imported after it.
 * With `clock`, the page clock is installed before `load` and paused once the
 * kit is there.
 * @param {{ init?: Array<Function | [Function, unknown]>, viewport?: {width: number, height: number},
 *   clock?: boolean, load: (page: import('playwright-core').Page) => Promise<void> }} options
 */
export function withUiKitPage(browser, { init, viewport, clock = false, load }, body) {
  return withPage(browser, { init, viewport }, async (opened) => {
    const { page } = opened;
    if (clock) await page.clock.install();
    await load(page);
    await page.evaluate(async () => {
      window.kit = await import('/js/ui-kit/index.js');
    });
    if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await body(page, opened);
  });
}
