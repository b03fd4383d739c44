// Authentication in the web build against the real service: the login
// overlay (sign-in and first-time setup), validation of stored tokens at boot,
// the shared refresh behind authenticated requests, the proactive refresh,
// logout, the account window and role-dependent entries.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  frameProbe,
  holdRequests,
  launchChromium,
  openPage,
  openWithStorage,
  readFrameProbe,
  readStoredTokens,
  showAccountWindow,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoadingScreenGone,
  waitForLoginOverlay,
  waitInPage,
  withContext,
  withPage,
  withSignedInPage,
} from '../lib/browser.mjs';
import { callService, createTestUser, signInAs, startService } from '../lib/service.mjs';
import { expireAccessTokens, readCounters, resetCounters } from '../lib/test-hooks.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const HOOKS = ['--test-hooks'];

// One hooked service and one browser for most of the file; the setup and
// rate-limit cases start services of their own.
const web = useServiceAndBrowser({ args: HOOKS });

function overlayState() {
  const shown = (id) => document.getElementById(id).checkVisibility();
  return {
    loginFields: shown('login-fields'),
    setupFields: shown('setup-fields'),
    submitText: document.getElementById('overlay-btn-login').textContent,
    submitEnabled: !document.getElementById('overlay-btn-login').disabled,
    setupButton: shown('overlay-btn-setup'),
    backButton: shown('overlay-btn-back'),
    error: document.getElementById('overlay-error').textContent,
  };
}

/** Opens the page signed out; `health` settles with the page's own /health answer. */
async function openOverlay(browser, service) {
  const opened = await openPage(browser, { init: [frameProbe] });
  const health = opened.page.waitForResponse((r) => new URL(r.url()).pathname === '/health');
  await opened.page.goto(`${service.url}/index.html`);
  await waitForLoginOverlay(opened.page);
  return { ...opened, health };
}

/** Request options of a sign-in or setup as a fresh device sends it. */
function credentialsRequest(username, password) {
  const deviceId = crypto.randomUUID();
  return { body: { username, password, deviceId }, headers: { 'X-Device-ID': deviceId } };
}

// A service has exactly one super administrator; the file's tests share the
// one of the shared service, created on first need.
const superAdmins = new WeakMap();
function sharedSuperAdmin(service) {
  if (!superAdmins.has(service)) {
    superAdmins.set(service, createTestUser(service, { role: 'super-admin', balance: 1234.5 }));
  }
  return superAdmins.get(service);
}

async function signInThroughOverlay(page, { username, password }) {
  await page.fill('#overlay-username', username);
  await page.fill('#overlay-password', password);
  await page.click('#overlay-btn-login');
  await waitForDesktop(page, username);
}

/** Opens the page as `user` from stored tokens issued to a known device. */
async function openSignedIn(browser, service, user, { init = [] } = {}) {
  const deviceId = crypto.randomUUID();
  const tokens = await signInAs(service, user, deviceId);
  const opened = await openPage(browser, { init });
  await openWithStorage(opened.page, service.url, {
    uvra_client_migration_version: '4',
    uvra_device_id: deviceId,
    uvra_access_token: tokens.accessToken,
    uvra_refresh_token: tokens.refreshToken,
  });
  await waitForDesktop(opened.page, user.username);
  return { ...opened, deviceId };
}

function activeViewOf(page, winId) {
  return page.evaluate((id) => document.querySelector(`#${id} .win-view.active`)?.dataset.view ?? null, winId);
}

describe('first-time setup', () => {
  let browser;
  before(async () => {
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
  });

  test('a fresh service offers setup; the overlay creates the super administrator and signs in', { timeout: TIMEOUT }, async () => {
    const service = await startService({ args: HOOKS });
    const { context, page } = await openOverlay(browser, service).catch(async (err) => {
      await service.stop();
      throw err;
    });
    try {
      await page.waitForSelector('#overlay-btn-setup', { state: 'visible' });
      assert.deepEqual(await page.evaluate(overlayState), {
        loginFields: true, setupFields: false, submitText: '登录', submitEnabled: true, setupButton: true, backButton: false, error: '',
      });

      await page.click('#overlay-btn-setup');
      assert.deepEqual(await page.evaluate(overlayState), {
        loginFields: false, setupFields: true, submitText: '初始化', submitEnabled: true, setupButton: false, backButton: true, error: '',
      });

      // Back and forth keeps the modes exact, and clears the error line.
      await page.click('#overlay-btn-login');
      assert.equal((await page.evaluate(overlayState)).error, '用户名和密码不能为空');
      await page.click('#overlay-btn-back');
      assert.deepEqual(await page.evaluate(overlayState), {
        loginFields: true, setupFields: false, submitText: '登录', submitEnabled: true, setupButton: true, backButton: false, error: '',
      });
      await page.click('#overlay-btn-setup');

      for (const [username, password] of [['', ''], ['root', ''], ['   ', 'pw-1234'], ['', 'pw-1234']]) {
        await page.fill('#overlay-sa-username', username);
        await page.fill('#overlay-sa-password', password);
        await page.press('#overlay-sa-password', 'Enter');
        assert.equal((await page.evaluate(overlayState)).error, '用户名和密码不能为空', `"${username}"/"${password}"`);
      }
      assert.deepEqual((await readCounters(service)).setup, 0, 'nothing was sent for empty fields');

      await page.fill('#overlay-sa-username', '  root  ');
      await page.fill('#overlay-sa-password', 'pw-1234');
      await page.click('#overlay-btn-login');
      await waitForDesktop(page, 'root');

      const tokens = await readStoredTokens(page);
      assert.ok(tokens.access && tokens.refresh, 'both tokens stored');
      const { body } = await callService(service, 'GET', '/health');
      assert.equal(body.initialized, true);
      const me = await callService(service, 'GET', '/auth/me', { token: tokens.access });
      assert.equal(me.body.user.role, 'super-admin');
      assert.equal(await page.textContent('#user-role-badge'), '超级管理员');
    } finally {
      await context.close();
      await service.stop();
    }
  });

  test('setup against a service initialised meanwhile switches to sign-in with the exact message', { timeout: TIMEOUT }, async () => {
    const service = await startService({ args: HOOKS });
    const { context, page } = await openOverlay(browser, service).catch(async (err) => {
      await service.stop();
      throw err;
    });
    try {
      await page.waitForSelector('#overlay-btn-setup', { state: 'visible' });
      // Another client completes the setup after this page asked /health.
      const other = await callService(service, 'POST', '/auth/setup', credentialsRequest('first', 'first-pw'));
      assert.ok(other.status >= 200 && other.status < 300, `setup answered ${other.status}`);

      await page.click('#overlay-btn-setup');
      await page.fill('#overlay-sa-username', 'second');
      await page.fill('#overlay-sa-password', 'second-pw');
      await page.click('#overlay-btn-login');
      await page.waitForFunction(() => document.getElementById('overlay-error').textContent !== '');
      assert.deepEqual(await page.evaluate(overlayState), {
        loginFields: true, setupFields: false, submitText: '登录', submitEnabled: true, setupButton: false, backButton: false,
        error: '系统已初始化，请直接登录',
      });

      // The form is usable right away with the real administrator.
      await signInThroughOverlay(page, { username: 'first', password: 'first-pw' });
    } finally {
      await context.close();
      await service.stop();
    }
  });
});

describe('sign-in from the overlay', () => {
  test('an initialised service offers no setup; empty fields are refused locally', { timeout: TIMEOUT }, async () => {
    await sharedSuperAdmin(web.service);
    await withContext(openOverlay(web.browser, web.service), async ({ page, record, health }) => {
      assert.equal((await (await health).json()).initialized, true);
      // The page read the same body before this second request can complete.
      await page.evaluate(() => fetch('/health').then((r) => r.json()));
      assert.equal((await page.evaluate(overlayState)).setupButton, false);

      const cases = [['', ''], ['someone', ''], ['', 'pw'], ['   ', 'pw']];
      for (const [username, password] of cases) {
        await page.fill('#overlay-username', username);
        await page.fill('#overlay-password', password);
        await page.press('#overlay-password', 'Enter');
        const state = await page.evaluate(overlayState);
        assert.equal(state.error, '请输入用户名和密码', `"${username}"/"${password}"`);
        assert.equal(state.submitEnabled, true);
      }
      assert.deepEqual(record.calls.filter((c) => c.url.endsWith('/auth/login')), [], 'nothing was sent');
      assert.equal(page.url(), `${web.service.url}/index.html`, 'submitting never navigates');
    });
  });

  test('a wrong password shows the service\'s error and leaves the form usable', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const expected = await callService(web.service, 'POST', '/auth/login', credentialsRequest(user.username, 'not-the-password'));
    assert.equal(expected.status, 401);
    assert.ok(expected.body.error, 'the service names the failure');

    await withContext(openOverlay(web.browser, web.service), async ({ page }) => {
      await page.fill('#overlay-username', user.username);
      await page.fill('#overlay-password', 'not-the-password');
      await page.click('#overlay-btn-login');
      await page.waitForFunction(() => document.getElementById('overlay-error').textContent !== '');
      const state = await page.evaluate(overlayState);
      assert.equal(state.error, expected.body.error);
      assert.equal(state.submitEnabled, true);
      assert.deepEqual(await readStoredTokens(page), { access: null, refresh: null });

      await signInThroughOverlay(page, user);
      assert.equal(await page.textContent('#overlay-error'), '');
    });
  });

  test('a reload keeps the user signed in without the overlay ever showing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openOverlay(web.browser, web.service), async ({ page }) => {
      await signInThroughOverlay(page, user);
      await page.reload();
      await waitForDesktop(page, user.username);
      const { frames, events } = await readFrameProbe(page);

      assert.deepEqual(events, ['fade-out', 'removed']);
      assert.ok(frames.length > 0);
      for (const frame of frames) {
        assert.notEqual(frame.overlayVisible, true, `overlay visible in a frame (loading ${frame.loading})`);
      }
      // Under the loading screen the frame is already the application's.
      const early = frames.filter((frame) => frame.loading === 'shown' && frame.appVisible !== null);
      assert.ok(early.length > 0);
      for (const frame of early) assert.equal(frame.appVisible, true);
    });
  });
});

describe('stored tokens at boot', () => {
  test('with only a refresh token the page refreshes, then validates, and never shows the overlay', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const deviceId = crypto.randomUUID();
    const tokens = await signInAs(web.service, user, deviceId);
    await withPage(web.browser, { init: [frameProbe] }, async ({ page }) => {
      await resetCounters(web.service);
      await openWithStorage(page, web.service.url, { uvra_device_id: deviceId, uvra_refresh_token: tokens.refreshToken });
      await waitForDesktop(page, user.username);

      const counters = await readCounters(web.service);
      assert.equal(counters.refresh, 1);
      assert.equal(counters.me, 1);
      assert.equal(counters.login, 0);

      const stored = await readStoredTokens(page);
      assert.ok(stored.access, 'the refreshed access token is stored');
      assert.ok(stored.refresh && stored.refresh !== tokens.refreshToken, 'the refresh token rotated');

      const { frames } = await readFrameProbe(page);
      for (const frame of frames) assert.notEqual(frame.overlayVisible, true, `overlay visible (loading ${frame.loading})`);
    });
  });

  test('a revoked token shows the overlay after the loading screen and removes both keys', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const deviceId = crypto.randomUUID();
    const tokens = await signInAs(web.service, user, deviceId);
    await callService(web.service, 'POST', '/auth/logout', { body: { refreshToken: tokens.refreshToken } });
    await expireAccessTokens(web.service);

    await withPage(web.browser, { init: [frameProbe] }, async ({ page }) => {
      await openWithStorage(page, web.service.url, {
        uvra_device_id: deviceId,
        uvra_access_token: tokens.accessToken,
        uvra_refresh_token: tokens.refreshToken,
      });
      await waitForLoginOverlay(page);
      const { frames } = await readFrameProbe(page);

      for (const frame of frames.filter((f) => f.loading === 'shown')) {
        assert.notEqual(frame.overlayVisible, true, 'the overlay flashed under the loading screen');
      }
      assert.deepEqual(await readStoredTokens(page), { access: null, refresh: null });
      assert.equal(await page.evaluate(() => localStorage.getItem('uvra_device_id')), deviceId, 'the device id stays');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('has-token')), false);
    });
  });

  test('a sign-out in another tab while the stored tokens are checked is not undone by the answer', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const deviceId = crypto.randomUUID();
    const tokens = await signInAs(web.service, user, deviceId);
    await withPage(web.browser, async ({ context, page }) => {
      const me = await holdRequests(page, '**/auth/me');
      await openWithStorage(page, web.service.url, {
        uvra_device_id: deviceId,
        uvra_access_token: tokens.accessToken,
        uvra_refresh_token: tokens.refreshToken,
      });
      await me.arrived;

      const other = await context.newPage();
      await other.goto(`${web.service.url}/favicon.svg`);
      await other.evaluate(() => {
        localStorage.removeItem('uvra_access_token');
        localStorage.removeItem('uvra_refresh_token');
      });
      await waitInPage(page, async () => (await import('/js/session.js')).auth.refreshToken === null);

      await me.release();
      await waitForLoadingScreenGone(page);
      const state = await page.evaluate(async () => {
        const { auth } = await import('/js/session.js');
        return {
          user: auth.getUser(),
          proactiveRefresh: auth.proactiveTimer !== null,
          overlay: document.getElementById('login-overlay').checkVisibility(),
          app: document.getElementById('app').checkVisibility(),
        };
      });
      assert.deepEqual(state, { user: null, proactiveRefresh: false, overlay: true, app: false });
      assert.deepEqual(await readStoredTokens(page), { access: null, refresh: null });
    });
  });
});

describe('authenticated requests', () => {
  test('ten parallel requests answered 401 share one refresh and all succeed on repeat', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const before = await readStoredTokens(page);
      await expireAccessTokens(web.service);
      await resetCounters(web.service);

      const statuses = await page.evaluate(async () => {
        const chat = await import('/js/session.js');
        const fetchWithAuth = chat.getFetchWithAuth();
        const responses = await Promise.all(
          Array.from({ length: 10 }, () => fetchWithAuth(`${chat.getApiUrl()}/auth/me`)),
        );
        return Promise.all(responses.map(async (r) => [r.status, (await r.json()).user?.username]));
      });
      assert.deepEqual(statuses, Array.from({ length: 10 }, () => [200, user.username]));

      const counters = await readCounters(web.service);
      assert.equal(counters.refresh, 1);
      assert.equal(counters.me, 20, 'each request was sent once and repeated once');
      const after = await readStoredTokens(page);
      assert.notEqual(after.access, before.access);
      assert.notEqual(after.refresh, before.refresh);
    });
  });

  test('a rejected refresh signs the user out and hands the 401 to the caller', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      // The service would end the session over the event stream at once
      // (auth:disconnect); this test is about a refresh that the service refuses.
      await page.evaluate(() => import('/js/conversation-manager.js').then((manager) => manager.getSseClient().close()));
      // Revoke the page's session on the service, then let its access token lapse.
      const { refresh } = await readStoredTokens(page);
      await callService(web.service, 'POST', '/auth/logout', { body: { refreshToken: refresh } });
      await expireAccessTokens(web.service);
      await resetCounters(web.service);

      const result = await page.evaluate(async () => {
        const chat = await import('/js/session.js');
        const response = await chat.getFetchWithAuth()(`${chat.getApiUrl()}/auth/me`);
        // Read at the moment the caller gets its answer.
        return {
          status: response.status,
          body: await response.json(),
          overlayVisible: document.getElementById('login-overlay').checkVisibility(),
          appVisible: document.getElementById('app').checkVisibility(),
          access: localStorage.getItem('uvra_access_token'),
          refresh: localStorage.getItem('uvra_refresh_token'),
          user: chat.auth.getUser(),
        };
      });
      assert.equal(result.status, 401);
      assert.ok(result.body.error);
      assert.deepEqual(
        { overlay: result.overlayVisible, app: result.appVisible, access: result.access, refresh: result.refresh, user: result.user },
        { overlay: true, app: false, access: null, refresh: null, user: null },
      );
      const counters = await readCounters(web.service);
      assert.deepEqual([counters.refresh, counters.me, counters.logout], [1, 1, 0], 'a forced logout does not call /auth/logout');
      assert.equal(await page.textContent('#desktop-menubar-user'), '', 'the old user is gone from the menu bar');
    });
  });

  test('headers: JSON type unless the body is form data, caller headers win, the token always goes last', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const seen = [];
      page.on('request', (request) => {
        const url = new URL(request.url());
        if (url.pathname === '/health') seen.push({ probe: url.searchParams.get('probe'), headers: request.headers() });
      });
      const token = (await readStoredTokens(page)).access;
      await page.evaluate(async () => {
        const chat = await import('/js/session.js');
        const fetchWithAuth = chat.getFetchWithAuth();
        const base = `${chat.getApiUrl()}/health?probe=`;
        const form = new FormData();
        form.append('file', new Blob(['x']), 'x.txt');
        await fetchWithAuth(`${base}plain`);
        await fetchWithAuth(`${base}form`, { method: 'POST', body: form });
        await fetchWithAuth(`${base}override`, { headers: { 'Content-Type': 'text/plain', Authorization: 'Bearer forged', 'X-Extra': '1' } });
      });
      const byProbe = Object.fromEntries(seen.map(({ probe, headers }) => [probe, headers]));
      assert.equal(byProbe.plain['content-type'], 'application/json');
      assert.equal(byProbe.plain.authorization, `Bearer ${token}`);
      assert.match(byProbe.form['content-type'], /^multipart\/form-data; boundary=/);
      assert.equal(byProbe.form.authorization, `Bearer ${token}`);
      assert.equal(byProbe.override['content-type'], 'text/plain');
      assert.equal(byProbe.override['x-extra'], '1');
      assert.equal(byProbe.override.authorization, `Bearer ${token}`);
    });
  });

  test('the token goes to the service only: another origin gets none, and its 401 neither refreshes nor signs out', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      // A stand-in for any other site; nothing there may see the token.
      const elsewhere = [];
      await page.route('http://elsewhere.invalid/**', async (route) => {
        elsewhere.push(route.request().headers());
        await route.fulfill({ status: 401, headers: { 'Access-Control-Allow-Origin': '*' }, body: '' });
      });
      const toService = [];
      page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/auth/me') toService.push(request.headers().authorization ?? null);
      });
      const token = (await readStoredTokens(page)).access;
      await resetCounters(web.service);

      const statuses = await page.evaluate(async () => {
        const fetchWithAuth = (await import('/js/session.js')).getFetchWithAuth();
        const other = await fetchWithAuth('http://elsewhere.invalid/api', { method: 'GET' });
        const relative = await fetchWithAuth('/auth/me');
        return [other.status, relative.status];
      });
      assert.deepEqual(statuses, [401, 200]);
      assert.equal(elsewhere.length, 1, 'the other origin was asked once, not repeated');
      assert.equal(elsewhere[0].authorization, undefined);
      assert.deepEqual(toService, [`Bearer ${token}`], 'a relative path is the service\'s and carries the token');
      assert.equal((await readCounters(web.service)).refresh, 0);
      assert.equal(await page.evaluate(async () => (await import('/js/session.js')).auth.getUser()?.username), user.username);
    });
  });
});

describe('refresh outcomes', () => {
  let service;
  let browser;
  before(async () => {
    service = await startService({ args: [...HOOKS, '--refresh-rate-limit', '1'] });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  test('"rate-limited" for 429, "auth-expired" for any other refusal, "network-error" when unreachable', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(service);
    const deviceId = crypto.randomUUID();
    const { refreshToken } = await signInAs(service, user, deviceId);
    await withPage(browser, async ({ page }) => {
      await page.goto(`${service.url}/index.html`);
      await waitForLoginOverlay(page);
      const outcomes = await page.evaluate(async ({ deviceId, refreshToken }) => {
        const { AuthModule } = await import('/js/auth.js');
        // The limit counts per device, so every case but the first pair is another device.
        const make = (apiUrl, token, device = crypto.randomUUID()) => {
          const auth = new AuthModule(apiUrl);
          auth.deviceId = device;
          auth.refreshToken = token;
          return auth;
        };
        const limited = make(location.origin, refreshToken, deviceId);
        const first = await limited.doRefresh();
        const second = await limited.doRefresh();

        const invalid = await make(location.origin, 'not-a-refresh-token').doRefresh();
        // Port 9 on loopback: nothing listens, the connection is refused.
        const unreachable = await make('http://127.0.0.1:9', 'whatever').doRefresh();
        const noToken = await make(location.origin, null).doRefresh();
        // A failed refresh leaves clearing the tokens to its caller.
        const kept = limited.refreshToken !== null && localStorage.getItem('uvra_refresh_token') === limited.refreshToken;
        return { first, second, invalid, unreachable, noToken, kept };
      }, { deviceId, refreshToken });

      assert.deepEqual(outcomes, {
        first: { ok: true },
        second: { ok: false, reason: 'rate-limited' },
        invalid: { ok: false, reason: 'auth-expired' },
        unreachable: { ok: false, reason: 'network-error' },
        noToken: { ok: false, reason: 'auth-expired' },
        kept: true,
      });
    });
  });
});

describe('proactive refresh', () => {
  test('fires 13 minutes after validation, and again 13 minutes after each success', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const deviceId = crypto.randomUUID();
    const tokens = await signInAs(web.service, user, deviceId);
    await withPage(web.browser, async ({ page }) => {
      // Paused from the start: the timer is armed at a frozen instant, so the
      // test decides exactly how much time passes after it.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1_000);
      await openWithStorage(page, web.service.url, {
        uvra_device_id: deviceId,
        uvra_access_token: tokens.accessToken,
        uvra_refresh_token: tokens.refreshToken,
      });
      await waitForDesktop(page, user.username, { loadingGone: false });
      await resetCounters(web.service);

      const refreshPending = () => page.evaluate(async () => (await import('/js/session.js')).auth.refreshInFlight !== null);

      await page.clock.runFor(779_999);
      // The timer's callback starts the refresh synchronously, so "not in flight" means "not fired".
      assert.equal(await refreshPending(), false, 'refreshed before 13 minutes');

      for (let round = 1; round <= 2; round += 1) {
        const answered = page.waitForResponse((r) => r.url().endsWith('/auth/refresh'));
        await page.clock.runFor(round === 1 ? 1 : 780_000);
        assert.equal((await answered).status(), 200);
        await waitInPage(page, async () => (await import('/js/session.js')).auth.refreshInFlight === null);
        assert.equal((await readCounters(web.service)).refresh, round);
      }

      const stored = await readStoredTokens(page);
      assert.notEqual(stored.refresh, tokens.refreshToken);
      assert.equal((await callService(web.service, 'GET', '/auth/me', { token: stored.access })).status, 200);
    });
  });
});

describe('logout and the device id', () => {
  test('the account window\'s logout ends the session on the service; the device id survives it', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page, record } = await openOverlay(web.browser, web.service);
    const loginHeaders = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/auth/login')) {
        loginHeaders.push({ header: request.headers()['x-device-id'], body: request.postDataJSON().deviceId });
      }
    });
    try {
      await signInThroughOverlay(page, user);
      const deviceId = await page.evaluate(() => localStorage.getItem('uvra_device_id'));
      assert.match(deviceId, UUID_V4);
      const { refresh } = await readStoredTokens(page);

      await resetCounters(web.service);
      await showAccountWindow(page);
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);

      assert.deepEqual(await readStoredTokens(page), { access: null, refresh: null });
      assert.equal((await readCounters(web.service)).logout, 1);
      const reuse = await callService(web.service, 'POST', '/auth/refresh', {
        body: { refreshToken: refresh, deviceId },
        headers: { 'X-Device-ID': deviceId },
      });
      assert.ok(reuse.status >= 400, 'the logged-out refresh token still works');
      assert.equal(await page.inputValue('#overlay-password'), '', 'no password left in the overlay');
      assert.equal(await page.evaluate(() => document.getElementById('overlay-btn-login').disabled), false);

      await signInThroughOverlay(page, user);
      assert.equal(await page.evaluate(() => localStorage.getItem('uvra_device_id')), deviceId);
      assert.deepEqual(loginHeaders, [{ header: deviceId, body: deviceId }, { header: deviceId, body: deviceId }]);
      assert.equal(record.pageErrors.length, 0);
    } finally {
      await context.close();
    }
  });
});

describe('account window', () => {
  function readProfile() {
    const el = (id) => document.getElementById(id);
    const balance = document.querySelector('#win-user .user-balance');
    return {
      form: el('auth-form').style.display,
      info: el('user-info').style.display,
      avatar: el('user-avatar').textContent,
      name: el('user-display-name').textContent,
      menubar: el('desktop-menubar-user').textContent,
      badge: el('user-role-badge').textContent,
      badgeClass: el('user-role-badge').className,
      id: el('user-id').textContent,
      created: el('user-created').textContent,
      balanceShown: getComputedStyle(balance).display !== 'none',
      balance: el('user-balance-amount').textContent,
      input: el('user-usage-input').textContent,
      output: el('user-usage-output').textContent,
      adminIcon: el('desktop-icon-user-mgmt').style.display !== 'none',
      adminTile: document.querySelector('.mobile-icon-item[data-app="admin"]').style.display !== 'none',
    };
  }

  const roles = [
    { role: 'user', fields: { balance: 50 }, badge: '普通用户', badgeClass: 'user-role-badge role-user', balanceShown: false, admin: false },
    { role: 'admin', fields: {}, badge: '管理员', badgeClass: 'user-role-badge role-admin', balanceShown: true, balance: '¥ 0.00', admin: true },
    { role: 'super-admin', fields: {}, badge: '超级管理员', badgeClass: 'user-role-badge role-sa', balanceShown: true, balance: '¥ 1234.50', admin: true },
  ];

  for (const { role, fields, badge, badgeClass, balanceShown, balance, admin } of roles) {
    test(`role ${role}: profile, balance ${balanceShown ? 'shown' : 'hidden'}, administration entries ${admin ? 'shown' : 'hidden'}`, { timeout: TIMEOUT }, async () => {
      const user = role === 'super-admin' ? await sharedSuperAdmin(web.service) : await createTestUser(web.service, { role, ...fields });
      await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
        await showAccountWindow(page);
        const profile = await page.evaluate(readProfile);
        assert.equal(profile.form, 'none');
        assert.equal(profile.info, 'flex');
        assert.equal(profile.avatar, user.username[0].toUpperCase());
        assert.equal(profile.name, user.username);
        assert.equal(profile.menubar, user.username);
        assert.equal(profile.badge, badge);
        assert.equal(profile.badgeClass, badgeClass);
        assert.equal(profile.id, user.id);
        assert.match(profile.created, /^加入于 \S+/);
        assert.equal(profile.balanceShown, balanceShown);
        if (balanceShown) {
          assert.equal(profile.balance, balance);
          assert.deepEqual([profile.input, profile.output], ['0', '0']);
        }
        assert.equal(profile.adminIcon, admin);
        assert.equal(profile.adminTile, admin);
      });
    });
  }

  test('usage in short form, and entries follow the account across logout and a new sign-in', { timeout: TIMEOUT }, async () => {
    const admin = await createTestUser(web.service, { role: 'admin' });
    const plain = await createTestUser(web.service, { role: 'user' });
    await withContext(openOverlay(web.browser, web.service), async ({ page }) => {
      await signInThroughOverlay(page, admin);
      const shortForms = await page.evaluate(async () => {
        const chat = { ...(await import('/js/session.js')), ...(await import('/js/account-ui.js')) };
        const values = [0, 999, 1000, 1500, 999_999, 1_000_000, 2_540_000];
        const read = () => [
          document.getElementById('user-usage-input').textContent,
          document.getElementById('user-usage-output').textContent,
          document.getElementById('user-balance-amount').textContent,
        ];
        const rows = values.map((inputTokens) => {
          chat.auth.updateUsage({ inputTokens, outputTokens: inputTokens * 2 });
          chat.auth.updateUsage(null); // ignored
          chat.auth.updateBalance(7);
          chat.updateAuthUI();
          return read();
        });
        // The service always sends both; another backend may leave them out.
        delete chat.auth.getUser().balance;
        delete chat.auth.getUser().usage;
        chat.updateAuthUI();
        rows.push(read());
        return rows;
      });
      assert.deepEqual(shortForms, [
        ['0', '0', '¥ 7.00'],
        ['999', '2.0k', '¥ 7.00'],
        ['1.0k', '2.0k', '¥ 7.00'],
        ['1.5k', '3.0k', '¥ 7.00'],
        ['1000.0k', '2.0M', '¥ 7.00'],
        ['1.0M', '2.0M', '¥ 7.00'],
        ['2.5M', '5.1M', '¥ 7.00'],
        ['0', '0', '¥ 0.00'],
      ]);
      assert.equal((await page.evaluate(readProfile)).adminIcon, true);

      await showAccountWindow(page);
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);
      assert.deepEqual(
        await page.evaluate(() => ({
          icon: document.getElementById('desktop-icon-user-mgmt').style.display,
          menubar: document.getElementById('desktop-menubar-user').textContent,
          form: document.getElementById('auth-form').style.display,
        })),
        { icon: 'none', menubar: '', form: 'flex' },
      );

      await signInThroughOverlay(page, plain);
      const profile = await page.evaluate(readProfile);
      assert.deepEqual([profile.adminIcon, profile.adminTile, profile.balanceShown, profile.name], [false, false, false, plain.username]);
    });
  });

  test('change password: local refusals send nothing, the service\'s refusal is shown, success pops the view', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service, { password: 'old-pass' });
    const { context, page, record } = await openOverlay(web.browser, web.service);
    const puts = () => record.calls.filter((c) => c.method === 'PUT' && c.url.endsWith('/auth/password'));
    const fillPasswords = async ([oldPwd, newPwd, confirm]) => {
      await page.fill('#pwd-old', oldPwd);
      await page.fill('#pwd-new', newPwd);
      await page.fill('#pwd-confirm', confirm);
    };
    const passwordView = () => page.evaluate(() => ({
      error: document.getElementById('pwd-error').textContent,
      submit: document.getElementById('pwd-submit').textContent,
      enabled: !document.getElementById('pwd-submit').disabled,
      fields: ['pwd-old', 'pwd-new', 'pwd-confirm'].map((id) => document.getElementById(id).value),
    }));
    try {
      await signInThroughOverlay(page, user);
      await showAccountWindow(page);
      assert.equal(await activeViewOf(page, 'win-user'), 'profile');

      // Cancel and back both return to the profile.
      for (const back of ['#pwd-cancel', '#change-pwd-back']) {
        await page.click('#btn-change-password');
        assert.equal(await activeViewOf(page, 'win-user'), 'change-password');
        await page.click(back);
        assert.equal(await activeViewOf(page, 'win-user'), 'profile');
      }

      await page.click('#btn-change-password');
      const refusals = [
        [['', 'abcd', 'abcd'], '请填写所有字段'],
        [['old-pass', '', ''], '请填写所有字段'],
        [['old-pass', 'abcd', 'abce'], '两次输入的新密码不一致'],
        [['old-pass', 'abc', 'abc'], '密码太短'],
      ];
      for (const [fields, message] of refusals) {
        await fillPasswords(fields);
        await page.click('#pwd-submit');
        assert.deepEqual(await passwordView(), { error: message, submit: '修改', enabled: true, fields }, fields.join('/'));
      }
      assert.deepEqual(puts(), [], 'a local refusal sends nothing');

      // The service's own refusal, as the service words it.
      const { access } = await readStoredTokens(page);
      const expected = await callService(web.service, 'PUT', '/auth/password', {
        token: access, body: { oldPassword: 'wrong-old', newPassword: 'whatever-new' },
      });
      assert.ok(expected.status >= 400 && expected.body.error);
      await fillPasswords(['wrong-old', 'whatever-new', 'whatever-new']);
      await page.click('#pwd-submit');
      await page.waitForFunction(() => document.getElementById('pwd-error').textContent !== '');
      const refused = await passwordView();
      assert.deepEqual([refused.error, refused.submit, refused.enabled], [expected.body.error, '修改', true]);

      await fillPasswords(['old-pass', 'new-pass', 'new-pass']);
      await page.click('#pwd-submit');
      await page.waitForFunction(() => document.querySelector('#win-user .win-view.active')?.dataset.view === 'profile');
      assert.equal(puts().length, 2);

      const oldLogin = await callService(web.service, 'POST', '/auth/login', credentialsRequest(user.username, 'old-pass'));
      assert.equal(oldLogin.status, 401, 'the old password still works');
      await signInAs(web.service, { username: user.username, password: 'new-pass' }, crypto.randomUUID());

      await page.click('#btn-change-password');
      assert.deepEqual(await passwordView(), { error: '', submit: '修改', enabled: true, fields: ['', '', ''] });
    } finally {
      await context.close();
    }
  });
});
