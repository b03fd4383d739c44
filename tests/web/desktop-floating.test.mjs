// The floating desktop in the signed-in page against the real service:
// windows moved, resized, minimised and maximised with the pointer, the dock
// and its show-desktop button, the view menu's window mode, the divider,
// desktop icons and their grid, and each member's stored layout.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  holdRequests,
  openSignedIn,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForLoginOverlay,
  waitInPage,
  withContext,
  withSignedInPage,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 90_000;
const VIEWPORT = { width: 1280, height: 720 };
const SKELETON_ICONS = ['win-workspace', 'win-mail', 'win-handover', 'win-setup', 'win-user', 'win-appstore', 'win-user-mgmt'];

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// Init script: these members prefer the floating desktop.
function preferFloating(memberIds) {
  for (const id of memberIds) localStorage.setItem(`uvra_display_mode_${id}`, 'desktop');
}

// Init script: a stored layout in place before the page's first run.
function seedStorage(entries) {
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

async function openDesktop(user, { viewport = VIEWPORT, alsoFloating = [], seed, beforeOpen } = {}) {
  const init = [[preferFloating, [user.id, ...alsoFloating]]];
  if (seed) init.push([seedStorage, seed]);
  const opened = await openSignedIn(web.browser, web.service, user, {
    init,
    beforeOpen: async (page) => {
      await page.setViewportSize(viewport);
      await beforeOpen?.(page);
    },
  });
  if (viewport.width > 768) await waitForIconGrid(opened.page);
  return opened;
}

function waitForIconGrid(page) {
  return page.waitForFunction(() => document.getElementById('app').classList.contains('desktop-mode')
    && document.querySelectorAll('#desktop-icons .desktop-icon.is-placed').length >= 7);
}

function callDesktop(page, method, ...args) {
  return page.evaluate(async ([name, list]) => (await import('/js/desktop.js')).Desktop[name](...list), [method, args]);
}

function readWindow(page, id) {
  return page.evaluate((winId) => {
    const el = document.getElementById(winId);
    return {
      hidden: el.classList.contains('hidden'),
      focused: el.classList.contains('focused'),
      left: el.style.left,
      top: el.style.top,
      width: el.style.width,
      height: el.style.height,
      zIndex: el.style.zIndex,
      radius: el.style.borderRadius,
    };
  }, id);
}

const geometryOf = ({ left, top, width, height }) => ({ left, top, width, height });

/** Resolves once the window is shown and its open animation has ended. */
function waitShown(page, id) {
  return waitInPage(page, (winId) => {
    const el = document.getElementById(winId);
    return !el.classList.contains('hidden') && el.style.transition === '';
  }, id);
}

function waitHidden(page, id) {
  return waitInPage(page, (winId) => document.getElementById(winId).classList.contains('hidden'), id);
}

async function openAndSettle(page, id) {
  await callDesktop(page, 'openWindow', id);
  await waitShown(page, id);
}

function canvasSize(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('desktop-canvas');
    return { width: canvas.clientWidth, height: canvas.clientHeight };
  });
}

async function centerOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is not rendered`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * Presses the primary button on `selector`, moves by (dx, dy) in a few steps,
 * runs `during()` while still pressed and releases. Resolves with `during`'s answer.
 */
async function dragBy(page, selector, dx, dy, during) {
  const { x, y } = await centerOf(page, selector);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 5 });
  const seen = await during?.();
  await page.mouse.up();
  return seen;
}

function readStored(page, key) {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

async function readStoredJson(page, key) {
  const raw = await readStored(page, key);
  return raw === null ? null : JSON.parse(raw);
}

function dockState(page) {
  return page.evaluate(() => ({
    shown: [...document.querySelectorAll('#dock-dynamic .dock-item')]
      .filter((button) => button.style.display !== 'none')
      .map((button) => `${button.dataset.win}${button.classList.contains('active') ? '*' : ''}`),
    separator: document.getElementById('dock-dynamic-sep').style.display !== 'none',
  }));
}

function iconPositions(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#desktop-icons > .desktop-icon')]
    .map((icon) => [icon.dataset.win, `${icon.style.left},${icon.style.top}`])));
}

// Where slot `slot` lies (rows per column given) and the page point at its middle.
async function slotPoint(page, slot, rows) {
  const canvas = await page.locator('#desktop-canvas').boundingBox();
  const column = Math.floor(slot / rows);
  const row = slot % rows;
  return { x: canvas.x + 20 + column * 84 + 40, y: canvas.y + 20 + row * 100 + 45 };
}

describe('window frames under the pointer', { timeout: TIMEOUT * 4 }, () => {
  let user;
  let opened;
  before(async () => {
    user = await createTestUser(web.service);
    opened = await openDesktop(user);
  });
  after(async () => {
    await opened?.context.close();
  });

  test('a title-bar drag keeps the window inside the canvas, turns frames pointer-transparent meanwhile and stores the place', async () => {
    const { page } = opened;
    await openAndSettle(page, 'win-workspace');
    await page.evaluate(() => {
      const frame = document.createElement('iframe');
      frame.id = 'probe-frame';
      frame.srcdoc = '<p>frame</p>';
      document.querySelector('#win-workspace .win-body').append(frame);
    });
    const canvas = await canvasSize(page);
    const framePointerEvents = () => page.evaluate(() => document.getElementById('probe-frame').style.pointerEvents);

    const during = await dragBy(page, '#win-workspace .win-titlebar', -2000, -2000, framePointerEvents);
    assert.equal(during, 'none');
    assert.equal(await framePointerEvents(), '');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), { left: '0px', top: '0px', width: '400px', height: '480px' });

    const corner = await page.evaluate(() => [window.innerWidth - 2, window.innerHeight - 2]);
    const start = await centerOf(page, '#win-workspace .win-titlebar');
    await dragBy(page, '#win-workspace .win-titlebar', corner[0] - start.x, corner[1] - start.y);
    const moved = await readWindow(page, 'win-workspace');
    assert.deepEqual([moved.left, moved.top], [`${canvas.width - 400}px`, `${canvas.height - 480}px`]);
    const stored = await readStoredJson(page, `uvra_desktop_windows_${user.id}`);
    assert.equal(stored['win-workspace'].left, moved.left);
    assert.equal(stored['win-workspace'].open, true);

    await page.evaluate(() => document.getElementById('probe-frame').remove());
    await callDesktop(page, 'closeWindow', 'win-workspace');
    await waitHidden(page, 'win-workspace');
  });

  // Start geometry of each case: left 200, top 100, 400 x 300.
  const resizeCases = [
    { dir: 'e', dx: 60, dy: 0, expect: { left: 200, top: 100, width: 460, height: 300 } },
    { dir: 'e', dx: -1000, dy: 0, expect: { left: 200, top: 100, width: 220, height: 300 } },
    { dir: 'w', dx: -50, dy: 0, expect: { left: 150, top: 100, width: 450, height: 300 } },
    { dir: 'w', dx: 1000, dy: 0, expect: { left: 380, top: 100, width: 220, height: 300 } },
    { dir: 'n', dx: 0, dy: -40, expect: { left: 200, top: 60, width: 400, height: 340 } },
    { dir: 'n', dx: 0, dy: 1000, expect: { left: 200, top: 240, width: 400, height: 160 } },
  ];
  for (const { dir, dx, dy, expect } of resizeCases) {
    test(`resizing from ${dir} by (${dx}, ${dy}) gives ${expect.width} x ${expect.height} at ${expect.left}, ${expect.top}`, async () => {
      const { page } = opened;
      await openAndSettle(page, 'win-workspace');
      await page.evaluate(() => Object.assign(document.getElementById('win-workspace').style, {
        left: '200px', top: '100px', width: '400px', height: '300px',
      }));
      await dragBy(page, `#win-workspace .win-resize-${dir}`, dx, dy);
      const px = (value) => `${value}px`;
      assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), {
        left: px(expect.left), top: px(expect.top), width: px(expect.width), height: px(expect.height),
      });
      const stored = await readStoredJson(page, `uvra_desktop_windows_${user.id}`);
      assert.equal(stored['win-workspace'].width, px(expect.width));
    });
  }

  test('every window has one set of eight resize handles, also after registrations and restores are replayed', async () => {
    const { page } = opened;
    await page.evaluate(async () => {
      const { Desktop } = await import('/js/desktop.js');
      Desktop.registerWindow({ id: 'win-user', title: '账户', dockIcon: 'ri-user-3-line', dockClass: 'dock-user' });
    });
    await callDesktop(page, 'restoreLayout', user.id);
    await callDesktop(page, 'restoreLayout', user.id);
    const counts = await page.evaluate(() => [...document.querySelectorAll('.desktop-window')].map((el) => [
      el.id,
      el.querySelectorAll(':scope > .win-resize-handle').length,
      new Set([...el.querySelectorAll(':scope > .win-resize-handle')].map((h) => h.className)).size,
    ]));
    for (const [id, handles, distinct] of counts) assert.deepEqual([id, handles, distinct], [id, 8, 8]);
    const dockButtons = await page.evaluate(() => [...document.querySelectorAll('#dock-dynamic .dock-item')].map((b) => b.dataset.win));
    assert.ok(dockButtons.includes('win-user'));
    assert.deepEqual(dockButtons, [...new Set(dockButtons)], 'one dock button per window');
  });

  test('minimise keeps the dock button; the dock brings the window back in front', async () => {
    const { page } = opened;
    await openAndSettle(page, 'win-setup');
    await openAndSettle(page, 'win-workspace');
    await page.click('#win-workspace .win-btn-min');
    await waitHidden(page, 'win-workspace');
    assert.deepEqual(await dockState(page), { shown: ['win-workspace*'], separator: true });
    assert.equal(await callDesktop(page, 'isWindowOpen', 'win-workspace'), false);

    const zSetup = Number((await readWindow(page, 'win-setup')).zIndex);
    await page.click('#dock-dynamic .dock-item[data-win="win-workspace"]');
    await waitShown(page, 'win-workspace');
    const back = await readWindow(page, 'win-workspace');
    assert.equal(back.focused, true);
    assert.ok(Number(back.zIndex) > zSetup);
    await callDesktop(page, 'closeWindow', 'win-workspace');
    await waitHidden(page, 'win-workspace');
    assert.deepEqual(await dockState(page), { shown: [], separator: false });
  });

  test('maximise and restore; a maximised window minimised and reopened comes back full size and still restores', async () => {
    const { page } = opened;
    await openAndSettle(page, 'win-workspace');
    await page.evaluate(() => Object.assign(document.getElementById('win-workspace').style, {
      left: '120px', top: '40px', width: '400px', height: '300px',
    }));
    const normal = { left: '120px', top: '40px', width: '400px', height: '300px' };
    const full = { left: '0px', top: '0px', width: '100%', height: '100%' };

    await page.click('#win-workspace .win-btn-max');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), full);
    assert.equal((await readWindow(page, 'win-workspace')).radius, '0px');
    await page.click('#win-workspace .win-btn-max');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), normal);

    await page.click('#win-workspace .win-btn-max');
    await page.click('#win-workspace .win-btn-min');
    await waitHidden(page, 'win-workspace');
    await page.click('#dock-dynamic .dock-item[data-win="win-workspace"]');
    await waitShown(page, 'win-workspace');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), full);
    await page.click('#win-workspace .win-btn-max');
    const restored = await readWindow(page, 'win-workspace');
    assert.deepEqual(geometryOf(restored), normal);
    assert.equal(restored.radius, '');
    await callDesktop(page, 'closeWindow', 'win-workspace');
    await waitHidden(page, 'win-workspace');
  });

  test('window mode 最大 maximises windows as they open; 标准 restores only those, not a window maximised by its own button', async () => {
    const { page } = opened;
    const modeKey = 'uvra_desktop_win_mode';
    const windowsKey = `uvra_desktop_windows_${user.id}`;
    await openAndSettle(page, 'win-setup');
    const setupBefore = geometryOf(await readWindow(page, 'win-setup'));

    const chooseMode = async (mode) => {
      await page.click('#menubar-view');
      await page.hover('#menu-win-mode');
      await page.waitForSelector('#desktop-view-submenu', { state: 'visible' });
      const marks = await page.evaluate(() => [...document.querySelectorAll('#desktop-view-submenu [data-mode]')]
        .map((entry) => `${entry.dataset.mode}:${entry.textContent}`));
      await page.click(`#desktop-view-submenu [data-mode="${mode}"]`);
      return marks;
    };
    const popupsShown = () => page.evaluate(() => ['desktop-view-menu', 'desktop-view-submenu']
      .map((id) => document.getElementById(id).checkVisibility()));

    assert.deepEqual(await chooseMode('maximized'), ['standard:✓标准', 'maximized:最大']);
    assert.deepEqual(await popupsShown(), [false, false]);
    assert.equal(await readStored(page, modeKey), 'maximized');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-setup')), setupBefore, 'an open window waits for its next open');

    const workspaceNormal = geometryOf(await readWindow(page, 'win-workspace'));
    await openAndSettle(page, 'win-workspace');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), { left: '0px', top: '0px', width: '100%', height: '100%' });
    assert.deepEqual((await readStoredJson(page, windowsKey))['win-workspace'].savedStyle, workspaceNormal);

    // Opened full size by the mode, then back to normal and full size again by
    // its own button: the mode leaves it alone.
    await openAndSettle(page, 'win-user');
    await page.click('#win-user .win-btn-max');
    await page.click('#win-user .win-btn-max');
    const userFull = geometryOf(await readWindow(page, 'win-user'));

    assert.deepEqual(await chooseMode('standard'), ['standard:标准', 'maximized:✓最大']);
    assert.equal(await readStored(page, modeKey), 'standard');
    assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), workspaceNormal);
    assert.deepEqual(geometryOf(await readWindow(page, 'win-user')), userFull);
    assert.equal(userFull.width, '100%');
    assert.equal((await readStoredJson(page, windowsKey))['win-workspace'].savedStyle, null);

    // Any other click closes the menu.
    await page.click('#menubar-view');
    assert.deepEqual(await popupsShown(), [true, false]);
    await page.mouse.click(...Object.values(await centerOf(page, '#chat-panel')));
    assert.deepEqual(await popupsShown(), [false, false]);

    for (const id of ['win-setup', 'win-workspace', 'win-user']) await callDesktop(page, 'closeWindow', id);
    await waitHidden(page, 'win-user');
  });
});

describe('dock', { timeout: TIMEOUT * 3 }, () => {
  test('the dock lists the open registered windows; its second separator shows only with a visible button', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page, record }) => {
      const steps = [
        { label: 'nothing open', act: async () => {}, expect: { shown: [], separator: false } },
        { label: 'account opened', act: () => openAndSettle(page, 'win-user'), expect: { shown: ['win-user*'], separator: true } },
        { label: 'workspace opened', act: () => openAndSettle(page, 'win-workspace'), expect: { shown: ['win-user*', 'win-workspace*'], separator: true } },
        { label: 'account closed by its red button', act: () => page.click('#win-user .win-btn-close'), expect: { shown: ['win-workspace*'], separator: true } },
        { label: 'workspace closed', act: () => callDesktop(page, 'closeWindow', 'win-workspace'), expect: { shown: [], separator: false } },
        {
          label: 'mail opened from its icon (no dock button)',
          act: async () => {
            await page.click('#desktop-icons .desktop-icon[data-win="win-mail"]');
            await waitShown(page, 'win-mail');
          },
          expect: { shown: [], separator: false },
        },
      ];
      for (const { label, act, expect } of steps) {
        await act();
        assert.deepEqual(await dockState(page), expect, label);
      }
      await waitHidden(page, 'win-user');
      assert.equal((await readWindow(page, 'win-mail')).hidden, false);
      assert.equal(record.pageErrors.length, 0, record.pageErrors.join('\n'));
    });
  });

  test('show desktop pressed twice returns every window it hid; a dock click in between also does; nothing is stored by it', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      await openAndSettle(page, 'win-user');
      await openAndSettle(page, 'win-workspace');
      const layoutKey = `uvra_desktop_windows_${user.id}`;
      const storedBefore = await readStored(page, layoutKey);
      const state = () => page.evaluate(() => ({
        user: !document.getElementById('win-user').classList.contains('hidden'),
        workspace: !document.getElementById('win-workspace').classList.contains('hidden'),
        button: document.getElementById('dock-showdesktop').classList.contains('active'),
        glyph: document.querySelector('#dock-showdesktop i').className,
      }));
      const hidden = { user: false, workspace: false, button: true, glyph: 'ri-layout-grid-fill' };
      const shown = { user: true, workspace: true, button: false, glyph: 'ri-layout-grid-line' };

      await page.click('#dock-showdesktop');
      assert.deepEqual(await state(), hidden);
      assert.deepEqual(await dockState(page), { shown: ['win-user*', 'win-workspace*'], separator: true });
      await page.click('#dock-showdesktop');
      assert.deepEqual(await state(), shown);

      await page.click('#dock-showdesktop');
      assert.deepEqual(await state(), hidden);
      await page.click('#dock-dynamic .dock-item[data-win="win-user"]');
      assert.deepEqual(await state(), shown);
      assert.equal((await readWindow(page, 'win-user')).focused, true);
      assert.equal(await readStored(page, layoutKey), storedBefore);
    });
  });

  test('a window closed while show desktop hides it stays closed: the next press returns only the others, and it is stored closed', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      await openAndSettle(page, 'win-user');
      await openAndSettle(page, 'win-workspace');
      await page.click('#dock-showdesktop');
      await callDesktop(page, 'closeWindow', 'win-workspace');
      assert.deepEqual(await dockState(page), { shown: ['win-user*'], separator: true });
      const stored = await readStoredJson(page, `uvra_desktop_windows_${user.id}`);
      assert.deepEqual([stored['win-user'].open, stored['win-workspace'].open], [true, false]);

      await page.click('#dock-showdesktop');
      const open = await page.evaluate(() => [...document.querySelectorAll('.desktop-window:not(.hidden)')].map((el) => el.id));
      assert.deepEqual(open, ['win-user']);
      assert.equal(await callDesktop(page, 'isWindowOpen', 'win-workspace'), false);
    });
  });

  test('badges read "99+" on dock button and icon; a window asking for an icon gets one; titles and images go in as text and attributes', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page, record }) => {
      const title = '<img src="x" onerror="window.__xss = 1">';
      const label = '<b>演示</b>';
      await page.evaluate(async ([t, l]) => {
        const { Desktop } = await import('/js/desktop.js');
        const config = {
          id: 'win-plugin-demo', title: t, desktopLabel: l, desktopIcon: true,
          dockIconImg: '/no-such-dock-icon.png', dockIconFallback: 'ri-robot-line', desktopIconImg: '/no-such-tile.png',
        };
        Desktop.registerWindow(config);
        Desktop.registerWindow(config);
        Desktop.registerWindow({ id: 'win-plugin-plain', title: '无图标' });
      }, [title, label]);
      await waitInPage(page, () => document.querySelector('.dock-item[data-win="win-plugin-demo"] .dock-icon i.ri-robot-line')
        && document.querySelector('.desktop-icon[data-win="win-plugin-demo"] .icon-img i.ri-robot-line'));

      const made = await page.evaluate(() => {
        const icon = document.querySelectorAll('.desktop-icon[data-win="win-plugin-demo"]');
        return {
          dockButtons: document.querySelectorAll('.dock-item[data-win="win-plugin-demo"]').length,
          icons: icon.length,
          plainIcon: document.querySelectorAll('.desktop-icon[data-win="win-plugin-plain"]').length,
          dockClass: document.querySelector('.dock-item[data-win="win-plugin-demo"]').className,
          tooltip: document.querySelector('.dock-item[data-win="win-plugin-demo"] .dock-tooltip').textContent,
          label: icon[0].querySelector('.icon-label').textContent,
          placed: icon[0].classList.contains('is-placed'),
          injected: document.querySelectorAll('img[src="x"], #desktop-icons b').length,
          xss: window.__xss ?? null,
        };
      });
      assert.deepEqual(made, {
        dockButtons: 1, icons: 1, plainIcon: 0, dockClass: 'dock-item dock-setup', tooltip: title, label, placed: true, injected: 0, xss: null,
      });

      const badges = async (winId, value) => {
        await callDesktop(page, 'setBadge', winId, value);
        return page.evaluate((id) => ['.dock-item .dock-badge', '.desktop-icon .icon-badge'].map((selector) => {
          const [holder, badge] = selector.split(' ');
          const el = document.querySelector(`${holder}[data-win="${id}"] ${badge}`);
          return el.style.display === 'none' ? null : el.textContent;
        }), winId);
      };
      assert.deepEqual(await badges('win-user', 100), ['99+', '99+']);
      assert.deepEqual(await badges('win-plugin-demo', 100), ['99+', '99+']);
      assert.deepEqual(await badges('win-plugin-demo', 7), ['7', '7']);
      assert.deepEqual(await badges('win-user', 0), [null, null]);
      assert.equal(record.pageErrors.length, 0, record.pageErrors.join('\n'));
    });
  });
});

describe('stored layout', { timeout: TIMEOUT * 4 }, () => {
  test('geometry, open windows, stacking and icon order come back after a reload and a new sign-in; a second member starts clean', { timeout: TIMEOUT * 2 }, async () => {
    const user = await createTestUser(web.service);
    const other = await createTestUser(web.service);
    await withContext(openDesktop(user, { alsoFloating: [other.id] }), async ({ page }) => {
      // Icons first: windows would cover them.
      const from = await centerOf(page, '#desktop-icons .desktop-icon[data-win="win-mail"]');
      const rows = await page.evaluate(() => Math.max(4, Math.floor((document.getElementById('desktop-canvas').clientHeight - 20) / 100)));
      const to = await slotPoint(page, 4, rows);
      await dragBy(page, '#desktop-icons .desktop-icon[data-win="win-mail"]', to.x - from.x, to.y - from.y);
      const order = ['win-workspace', 'win-handover', 'win-setup', 'win-user', 'win-mail', 'win-appstore', 'win-user-mgmt'];
      assert.deepEqual(await readStoredJson(page, `uvra_desktop_icons_${user.id}`), { order });

      await openAndSettle(page, 'win-setup');
      await openAndSettle(page, 'win-workspace');
      await dragBy(page, '#win-workspace .win-titlebar', -100, 50);
      await openAndSettle(page, 'win-user');
      await dragBy(page, '#win-user .win-titlebar', 10, 10);

      // Closed windows are left out: a restore fits their stored place into the canvas.
      const snapshot = () => page.evaluate(() => ({
        windows: Object.fromEntries([...document.querySelectorAll('.desktop-window:not(.hidden)')].map((el) => [el.id, {
          focused: el.classList.contains('focused'),
          geometry: [el.style.left, el.style.top, el.style.width, el.style.height].join(' '),
          z: el.style.zIndex,
        }])),
        icons: Object.fromEntries([...document.querySelectorAll('#desktop-icons > .desktop-icon')]
          .map((icon) => [icon.dataset.win, `${icon.style.left},${icon.style.top}`])),
      }));
      const arranged = await snapshot();
      // Bottom to top.
      const open = Object.entries(arranged.windows).sort(([, a], [, b]) => Number(a.z) - Number(b.z)).map(([id, w]) => `${id}@${w.z}`);
      assert.deepEqual(open, ['win-setup@201', 'win-workspace@203', 'win-user@205']);
      assert.equal(arranged.windows['win-workspace'].geometry, '240px 70px 400px 480px');
      assert.equal(arranged.windows['win-user'].focused, true);

      const settled = async () => {
        await waitForIconGrid(page);
        await waitInPage(page, () => !document.getElementById('win-user').classList.contains('hidden'));
        return snapshot();
      };

      await page.reload();
      assert.deepEqual(await settled(), arranged, 'after a reload');
      // The stacking counter goes on from the restored windows.
      await page.click('#dock-dynamic .dock-item[data-win="win-workspace"]');
      assert.equal((await readWindow(page, 'win-workspace')).zIndex, '206');
      await dragBy(page, '#win-user .win-titlebar', 0, 0);
      const beforeLogout = await snapshot();

      await page.evaluate(() => document.getElementById('btn-logout').click());
      await waitForLoginOverlay(page);
      // Only the restore can bring them back now.
      await page.evaluate(() => document.querySelectorAll('.desktop-window').forEach((el) => el.classList.add('hidden')));
      await signInThroughOverlay(page, user);
      assert.deepEqual(await settled(), beforeLogout, 'after logout and sign-in');

      const storedOfFirst = await readStored(page, `uvra_desktop_windows_${user.id}`);
      await page.evaluate(() => document.getElementById('btn-logout').click());
      await waitForLoginOverlay(page);
      await signInThroughOverlay(page, other);
      await waitInPage(page, () => document.getElementById('win-user').classList.contains('hidden'));
      const fresh = await snapshot();
      assert.deepEqual(fresh.windows, {});
      assert.equal(fresh.icons['win-mail'], '20px,120px', 'document order');
      assert.deepEqual(await dockState(page), { shown: [], separator: false });
      assert.equal(await readStored(page, `uvra_desktop_windows_${other.id}`), null);
      assert.equal(await readStored(page, `uvra_desktop_icons_${other.id}`), null);
      await openAndSettle(page, 'win-workspace');
      assert.deepEqual(geometryOf(await readWindow(page, 'win-workspace')), {
        left: '340px', top: '20px', width: '400px', height: '480px',
      }, 'start geometry');
      assert.equal(await readStored(page, `uvra_desktop_windows_${user.id}`), storedOfFirst);
    });
  });

  test('a stored geometry outside a smaller canvas is fitted on restore and on open; a mode-maximised record keeps its normal geometry; unreadable records hide all', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const record = (fields) => ({ left: '', top: '', width: '', height: '', open: false, zIndex: '', savedStyle: null, ...fields });
    const seed = {
      [`uvra_desktop_windows_${user.id}`]: JSON.stringify({
        'win-setup': record({ left: '5000px', top: '3000px', width: '3000px', height: '2000px' }),
        'win-workspace': record({ left: '900px', top: '700px', width: '400px', height: '300px', open: true, zIndex: '210' }),
        'win-handover': record({
          left: '0', top: '0', width: '100%', height: '100%', open: true, zIndex: '205',
          savedStyle: { left: '30px', top: '40px', width: '300px', height: '200px' },
        }),
        // Maximised by its own button: stored full size, with no normal geometry.
        'win-user': record({ left: '0', top: '0', width: '100%', height: '100%', open: true, zIndex: '204' }),
      }),
    };
    await withContext(openDesktop(user, { seed }), async ({ page }) => {
      await waitInPage(page, () => !document.getElementById('win-workspace').classList.contains('hidden'));
      const canvas = await canvasSize(page);
      const workspace = await readWindow(page, 'win-workspace');
      assert.deepEqual(geometryOf(workspace), {
        left: `${canvas.width - 400}px`, top: `${canvas.height - 300}px`, width: '400px', height: '300px',
      });
      assert.deepEqual([workspace.zIndex, workspace.focused], ['210', true]);
      assert.equal((await readWindow(page, 'win-setup')).hidden, true);

      await openAndSettle(page, 'win-setup');
      const setup = await readWindow(page, 'win-setup');
      assert.deepEqual(geometryOf(setup), { left: '0px', top: '0px', width: `${canvas.width}px`, height: `${canvas.height}px` });
      assert.equal(setup.zIndex, '211');

      assert.deepEqual(geometryOf(await readWindow(page, 'win-handover')), { left: '0px', top: '0px', width: '100%', height: '100%' });
      await callDesktop(page, 'openWindow', 'win-handover'); // already open: only brought to the front
      await page.click('#win-handover .win-btn-max');
      assert.deepEqual(geometryOf(await readWindow(page, 'win-handover')), { left: '30px', top: '40px', width: '300px', height: '200px' });

      // Minimised and reopened, its stored share fits as the whole canvas, not as 100 px.
      await page.click('#dock-dynamic .dock-item[data-win="win-user"]'); // to the front
      await page.click('#win-user .win-btn-min');
      await waitHidden(page, 'win-user');
      await page.click('#dock-dynamic .dock-item[data-win="win-user"]');
      await waitShown(page, 'win-user');
      assert.deepEqual(geometryOf(await readWindow(page, 'win-user')), {
        left: '0px', top: '0px', width: `${canvas.width}px`, height: `${canvas.height}px`,
      });

      await page.evaluate((key) => localStorage.setItem(key, '{not json'), `uvra_desktop_windows_${user.id}`);
      await callDesktop(page, 'restoreLayout', user.id);
      const open = await page.evaluate(() => [...document.querySelectorAll('.desktop-window:not(.hidden)')].map((el) => el.id));
      assert.deepEqual(open, []);
    });
  });

  test('at a 768-px viewport nothing is restored or saved, a stored collapse is not applied, and the divider ignores drags', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const layout = JSON.stringify({ 'win-user': { left: '10px', top: '10px', width: '300px', height: '300px', open: true, zIndex: '230', savedStyle: null } });
    await withContext(openDesktop(user, {
      viewport: { width: 768, height: 900 },
      seed: { [`uvra_desktop_windows_${user.id}`]: layout, uvra_desktop_collapsed: '1' },
    }), async ({ page }) => {
      // The dock buttons come with the driver's mount, right before its restore.
      await page.waitForSelector('#dock-dynamic .dock-item[data-win="win-user"]', { state: 'attached' });
      const afterRestore = await page.evaluate(() => ({
        userHidden: document.getElementById('win-user').classList.contains('hidden'),
        collapsed: document.getElementById('app').classList.contains('desktop-collapsed'),
      }));
      assert.deepEqual(afterRestore, { userHidden: true, collapsed: false });

      await callDesktop(page, 'openWindow', 'win-setup');
      await waitInPage(page, () => !document.getElementById('win-setup').classList.contains('hidden'));
      assert.equal(await readStored(page, `uvra_desktop_windows_${user.id}`), layout);

      const drag = await page.evaluate(() => {
        const divider = document.getElementById('desktop-divider');
        const panel = document.getElementById('desktop-panel');
        const fire = (type, clientX) => divider.dispatchEvent(new PointerEvent(type, {
          bubbles: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true, clientX, clientY: 300,
        }));
        fire('pointerdown', 500);
        const dragging = divider.classList.contains('dragging');
        fire('pointermove', 100);
        fire('pointerup', 100);
        return { dragging, width: panel.style.width, ratio: localStorage.getItem('uvra_desktop_ratio') };
      });
      assert.deepEqual(drag, { dragging: false, width: '', ratio: null });
    });
  });
});

describe('divider', { timeout: TIMEOUT }, () => {
  test('dragged to 150 px the panel fades; released there it keeps 260 px; released at 90 px it collapses; the expand button brings it back', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      const panelState = () => page.evaluate(() => {
        const panel = document.getElementById('desktop-panel');
        return {
          width: panel.getBoundingClientRect().width,
          opacity: Number(getComputedStyle(panel).opacity),
          fading: panel.classList.contains('fading'),
          inlineWidth: panel.style.width,
        };
      });
      const dragDividerTo = async (width, during) => {
        const start = await panelState();
        return dragBy(page, '#desktop-divider', Math.round(width - start.width), 0, during);
      };
      const total = VIEWPORT.width - 5;

      const at150 = await dragDividerTo(150, panelState);
      assert.ok(Math.abs(at150.width - 150) <= 1, `width ${at150.width}`);
      assert.ok(Math.abs(at150.opacity - at150.width / 180) < 0.01, `opacity ${at150.opacity}`);
      assert.equal(at150.fading, true);
      const released = await panelState();
      assert.ok(Math.abs(released.width - 260) <= 1, `width ${released.width}`);
      assert.deepEqual([released.fading, released.opacity, released.inlineWidth], [false, 1, '']);
      assert.equal(Number(await readStored(page, 'uvra_desktop_ratio')), 260 / total);

      const at90 = await dragDividerTo(90, panelState);
      assert.ok(Math.abs(at90.opacity - 0.5) < 0.01, `opacity ${at90.opacity}`);
      // The collapse ends on a timer, which a busy machine can run a frame before the width's transition ends.
      await waitInPage(page, () => document.getElementById('app').classList.contains('desktop-collapsed')
        && document.getElementById('desktop-panel').getBoundingClientRect().width === 0);
      const collapsed = await page.evaluate(() => ({
        key: localStorage.getItem('uvra_desktop_collapsed'),
        divider: document.getElementById('desktop-divider').checkVisibility(),
        expand: document.getElementById('desktop-expand-btn').checkVisibility(),
        width: document.getElementById('desktop-panel').getBoundingClientRect().width,
      }));
      assert.deepEqual(collapsed, { key: '1', divider: false, expand: true, width: 0 });

      await page.click('#desktop-expand-btn');
      // The panel fades back in: on a busy machine the last frame of that may still be due.
      await waitInPage(page, () => !document.getElementById('app').classList.contains('desktop-collapsed')
        && document.getElementById('desktop-panel').style.width === ''
        && getComputedStyle(document.getElementById('desktop-panel')).opacity === '1');
      const expanded = await panelState();
      assert.ok(Math.abs(expanded.width - 260) <= 1, `width ${expanded.width}`);
      assert.equal(expanded.opacity, 1);
      assert.equal(await readStored(page, 'uvra_desktop_collapsed'), null);
    });
  });

  test('a press on the divider while the panel collapses leaves it collapsed; collapsed, it stays shut while the other mode loads', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      const { x, y } = await centerOf(page, '#desktop-divider');
      const start = await page.evaluate(() => document.getElementById('desktop-panel').getBoundingClientRect().width);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x - (start - 90), y, { steps: 5 });
      await page.mouse.up();
      // Pressed again within the 220-ms collapse (where the divider is then)
      // and dragged wide open.
      await page.evaluate(([atX, toX, atY]) => {
        const divider = document.getElementById('desktop-divider');
        const fire = (type, clientX) => divider.dispatchEvent(new PointerEvent(type, {
          bubbles: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true, clientX, clientY: atY,
        }));
        fire('pointerdown', atX);
        fire('pointermove', toX);
        fire('pointerup', toX);
      }, [x - (start - 90), x, y]);
      // The collapse has run its course once every animation in the document has.
      await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
      const panel = () => page.evaluate(() => ({
        collapsed: document.getElementById('app').classList.contains('desktop-collapsed'),
        width: document.getElementById('desktop-panel').getBoundingClientRect().width,
        ratio: localStorage.getItem('uvra_desktop_ratio'),
      }));
      assert.deepEqual(await panel(), { collapsed: true, width: 0, ratio: null });

      // While the function panel's module is still on its way, the panel stays shut.
      const module = await holdRequests(page, '**/js/fp-mode.js');
      const switched = page.evaluate(() => import('/js/desktop.js').then(({ Desktop }) => Desktop.switchMode('fp')));
      // The switch is waiting for the module; whatever it started has settled.
      await module.arrived;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
      const loading = await page.evaluate(() => document.getElementById('desktop-panel').getBoundingClientRect().width);
      await module.release();
      await switched;
      assert.equal(loading, 0);
    });
  });

  test('a divider drag still held at a switch to the function panel ends there and leaves that panel alone', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      const panelWidth = () => page.evaluate(() => document.getElementById('desktop-panel').getBoundingClientRect().width);
      const { x, y } = await centerOf(page, '#desktop-divider');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x - 300, y, { steps: 5 });
      await callDesktop(page, 'switchMode', 'fp');
      const switched = await page.evaluate(() => ({
        fp: document.getElementById('app').classList.contains('fp-mode'),
        dragging: document.querySelectorAll('.dragging').length,
        inlineWidth: document.getElementById('desktop-panel').style.width,
      }));
      assert.deepEqual(switched, { fp: true, dragging: 0, inlineWidth: '' });
      const before = await panelWidth();
      await page.mouse.move(x - 500, y, { steps: 5 });
      await page.mouse.up();
      assert.equal(await panelWidth(), before, 'the held pointer moves nothing after the switch');
    });
  });
});

describe('desktop icons', { timeout: TIMEOUT * 3 }, () => {
  test('a click opens the window; a long press released in place stores the unchanged order and opens nothing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      await page.click('#desktop-icons .desktop-icon[data-win="win-workspace"]');
      await waitShown(page, 'win-workspace');
      assert.equal((await readWindow(page, 'win-workspace')).focused, true);
      assert.equal(await readStored(page, `uvra_desktop_icons_${user.id}`), null, 'a click stores no order');

      const { x, y } = await centerOf(page, '#desktop-icons .desktop-icon[data-win="win-user"]');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.waitForSelector('.desktop-icon-ghost');
      const pressed = await page.evaluate(() => ({
        dimmed: document.querySelector('.desktop-icon[data-win="win-user"]').classList.contains('dragging'),
        indicator: [document.querySelector('.desktop-slot-indicator').style.left, document.querySelector('.desktop-slot-indicator').style.top],
      }));
      await page.mouse.up();
      assert.deepEqual(pressed, { dimmed: true, indicator: ['20px', '420px'] });
      assert.deepEqual(await readStoredJson(page, `uvra_desktop_icons_${user.id}`), { order: SKELETON_ICONS });
      const after = await page.evaluate(() => ({
        ghosts: document.querySelectorAll('.desktop-icon-ghost, .desktop-slot-indicator, .desktop-icon.dragging').length,
        userOpen: !document.getElementById('win-user').classList.contains('hidden'),
      }));
      assert.deepEqual(after, { ghosts: 0, userOpen: false });
    });
  });

  test('dragging an icon to another slot stores the new order; dropping outside the canvas restores the previous one', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      const rows = await page.evaluate(() => Math.max(4, Math.floor((document.getElementById('desktop-canvas').clientHeight - 20) / 100)));
      const iconSelector = (id) => `#desktop-icons .desktop-icon[data-win="${id}"]`;
      const from = await centerOf(page, iconSelector('win-workspace'));
      const to = await slotPoint(page, 3, rows);
      const during = await dragBy(page, iconSelector('win-workspace'), to.x - from.x, to.y - from.y, () => page.evaluate(() => ({
        indicator: document.querySelector('.desktop-slot-indicator').style.top,
        mail: document.querySelector('.desktop-icon[data-win="win-mail"]').style.top,
      })));
      assert.deepEqual(during, { indicator: '320px', mail: '20px' }, 'the preview moves the others up');
      const moved = ['win-mail', 'win-handover', 'win-setup', 'win-workspace', 'win-user', 'win-appstore', 'win-user-mgmt'];
      assert.deepEqual(await readStoredJson(page, `uvra_desktop_icons_${user.id}`), { order: moved });
      const placed = await iconPositions(page);
      assert.deepEqual([placed['win-workspace'], placed['win-mail']], ['20px,320px', '20px,20px']);

      const storedBefore = await readStored(page, `uvra_desktop_icons_${user.id}`);
      const userIcon = await centerOf(page, iconSelector('win-user'));
      const outside = await centerOf(page, '#chat-panel');
      const slotZero = await slotPoint(page, 0, rows);
      await page.mouse.move(userIcon.x, userIcon.y);
      await page.mouse.down();
      await page.mouse.move(slotZero.x, slotZero.y, { steps: 5 });
      await waitInPage(page, () => document.querySelector('.desktop-icon[data-win="win-user"]').style.top === '20px');
      await page.mouse.move(outside.x, outside.y, { steps: 5 });
      await page.mouse.up();
      assert.equal(await readStored(page, `uvra_desktop_icons_${user.id}`), storedBefore);
      assert.deepEqual(await iconPositions(page), placed);
    });
  });

  test('a canvas 500 px high gives 4 rows per column: slot 5 lies at 104/120', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user), async ({ page }) => {
      await page.evaluate(() => {
        document.getElementById('desktop-canvas').style.flex = '0 0 500px';
      });
      await waitInPage(page, () => document.querySelector('.desktop-icon[data-win="win-appstore"]').style.left === '104px');
      const placed = await iconPositions(page);
      const expected = ['20px,20px', '20px,120px', '20px,220px', '20px,320px', '104px,20px', '104px,120px', '104px,220px'];
      assert.deepEqual(SKELETON_ICONS.map((id) => placed[id]), expected);
    });
  });
});

// Init script: counts the live intervals and size observers that modules
// under `fromPath` started, so a test can see an unmount release them.
function resourceLedger(fromPath) {
  const intervals = new Set();
  const observers = new Set();
  const mine = () => new Error().stack.includes(fromPath);
  const { setInterval: set, clearInterval: clear } = window;
  window.setInterval = function setInterval(...args) {
    const id = set.apply(this, args);
    if (mine()) intervals.add(id);
    return id;
  };
  window.clearInterval = function clearInterval(id) {
    intervals.delete(id);
    return clear.call(this, id);
  };
  const Base = window.ResizeObserver;
  window.ResizeObserver = class extends Base {
    observe(...args) {
      if (mine()) observers.add(this);
      return super.observe(...args);
    }

    disconnect() {
      observers.delete(this);
      return super.disconnect();
    }
  };
  window.__desktopResources = () => ({ intervals: intervals.size, observers: observers.size });
}

describe('display-mode switches', { timeout: TIMEOUT }, () => {
  test('unmounting releases the clock and the grid observer; every later mount restores the layout with listeners bound once', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user, {
      beforeOpen: (p) => p.addInitScript(resourceLedger, '/js/desktop-'),
    }), async ({ page, record }) => {
      await openAndSettle(page, 'win-setup');
      await openAndSettle(page, 'win-user');
      const resources = () => page.evaluate(() => window.__desktopResources());
      assert.deepEqual(await resources(), { intervals: 1, observers: 1 });

      for (let round = 1; round <= 2; round += 1) {
        await callDesktop(page, 'switchMode', 'fp');
        await waitInPage(page, () => document.getElementById('app').classList.contains('fp-mode'));
        assert.deepEqual(await resources(), { intervals: 0, observers: 0 }, `in the function panel, round ${round}`);

        await callDesktop(page, 'switchMode', 'desktop');
        await waitInPage(page, () => document.getElementById('app').classList.contains('desktop-mode')
          && !document.getElementById('win-user').classList.contains('hidden'));
        assert.deepEqual(await resources(), { intervals: 1, observers: 1 }, `floating again, round ${round}`);
        const state = await page.evaluate(() => ({
          docked: document.querySelectorAll('.desktop-window.fp-docked').length,
          handles: [...document.querySelectorAll('.desktop-window')].map((el) => el.querySelectorAll(':scope > .win-resize-handle').length),
          open: [...document.querySelectorAll('.desktop-window:not(.hidden)')].map((el) => el.id).sort(),
        }));
        assert.deepEqual(state.docked, 0);
        assert.ok(state.handles.every((count) => count === 8), `handles ${state.handles}`);
        assert.deepEqual(state.open, ['win-setup', 'win-user']);
        assert.deepEqual(await dockState(page), { shown: ['win-user*'], separator: true });
      }

      // A listener bound twice would act twice: two focuses per dock click,
      // and a show-desktop press undone by its own second run.
      const zBefore = Number((await readWindow(page, 'win-user')).zIndex);
      await page.click('#dock-dynamic .dock-item[data-win="win-user"]');
      assert.equal(Number((await readWindow(page, 'win-user')).zIndex), zBefore + 1);
      await page.click('#dock-showdesktop');
      assert.equal((await readWindow(page, 'win-user')).hidden, true);
      await page.click('#dock-showdesktop');
      assert.equal((await readWindow(page, 'win-user')).hidden, false);
      assert.equal(record.pageErrors.length, 0, record.pageErrors.join('\n'));
    });
  });
});

describe('banners after a display-mode switch', { timeout: TIMEOUT }, () => {
  test('banners left beside the chat by a collapsed function panel come back to the desktop canvas', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, {
      init: [[seedStorage, { [`uvra_display_mode_${user.id}`]: 'fp', uvra_fp_collapsed: '1' }]],
      viewport: VIEWPORT,
    }, async ({ page }) => {
      const home = await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        const { showBanner } = await import('/js/notification.js');
        const where = () => document.querySelector('.ui-banner-container').parentElement.id;
        await Desktop.whenLayoutReady();
        showBanner({ title: '提示', duration: 0 });
        const collapsedPanel = where();
        await Desktop.switchMode('desktop');
        return { collapsedPanel, floating: where() };
      });
      assert.deepEqual(home, { collapsedPanel: 'chat-panel', floating: 'desktop-canvas' });
    });
  });
});

describe('with the page clock', { timeout: TIMEOUT * 2 }, () => {
  test('the menu-bar clock shows hours and minutes and moves on every 15 s', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user, {
      beforeOpen: (p) => p.clock.install({ time: new Date(2024, 4, 1, 9, 5, 0) }),
    }), async ({ page }) => {
      const clockText = () => page.evaluate(() => document.querySelector('.desktop-menubar-time').textContent);
      assert.equal(await clockText(), '09:05');
      await page.clock.pauseAt(new Date(2024, 4, 1, 9, 5, 50));
      await page.clock.runFor(15_000);
      assert.equal(await clockText(), '09:06');
    });
  });

  test('a close during a running minimise ends closed; an open during it stays open once the timers have run', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(openDesktop(user, { beforeOpen: (p) => p.clock.install() }), async ({ page }) => {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      await openAndSettle(page, 'win-workspace');

      await page.click('#win-workspace .win-btn-min');
      await callDesktop(page, 'closeWindow', 'win-workspace');
      await page.clock.runFor(100);
      assert.equal((await readWindow(page, 'win-workspace')).hidden, false, 'still fading');
      await page.clock.runFor(100);
      assert.equal((await readWindow(page, 'win-workspace')).hidden, true);
      assert.deepEqual(await dockState(page), { shown: [], separator: false });

      await openAndSettle(page, 'win-workspace');
      await page.click('#win-workspace .win-btn-min');
      await callDesktop(page, 'openWindow', 'win-workspace');
      await page.clock.runFor(1_000);
      await waitShown(page, 'win-workspace');
      assert.equal(await callDesktop(page, 'isWindowOpen', 'win-workspace'), true);
      assert.deepEqual(await dockState(page), { shown: ['win-workspace*'], separator: true });
    });
  });
});
