// Page-wide behaviour once the boot has run: error handlers, the randomUUID
// fallback, the service address and the login overlay toggles.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  openPage,
  useServiceAndBrowser,
  waitForConsole,
  waitForLoadingScreenGone,
  withContext,
} from '../lib/browser.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 30_000;

// One service and one browser for the whole file.
const web = useServiceAndBrowser();

async function bootedPage(init = []) {
  const opened = await openPage(web.browser, { init });
  await opened.page.goto(`${web.service.url}/index.html`);
  await waitForLoadingScreenGone(opened.page);
  return opened;
}

describe('page-wide error handlers', () => {
  test('an uncaught error is logged with its exact text and the page keeps working', { timeout: TIMEOUT }, async () => {
    await withContext(bootedPage(), async ({ page }) => {
      const logged = waitForConsole(page, 'error', '[Uvra] 全局错误:');
      await page.evaluate(() => {
        setTimeout(() => {
          throw new Error('probe: uncaught in a timer');
        });
      });
      const message = await logged;
      assert.match(message.text(), /probe: uncaught in a timer/);

      // A later task still runs, and the page's own handlers still answer:
      // submitting the login form does not reload the document.
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      await page.locator('#overlay-password').press('Enter');
      assert.equal(await page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(window.__stillHere)))), true);
    });
  });

  test('an unhandled rejection is logged with its exact text and not reported a second time', { timeout: TIMEOUT }, async () => {
    await withContext(bootedPage(), async ({ page, record }) => {
      const logged = waitForConsole(page, 'error', '[Uvra] 未处理的 Promise 拒绝:');
      const defaultPrevented = await page.evaluate(
        () =>
          new Promise((resolve) => {
            // Registered after the page's handler, so it sees the handler's decision.
            window.addEventListener('unhandledrejection', (event) => resolve(event.defaultPrevented), { once: true });
            Promise.reject(new Error('probe: nobody catches this'));
          }),
      );
      const message = await logged;
      assert.match(message.text(), /probe: nobody catches this/);
      assert.equal(defaultPrevented, true);

      // The runtime's own report would arrive as a page error; a later
      // uncaught error (which is reported) marks the point by which it would have.
      const reported = page.waitForEvent('pageerror');
      await page.evaluate(() => setTimeout(() => { throw new Error('probe: marker'); }));
      assert.match((await reported).message, /probe: marker/);
      assert.deepEqual(record.pageErrors.map((e) => e.message).filter((m) => m.includes('nobody catches this')), []);
    });
  });
});

describe('crypto.randomUUID', () => {
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  function removeRandomUUID() {
    delete Crypto.prototype.randomUUID;
  }

  const cases = [
    { name: 'missing (insecure context): the fallback makes version-4 UUIDs', init: [removeRandomUUID], native: false },
    { name: 'present: the browser function is kept', init: [], native: true },
  ];

  for (const { name, init, native } of cases) {
    test(name, { timeout: TIMEOUT }, async () => {
      await withContext(bootedPage(init), async ({ page }) => {
        const result = await page.evaluate(() => ({
          isBrowserFunction: /\[native code\]/.test(Function.prototype.toString.call(crypto.randomUUID)),
          ids: Array.from({ length: 400 }, () => crypto.randomUUID()),
        }));
        assert.equal(result.isBrowserFunction, native);
        for (const id of result.ids) assert.match(id, UUID_V4);
        assert.equal(new Set(result.ids).size, result.ids.length, 'duplicate ids');
        // Every variant digit and every hex digit occurs: no position is stuck.
        assert.deepEqual([...new Set(result.ids.map((id) => id[19]))].sort(), ['8', '9', 'a', 'b']);
        const randomDigits = new Set(result.ids.join('').replace(/-/g, ''));
        assert.equal(randomDigits.size, 16);
      });
    });
  }
});

describe('service address', () => {
  const cases = [
    { name: 'not set', configured: undefined, expected: (origin) => origin },
    { name: 'empty', configured: '', expected: (origin) => origin },
    { name: 'set by the desktop host', configured: 'http://127.0.0.1:4096', expected: () => 'http://127.0.0.1:4096' },
    { name: 'set with a trailing slash', configured: 'https://svc.example.test/', expected: () => 'https://svc.example.test' },
  ];

  for (const { name, configured, expected } of cases) {
    test(`UVRA_API_URL ${name}`, { timeout: TIMEOUT }, async () => {
      const init = configured === undefined ? [] : [[(value) => { window.UVRA_API_URL = value; }, configured]];
      await withContext(bootedPage(init), async ({ page }) => {
        const { apiUrl, authApiUrl, origin } = await page.evaluate(async () => {
          const chat = await import('/js/session.js');
          return { apiUrl: chat.getApiUrl(), authApiUrl: chat.auth.apiUrl, origin: location.origin };
        });
        assert.equal(apiUrl, expected(origin));
        assert.equal(authApiUrl, apiUrl);
      });
    });
  }
});

describe('login overlay toggles', () => {
  function readOverlayState() {
    const overlay = document.getElementById('login-overlay');
    const app = document.getElementById('app');
    return {
      overlayHidden: overlay.classList.contains('hidden'),
      overlayVisible: overlay.checkVisibility(),
      appInlineDisplay: app.style.display,
      appDisplay: getComputedStyle(app).display,
      hasToken: document.documentElement.classList.contains('has-token'),
      loginEnabled: !document.getElementById('overlay-btn-login').disabled,
    };
  }

  test('hideLoginOverlay hands the frame to the stylesheets; showLoginOverlay restores the overlay', { timeout: TIMEOUT }, async () => {
    await withContext(bootedPage(), async ({ page }) => {
      await page.evaluate(async () => {
        const chat = await import('/js/account-ui.js');
        chat.hideLoginOverlay();
      });
      assert.deepEqual(await page.evaluate(readOverlayState), {
        overlayHidden: true, overlayVisible: false, appInlineDisplay: '', appDisplay: 'flex', hasToken: false, loginEnabled: true,
      });

      // As after a sign-in: the token class is set and the button was left disabled.
      await page.evaluate(async () => {
        document.documentElement.classList.add('has-token');
        document.getElementById('overlay-btn-login').disabled = true;
        const chat = await import('/js/account-ui.js');
        chat.showLoginOverlay();
      });
      assert.deepEqual(await page.evaluate(readOverlayState), {
        overlayHidden: false, overlayVisible: true, appInlineDisplay: 'none', appDisplay: 'none', hasToken: false, loginEnabled: true,
      });
    });
  });
});

describe('copy to clipboard', () => {
  // The fallback is seen through the copy event it raises: what is selected
  // at that moment, and where the temporary text area sits.
  function copyWith(mode) {
    return (async () => {
      if (mode === 'missing') Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
      if (mode === 'refused') navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      const copyEvents = [];
      document.addEventListener('copy', () => {
        const area = document.activeElement;
        copyEvents.push({
          selected: document.getSelection().toString(),
          tag: area.tagName,
          position: [area.style.position, area.style.left, area.style.top],
        });
      });
      const textareasBefore = document.querySelectorAll('textarea').length;
      const chat = await import('/js/session.js');
      await chat.copyToClipboard('复制 "this" <b>&amp;</b>');
      return {
        copyEvents,
        clipboard: mode === 'granted' ? await navigator.clipboard.readText() : null,
        leftovers: document.querySelectorAll('textarea').length - textareasBefore,
      };
    })();
  }

  const text = '复制 "this" <b>&amp;</b>';
  const fallback = { copyEvents: [{ selected: text, tag: 'TEXTAREA', position: ['fixed', '-9999px', '-9999px'] }], clipboard: null, leftovers: 0 };
  const cases = [
    { mode: 'granted', expected: { copyEvents: [], clipboard: text, leftovers: 0 } },
    { mode: 'refused', expected: fallback },
    { mode: 'missing', expected: fallback },
  ];

  for (const { mode, expected } of cases) {
    test(`clipboard API ${mode}: ${mode === 'granted' ? 'the API copies' : 'an off-screen text area and the copy command'}`, { timeout: TIMEOUT }, async () => {
      await withContext(bootedPage(), async ({ context, page }) => {
        if (mode === 'granted') await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.service.url });
        assert.deepEqual(await page.evaluate(copyWith, mode), expected);
      });
    });
  }
});
