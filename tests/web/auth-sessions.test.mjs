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
  readStoredTokens,
  showAccountWindow,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoginOverlay,
} from '../lib/browser.mjs';
import { callService, createTestUser, expireAccessTokens, readCounters, resetCounters } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;
const PROACTIVE_REFRESH_MS = 780_000;
const REFRESH_TIMEOUT_MS = 15_000;
const LOGOUT_TIMEOUT_MS = 3_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

/** In the page: one authenticated GET /auth/me, answered as [status, user name or null]. */
async function requestMe() {
  const chat = await import('/js/chat.js');
  const response = await chat.getFetchWithAuth()(`${chat.getApiUrl()}/auth/me`);
  const body = await response.json().catch(() => null);
  return [response.status, body?.user?.username ?? null];
}

/** In the page: what the tab holds and shows, next to what storage holds. */
async function tabState() {
  const { auth } = await import('/js/chat.js');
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

const refreshPending = async () => (await import('/js/chat.js')).auth.refreshInFlight !== null;
const refreshSettled = async () => (await import('/js/chat.js')).auth.refreshInFlight === null;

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

describe('tabs of one browser', () => {
  test('two tabs whose access tokens lapse together spend one refresh and both stay signed in', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page: first, tokens } = await openSignedIn(web.browser, web.service, user);
    try {
      const second = await openSecondTab(context, web.service, user.username);
      await expireAccessTokens(web.service);
      await resetCounters(web.service);

      // The first refresh to leave is held until both tabs are inside a refresh.
      const gate = await holdRequests(context, '**/auth/refresh');
      const answers = Promise.all([first, second].map((page) => page.evaluate(requestMe)));
      await gate.arrived;
      for (const page of [first, second]) await page.waitForFunction(refreshPending);
      await gate.release();

      assert.deepEqual(await answers, [[200, user.username], [200, user.username]]);
      assert.equal((await readCounters(web.service)).refresh, 1);
      const state = await assertBothOnStoredPair([first, second], user.username, web.service);
      assert.notEqual(state.storedRefresh, tokens.refreshToken);
    } finally {
      await context.close();
    }
  });

  test('the early refreshes of two tabs come due together and spend one refresh per period', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page: first } = await openSignedIn(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false });
    try {
      const second = await openSecondTab(context, web.service, user.username, { loadingGone: false });
      await resetCounters(web.service);

      let previous = (await readStoredTokens(first)).refresh;
      for (let round = 1; round <= 2; round += 1) {
        await context.clock.runFor(PROACTIVE_REFRESH_MS);
        await first.waitForFunction((old) => localStorage.getItem('uvra_refresh_token') !== old, previous);
        for (const page of [first, second]) {
          await page.waitForFunction(refreshSettled);
          await page.waitForFunction(async () => (await import('/js/chat.js')).auth.refreshToken === localStorage.getItem('uvra_refresh_token'));
        }
        assert.equal((await readCounters(web.service)).refresh, round, `round ${round}`);
        previous = (await assertBothOnStoredPair([first, second], user.username, web.service)).storedRefresh;
      }
    } finally {
      await context.close();
    }
  });

  test('a tab that missed several rotations follows the recorded chain to its newest pair, and no further', { timeout: TIMEOUT }, async () => {
    const { context, page } = await openPage(web.browser);
    try {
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
    } finally {
      await context.close();
    }
  });

  test('a logout in one tab signs the other out without a second logout call; a sign-in there is followed', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const next = await createTestUser(web.service);
    const { context, page: first } = await openSignedIn(web.browser, web.service, user);
    try {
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
    } finally {
      await context.close();
    }
  });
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
});

describe('service calls that never answer', () => {
  test('a stalled refresh fails as "network-error" after 15 seconds, and the next one starts afresh', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page } = await openSignedIn(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false });
    try {
      const stalled = await holdRequests(page, '**/auth/refresh');
      const outcome = page.evaluate(async () => (await import('/js/chat.js')).auth.doRefresh());
      await stalled.arrived;

      await page.clock.runFor(REFRESH_TIMEOUT_MS - 1);
      assert.equal(await page.evaluate(refreshPending), true, 'given up before 15 seconds');
      await page.clock.runFor(1);
      assert.deepEqual(await outcome, { ok: false, reason: 'network-error' });

      await page.unroute('**/auth/refresh');
      await resetCounters(web.service);
      const again = await page.evaluate(async () => (await import('/js/chat.js')).auth.doRefresh());
      assert.deepEqual(again, { ok: true });
      assert.equal((await readCounters(web.service)).refresh, 1);
    } finally {
      await context.close();
    }
  });

  test('a stalled logout call signs out locally after 3 seconds', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page } = await openSignedIn(web.browser, web.service, user, { beforeOpen: pausedClock, loadingGone: false });
    try {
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
    } finally {
      await context.close();
    }
  });
});
