// The function panel, the default display mode, in the signed-in page against
// the real service: the built-in apps' icons, windows and phone tiles, the
// navigation entries by role and from marketplace windows, docking one window
// at a time, badges, reordering entries, the navigation bar's width,
// collapsing and expanding the panel, its divider, and what each member gets
// back after a reload or a new sign-in.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { listenerLedger } from '../lib/listener-ledger.mjs';
import {
  openSignedIn,
  useServiceAndBrowser,
  waitForDesktop,
  waitForLoginOverlay,
  waitInPage,
  withContext,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 90_000;
const BUILTIN_LABELS = ['工作区', '交接', '设置', '账户', '应用中心'];
const BUILTIN_IDS = ['win-workspace', 'win-handover', 'win-setup', 'win-user', 'win-appstore'];

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// Init script: every open event the page fires, from its first moment.
function recordOpens() {
  window.__opens = [];
  window.addEventListener('desktop:window-open', (event) => window.__opens.push(event.detail.winId));
}

async function waitForPanel(page) {
  await waitInPage(page, () => document.getElementById('app').classList.contains('fp-mode')
    && document.querySelectorAll('#navibar-items .navibar-item').length >= 5);
}

async function signedIn(user, { beforeOpen } = {}) {
  const opened = await openSignedIn(web.browser, web.service, user, {
    // The bar's own listeners are bound with the mount's signal: counted until it aborts.
    init: [recordOpens, [listenerLedger, { addedFrom: '/js/fp-mode.js', withSignals: true }]],
    beforeOpen,
  });
  await waitForPanel(opened.page);
  return opened;
}

async function signInThroughOverlay(page, { username, password }) {
  await page.fill('#overlay-username', username);
  await page.fill('#overlay-password', password);
  await page.click('#overlay-btn-login');
  await waitForDesktop(page, username);
  // The name shows before the member's layout is restored; until then the
  // panel is still as the previous member left it.
  await page.evaluate(async () => (await import('/js/desktop.js')).Desktop.whenLayoutReady());
  await waitForPanel(page);
}

function readEntries() {
  return [...document.querySelectorAll('#navibar-items .navibar-item')].map((item) => ({
    win: item.dataset.win,
    label: item.querySelector('.navibar-label').textContent,
    title: item.title,
  }));
}

function readPanel() {
  const seen = (el) => el.checkVisibility({ opacityProperty: true });
  return {
    visible: [...document.querySelectorAll('.desktop-window')].filter(seen).map((win) => win.id),
    docked: [...document.querySelectorAll('.desktop-window.fp-docked')].map((win) => win.id),
    active: [...document.querySelectorAll('#navibar-items .navibar-item.is-active')].map((item) => item.dataset.win),
    collapsed: document.getElementById('app').classList.contains('fp-collapsed'),
    storedCollapsed: localStorage.getItem('uvra_fp_collapsed'),
    expandButton: seen(document.getElementById('desktop-expand-btn')),
    divider: seen(document.getElementById('fp-divider')),
  };
}

const entry = (winId) => `#navibar-items .navibar-item[data-win="${winId}"]`;
const opens = (page) => page.evaluate(() => window.__opens.splice(0));
const storedActive = (page, user) => page.evaluate((id) => localStorage.getItem(`uvra_fp_active_${id}`), user.id);

// The centre of an element, for the real pointer.
async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function dragBy(page, selector, dx) {
  const from = await centre(page, selector);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y, { steps: 4 });
  await page.mouse.up();
}

// Every built-in app as the page shows it outside its window's body: desktop
// icon, window title and start geometry (left top width height), phone tile.
const SKELETON_APPS = [
  { key: 'workspace', win: 'win-workspace', label: '工作区', icon: 'ic-workspace ri-layout-column-line', geometry: '340px 20px 400px 480px' },
  { key: 'mail', win: 'win-mail', label: '邮件', icon: 'ic-mail ri-mail-line', geometry: '20px 20px 360px 520px' },
  { key: 'handover', win: 'win-handover', label: '交接', icon: 'ic-handover ri-hand-coin-line', geometry: '20px 320px 300px 320px' },
  { key: 'setup', win: 'win-setup', label: '设置', icon: 'ic-setup ri-settings-3-line', geometry: '60px 40px 520px 560px' },
  { key: 'user', win: 'win-user', label: '账户', icon: 'ic-user ri-user-3-line', geometry: '20px 20px 300px 460px' },
  {
    key: 'appstore', win: 'win-appstore', label: '应用中心', icon: 'ic-appstore ri-store-3-fill', geometry: '80px 40px 520px 560px',
    tile: { label: '应用', icon: 'ic-appstore ri-apps-2-line' },
  },
  {
    key: 'admin', win: 'win-user-mgmt', label: '用户管理', icon: 'ic-user-mgmt ri-shield-user-line', geometry: '60px 40px 520px 560px',
    tile: { label: '管理', icon: 'ic-user-mgmt ri-admin-line' }, adminOnly: true, iconId: 'desktop-icon-user-mgmt',
  },
];

function readSkeleton() {
  const glyph = (holder) => `${[...holder.classList].filter((c) => c.startsWith('ic-')).join(' ')} ${holder.querySelector('i').className}`;
  const shown = (el) => el.style.display !== 'none';
  return {
    icons: [...document.querySelectorAll('#desktop-icons > .desktop-icon')].map((icon) => ({
      win: icon.dataset.win,
      id: icon.id,
      label: icon.querySelector('.icon-label').textContent,
      icon: glyph(icon.querySelector('.icon-img')),
      badge: shown(icon.querySelector('.icon-badge')),
      shown: shown(icon),
    })),
    windows: [...document.querySelectorAll('#desktop-canvas > .desktop-window')].map((win) => ({
      win: win.id,
      title: win.querySelector('.win-titlebar .win-title').textContent,
      controls: [...win.querySelectorAll('.win-titlebar .win-controls .win-btn')].map((button) => button.title),
      geometry: [win.style.left, win.style.top, win.style.width, win.style.height].join(' '),
      hidden: win.classList.contains('hidden'),
      body: win.querySelectorAll(':scope > .win-body').length,
    })).sort((a, b) => a.win.localeCompare(b.win)),
    tiles: [...document.querySelectorAll('#mobile-desktop-canvas .mobile-icon-grid > .mobile-icon-item')].map((tile) => ({
      app: tile.dataset.app,
      label: tile.querySelector('.mobile-icon-label').textContent,
      icon: glyph(tile.querySelector('.mobile-icon-img')),
      shown: shown(tile),
    })),
    mailHint: document.querySelector('#win-mail .win-body').textContent.trim(),
    // Whatever the chat panel holds but never shows: the phone's tab bar is its only such part.
    hiddenInChatPanel: [...document.getElementById('chat-panel').children]
      .filter((child) => child.id !== 'mobile-tabbar-chat' && !child.checkVisibility())
      .map((child) => child.id || child.className),
  };
}

describe('built-in apps in the skeleton', () => {
  for (const role of ['user', 'admin']) {
    test(`a ${role} finds every app of the list with its icon, window and phone tile; administration ${role === 'admin' ? 'shown' : 'hidden'}`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service, { role });
      await withContext(signedIn(user), async ({ page, record }) => {
        const listed = await page.evaluate(async () => (await import('/js/builtin-apps.js')).BUILTIN_APPS.map((app) => app.key));
        assert.deepEqual(listed, SKELETON_APPS.map((app) => app.key), 'the list holds every built-in app, in icon order');

        const seen = (app) => !app.adminOnly || role === 'admin';
        assert.deepEqual(await page.evaluate(readSkeleton), {
          icons: SKELETON_APPS.map((app) => ({
            win: app.win, id: app.iconId ?? '', label: app.label, icon: app.icon, badge: false, shown: seen(app),
          })),
          windows: SKELETON_APPS.map((app) => ({
            win: app.win, title: app.label, controls: ['关闭', '最小化', '最大化'], geometry: app.geometry, hidden: true, body: 1,
          })).sort((a, b) => a.win.localeCompare(b.win)),
          tiles: SKELETON_APPS.map((app) => ({
            app: app.key, label: app.tile?.label ?? app.label, icon: app.tile?.icon ?? app.icon, shown: seen(app),
          })),
          mailHint: '请在设置中配置邮件以查看收件箱',
          hiddenInChatPanel: [],
        });
        assert.deepEqual(record.pageErrors, []);
      });
    });
  }
});

describe('navigation entries', () => {
  const roles = [
    { role: 'user', labels: BUILTIN_LABELS },
    { role: 'admin', labels: [...BUILTIN_LABELS, '用户管理'] },
  ];
  for (const { role, labels } of roles) {
    test(`a ${role} sees ${labels.length} built-in entries, narrow and in the built-in order`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service, { role });
      await withContext(signedIn(user), async ({ page, record }) => {
        const entries = await page.evaluate(readEntries);
        assert.deepEqual(entries.map((e) => e.label), labels);
        assert.deepEqual(entries.map((e) => e.title), labels);
        const bar = await page.evaluate(() => ({
          expanded: document.getElementById('navibar').dataset.expanded,
          width: document.getElementById('navibar').getBoundingClientRect().width,
          menubar: document.querySelector('.desktop-menubar').checkVisibility(),
          dock: document.querySelector('.desktop-dock').checkVisibility(),
          icons: document.getElementById('desktop-icons').checkVisibility(),
          windows: [...document.querySelectorAll('.desktop-window')].filter((w) => w.checkVisibility()).length,
        }));
        assert.deepEqual(bar, { expanded: 'false', width: 56, menubar: false, dock: false, icons: false, windows: 0 });
        assert.deepEqual(record.pageErrors, []);
      });
    });
  }
});

describe('docking', () => {
  test('entries dock one window at a time and each click runs the open side effects', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await opens(page);
      const steps = [
        { click: 'win-workspace', opened: ['win-workspace'] },
        { click: 'win-setup', opened: ['win-setup'] },
        // The active entry again: the window stays and loads afresh.
        { click: 'win-setup', opened: ['win-setup'] },
        { click: 'win-appstore', opened: ['win-appstore'] },
      ];
      for (const { click, opened } of steps) {
        await page.click(entry(click));
        const panel = await page.evaluate(readPanel);
        assert.deepEqual([panel.visible, panel.docked, panel.active], [[click], [click], [click]], `after ${click}`);
        assert.deepEqual(await opens(page), opened);
        assert.equal(await storedActive(page, user), click);
      }
      // The docked window fills the panel below nothing: no title bar, no frame.
      const fit = await page.evaluate(() => {
        const win = document.getElementById('win-appstore').getBoundingClientRect();
        const canvas = document.getElementById('desktop-canvas').getBoundingClientRect();
        const panel = document.getElementById('desktop-panel').getBoundingClientRect();
        return {
          same: ['left', 'top', 'width', 'height'].every((k) => Math.abs(win[k] - canvas[k]) < 1),
          fillsPanel: Math.abs(canvas.height - panel.height) < 1 && Math.abs(canvas.width - panel.width) < 1,
          titlebar: document.querySelector('#win-appstore .win-titlebar').checkVisibility(),
        };
      });
      assert.deepEqual([fit.same, fit.fillsPanel, fit.titlebar], [true, true, false]);
      const isOpen = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        return ['win-appstore', 'win-setup'].map((id) => Desktop.isWindowOpen(id));
      });
      assert.deepEqual(isOpen, [true, false]);
    });
  });

  test('an id that names no window element docks nothing and hides nothing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.click(entry('win-setup'));
      for (const stray of ['navibar', 'chat-panel', 'win-nothing']) {
        const after = await page.evaluate(async (id) => {
          const { Desktop } = await import('/js/desktop.js');
          Desktop.openWindow(id);
          Desktop.openWindow('win-workspace');
          const el = document.getElementById(id);
          return {
            hidden: el ? !el.checkVisibility() : null,
            docked: [...document.querySelectorAll('.fp-docked')].map((w) => w.id),
          };
        }, stray);
        assert.deepEqual(after, { hidden: stray === 'win-nothing' ? null : false, docked: ['win-workspace'] }, stray);
        assert.equal(await storedActive(page, user), 'win-workspace', stray);
        await page.click(entry('win-setup'));
      }
    });
  });

  test('a docked window keeps its inner state while another is docked', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.click(entry('win-user'));
      await page.click('#btn-change-password');
      await page.fill('#pwd-old', '半截密码');
      await page.click(entry('win-workspace'));
      assert.equal(await page.locator('#win-user').isVisible(), false);
      await page.click(entry('win-user'));
      const state = await page.evaluate(() => ({
        view: document.querySelector('#win-user .win-view.active').dataset.view,
        typed: document.getElementById('pwd-old').value,
      }));
      assert.deepEqual(state, { view: 'change-password', typed: '半截密码' });
    });
  });
});

describe('marketplace windows and badges', () => {
  test('a window with desktopIcon gets an entry, others none; badges survive re-renders; texts stay text', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page, record }) => {
      const hostile = '<img src=x onerror="window.__pwned=1">';
      await page.evaluate(async (label) => {
        const { Desktop } = await import('/js/desktop.js');
        Desktop.setBadge('win-handover', 7);
        for (const id of ['win-plugin-x', 'win-plugin-y', 'win-plugin-z']) {
          const win = document.createElement('div');
          win.id = id;
          win.className = 'desktop-window hidden';
          win.innerHTML = '<div class="win-titlebar"><div class="win-title"></div></div><div class="win-body"><input class="probe"></div>';
          document.getElementById('desktop-canvas').append(win);
        }
        // An image that cannot load: the entry falls back to the glyph.
        Desktop.registerWindow({ id: 'win-plugin-x', title: 'X 应用', desktopLabel: label, desktopIcon: true, desktopIconImg: '/no-such-icon.png', dockIcon: 'ri-robot-line' });
        Desktop.registerWindow({ id: 'win-plugin-y', title: 'Y 应用', desktopIcon: 'true' });
        Desktop.registerWindow({ id: 'win-plugin-z', title: 'Z 应用' });
      }, hostile);

      const entries = await page.evaluate(readEntries);
      assert.deepEqual(entries.map((e) => e.win), [...BUILTIN_IDS, 'win-plugin-x']);
      assert.deepEqual(entries.at(-1), { win: 'win-plugin-x', label: hostile, title: hostile });
      await waitInPage(page, () => document.querySelector('[data-win="win-plugin-x"] .navibar-icon i.ri-robot-line'));
      const shown = await page.evaluate(() => ({
        handover: [document.querySelector('[data-win="win-handover"] .navibar-badge').textContent,
          document.querySelector('[data-win="win-handover"] .navibar-badge').checkVisibility()],
        images: document.querySelectorAll('#navibar img').length,
        pwned: window.__pwned ?? null,
      }));
      assert.deepEqual(shown, { handover: ['7', true], images: 0, pwned: null });

      const badges = [
        { value: 150, text: '99+', visible: true },
        { value: 99, text: '99', visible: true },
        { value: 0, text: '99', visible: false },
      ];
      for (const { value, text, visible } of badges) {
        const badge = await page.evaluate(async (v) => {
          const { Desktop } = await import('/js/desktop.js');
          Desktop.setBadge('win-plugin-x', v);
          // A repeated registration re-renders the bar; the badge moves along.
          Desktop.registerWindow({ id: 'win-plugin-y', title: 'Y 应用' });
          const el = document.querySelector('[data-win="win-plugin-x"] .navibar-badge');
          return { text: el.textContent, visible: el.checkVisibility() };
        }, value);
        assert.deepEqual(badge, { text, visible }, `badge ${value}`);
      }

      // Docked, then gone: the panel empties and the entry leaves.
      await page.click(entry('win-plugin-x'));
      await page.fill('#win-plugin-x .probe', 'kept');
      const after = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const docked = document.getElementById('win-plugin-x').classList.contains('fp-docked');
        Desktop.unregisterWindow('win-plugin-x');
        return {
          docked,
          hidden: document.getElementById('win-plugin-x').classList.contains('hidden'),
          stillDocked: document.querySelectorAll('.fp-docked').length,
          entry: Boolean(document.querySelector('#navibar-items [data-win="win-plugin-x"]')),
        };
      });
      assert.deepEqual(after, { docked: true, hidden: true, stillDocked: 0, entry: false });
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('mounting again replays registrations without duplicating entries or listeners', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const before = await page.evaluate(() => window.__listeners.total());
      await page.evaluate(async (id) => {
        const { Desktop } = await import('/js/desktop.js');
        for (let i = 0; i < 3; i += 1) await Desktop.restoreLayout(id);
      }, user.id);
      assert.deepEqual((await page.evaluate(readEntries)).map((e) => e.win), BUILTIN_IDS);
      assert.equal(await page.evaluate(() => window.__listeners.total()), before);
      await opens(page);
      await page.click(entry('win-handover'));
      assert.deepEqual(await opens(page), ['win-handover'], 'one click, one open');
    });
  });
});

describe('reordering entries', () => {
  // With the page clock paused, the long press fires exactly when the test says so.
  async function pausedClock(page) {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000));
  }

  const ghost = (page) => page.evaluate(() => document.querySelectorAll('.navibar-item-ghost').length);
  const storedOrder = (page, user) => page.evaluate((id) => localStorage.getItem(`uvra_navibar_order_${id}`), user.id);

  const starts = [
    { how: 'held 200 ms', start: async (page) => page.clock.runFor(200) },
    { how: 'moved 6 px', start: async (page, at) => page.mouse.move(at.x, at.y - 6) },
  ];
  for (const { how, start } of starts) {
    test(`an entry ${how} is dragged to the top; the order is stored and comes back after a reload`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service);
      await withContext(signedIn(user, { beforeOpen: (p) => p.clock.install() }), async ({ page }) => {
        await pausedClock(page);
        const at = await centre(page, entry('win-setup'));
        const top = await page.locator(entry('win-workspace')).boundingBox();
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.clock.runFor(199);
        await page.mouse.move(at.x, at.y - 5);
        assert.equal(await ghost(page), 0, 'not yet a drag');
        await start(page, at);
        assert.equal(await ghost(page), 1);
        assert.equal(await page.locator(entry('win-setup')).evaluate((el) => el.classList.contains('dragging')), true);
        await page.mouse.move(at.x, top.y + 2, { steps: 5 });
        await page.mouse.up();

        const expected = ['win-setup', 'win-workspace', 'win-handover', 'win-user', 'win-appstore'];
        assert.deepEqual((await page.evaluate(readEntries)).map((e) => e.win), expected);
        assert.deepEqual(JSON.parse(await storedOrder(page, user)), { order: expected });
        const after = await page.evaluate(() => ({
          ghosts: document.querySelectorAll('.navibar-item-ghost').length,
          dimmed: document.querySelectorAll('.navibar-item.dragging').length,
          docked: document.querySelectorAll('.fp-docked').length,
          documentListeners: window.__listeners.on(document),
        }));
        assert.deepEqual(after, { ghosts: 0, dimmed: 0, docked: 0, documentListeners: [] }, 'a drag opens nothing and leaves nothing behind');

        await page.clock.resume();
        await page.reload();
        await waitForDesktop(page, user.username);
        await waitForPanel(page);
        assert.deepEqual((await page.evaluate(readEntries)).map((e) => e.win), expected);
      });
    });
  }

  test('a press that moves 5 px and lets go before 200 ms is a click', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user, { beforeOpen: (p) => p.clock.install() }), async ({ page }) => {
      await pausedClock(page);
      const at = await centre(page, entry('win-setup'));
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.clock.runFor(150);
      await page.mouse.move(at.x + 3, at.y + 4);
      await page.mouse.up();
      await page.clock.runFor(500);
      assert.equal(await ghost(page), 0);
      assert.deepEqual((await page.evaluate(readPanel)).docked, ['win-setup']);
      assert.equal(await storedOrder(page, user), null);
      assert.deepEqual(await page.evaluate(() => window.__listeners.on(document)), []);
    });
  });

  test('an unreadable stored order counts as none; unknown ids in it are skipped', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const cases = [
      { stored: '{not json', expected: BUILTIN_IDS },
      { stored: '{"order":"win-user"}', expected: BUILTIN_IDS },
      { stored: '{"order":["win-gone","win-appstore","win-user"]}', expected: ['win-appstore', 'win-user', 'win-workspace', 'win-handover', 'win-setup'] },
    ];
    await withContext(signedIn(user), async ({ page }) => {
      for (const { stored, expected } of cases) {
        const entries = await page.evaluate(async ([id, value]) => {
          localStorage.setItem(`uvra_navibar_order_${id}`, value);
          const { Desktop } = await import('/js/desktop.js');
          Desktop.refreshVisibility();
          return [...document.querySelectorAll('#navibar-items .navibar-item')].map((item) => item.dataset.win);
        }, [user.id, stored]);
        assert.deepEqual(entries, expected, stored);
      }
    });
  });
});

describe('navigation bar width', () => {
  const widths = [
    { to: 109, width: 109, expanded: 'false', labels: false },
    { to: 110, width: 110, expanded: 'true', labels: true },
    { to: 400, width: 280, expanded: 'true', labels: true },
    { to: 20, width: 56, expanded: 'false', labels: false },
  ];
  for (const { to, width, expanded, labels } of widths) {
    test(`dragged to ${to} px the bar is ${width} px wide with labels ${labels ? 'shown' : 'hidden'}; the width is stored`, { timeout: TIMEOUT }, async () => {
      const user = await createTestUser(web.service);
      await withContext(signedIn(user), async ({ page }) => {
        const from = await centre(page, '#navibar-divider');
        assert.equal(Math.round(from.x), 56);
        await dragBy(page, '#navibar-divider', to - 56);
        const bar = await page.evaluate((id) => ({
          width: document.getElementById('navibar').getBoundingClientRect().width,
          expanded: document.getElementById('navibar').dataset.expanded,
          labels: [...document.querySelectorAll('#navibar-items .navibar-label')].map((l) => l.checkVisibility({ opacityProperty: true })),
          stored: localStorage.getItem(`uvra_navibar_width_${id}`),
          dragging: document.getElementById('navibar-divider').classList.contains('dragging'),
          dividerListeners: window.__listeners.on(document.getElementById('navibar-divider')),
        }), user.id);
        assert.deepEqual(bar, {
          width,
          expanded,
          labels: BUILTIN_IDS.map(() => labels),
          stored: String(width),
          dragging: false,
          dividerListeners: ['pointerdown'],
        });

        await page.reload();
        await waitForDesktop(page, user.username);
        await waitForPanel(page);
        const restored = await page.evaluate(() => [
          document.getElementById('navibar').getBoundingClientRect().width,
          document.getElementById('navibar').dataset.expanded,
        ]);
        assert.deepEqual(restored, [width, expanded]);
      });
    });
  }

  test('a new restore in the middle of a drag ends it as a release would: width stored, no more following', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const from = await centre(page, '#navibar-divider');
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 64, from.y, { steps: 4 });
      await waitInPage(page, () => document.getElementById('navibar').getBoundingClientRect().width === 120);
      const bar = await page.evaluate(async (id) => {
        const { Desktop } = await import('/js/desktop.js');
        await Desktop.restoreLayout(id);
        const divider = document.getElementById('navibar-divider');
        return {
          stored: localStorage.getItem(`uvra_navibar_width_${id}`),
          dragging: divider.classList.contains('dragging'),
          listeners: window.__listeners.on(divider),
        };
      }, user.id);
      assert.deepEqual(bar, { stored: '120', dragging: false, listeners: ['pointerdown'] });
      await page.mouse.move(from.x + 164, from.y, { steps: 4 });
      await page.mouse.up();
      assert.equal(await page.evaluate(() => document.getElementById('navibar').getBoundingClientRect().width), 120);
    });
  });

  test('an unreadable stored width counts as 56', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.evaluate((id) => localStorage.setItem(`uvra_navibar_width_${id}`, 'wide'), user.id);
      await page.reload();
      await waitForDesktop(page, user.username);
      await waitForPanel(page);
      assert.equal(await page.evaluate(() => document.getElementById('navibar').getBoundingClientRect().width), 56);
    });
  });
});

describe('collapse and expand', () => {
  test('closing the docked window collapses; an entry expands with its own window, the expand button with the last one', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page } = await signedIn(user);
    const close = (winId) => page.evaluate(async (id) => (await import('/js/desktop.js')).Desktop.closeWindow(id), winId);
    const panelWidth = () => page.evaluate(() => document.getElementById('desktop-panel').getBoundingClientRect().width);
    try {
      await page.click(entry('win-workspace'));
      const openWidth = await panelWidth();
      assert.ok(openWidth > 300, `panel ${openWidth} px`);

      await close('win-setup'); // not docked: nothing happens
      assert.equal((await page.evaluate(readPanel)).collapsed, false);

      await close('win-workspace');
      assert.deepEqual(await page.evaluate(readPanel), {
        visible: [], docked: [], active: [], collapsed: true, storedCollapsed: '1', expandButton: true, divider: false,
      });
      assert.equal(await panelWidth(), 0);
      assert.equal(await page.locator(entry('win-workspace')).isVisible(), true, 'the navigation bar stays');

      await page.click(entry('win-setup'));
      await waitInPage(page, () => document.getElementById('desktop-panel').style.width === '');
      assert.deepEqual(await page.evaluate(readPanel), {
        visible: ['win-setup'], docked: ['win-setup'], active: ['win-setup'], collapsed: false, storedCollapsed: null, expandButton: false, divider: true,
      });
      assert.equal(await panelWidth(), openWidth);

      await close('win-setup');
      await page.click('#desktop-expand-btn');
      await waitInPage(page, () => document.getElementById('desktop-panel').style.width === '');
      const back = await page.evaluate(readPanel);
      assert.deepEqual([back.docked, back.collapsed, back.storedCollapsed], [['win-setup'], false, null]);
      assert.equal(await panelWidth(), openWidth);
    } finally {
      await context.close();
    }
  });

  test('the collapsed state is kept across a reload', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.click(entry('win-handover'));
      await page.evaluate(async () => (await import('/js/desktop.js')).Desktop.closeWindow('win-handover'));
      await page.reload();
      await waitForDesktop(page, user.username);
      await waitForPanel(page);
      const panel = await page.evaluate(readPanel);
      assert.deepEqual([panel.collapsed, panel.expandButton, panel.visible], [true, true, []]);
      await page.click('#desktop-expand-btn');
      await waitInPage(page, () => document.getElementById('desktop-panel').style.width === '');
      assert.deepEqual((await page.evaluate(readPanel)).docked, ['win-handover']);
    });
  });
});

describe('panel divider', () => {
  const near = (actual, expected, tolerance, what) => {
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
  };

  async function panelState(page) {
    return page.evaluate(() => {
      const panel = document.getElementById('desktop-panel');
      return {
        width: Math.round(panel.getBoundingClientRect().width),
        inline: panel.style.width,
        opacity: panel.style.opacity,
        fading: panel.classList.contains('fading'),
        collapsed: document.getElementById('app').classList.contains('fp-collapsed'),
        ratio: localStorage.getItem('uvra_fp_ratio'),
      };
    });
  }

  // The share of the width left beside the navigation bar, as the page counts it.
  const total = (page) => page.evaluate(() => window.innerWidth - 56 - 5);

  test('dragged below 160 px the panel fades; released above 110 px it keeps 220 px and stores that ratio', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const width = (await panelState(page)).width;
      const from = await centre(page, '#fp-divider');
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 150 - width, from.y, { steps: 4 });
      // The panel starts at a fractional width, so the pointer lands within a pixel of 150.
      const during = await panelState(page);
      const inline = Number.parseFloat(during.inline);
      near(inline, 150, 0.5, 'inline width');
      near(Number(during.opacity), inline / 160, 1e-4, 'opacity');
      assert.deepEqual([during.width, during.fading], [150, true]);
      await page.mouse.up();
      const released = await panelState(page);
      const whole = await total(page);
      assert.deepEqual(released, { width: 220, inline: '', opacity: '', fading: false, collapsed: false, ratio: String(220 / whole) });
    });
  });

  test('released below 110 px the panel collapses; wider drags store their ratio', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      const whole = await total(page);
      for (const target of [400, 300]) {
        const { width } = await panelState(page);
        await dragBy(page, '#fp-divider', target - width);
        const state = await panelState(page);
        assert.deepEqual([state.width, state.inline], [target, ''], `to ${target}`);
        near(Number(state.ratio), target / whole, 0.5 / whole, `ratio at ${target}`);
      }
      await dragBy(page, '#fp-divider', 90 - 300);
      await waitInPage(page, () => document.getElementById('app').classList.contains('fp-collapsed'));
      const collapsed = await panelState(page);
      assert.deepEqual([collapsed.width, collapsed.collapsed], [0, true]);
      near(Number(collapsed.ratio), 300 / whole, 0.5 / whole, 'the ratio of the last kept width');
      assert.equal(await page.evaluate(() => localStorage.getItem('uvra_fp_collapsed')), '1');
      assert.deepEqual(await page.evaluate(() => window.__listeners.on(document.getElementById('fp-divider'))), ['pointerdown']);

      await page.click('#desktop-expand-btn');
      await waitInPage(page, () => document.getElementById('desktop-panel').style.width === '');
      assert.equal((await panelState(page)).width, 300);
    });
  });
});

describe('the active window per member', () => {
  test('restored after a reload and after a new sign-in, never shown to another member', { timeout: TIMEOUT }, async () => {
    const first = await createTestUser(web.service);
    const second = await createTestUser(web.service);
    await withContext(signedIn(first), async ({ page }) => {
      await page.click(entry('win-setup'));
      await page.reload();
      await waitForDesktop(page, first.username);
      await waitForPanel(page);
      await waitInPage(page, () => document.querySelector('.fp-docked'));
      assert.deepEqual((await page.evaluate(readPanel)).docked, ['win-setup']);
      assert.ok((await opens(page)).includes('win-setup'), 'the restore runs the open side effects');

      // Windows the floating mode left open go; only the member's active one shows.
      const afterLeftovers = await page.evaluate(async (id) => {
        for (const winId of ['win-workspace', 'win-handover', 'win-appstore']) document.getElementById(winId).classList.remove('hidden');
        const { Desktop } = await import('/js/desktop.js');
        await Desktop.restoreLayout(id);
        return [...document.querySelectorAll('.desktop-window')].filter((w) => w.checkVisibility()).map((w) => w.id);
      }, first.id);
      assert.deepEqual(afterLeftovers, ['win-setup']);

      // Signing out from the account window makes it the active one.
      await page.click(entry('win-user'));
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);

      await signInThroughOverlay(page, second);
      assert.deepEqual(await page.evaluate(readPanel), {
        visible: [], docked: [], active: [], collapsed: false, storedCollapsed: null, expandButton: false, divider: true,
      });
      await page.click(entry('win-handover'));
      assert.equal(await storedActive(page, second), 'win-handover');
      await page.click(entry('win-user'));
      await page.click('#btn-logout');
      await waitForLoginOverlay(page);

      await signInThroughOverlay(page, first);
      await waitInPage(page, () => document.querySelector('.fp-docked'));
      assert.deepEqual((await page.evaluate(readPanel)).docked, ['win-user']);
    });
  });

  test('back from the floating mode with three open windows only the active one shows, docked', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page, record }) => {
      await page.click(entry('win-handover'));
      const shown = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        await Desktop.switchMode('desktop');
        for (const id of ['win-workspace', 'win-setup', 'win-appstore']) Desktop.openWindow(id);
        const floating = [...document.querySelectorAll('.desktop-window')].filter((w) => w.checkVisibility()).length;
        await Desktop.switchMode('fp');
        return { floating, navibar: document.getElementById('navibar').checkVisibility() };
      });
      // The docked window stays on screen, floating, beside the three opened there.
      assert.deepEqual(shown, { floating: 4, navibar: true });
      const panel = await page.evaluate(readPanel);
      assert.deepEqual([panel.visible, panel.docked, panel.active], [['win-handover'], ['win-handover'], ['win-handover']]);
      assert.deepEqual((await page.evaluate(readEntries)).map((e) => e.win), BUILTIN_IDS, 'no entry twice after the replay');
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('a stored active window whose element is gone leaves the panel empty', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.evaluate((id) => localStorage.setItem(`uvra_fp_active_${id}`, 'win-plugin-gone'), user.id);
      await page.reload();
      await waitForDesktop(page, user.username);
      await waitForPanel(page);
      const panel = await page.evaluate(readPanel);
      assert.deepEqual([panel.visible, panel.collapsed], [[], false]);
    });
  });
});

describe('narrow viewport', () => {
  test('at 768 px the navigation bar and both dividers are hidden', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedIn(user), async ({ page }) => {
      await page.setViewportSize({ width: 768, height: 700 });
      const shown = await page.evaluate(() => ['navibar', 'navibar-divider', 'fp-divider']
        .map((id) => document.getElementById(id).checkVisibility()));
      assert.deepEqual(shown, [false, false, false]);
    });
  });
});
