// The window system's facade in the signed-in page against the real service:
// drivers loaded only for the mode in force, registrations replayed to a
// driver that mounts later, mode switches that keep every window (and its
// frame) as it was, the narrow-viewport rule, the preference per member,
// badges and the in-window view stack.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  holdRequests,
  openSignedIn,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForLoginOverlay,
  waitInPage,
  withContext,
} from '../lib/browser.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 60_000;
const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const DRIVER_MODULES = { desktop: '/js/desktop-mode.js', fp: '/js/fp-mode.js' };

/** The page with `user` signed in, the display mode stored beforehand when `mode` is given. */
async function signedIn(user, { mode, viewport, init: scripts = [] } = {}) {
  const stored = mode ? [[([key, value]) => localStorage.setItem(key, value), [`uvra_display_mode_${user.id}`, mode]]] : [];
  const opened = await openSignedIn(web.browser, web.service, user, { init: [...scripts, ...stored], viewport });
  await waitForMode(opened.page);
  return opened;
}

/** Waits until a driver has restored the layout, and answers the mode. */
async function waitForMode(page, wanted) {
  await waitInPage(page, (mode) => import('/js/desktop.js').then(({ Desktop }) => {
    const now = Desktop.getMode();
    return (mode ? now === mode : now !== null) && document.getElementById('app').classList.contains(now === 'fp' ? 'fp-mode' : 'desktop-mode');
  }), wanted ?? null);
  return page.evaluate(() => import('/js/desktop.js').then(({ Desktop }) => Desktop.getMode()));
}

const fetchedDrivers = (record) => Object.fromEntries(Object.entries(DRIVER_MODULES)
  .map(([mode, path]) => [mode, record.requests.filter((url) => new URL(url).pathname === path).length]));

function desktopCall(page, method, ...args) {
  return page.evaluate(([name, list]) => import('/js/desktop.js').then(({ Desktop }) => Desktop[name](...list)), [method, args]);
}

describe('modes and drivers', { timeout: TIMEOUT * 4 }, () => {
  test('the function panel by default; only the driver in force is fetched, each at most once', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page, record }) => {
      assert.equal(await waitForMode(page), 'fp');
      assert.deepEqual(fetchedDrivers(record), { desktop: 0, fp: 1 });
      const events = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const seen = [];
        window.addEventListener('desktop:mode-changed', (event) => seen.push(event.detail.mode));
        await Desktop.switchMode('fp'); // the mode in force: nothing happens
        await Desktop.switchMode('desktop');
        await Desktop.switchMode('fp');
        await Desktop.switchMode('desktop');
        return { seen, stored: Object.entries(localStorage).filter(([key]) => key.startsWith('uvra_display_mode_')) };
      });
      assert.deepEqual(events.seen, ['desktop', 'fp', 'desktop']);
      assert.deepEqual(events.stored, [[`uvra_display_mode_${user.id}`, 'desktop']]);
      assert.deepEqual(fetchedDrivers(record), { desktop: 1, fp: 1 });
      const app = await page.evaluate(() => document.getElementById('app').className);
      assert.match(app, /\bdesktop-mode\b/);
      assert.doesNotMatch(app, /\bfp-mode\b/);
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('a driver listens only while it is mounted: each switch leaves the listeners of the mode in force, the same every time', { timeout: TIMEOUT }, async () => {
    // The elements each driver binds; both sets stay in the page in either mode.
    const driverTargets = {
      fp: ['#navibar-divider', '#fp-divider', '#navibar-items', '#navibar-items *'],
      desktop: [
        '#desktop-divider', '#menubar-view', '#desktop-view-menu *', '#desktop-view-submenu', '#desktop-view-submenu *',
        '.dock-bar', '.dock-bar *', '#desktop-icons', '#desktop-icons *',
        '.desktop-window', '.win-titlebar', '.win-controls *', '.win-resize-handle',
      ],
    };
    const user = await createTestUser(web.service);
    const init = [[listenerLedger, { withSignals: true }]];
    await withContext(signedIn(user, { init }), async ({ page }) => {
      assert.equal(await waitForMode(page), 'fp');
      const census = (mode) => page.evaluate(async ([next, targets]) => {
        const { Desktop } = await import('/js/desktop.js');
        if (next) await Desktop.switchMode(next);
        await Desktop.whenLayoutReady();
        const bound = (selectors) => selectors.flatMap((selector) => [...document.querySelectorAll(selector)]
          .map((el) => [el, window.__listeners.on(el)])
          .filter(([, types]) => types.length > 0)
          .map(([el, types]) => `${selector} in #${el.closest('[id]')?.id}: ${types.join(',')}`));
        return {
          page: window.__listeners.liveByTarget(),
          fp: bound(targets.fp),
          desktop: bound(targets.desktop),
        };
      }, [mode, driverTargets]);

      const fp = await census(null);
      assert.ok(fp.fp.length > 0, 'the function panel bound nothing');
      assert.deepEqual(fp.desktop, [], 'listeners of the floating desktop before it ever mounted');
      const desktop = await census('desktop');
      assert.ok(desktop.desktop.length > 0, 'the floating desktop bound nothing');
      assert.deepEqual(desktop.fp, [], 'the function panel still listens after its unmount');
      for (const round of [1, 2]) {
        assert.deepEqual(await census('fp'), fp, `back in the function panel (round ${round})`);
        assert.deepEqual(await census('desktop'), desktop, `back in the floating desktop (round ${round})`);
      }
    });
  });

  test('a driver that fails to load leaves the mode in force on screen and stored, and the same switch can be asked again', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page, record }) => {
      assert.equal(await waitForMode(page), 'fp');
      await page.route(`**${DRIVER_MODULES.desktop}`, (route) => route.abort());
      const failed = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const refused = await Desktop.switchMode('desktop').then(() => null, (err) => err instanceof Error);
        await Desktop.whenLayoutReady();
        return { refused, mode: Desktop.getMode(), stored: Object.entries(localStorage).filter(([key]) => key.startsWith('uvra_display_mode_')) };
      });
      assert.deepEqual(failed, { refused: true, mode: 'fp', stored: [] });
      assert.match(await page.evaluate(() => document.getElementById('app').className), /\bfp-mode\b/);
      assert.ok(await page.locator('#navibar').isVisible(), 'the function panel is still in use');

      await page.unroute(`**${DRIVER_MODULES.desktop}`);
      await desktopCall(page, 'switchMode', 'desktop');
      assert.equal(await waitForMode(page, 'desktop'), 'desktop');
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), `uvra_display_mode_${user.id}`), 'desktop');
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('a switch back while the other driver loads keeps the mode in force; the last choice wins', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      assert.equal(await waitForMode(page), 'fp');
      const loading = await holdRequests(page, `**${DRIVER_MODULES.desktop}`);
      await page.evaluate(() => {
        window.__switch = import('/js/desktop.js').then(({ Desktop }) => Desktop.switchMode('desktop'));
      });
      await loading.arrived;
      await desktopCall(page, 'switchMode', 'fp');
      await loading.release();
      const after = await page.evaluate(async () => {
        await window.__switch;
        const { Desktop } = await import('/js/desktop.js');
        await Desktop.whenLayoutReady();
        return { mode: Desktop.getMode(), stored: Object.entries(localStorage).filter(([key]) => key.startsWith('uvra_display_mode_')) };
      });
      assert.deepEqual(after, { mode: 'fp', stored: [] });
      assert.match(await page.evaluate(() => document.getElementById('app').className), /\bfp-mode\b/);
    });
  });

  test('a stored floating mode loads only its driver, and the built-in windows registered before it are replayed in order', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user, { mode: 'desktop' }), async ({ page, record }) => {
      assert.equal(await waitForMode(page), 'desktop');
      assert.deepEqual(fetchedDrivers(record), { desktop: 1, fp: 0 });
      const docked = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const before = [...document.querySelectorAll('#dock-dynamic .dock-item')].map((item) => item.dataset.win);
        // Registered while the driver is active: at once, and a repeat adds nothing.
        const late = { id: 'win-late', title: 'Late', dockIcon: 'ri-apps-line' };
        Desktop.registerWindow(late);
        Desktop.registerWindow(late);
        return { before, after: [...document.querySelectorAll('#dock-dynamic .dock-item')].map((item) => item.dataset.win) };
      });
      assert.deepEqual(docked.before, ['win-user', 'win-appstore', 'win-workspace']);
      assert.deepEqual(docked.after, ['win-user', 'win-appstore', 'win-workspace', 'win-late']);
    });
  });

  test('unknown stored preferences read as the function panel; an unknown mode is refused', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user, { mode: 'tiles' }), async ({ page }) => {
      assert.equal(await waitForMode(page), 'fp');
      const read = await page.evaluate(async (id) => {
        const { readDisplayMode, writeDisplayMode, Desktop } = await import('/js/desktop.js');
        const cases = {};
        for (const value of [null, 'desktop', 'fp', 'DESKTOP', '']) {
          if (value === null) localStorage.removeItem(`uvra_display_mode_${id}`);
          else localStorage.setItem(`uvra_display_mode_${id}`, value);
          cases[String(value)] = readDisplayMode(id);
        }
        cases.noMember = readDisplayMode('');
        writeDisplayMode('', 'desktop');
        const refused = await Desktop.switchMode('tiles').then(() => null, (err) => err.message);
        return { cases, guestKeys: Object.keys(localStorage).filter((key) => key === 'uvra_display_mode_'), refused, mode: Desktop.getMode() };
      }, user.id);
      assert.deepEqual(read.cases, { null: 'fp', desktop: 'desktop', fp: 'fp', DESKTOP: 'fp', '': 'fp', noMember: 'fp' });
      assert.deepEqual(read.guestKeys, []);
      assert.equal(read.refused, '[Shell] 未知显示模式: tiles');
      assert.equal(read.mode, 'fp');
    });
  });

  test('a viewport of 768 px runs the floating driver whatever the preference, and a switch there only stores it', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const opened = await openSignedIn(web.browser, web.service, user, {
      init: [[(key) => localStorage.setItem(key, 'fp'), `uvra_display_mode_${user.id}`]],
      viewport: { width: 768, height: 900 },
    });
    const { context, page, record } = opened;
    try {
      assert.equal(await waitForMode(page), 'desktop');
      assert.deepEqual(fetchedDrivers(record), { desktop: 1, fp: 0 });
      await desktopCall(page, 'switchMode', 'desktop');
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), `uvra_display_mode_${user.id}`), 'desktop');
      assert.equal(await desktopCall(page, 'getMode'), 'desktop');
      assert.deepEqual(fetchedDrivers(record), { desktop: 1, fp: 0 });
    } finally {
      await context.close();
    }
  });
});

describe('windows across mode switches', { timeout: TIMEOUT * 2 }, () => {
  test('a switch keeps a window\'s frame loaded and its inner state, and its open side effects run on each open', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const result = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        // A window with an app frame, as the app windows add them.
        const win = document.createElement('div');
        win.id = 'win-plugin-probe';
        win.className = 'desktop-window hidden';
        win.style.cssText = 'left:40px;top:40px;width:360px;height:300px';
        win.innerHTML = '<div class="win-titlebar"><div class="win-controls">'
          + '<button type="button" class="win-btn win-btn-close" title="关闭"></button>'
          + '<button type="button" class="win-btn win-btn-min" title="最小化"></button>'
          + '<button type="button" class="win-btn win-btn-max" title="最大化"></button></div>'
          + '<div class="win-title">Probe</div></div><div class="win-body"><iframe title="probe"></iframe><input class="probe-input"></div>';
        document.getElementById('desktop-canvas').append(win);
        const iframe = win.querySelector('iframe');
        let loads = 0;
        iframe.addEventListener('load', () => {
          loads += 1;
        });
        iframe.srcdoc = '<p>app</p>';
        while (loads === 0) await frame();
        iframe.contentWindow.appState = 'kept';
        const opens = [];
        const events = [];
        window.addEventListener('desktop:window-open', (event) => events.push(event.detail.winId));
        Desktop.registerWindow({ id: 'win-plugin-probe', title: 'Probe', desktopIcon: true, onOpen: () => opens.push(Desktop.getMode()) });
        Desktop.openWindow('win-plugin-probe');
        win.querySelector('.probe-input').value = 'typed';
        const document0 = iframe.contentDocument;

        const seen = [];
        let keptOnScreen = null;
        for (const mode of ['desktop', 'fp', 'desktop']) {
          await Desktop.switchMode(mode);
          // No floating layout stored yet: the window in use stays on screen.
          keptOnScreen ??= Desktop.isWindowOpen('win-plugin-probe') && win.checkVisibility();
          Desktop.openWindow('win-plugin-probe');
          await frame();
          seen.push({ mode, open: Desktop.isWindowOpen('win-plugin-probe'), visible: win.checkVisibility() });
        }
        return {
          seen,
          keptOnScreen,
          loads,
          sameDocument: iframe.contentDocument === document0,
          appState: iframe.contentWindow.appState,
          input: win.querySelector('.probe-input').value,
          parent: win.parentElement.id,
          opens,
          events: events.filter((id) => id === 'win-plugin-probe').length,
        };
      });
      assert.deepEqual(result.seen, [
        { mode: 'desktop', open: true, visible: true },
        { mode: 'fp', open: true, visible: true },
        { mode: 'desktop', open: true, visible: true },
      ]);
      assert.equal(result.keptOnScreen, true);
      assert.equal(result.loads, 1, 'the frame was never loaded again');
      assert.equal(result.sameDocument, true);
      assert.equal(result.appState, 'kept');
      assert.equal(result.input, 'typed');
      assert.equal(result.parent, 'desktop-canvas');
      // Floating, the window is already on screen, so opening it only brings
      // it to the front. Back in the function panel, the restore docks the
      // remembered window (an open) before the test opens it again (another).
      assert.deepEqual(result.opens, ['fp', 'fp', 'fp']);
      assert.equal(result.events, 3);
    });
  });

  test('the account window opens in both modes, and its change-password view works in each', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      for (const mode of ['fp', 'desktop']) {
        await desktopCall(page, 'switchMode', mode);
        await desktopCall(page, 'openWindow', 'win-user');
        await page.click('#btn-change-password');
        await waitInPage(page, () => document.querySelector('#win-user .win-view.active')?.dataset.view === 'change-password');
        await page.click('#change-pwd-back');
        await waitInPage(page, () => document.querySelector('#win-user .win-view.active')?.dataset.view === 'profile');
        assert.equal(await desktopCall(page, 'isWindowOpen', 'win-user'), true, mode);
      }
    });
  });
});

describe('preferences per member', { timeout: TIMEOUT * 2 }, () => {
  test('one member\'s floating mode is restored at the next sign-in and is not another member\'s', { timeout: TIMEOUT }, async () => {
    const first = await createTestUser(web.service);
    const second = await createTestUser(web.service);
    await withContext(signedIn(first), async ({ page }) => {
      await desktopCall(page, 'switchMode', 'desktop');
      const logout = async () => {
        await page.evaluate(() => import('/js/session.js').then(({ auth }) => auth.logout()));
        await waitForLoginOverlay(page);
      };
      await logout();
      await signInThroughOverlay(page, second);
      assert.equal(await waitForMode(page, 'fp'), 'fp');
      await logout();
      await signInThroughOverlay(page, first);
      assert.equal(await waitForMode(page, 'desktop'), 'desktop');
    });
  });
});

describe('badges, connection status and the view stack', { timeout: TIMEOUT * 2 }, () => {
  test('a badge shows in every place the window has one, "99+" above 99, and hides for nothing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user, { mode: 'desktop' }), async ({ page }) => {
      const shown = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        // The function panel's entries exist too once it has been shown.
        await Desktop.switchMode('fp');
        await Desktop.switchMode('desktop');
        const places = ['.dock-item', '.desktop-icon', '.navibar-item'].map((holder) => holder);
        const read = () => places.map((holder) => {
          const badge = document.querySelector(`${holder}[data-win="win-user"] .${{ '.dock-item': 'dock-badge', '.desktop-icon': 'icon-badge', '.navibar-item': 'navibar-badge' }[holder]}`);
          return badge ? `${badge.style.display}:${badge.textContent}` : 'missing';
        });
        const out = {};
        for (const value of [5, 99, 100, '7', 0, null, '', 1234]) {
          Desktop.setBadge('win-user', value);
          out[String(value)] = read();
        }
        Desktop.setBadge('win-user', 3);
        Desktop.clearBadge('win-user');
        out.cleared = read();
        Desktop.setHandoverBadge(120);
        out.handover = document.querySelector('.desktop-icon[data-win="win-handover"] .icon-badge').textContent;
        return out;
      });
      const all = (text) => [text, text, text];
      assert.deepEqual(shown, {
        5: all('flex:5'),
        99: all('flex:99'),
        100: all('flex:99+'),
        7: all('flex:7'),
        0: all('none:7'),
        null: all('none:7'),
        '': all('none:7'),
        1234: all('flex:99+'),
        cleared: all('none:3'),
        handover: '99+',
      });
    });
  });

  test('the connection indicators follow the status', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user, { mode: 'desktop' }), async ({ page }) => {
      const shown = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const out = {};
        for (const status of ['connected', 'connecting', 'reconnecting']) {
          Desktop.setConnectionStatus(status);
          out[status] = [
            document.querySelector('.desktop-conn-dot').className,
            document.querySelector('.desktop-menubar-conn-label').textContent,
            document.getElementById('mobile-conn-dot').className,
            document.getElementById('mobile-conn-label').textContent,
          ];
        }
        return out;
      });
      assert.deepEqual(shown, {
        connected: ['desktop-conn-dot connected', '已连接', 'mobile-conn-dot connected', '已连接'],
        connecting: ['desktop-conn-dot connecting', '连接中...', 'mobile-conn-dot connecting', '连接中...'],
        reconnecting: ['desktop-conn-dot disconnected', '已断开', 'mobile-conn-dot disconnected', '已断开'],
      });
    });
  });

  test('push, pop and reset move between views and keep the history right', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const steps = await page.evaluate(async () => {
        const { winPushView, winPopView, winResetView } = await import('/js/desktop.js');
        const win = document.createElement('div');
        win.innerHTML = '<div class="win-body">'
          + '<section class="win-view active" data-view="a"></section><section class="win-view" data-view="b"></section>'
          + '<section class="win-view" data-view="c"></section></div>';
        document.body.append(win);
        const state = () => {
          const active = win.querySelector('.win-view.active');
          return `${active.dataset.view}${active.classList.contains('win-view-slide-in') ? '>' : ''}${active.classList.contains('win-view-slide-back') ? '<' : ''}`;
        };
        const out = [];
        const run = (label, action) => {
          action();
          out.push([label, state()]);
        };
        run('pop with nothing to go back to', () => winPopView(win));
        run('push b', () => winPushView(win, 'b'));
        run('push b again', () => winPushView(win, 'b'));
        run('push a missing view', () => winPushView(win, 'zzz'));
        run('push c', () => winPushView(win, 'c'));
        run('pop', () => winPopView(win));
        run('pop', () => winPopView(win));
        run('pop past the start', () => winPopView(win));
        run('push c', () => winPushView(win, 'c'));
        run('reset to a', () => winResetView(win, 'a'));
        run('pop after reset', () => winPopView(win));
        win.remove();
        return out;
      });
      assert.deepEqual(steps, [
        ['pop with nothing to go back to', 'a'],
        ['push b', 'b>'],
        ['push b again', 'b>'],
        ['push a missing view', 'b>'],
        ['push c', 'c>'],
        ['pop', 'b<'],
        ['pop', 'a<'],
        ['pop past the start', 'a<'],
        ['push c', 'c>'],
        ['reset to a', 'a'],
        ['pop after reset', 'a'],
      ]);
    });
  });
});
