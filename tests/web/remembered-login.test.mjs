// The page's side of the remembered login in the desktop build: moving an
// old entry from the store file into the keyring, pre-filling the overlay,
// remembering after sign-in and forgetting on the account window's logout.
// Chromium has no desktop host, so an init script puts in-memory stand-ins for
// the host's `store` and `credentials` services where the host would inject
// them (same method names and promise shapes); the host's real services,
// against files and a real Secret Service, are covered by tests/native.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  openPage,
  showAccountWindow,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoginOverlay,
  withContext,
} from '../lib/browser.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

/** Init script: the stand-in shell. `setup.keyringLocked` makes every credential call reject as the host does. */
function injectShellStandIn(setup) {
  const journal = [];
  const files = { 'credentials.json': { ...(setup.legacy ? { saved_credentials: setup.legacy } : {}) } };
  const saved = JSON.parse(JSON.stringify(files));
  const keyring = { ...(setup.keyring ? { saved_credentials: setup.keyring } : {}) };
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const credential = (operation, body) => async (...args) => {
    journal.push([`credentials.${operation}`, ...args.map(clone)]);
    if (setup.keyringLocked) throw `credentials.${operation} failed: the keyring is locked`;
    return body(...args);
  };

  window.__SHELL_INTERNALS__ = { invoke: () => Promise.reject(new Error('no desktop host in this test')) };
  window.__SHELL__ = {
    store: {
      async load(name) {
        journal.push(['store.load', name]);
        const data = (files[name] ??= {});
        return {
          get: async (key) => clone(data[key]),
          set: async (key, value) => {
            journal.push(['store.set', key]);
            data[key] = clone(value);
          },
          delete: async (key) => {
            journal.push(['store.delete', key]);
            const had = Object.hasOwn(data, key);
            delete data[key];
            return had;
          },
          save: async () => {
            journal.push(['store.save', name]);
            saved[name] = clone(data);
          },
        };
      },
    },
    credentials: {
      get: credential('get', async (name) => clone(keyring[name])),
      set: credential('set', async (name, value) => {
        keyring[name] = clone(value);
      }),
      delete: credential('delete', async (name) => {
        delete keyring[name];
      }),
    },
  };
  window.__shellStandIn = { journal, savedFiles: saved, keyring };
}

const readStandIn = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__shellStandIn)));

async function openDesktopBuild(setup) {
  const opened = await openPage(web.browser, { init: [[injectShellStandIn, setup]] });
  await opened.page.goto(`${web.service.url}/index.html`);
  await waitForLoginOverlay(opened.page);
  return opened;
}

const overlayFields = (page) => page.evaluate(() => ({
  username: document.getElementById('overlay-username').value,
  password: document.getElementById('overlay-password').value,
}));

describe('remembered login, desktop build', () => {
  const old = { username: 'from-file', password: 'file-pw' };
  const newer = { username: 'from-keyring', password: 'keyring-pw' };
  const cases = [
    {
      name: 'an entry in the store file moves into the keyring and fills the overlay',
      setup: { legacy: old },
      keyring: { saved_credentials: old },
      file: {},
      fields: old,
      order: ['store.load', 'credentials.get', 'credentials.set', 'store.delete', 'store.save', 'credentials.get'],
    },
    {
      name: 'an entry already in the keyring wins over the store file, which is emptied',
      setup: { legacy: old, keyring: newer },
      keyring: { saved_credentials: newer },
      file: {},
      fields: newer,
      order: ['store.load', 'credentials.get', 'store.delete', 'store.save', 'credentials.get'],
    },
    {
      name: 'a locked keyring leaves the store file untouched and the overlay empty',
      setup: { legacy: old, keyringLocked: true },
      keyring: {},
      file: { saved_credentials: old },
      fields: { username: '', password: '' },
      order: ['store.load', 'credentials.get', 'credentials.get'],
    },
    {
      name: 'nothing in the file: the keyring entry fills the overlay, the file is not rewritten',
      setup: { keyring: newer },
      keyring: { saved_credentials: newer },
      file: {},
      fields: newer,
      order: ['store.load', 'credentials.get'],
    },
  ];

  for (const { name, setup, keyring, file, fields, order } of cases) {
    test(name, { timeout: TIMEOUT }, async () => {
      await withContext(openDesktopBuild(setup), async ({ page, record }) => {
        await page.waitForFunction((count) => window.__shellStandIn.journal.length >= count, order.length);
        // Filled by then, or never: the fill directly follows the last read.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
        const standIn = await readStandIn(page);
        assert.deepEqual(standIn.journal.map(([operation]) => operation), order);
        assert.deepEqual(standIn.keyring, keyring);
        assert.deepEqual(standIn.savedFiles['credentials.json'], file);
        assert.deepEqual(await overlayFields(page), fields);
        assert.deepEqual(record.pageErrors.map(String), []);
      });
    });
  }

  test('sign-in remembers the login; a forced logout keeps it; the account window\'s logout forgets it', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktopBuild({}), async ({ page }) => {
      await page.fill('#overlay-username', user.username);
      await page.fill('#overlay-password', user.password);
      await page.click('#overlay-btn-login');
      await waitForDesktop(page, user.username);
      await page.waitForFunction(() => window.__shellStandIn.keyring.saved_credentials);
      assert.deepEqual((await readStandIn(page)).keyring, { saved_credentials: { username: user.username, password: user.password } });

      // The service ends the session; the next request forces the logout.
      const refresh = await page.evaluate(() => localStorage.getItem('uvra_refresh_token'));
      await callService(web.service, 'POST', '/auth/logout', { body: { refreshToken: refresh } });
      await web.hooks.expireAccessTokens();
      await page.evaluate(async () => {
        const chat = await import('/js/session.js');
        await chat.getFetchWithAuth()(`${chat.getApiUrl()}/auth/me`);
      });
      await waitForLoginOverlay(page);
      assert.deepEqual(await overlayFields(page), { username: user.username, password: user.password });
      assert.ok((await readStandIn(page)).keyring.saved_credentials, 'a forced logout keeps the remembered login');

      await page.click('#overlay-btn-login');
      await waitForDesktop(page, user.username);
      await showAccountWindow(page);
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);
      const standIn = await readStandIn(page);
      assert.deepEqual(standIn.keyring, {});
      assert.deepEqual(standIn.journal.filter(([operation]) => operation === 'credentials.delete'), [['credentials.delete', 'saved_credentials']]);
      assert.deepEqual(await overlayFields(page), { username: '', password: '' });
    });
  });

  test('a password change replaces the remembered password, in the keyring and in the overlay', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service, { password: 'old-pass' });
    await withContext(openDesktopBuild({}), async ({ page }) => {
      await signInThroughOverlay(page, user);
      await page.waitForFunction(() => window.__shellStandIn.keyring.saved_credentials);

      await showAccountWindow(page);
      await page.click('#btn-change-password');
      await page.fill('#pwd-old', 'old-pass');
      await page.fill('#pwd-new', 'new-pass');
      await page.fill('#pwd-confirm', 'new-pass');
      await page.click('#pwd-submit');
      await page.waitForFunction(() => window.__shellStandIn.keyring.saved_credentials?.password === 'new-pass');

      assert.deepEqual((await readStandIn(page)).keyring, { saved_credentials: { username: user.username, password: 'new-pass' } });
      assert.deepEqual(await overlayFields(page), { username: user.username, password: 'new-pass' });
      // The remembered password is the one the service now takes.
      await signInAs(web.service, { username: user.username, password: 'new-pass' }, crypto.randomUUID());
    });
  });
});
