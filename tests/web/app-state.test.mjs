// Per-app state in the web build against the real service: the business
// layer's requests and cache, per-user isolation, and the local layers as the
// boot and the logout teardown drive them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  openPage,
  openWithStorage,
  showAccountWindow,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoginOverlay,
  waitInPage,
  withContext,
  withPage,
} from '../lib/browser.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

async function openSignedIn(user, extraStorage = {}) {
  const deviceId = crypto.randomUUID();
  const tokens = await signInAs(web.service, user, deviceId);
  const opened = await openPage(web.browser);
  await openWithStorage(opened.page, web.service.url, {
    uvra_client_migration_version: '4',
    uvra_device_id: deviceId,
    uvra_access_token: tokens.accessToken,
    uvra_refresh_token: tokens.refreshToken,
    ...extraStorage,
  });
  await waitForDesktop(opened.page, user.username);
  return { ...opened, tokens };
}

function appStateCalls(record, appId) {
  return record.calls
    .filter((call) => new URL(call.url).pathname === `/api/app-state/${encodeURIComponent(appId)}`)
    .map((call) => call.method);
}

describe('business layer', () => {
  test('first reads share one GET, later reads use the cache; set PATCHes one key; clear DELETEs', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page, record } = await openSignedIn(user);
    const patches = [];
    page.on('request', (request) => {
      if (request.method() === 'PATCH') patches.push(request.postDataJSON());
    });
    try {
      const reads = await page.evaluate(async () => {
        const { AppState } = await import('/js/app-state.js');
        const business = AppState.for('wallpaper').business;
        const [first, second] = await Promise.all([business.get('desktop'), business.get('chat')]);
        const third = await business.get('desktop');
        const all = await business.getAll();
        return { first, second, third, all };
      });
      assert.deepEqual(reads, { first: null, second: null, third: null, all: {} });
      assert.deepEqual(appStateCalls(record, 'wallpaper'), ['GET']);

      const afterSet = await page.evaluate(async () => {
        const { AppState } = await import('/js/app-state.js');
        const business = AppState.for('wallpaper').business;
        await business.set('desktop', { id: 'paper-1', blur: 2 });
        await business.set('chat', 'plain');
        const all = await business.getAll();
        all.desktop = 'changed copy';
        return { desktop: await business.get('desktop'), all: await business.getAll() };
      });
      assert.deepEqual(afterSet, {
        desktop: { id: 'paper-1', blur: 2 },
        all: { desktop: { id: 'paper-1', blur: 2 }, chat: 'plain' },
      });
      assert.deepEqual(appStateCalls(record, 'wallpaper'), ['GET', 'PATCH', 'PATCH']);
      assert.deepEqual(patches, [{ desktop: { id: 'paper-1', blur: 2 } }, { chat: 'plain' }], 'each PATCH holds only its key');

      const onService = await callService(web.service, 'GET', '/api/app-state/wallpaper', { token: await page.evaluate(() => localStorage.getItem('uvra_access_token')) });
      assert.deepEqual(onService.body.data, { desktop: { id: 'paper-1', blur: 2 }, chat: 'plain' });

      const afterClear = await page.evaluate(async () => {
        const { AppState } = await import('/js/app-state.js');
        const business = AppState.for('wallpaper').business;
        await business.clear();
        return business.getAll();
      });
      assert.deepEqual(afterClear, {});
      assert.deepEqual(appStateCalls(record, 'wallpaper'), ['GET', 'PATCH', 'PATCH', 'DELETE']);
      const cleared = await callService(web.service, 'GET', '/api/app-state/wallpaper', { token: await page.evaluate(() => localStorage.getItem('uvra_access_token')) });
      assert.deepEqual(cleared.body.data ?? {}, {});
    } finally {
      await context.close();
    }
  });

  test('two users never see each other\'s business state', { timeout: TIMEOUT }, async () => {
    const alice = await createTestUser(web.service);
    const bob = await createTestUser(web.service);
    const appId = 'plugin-notes';

    await withContext(openSignedIn(alice), async (a) => {
      await a.page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        await AppState.for(id).business.set('draft', 'alice only');
      }, appId);
    });

    await withContext(openSignedIn(bob), async (b) => {
      const seen = await b.page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        const business = AppState.for(id).business;
        const before = await business.getAll();
        await business.set('draft', 'bob only');
        return before;
      }, appId);
      assert.deepEqual(seen, {});
    });

    await withContext(openSignedIn(alice), async (again) => {
      const draft = await again.page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        return AppState.for(id).business.get('draft');
      }, appId);
      assert.equal(draft, 'alice only');
    });
  });

  test('a clear made while the first load\'s answer travels is not undone by that answer', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const appId = 'plugin-notes';
    await withContext(openSignedIn(user), async ({ page, record, tokens }) => {
      await callService(web.service, 'PATCH', `/api/app-state/${appId}`, { token: tokens.accessToken, body: { draft: 'old' } });
      // The service answers the GET before the DELETE reaches it; the page
      // gets that answer only after its clear.
      let answered;
      const gotAnswer = new Promise((resolve) => {
        answered = resolve;
      });
      let deliver;
      const delivery = new Promise((resolve) => {
        deliver = resolve;
      });
      await page.route(`**/api/app-state/${appId}`, async (route) => {
        if (route.request().method() !== 'GET') {
          await route.continue();
          return;
        }
        const response = await route.fetch();
        answered(await response.json());
        await delivery;
        await route.fulfill({ response });
      });

      await page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        window.firstRead = AppState.for(id).business.getAll();
      }, appId);
      assert.deepEqual((await gotAnswer).data, { draft: 'old' });
      await page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        await AppState.for(id).business.clear();
      }, appId);
      deliver();

      const seen = await page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        return { firstRead: await window.firstRead, draft: await AppState.for(id).business.get('draft') };
      }, appId);
      assert.deepEqual(seen, { firstRead: {}, draft: null });
      assert.deepEqual(appStateCalls(record, appId), ['GET', 'DELETE']);
    });
  });

  test('a layer kept across a sign-in never hands the next user the last one\'s state', { timeout: TIMEOUT }, async () => {
    const alice = await createTestUser(web.service);
    const bob = await createTestUser(web.service);
    const appId = 'plugin-notes';
    await withContext(openSignedIn(alice), async ({ page, record }) => {
      await page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        window.keptLayer = AppState.for(id).business;
        await window.keptLayer.set('draft', 'alice only');
      }, appId);

      await showAccountWindow(page);
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);
      await signInThroughOverlay(page, bob);
      // The boot names the new user to the store after the desktop shows: a
      // read before that is asked again for bob, which would count twice.
      await waitInPage(page, () => import('/js/app-state.js').then(({ AppState }) => AppState.isReady()));

      const seen = await page.evaluate(async (id) => {
        const { AppState } = await import('/js/app-state.js');
        return { kept: await window.keptLayer.getAll(), fresh: await AppState.for(id).business.getAll() };
      }, appId);
      assert.deepEqual(seen, { kept: {}, fresh: {} });
      const gets = appStateCalls(record, appId).filter((method) => method === 'GET').length;
      assert.equal(gets, 3, 'alice\'s first read, then one for each of bob\'s layers');
    });
  });

  test('before any sign-in the business layer fails with the registry\'s message', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, async ({ page }) => {
      await page.goto(`${web.service.url}/index.html`);
      await waitForLoginOverlay(page);
      const message = await page.evaluate(async () => {
        const { AppState } = await import('/js/app-state.js');
        try {
          await AppState.for('wallpaper').business.get('desktop');
          return 'resolved';
        } catch (err) {
          return err.message;
        }
      });
      assert.equal(message, '[os-core] registerOsCore() 尚未调用');
    });
  });
});

describe('local layers in the boot', () => {
  const cases = [
    { name: 'a tenant member', fields: { tenantID: `tenant-${crypto.randomUUID().slice(0, 8)}`, tenantName: 'Acme' }, tenantPart: (user) => user.tenantID },
    { name: 'a user without a tenant', fields: {}, tenantPart: (user) => user.id },
  ];

  for (const { name, fields, tenantPart } of cases) {
    test(`${name}: state keyed by ${name === 'a user without a tenant' ? 'the user id twice' : 'tenant and user'}, kept at sign-in, removed at logout`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service, fields);
      const own = `uvra:appstate:${tenantPart(user)}:${user.id}:conversation-sidebar:workspace`;
      const foreign = 'uvra:appstate:other-tenant:other-user:conversation-sidebar:workspace';
      await withContext(openSignedIn(user, {
        [own]: JSON.stringify({ openedSessionId: 's-own' }),
        [foreign]: JSON.stringify({ openedSessionId: 's-foreign' }),
      }), async ({ page }) => {
        const signedIn = await page.evaluate(async () => {
          const { AppState } = await import('/js/app-state.js');
          const workspace = AppState.for('conversation-sidebar').workspace;
          const seen = [];
          const stop = workspace.watch('openedSessionId', (value) => seen.push(value));
          workspace.set('openedSessionId', 's-next');
          stop();
          return { ready: AppState.isReady(), seen };
        });
        assert.deepEqual(signedIn, { ready: true, seen: ['s-own', 's-next'] });
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), own), '{"openedSessionId":"s-next"}');

        await showAccountWindow(page);
        await page.click('#btn-logout');
        await waitForLoginOverlay(page);
        const left = await page.evaluate(([ownKey, foreignKey]) => ({
          own: localStorage.getItem(ownKey),
          foreign: localStorage.getItem(foreignKey),
        }), [own, foreign]);
        assert.deepEqual(left, { own: null, foreign: '{"openedSessionId":"s-foreign"}' });
      });
    });
  }
});
