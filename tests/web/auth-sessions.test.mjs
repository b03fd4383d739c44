// Sessions against the real service when more than one thing touches them:
// tabs of one browser sharing the stored pair, answers that arrive after the
// user signed out (and maybe someone else signed in), and service calls that
// never answer.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  holdRequests,
  openPage,
  openSignedIn,
  openWithStorage,
  readStoredTokens,
  showAccountWindow,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoginOverlay,
  waitInPage,
  withPage,
  withSignedInPage,
} from '../lib/browser.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';
import { expireAccessTokens, readCounters, resetCounters } from '../lib/test-hooks.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;
const PROACTIVE_REFRESH_MS = 780_000;
const REFRESH_TIMEOUT_MS = 15_000;
const LOGOUT_TIMEOUT_MS = 3_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

/** In the page: one authenticated GET /auth/me, answered as [status, user name or null]. */
async function requestMe() {
  const chat = await import('/js/session.js');
  const response = await chat.getFetchWithAuth()(`${chat.getApiUrl()}/auth/me`);
  const body = await response.json().catch(() => null);
  return [response.status, body?.user?.username ?? null];
}

/** In the page: what the tab holds and shows, next to what storage holds. */
async function tabState() {
  const { auth } = await import('/js/session.js');
  return {
    user: auth.getUser()?.username ?? null,
    access: auth.getToken(),
    refresh: auth.refreshToken,
    storedAccess: localStorage.getItem('uvra_access_token'),
    storedRefresh: localStorage.getItem('uvra_refresh_token'),
    overlay: document.getElementById('login-overlay').checkVisibility(),
    menubar: document.getElementById('desktop-menubar-user').textContent,
  };
}

const refreshPending = async () => (await import('/js/session.js')).auth.refreshInFlight !== null;
const refreshSettled = async () => (await import('/js/session.js')).auth.refreshInFlight === null;

// Paused from the start, so timers are armed at a frozen instant and the test
// decides how much time passes.
async function pausedClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1_000);
}

/** A second tab of the same browser: it shares the first one's storage. */
async function openSecondTab(context, service, username, { loadingGone = true } = {}) {
  const page = await context.newPage();
  await page.goto(`${service.url}/index.html`);
  await waitForDesktop(page, username, { loadingGone });
  return page;
}

/** Both tabs hold and show the pair in storage, signed in as `username`, and the service accepts it. */
async function assertBothOnStoredPair(tabs, username, service) {
  const states = await Promise.all(tabs.map((page) => page.evaluate(tabState)));
  for (const [i, state] of states.entries()) {
    assert.equal(state.user, username, `tab ${i + 1}`);
    assert.equal(state.menubar, username, `tab ${i + 1}`);
    assert.equal(state.overlay, false, `tab ${i + 1}`);
    assert.equal(state.access, state.storedAccess, `tab ${i + 1} holds the stored access token`);
    assert.equal(state.refresh, state.storedRefresh, `tab ${i + 1} holds the stored refresh token`);
  }
  const me = await callService(service, 'GET', '/auth/me', { token: states[0].storedAccess });
  assert.equal(me.status, 200, 'the device was not revoked');
  return states[0];
}

// A browser that offers no shared journal of rotations.
function withoutIndexedDb() {
  Object.defineProperty(window, 'indexedDB', { value: undefined });
}

/**
 * Stores a pair from another tab of `page`'s browser: one that signed in,
 * or, given the `spent` refresh token, one that refreshed (under the lock,
 * recording the rotation before letting go).
 */
async function storeFromAnotherTab(page, pair) {
  const other = await page.context().newPage();
  try {
    await other.goto(new URL('/favicon.svg', page.url()).href);
    await other.evaluate(async ({ accessToken, refreshToken, spent }) => {
      const store = () => {
        localStorage.setItem('uvra_access_token', accessToken);
        localStorage.setItem('uvra_refresh_token', refreshToken);
      };
      if (!spent) return store();
      const { recordRotation } = await import('/js/auth.js');
      return navigator.locks.request('uvra-refresh', async () => {
        store();
        await recordRotation(spent, { accessToken, refreshToken });
      });
    }, pair);
  } finally {
    await other.close();
  }
}

/** A rotation of `tokens` from the test side, with the spent refresh token. */
async function rotate(tokens, deviceId) {
  const { body } = await callService(web.service, 'POST', '/auth/refresh', {
    body: { refreshToken: tokens.refreshToken, deviceId },
    headers: { 'X-Device-ID': deviceId },
  });
  return { accessToken: body.accessToken, refreshToken: body.refreshToken, spent: tokens.refreshToken };
}

describe('tabs of one browser', () => {
  test('two tabs whose access tokens lapse together spend one refresh and both stay signed in', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ context, page: first, tokens }) => {
      const second = await openSecondTab(context, web.service, user.username);
      await expireAccessTokens(web.service);
      await resetCounters(web.service);

      // The first refresh to leave is held until both tabs are inside a refresh.
      const gate = await holdRequests(context, '**/auth/refresh');
      const answers = Promise.all([first, second].map((page) => page.evaluate(requestMe)));
      await gate.arrived;
      for (const page of [first, second]) await waitInPage(page, refreshPending);
      await gate.release();

      assert.deepEqual(await answers, [[200, user.username], [200, user.username]]);
      assert.equal((await readCounters(web.service)).refresh, 1);
      const state = await assertBothOnStoredPair([first, second], user.username, web.service);
      assert.notEqual(state.storedRefresh, tokens.refreshToken);
    });
  });

  test('the early refreshes of two tabs come due together and spend one refresh per period', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false }, async ({ context, page: first }) => {
      const second = await openSecondTab(context, web.service, user.username, { loadingGone: false });
      await resetCounters(web.service);

      let previous = (await readStoredTokens(first)).refresh;
      for (let round = 1; round <= 2; round += 1) {
        await context.clock.runFor(PROACTIVE_REFRESH_MS);
        await first.waitForFunction((old) => localStorage.getItem('uvra_refresh_token') !== old, previous);
        for (const page of [first, second]) {
          await waitInPage(page, refreshSettled);
          await waitInPage(page, async () => (await import('/js/session.js')).auth.refreshToken === localStorage.getItem('uvra_refresh_token'));
        }
        assert.equal((await readCounters(web.service)).refresh, round, `round ${round}`);
        previous = (await assertBothOnStoredPair([first, second], user.username, web.service)).storedRefresh;
      }
    });
  });

  test('a tab that missed several rotations follows the recorded chain to its newest pair, and no further', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, async ({ page }) => {
      await page.goto(`${web.service.url}/favicon.svg`);
      const found = await page.evaluate(async () => {
        const { findSuccessor, recordRotation } = await import('/js/auth.js');
        const pair = (n) => ({ accessToken: `access-${n}`, refreshToken: `refresh-${n}` });
        for (let n = 1; n <= 3; n += 1) await recordRotation(`refresh-${n - 1}`, pair(n));
        const chain = [await findSuccessor('refresh-0'), await findSuccessor('refresh-2'), await findSuccessor('refresh-3'), await findSuccessor('never-issued')];
        // The journal keeps the newest 100 rotations: the oldest ones go first.
        for (let n = 4; n <= 101; n += 1) await recordRotation(`refresh-${n - 1}`, pair(n));
        const pruned = [await findSuccessor('refresh-0'), await findSuccessor('refresh-1')];
        return { chain, pruned };
      });
      const newest = (n) => ({ accessToken: `access-${n}`, refreshToken: `refresh-${n}` });
      assert.deepEqual(found.chain, [newest(3), newest(3), null, null]);
      assert.deepEqual(found.pruned, [null, newest(101)]);
    });
  });

  test('a logout in one tab signs the other out without a second logout call; a sign-in there is followed', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const next = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ context, page: first }) => {
      const second = await openSecondTab(context, web.service, user.username);
      await resetCounters(web.service);

      await showAccountWindow(first);
      await first.click('#btn-logout');
      await waitForLoginOverlay(first);
      await waitForLoginOverlay(second);
      const signedOut = await second.evaluate(tabState);
      assert.deepEqual(
        [signedOut.user, signedOut.access, signedOut.refresh, signedOut.menubar],
        [null, null, null, ''],
      );
      assert.equal((await readCounters(web.service)).logout, 1, 'only the tab that logged out told the service');

      await signInThroughOverlay(first, next);
      await waitForDesktop(second, next.username);
      await assertBothOnStoredPair([first, second], next.username, web.service);
    });
  });

  // Some browsers let a tab read storage ahead of the events it has yet to
  // handle, so a quick sign-out and another user's sign-in elsewhere can
  // reach a tab as one change from its own pair to the next user's.
  const journals = [
    { journal: 'the journal of rotations', init: [] },
    { journal: 'no journal of rotations', init: [withoutIndexedDb] },
  ];
  const changes = [
    {
      found: 'the next user\'s pair where its own was',
      outcome: 'signs out and follows that user',
      async newerSession(previous, tokens, deviceId) {
        await callService(web.service, 'POST', '/auth/logout', { body: { refreshToken: tokens.refreshToken } });
        const next = await createTestUser(web.service);
        return { user: next, pair: await signInAs(web.service, next, deviceId) };
      },
    },
    {
      found: 'its own session rotated',
      outcome: 'takes the pair',
      async newerSession(previous, tokens, deviceId) {
        return { user: previous, pair: await rotate(tokens, deviceId) };
      },
    },
  ];
  for (const { journal, init } of journals) {
    for (const { found, outcome, newerSession } of changes) {
      test(`with ${journal}, a tab that finds ${found} ${outcome}`, { timeout: TIMEOUT }, async () => {
        const previous = await createTestUser(web.service);
        await withSignedInPage(web.browser, web.service, previous, { init }, async ({ page, deviceId, tokens }) => {
          const { user, pair } = await newerSession(previous, tokens, deviceId);
          await resetCounters(web.service);

          await storeFromAnotherTab(page, pair);
          // Settled once this tab's storage shows the pair: a user shown whose
          // tab holds it; never the previous user on the next one's pair.
          await waitInPage(page, async (stored) => {
            const { auth } = await import('/js/session.js');
            const name = auth.getUser()?.username;
            return localStorage.getItem('uvra_access_token') === stored && auth.getToken() === stored
              && name !== undefined && document.getElementById('desktop-menubar-user').textContent === name
              && !document.getElementById('login-overlay').checkVisibility();
          }, pair.accessToken);

          assert.deepEqual(await page.evaluate(tabState), {
            user: user.username,
            access: pair.accessToken,
            refresh: pair.refreshToken,
            storedAccess: pair.accessToken,
            storedRefresh: pair.refreshToken,
            overlay: false,
            menubar: user.username,
          });
          assert.equal((await readCounters(web.service)).logout, 0, 'the tab signed no session out at the service');
          assert.equal((await callService(web.service, 'GET', '/auth/me', { token: pair.accessToken })).status, 200);
        });
      });
    }
  }

  // Without a journal a tab's refresh goes by storage, which the tab writing
  // it here hears nothing of: only a pair naming this tab's user is taken.
  const foundAtRefresh = [
    { what: 'its own session rotated', outcome: { ok: true }, taken: true, newerPair: rotate },
    {
      what: 'another user\'s session',
      outcome: { ok: false, reason: 'auth-expired' },
      taken: false,
      async newerPair(tokens, deviceId) {
        return signInAs(web.service, await createTestUser(web.service), deviceId);
      },
    },
  ];
  for (const { what, outcome, taken, newerPair } of foundAtRefresh) {
    test(`with no journal of rotations, a refresh that finds ${what} in storage ${taken ? 'takes' : 'refuses'} it`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service);
      await withSignedInPage(web.browser, web.service, user, { init: [withoutIndexedDb] }, async ({ page, deviceId, tokens }) => {
        const newer = await newerPair(tokens, deviceId);
        await resetCounters(web.service);
        const { result, access } = await page.evaluate(async ({ accessToken, refreshToken }) => {
          localStorage.setItem('uvra_access_token', accessToken);
          localStorage.setItem('uvra_refresh_token', refreshToken);
          const { auth } = await import('/js/session.js');
          return { result: await auth.doRefresh(), access: auth.getToken() };
        }, newer);
        assert.deepEqual(result, outcome);
        assert.equal(access === newer.accessToken, taken);
        assert.equal((await readCounters(web.service)).refresh, 0, 'nothing was spent');
      });
    });
  }

  const storedAtLogout = [
    { what: 'a pair another tab rotated its own into', cleared: true, newerPair: rotate },
    {
      what: 'another user\'s newer session',
      cleared: false,
      async newerPair(tokens, deviceId) {
        return signInAs(web.service, await createTestUser(web.service), deviceId);
      },
    },
  ];
  for (const { what, cleared, newerPair } of storedAtLogout) {
    test(`a forced logout with ${what} in storage ${cleared ? 'clears it' : 'leaves it alone'}`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service);
      await withSignedInPage(web.browser, web.service, user, async ({ page, deviceId, tokens }) => {
        const newer = await newerPair(tokens, deviceId);
        // Written from this tab itself, which so hears nothing of it before signing out.
        await page.evaluate(async ({ accessToken, refreshToken, spent }) => {
          if (spent) await (await import('/js/auth.js')).recordRotation(spent, { accessToken, refreshToken });
          localStorage.setItem('uvra_access_token', accessToken);
          localStorage.setItem('uvra_refresh_token', refreshToken);
        }, newer);

        await page.evaluate(async () => (await import('/js/session.js')).auth.forceLogout());
        await waitForLoginOverlay(page);
        assert.deepEqual(
          await readStoredTokens(page),
          cleared ? { access: null, refresh: null } : { access: newer.accessToken, refresh: newer.refreshToken },
        );
      });
    });
  }
});

describe('answers that outlive their session', () => {
  const cases = [
    { held: '**/auth/refresh', what: 'a refresh' },
    { held: '**/auth/me', what: 'a request answered 401' },
  ];

  for (const { held, what } of cases) {
    test(`${what} arriving after a sign-out and another user's sign-in leaves the new session alone`, { timeout: TIMEOUT }, async () => {
      const previous = await createTestUser(web.service);
      const next = await createTestUser(web.service);
      const { context, page } = await openSignedIn(web.browser, web.service, previous);
      const meTokens = [];
      page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/auth/me') meTokens.push(request.headers().authorization ?? null);
      });
      try {
        await expireAccessTokens(web.service);
        const gate = await holdRequests(page, held);
        const answer = page.evaluate(requestMe);
        await gate.arrived;

        await showAccountWindow(page);
        await page.click('#btn-logout');
        await waitForLoginOverlay(page);
        await signInThroughOverlay(page, next);
        const nextTokens = await readStoredTokens(page);

        await gate.release();
        assert.deepEqual(await answer, [401, null], 'the caller gets the old session\'s first answer');
        assert.ok(!meTokens.includes(`Bearer ${nextTokens.access}`), 'the request was not repeated as the next user');
        const state = await page.evaluate(tabState);
        assert.deepEqual(state, {
          user: next.username,
          access: nextTokens.access,
          refresh: nextTokens.refresh,
          storedAccess: nextTokens.access,
          storedRefresh: nextTokens.refresh,
          overlay: false,
          menubar: next.username,
        });
        assert.equal((await callService(web.service, 'GET', '/auth/me', { token: nextTokens.access })).status, 200);
      } finally {
        await context.close();
      }
    });
  }
  test('a logout that lands while the signed-in boot loads stays a logout', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const deviceId = crypto.randomUUID();
    const tokens = await signInAs(web.service, user, deviceId);
    const { context, page } = await openPage(web.browser);
    const streams = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/events') streams.push(url.searchParams.get('token'));
    });
    try {
      // The conversation list of the boot's second phase waits until the user has signed out.
      const list = await holdRequests(page, (url) => url.pathname === '/conversations');
      await openWithStorage(page, web.service.url, {
        uvra_client_migration_version: '4',
        uvra_device_id: deviceId,
        uvra_access_token: tokens.accessToken,
        uvra_refresh_token: tokens.refreshToken,
      });
      await list.arrived;
      await page.evaluate(async () => (await import('/js/session.js')).auth.logout());
      const opened = streams.length;
      const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/conversations');
      await list.release();
      await answered;
      // The loading screen leaves when the boot has run to its end.
      await waitForLoginOverlay(page);
      const shown = await page.evaluate(() => ({
        overlay: document.getElementById('login-overlay').checkVisibility(),
        app: document.getElementById('app').checkVisibility(),
      }));
      assert.deepEqual(shown, { overlay: true, app: false });
      assert.deepEqual(streams.slice(opened), [], 'no stream was opened after the logout');
    } finally {
      await context.close();
    }
  });
});

describe('service calls that never answer', () => {
  test('a stalled refresh fails as "network-error" after 15 seconds, and the next one starts afresh', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false }, async ({ page }) => {
      const stalled = await holdRequests(page, '**/auth/refresh');
      const outcome = page.evaluate(async () => (await import('/js/session.js')).auth.doRefresh());
      await stalled.arrived;

      await page.clock.runFor(REFRESH_TIMEOUT_MS - 1);
      assert.equal(await page.evaluate(refreshPending), true, 'given up before 15 seconds');
      await page.clock.runFor(1);
      assert.deepEqual(await outcome, { ok: false, reason: 'network-error' });

      await page.unroute('**/auth/refresh');
      await resetCounters(web.service);
      const again = await page.evaluate(async () => (await import('/js/session.js')).auth.doRefresh());
      assert.deepEqual(again, { ok: true });
      assert.equal((await readCounters(web.service)).refresh, 1);
    });
  });

  test('a stalled logout call signs out locally after 3 seconds', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false }, async ({ page }) => {
      const stalled = await holdRequests(page, '**/auth/logout');
      await showAccountWindow(page);
      await page.click('#btn-logout');
      await stalled.arrived;

      await page.clock.runFor(LOGOUT_TIMEOUT_MS - 1);
      const waiting = await page.evaluate(tabState);
      assert.equal(waiting.user, user.username, 'signed out before 3 seconds');
      assert.ok(waiting.storedRefresh);

      await page.clock.runFor(1);
      await waitForLoginOverlay(page);
      assert.deepEqual(await readStoredTokens(page), { access: null, refresh: null });
    });
  });
});
