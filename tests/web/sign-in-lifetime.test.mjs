// What a sign-in starts ends with its sign-out: the listeners it bound on
// living targets, the subscriptions on the session stream, the status
// indicator. Counted by a ledger installed before the page's own scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listenerLedger } from '../lib/listener-ledger.mjs';
import {
  openPage, useServiceAndBrowser, waitForDesktop, waitForLoginOverlay, signInThroughOverlay,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// Settled: the list and the open conversation drawn, the stream connected.
async function settledDesktop(page, username) {
  await waitForDesktop(page, username);
  await page.evaluate(async () => (await import('/js/desktop.js')).Desktop.whenLayoutReady());
  await page.waitForFunction(() => document.querySelector('.im-chat-view')?.style.display === 'flex'
    && document.querySelector('#conversation-list .conversation-group, #conversation-list .im-empty, #conversation-list *') !== null);
}

function census(page) {
  return page.evaluate(async () => {
    const { getSseClient } = await import('/js/conversation-manager.js');
    return {
      listeners: window.__listeners.liveByTarget(),
      stream: getSseClient().handlerCount,
      indicators: document.querySelectorAll('.status-panel').length,
    };
  });
}

async function signOut(page) {
  await page.evaluate(async () => (await import('/js/session.js')).auth.logout());
  await waitForLoginOverlay(page);
}

test('a sign-out leaves nothing of the sign-in behind, and each sign-in binds the same again', { timeout: 120_000 }, async () => {
  const first = await createTestUser(web.service);
  const second = await createTestUser(web.service);
  const { context, page } = await openPage(web.browser, { init: [[listenerLedger, { withSignals: true }]] });
  try {
    await page.goto(web.service.url);
    await waitForLoginOverlay(page);

    // The first sign-in may also wire what lives as long as the page (the
    // desktop's own buttons); from then on every cycle must be the same.
    await signInThroughOverlay(page, first);
    await settledDesktop(page, first.username);
    const signedIn = await census(page);
    assert.ok(signedIn.stream > 0, 'the sign-in subscribes to the session stream');
    assert.equal(signedIn.indicators, 1);

    await signOut(page);
    const signedOut = await census(page);
    assert.equal(signedOut.stream, 0, 'the session stream keeps subscriptions of the signed-out user');
    assert.equal(signedOut.indicators, 0, 'the status panel outlived the sign-in');
    assert.ok(signedIn.listeners.length > signedOut.listeners.length, 'the sign-out removed no listener');

    await signInThroughOverlay(page, second);
    await settledDesktop(page, second.username);
    assert.deepEqual(await census(page), signedIn, 'the second sign-in bound something else than the first');

    await signOut(page);
    assert.deepEqual(await census(page), signedOut, 'the second sign-out left something behind');
  } finally {
    await context.close();
  }
});
