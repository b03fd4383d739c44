// The UI kit's DOM helpers and overlays in the real page: the html template,
// modals with their stack and focus, floating menus and dropdowns, the action
// sheet, banners with their timer, tooltips; that every factory keeps text as
// text, and that dispose leaves no node or listener behind.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { useServiceAndBrowser, withUiKitPage } from '../lib/browser.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;
const VIEWPORT = { width: 1000, height: 700 };

// The composites reach the page through the combined sheet; linking them
// directly keeps these tests independent of how that sheet is built.
const SHEETS = ['popover', 'modal', 'banner'].map((name) => `/css/ui-kit/composites/${name}.css`);

const web = useServiceAndBrowser();

/**
 * The application page as the kit's stage: the kit needs nothing of the
 * boot, so the test does not wait for it; the loading screen and the login
 * overlay are put out of the way (they cover the page, and these tests use
 * the real pointer).
 */
async function loadAppForKit(page) {
  await page.goto(`${web.service.url}/index.html`, { waitUntil: 'domcontentloaded' });
  await page.evaluate(async (sheets) => {
    for (const id of ['app-loading-screen', 'login-overlay']) {
      document.getElementById(id)?.style.setProperty('display', 'none', 'important');
    }
    await Promise.all(sheets.map((href) => new Promise((resolve, reject) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      link.onload = resolve;
      link.onerror = () => reject(new Error(`sheet ${href} did not load`));
      document.head.append(link);
    })));
  }, SHEETS);
}

// Runs `body(page)` on a fresh kit page; with `clock`, on a paused page clock.
function withKitPage({ clock = false }, body) {
  return withUiKitPage(web.browser, {
    init: [[listenerLedger, '/js/ui-kit/']], viewport: VIEWPORT, clock, load: loadAppForKit,
  }, body);
}

// With the page clock paused, Playwright's actionability checks would wait
// for frames that never come; these go to the element's centre directly.
async function centreOf(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  assert.ok(box, `${selector} is shown`);
  return [box.x + box.width / 2, box.y + box.height / 2];
}
async function clickOn(page, selector) {
  await page.mouse.click(...(await centreOf(page, selector)));
}
async function moveOnto(page, selector) {
  await page.mouse.move(...(await centreOf(page, selector)));
}

const portalChildren = (page) => page.evaluate(() => document.getElementById('ui-portal').childElementCount);

describe('DOM helpers', () => {
  test('esc replaces the four markup characters and makes null and undefined empty', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const cases = [
        [null, ''],
        [undefined, ''],
        ['<a href="x">', '&lt;a href=&quot;x&quot;&gt;'],
        ['Tom & "Jerry"', 'Tom &amp; &quot;Jerry&quot;'],
        [0, '0'],
        ['纯文本', '纯文本'],
      ];
      const results = await page.evaluate((inputs) => inputs.map((v) => window.kit.esc(v)), cases.map(([input]) => input));
      results.forEach((result, i) => assert.equal(result, cases[i][1], `esc(${JSON.stringify(cases[i][0])})`));
      assert.doesNotMatch(results[2], /[<"]/);
    });
  });

  test('html keeps interpolated markup as text and inserts nodes, arrays and handlers', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const { html } = window.kit;
        const original = document.createElement('em');
        original.textContent = 'element';
        const holder = document.createElement('div');
        holder.append(original);
        const moved = document.createDocumentFragment();
        moved.append(document.createElement('hr'));
        let clicks = 0;
        const fragment = html`<div class="root" key="${'k<1>'}" onclick="${() => { clicks += 1; }}">${'<b>bold</b>'}${original}${moved}${[
          'a', null, ['b', undefined], html`<i>c</i>`]}${() => 'ignored'}${42}</div>`;
        const root = fragment.firstElementChild;
        root.click();
        return {
          outer: root.outerHTML,
          text: root.textContent,
          hasBold: root.querySelector('b') !== null,
          hasEm: root.querySelector('em')?.textContent ?? null,
          originalStays: original.parentNode === holder,
          fragmentEmptied: moved.childNodes.length === 0,
          clicks,
          attributes: root.getAttributeNames().sort(),
          dataKey: root.dataset.key,
        };
      });
      assert.equal(result.hasBold, false, 'an interpolated string never becomes an element');
      assert.equal(result.text, '<b>bold</b>elementabc42');
      assert.equal(result.hasEm, 'element', 'an element is inserted as a node');
      assert.equal(result.originalStays, true, 'elements are cloned, the original is left where it was');
      assert.equal(result.fragmentEmptied, true, 'fragments are moved in');
      assert.equal(result.clicks, 1, 'the onclick function is bound');
      assert.deepEqual(result.attributes, ['class', 'data-key'], 'the handler attribute is removed, key becomes data-key');
      assert.equal(result.dataKey, 'k<1>');
      assert.match(result.outer, /<hr>/);
    });
  });

  test('html never leaves a non-function value in an inline handler', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const el = window.kit.html`<button onclick="${'window.__pwned = 1'}">x</button>`.firstElementChild;
        document.body.append(el);
        el.click();
        el.remove();
        return { attributes: el.getAttributeNames(), pwned: window.__pwned ?? null };
      });
      assert.deepEqual(result, { attributes: [], pwned: null });
    });
  });

  test('clear removes every child', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const left = await page.evaluate(() => {
        const el = document.createElement('div');
        el.append('text', document.createElement('span'), document.createComment('c'));
        window.kit.clear(el);
        return el.childNodes.length;
      });
      assert.equal(left, 0);
    });
  });

  test('getPortal finds the static portal and names it when it is missing', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const found = window.kit.getPortal() === document.getElementById('ui-portal');
        const portal = document.getElementById('ui-portal');
        portal.remove();
        let message = null;
        try {
          window.kit.getPortal();
        } catch (err) {
          message = err.message;
        }
        document.body.append(portal);
        return { found, message };
      });
      assert.deepEqual(result, {
        found: true,
        message: '#ui-portal not found in DOM. It must be statically declared in index.html (see Stage 1 §3.7.2).',
      });
    });
  });
});

describe('modal', () => {
  test('two modals: Escape closes the upper, then the lower; focus and the body class follow', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        const opener = document.createElement('button');
        opener.id = 'opener';
        opener.textContent = 'open';
        document.body.append(opener);
        opener.focus();
        window.closedOrder = [];
        window.lower = window.kit.createModal({
          title: '下层',
          body: '<p>lower</p>',
          footer: '<button id="lower-ok">ok</button>',
          onClose: () => window.closedOrder.push('lower'),
        });
        document.getElementById('lower-ok').focus();
        window.upper = window.kit.openModal({ title: '上层', body: 'upper', size: 'sm', onClose: () => window.closedOrder.push('upper') });
      });
      const state = () => page.evaluate(() => ({
        dialogs: [...document.querySelectorAll('#ui-portal .ui-modal .ui-modal__title')].map((h) => h.textContent),
        backdrops: document.querySelectorAll('#ui-portal .ui-modal-backdrop').length,
        bodyClass: document.body.classList.contains('is-modal-open'),
        focused: document.activeElement.id || document.activeElement.className,
        closed: [...window.closedOrder],
      }));

      const opened = await state();
      assert.deepEqual(opened.dialogs, ['下层', '上层']);
      assert.equal(opened.focused, 'ui-modal ui-modal--sm', 'focus moves into the upper dialog');

      await page.keyboard.press('Escape');
      assert.deepEqual(await state(), {
        dialogs: ['下层'], backdrops: 1, bodyClass: true, focused: 'lower-ok', closed: ['upper'],
      });

      await page.keyboard.press('Escape');
      assert.deepEqual(await state(), {
        dialogs: [], backdrops: 0, bodyClass: false, focused: 'opener', closed: ['upper', 'lower'],
      });

      // Nothing is open any more: a further Escape reaches the page's own listeners.
      const reached = await page.evaluate(() => new Promise((resolve) => {
        document.addEventListener('keydown', (e) => resolve(e.key), { once: true });
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      }));
      assert.equal(reached, 'Escape');
    });
  });

  test('the anatomy: dialog role, title, close button "关闭", markup or nodes in body and footer', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const node = document.createElement('span');
        node.textContent = 'node footer';
        const withTitle = window.kit.createModal({ title: '标题', body: '<p class="given">markup</p>', footer: node, size: 'lg' });
        const anatomy = {
          classes: withTitle.modal.className,
          role: withTitle.modal.getAttribute('role'),
          ariaModal: withTitle.modal.getAttribute('aria-modal'),
          labelledBy: document.getElementById(withTitle.modal.getAttribute('aria-labelledby'))?.tagName,
          heading: withTitle.headerEl.querySelector('h2.ui-modal__title').textContent,
          closeLabel: withTitle.headerEl.querySelector('button.ui-modal__close').getAttribute('aria-label'),
          bodyMarkup: withTitle.bodyEl.querySelector('p.given')?.textContent,
          footerNode: withTitle.footerEl.firstChild === node,
          inPortal: withTitle.backdrop.parentNode.id === 'ui-portal' && withTitle.modal.parentNode.id === 'ui-portal',
        };
        withTitle.close();
        const untitled = window.kit.createModal({ body: 'b' });
        anatomy.untitledHeader = untitled.headerEl;
        anatomy.untitledButtons = untitled.modal.querySelectorAll('button').length;
        window.kit.closeModal(untitled);
        return anatomy;
      });
      assert.deepEqual(result, {
        classes: 'ui-modal ui-modal--lg',
        role: 'dialog',
        ariaModal: 'true',
        labelledBy: 'H2',
        heading: '标题',
        closeLabel: '关闭',
        bodyMarkup: 'markup',
        footerNode: true,
        inPortal: true,
        untitledHeader: null,
        untitledButtons: 0,
      });
      assert.equal(await portalChildren(page), 0);
    });
  });

  const closeWays = [
    ['the close button', (page) => page.click('.ui-modal__close')],
    ['the backdrop', (page) => page.click('.ui-modal-backdrop', { position: { x: 5, y: 5 } })],
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['close() twice', (page) => page.evaluate(() => { window.handle.close(); window.handle.dispose(); })],
  ];
  test('closing by the close button, the backdrop, Escape or close() twice disposes once', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      for (const [way, close] of closeWays) {
        await page.evaluate(() => {
          window.closes = 0;
          window.baseline = window.__listeners.total();
          window.handle = window.kit.createModal({ title: 'x', body: 'y', onClose: () => { window.closes += 1; } });
        });
        await close(page);
        await page.keyboard.press('Escape'); // a second Escape must find nothing to close
        const after = await page.evaluate(() => ({
          closes: window.closes,
          portal: document.getElementById('ui-portal').childElementCount,
          bodyClass: document.body.classList.contains('is-modal-open'),
          leaked: window.__listeners.total() - window.baseline,
        }));
        assert.deepEqual(after, { closes: 1, portal: 0, bodyClass: false, leaked: 0 }, way);
      }
    });
  });

  test('a modal in a container is positioned absolutely inside it', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const box = document.createElement('div');
        box.style.cssText = 'position: fixed; left: 100px; top: 50px; width: 600px; height: 400px;';
        document.body.append(box);
        const handle = window.kit.createModal({ title: 'in a window', body: 'b', container: box });
        handle.modal.getAnimations().forEach((animation) => animation.finish());
        const rect = handle.modal.getBoundingClientRect();
        const out = {
          parent: handle.modal.parentNode === box && handle.backdrop.parentNode === box,
          position: getComputedStyle(handle.modal).position,
          backdrop: getComputedStyle(handle.backdrop).position,
          centreX: rect.left + rect.width / 2,
          centreY: rect.top + rect.height / 2,
        };
        handle.dispose();
        out.left = box.childElementCount;
        return out;
      });
      assert.deepEqual(result, { parent: true, position: 'absolute', backdrop: 'absolute', centreX: 400, centreY: 250, left: 0 });
    });
  });

  test('Tab wraps from the last focusable element to the first and Shift+Tab back', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        window.kit.createModal({
          title: 'trap',
          body: '<input id="first-input"><button id="hidden-btn" hidden>h</button>',
          footer: '<button id="last-btn">ok</button>',
        });
        document.getElementById('last-btn').focus();
      });
      const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'ui-modal__close ui-close', 'Tab from the last goes to the first (the close button)');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'last-btn', 'Shift+Tab from the first goes to the last visible one');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'first-input', 'inside the range, Tab moves as usual');
    });
  });
});

// A fixed trigger button of 100 × 40 px at (left, top).
async function placeTrigger(page, left, top) {
  await page.evaluate(([x, y]) => {
    document.getElementById('trigger')?.remove();
    const trigger = document.createElement('button');
    trigger.id = 'trigger';
    trigger.textContent = 'trigger';
    trigger.style.cssText = `position: fixed; left: ${x}px; top: ${y}px; width: 100px; height: 40px; margin: 0;`;
    document.body.append(trigger);
  }, [left, top]);
}

describe('floating elements', () => {
  // Each case: trigger position, placement, and what must hold of the
  // element's rect `el` given the trigger's rect `t` (viewport 1000 × 700).
  const placements = [
    ['below the centre', [450, 300], 'bottom', (el, t) => [el.left + el.width / 2, el.top], (el, t) => [t.left + 50, t.bottom + 4]],
    ['above', [450, 300], 'top', (el) => [el.left + el.width / 2, el.bottom], (el, t) => [t.left + 50, t.top - 4]],
    ['to the left', [450, 300], 'left', (el) => [el.right, el.top + el.height / 2], (el, t) => [t.left - 4, t.top + 20]],
    ['to the right', [450, 300], 'right', (el) => [el.left, el.top + el.height / 2], (el, t) => [t.right + 4, t.top + 20]],
    ['near the right edge, ending 4 px before it', [895, 300], 'bottom', (el) => [el.right], () => [996]],
    ['near the left edge', [0, 300], 'bottom', (el) => [el.left], () => [4]],
    ['near the bottom edge', [450, 660], 'bottom', (el) => [el.bottom], () => [696]],
    ['near the top edge', [450, 0], 'top', (el) => [el.top], () => [4]],
  ];
  test('placement beside the trigger, kept 4 px inside the viewport', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      for (const [name, [left, top], placement, measure, expected] of placements) {
        await placeTrigger(page, left, top);
        const { el, t } = await page.evaluate((where) => {
          const content = document.createElement('div');
          content.style.cssText = 'width: 200px; height: 100px;';
          const floating = window.kit.createFloating({ trigger: document.getElementById('trigger'), content, placement: where });
          floating.open();
          const rect = floating.el.getBoundingClientRect().toJSON();
          const triggerRect = document.getElementById('trigger').getBoundingClientRect().toJSON();
          floating.dispose();
          return { el: rect, t: triggerRect };
        }, placement);
        assert.deepEqual(measure(el, t), expected(el, t), name);
      }
    });
  });

  test('an outside click closes it from the next tick on; clicks on it or its trigger do not', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await placeTrigger(page, 450, 300);
      await page.evaluate(() => {
        window.floating = window.kit.createFloating({ trigger: document.getElementById('trigger'), content: 'hello' });
        window.floating.open();
        // A click in the same task as the opening one is still part of it.
        document.body.click();
      });
      const isOpen = () => page.evaluate(() => window.floating.isOpen);
      assert.equal(await isOpen(), true, 'the opening task cannot close it');
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      await page.click('#trigger');
      await page.click('.ui-floating-container');
      assert.equal(await isOpen(), true);
      await page.mouse.click(20, 20);
      assert.equal(await isOpen(), false);
      assert.equal(await portalChildren(page), 0);
    });
  });

  test('a menu closed with Escape opens again on the next trigger click; after dispose it stays closed', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await placeTrigger(page, 450, 300);
      await page.evaluate(() => {
        window.menu = window.kit.createMenu({ items: [{ label: '复制' }], anchor: document.getElementById('trigger') });
        window.openMenu = () => window.menu.open();
        document.getElementById('trigger').addEventListener('click', window.openMenu);
      });
      const menus = () => page.locator('#ui-portal .ui-menu').count();
      await page.click('#trigger');
      assert.equal(await menus(), 1);
      await page.keyboard.press('Escape');
      assert.equal(await menus(), 0);
      await page.click('#trigger');
      assert.equal(await menus(), 1, 'opens again after Escape');
      await page.evaluate(() => window.menu.dispose());
      await page.click('#trigger');
      assert.equal(await menus(), 0, 'dispose is for good');
    });
  });

  test('menu items: text, danger, sections and separators; choosing one calls it and closes', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await placeTrigger(page, 450, 300);
      const built = await page.evaluate(() => {
        window.chosen = [];
        window.menu = window.kit.createMenu({
          anchor: document.getElementById('trigger'),
          items: [
            { type: 'section', label: '操作' },
            { label: '复制', onClick: () => window.chosen.push('copy') },
            { type: 'separator' },
            { label: '删除', danger: true, onClick: () => window.chosen.push('delete') },
          ],
        });
        window.menu.open();
        return [...document.querySelector('.ui-menu').children].map((el) => [el.className, el.textContent]);
      });
      assert.deepEqual(built, [
        ['ui-menu__section', '操作'],
        ['ui-menu__item', '复制'],
        ['ui-menu__separator', ''],
        ['ui-menu__item ui-menu__item--danger', '删除'],
      ]);
      await page.click('.ui-menu__item--danger');
      assert.deepEqual(await page.evaluate(() => window.chosen), ['delete']);
      assert.equal(await portalChildren(page), 0);
    });
  });

  test('a context menu opens at the pointer instead of the browser menu', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        const area = document.createElement('div');
        area.id = 'area';
        area.style.cssText = 'position: fixed; left: 0; top: 0; width: 1000px; height: 700px;';
        document.body.append(area);
        window.prevented = null;
        document.addEventListener('contextmenu', (e) => { window.prevented = e.defaultPrevented; });
        window.chosen = [];
        window.context = window.kit.attachContextMenu(area, [{ label: '重命名', onClick: () => window.chosen.push('rename') }]);
      });
      await page.mouse.click(300, 200, { button: 'right' });
      const rect = await page.evaluate(() => document.querySelector('.ui-floating-container').getBoundingClientRect().toJSON());
      assert.deepEqual([rect.left, rect.top], [300, 200]);
      assert.equal(await page.evaluate(() => window.prevented), true);
      await page.mouse.click(500, 400, { button: 'right' });
      assert.equal(await portalChildren(page), 1, 'a second context menu replaces the first');
      await page.click('.ui-menu__item');
      assert.deepEqual(await page.evaluate(() => window.chosen), ['rename']);
    });
  });

  test('dropdown: the trigger toggles the list; choosing reports the option as given', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await placeTrigger(page, 450, 300);
      await page.evaluate(() => {
        window.selected = [];
        window.dropdown = window.kit.createDropdown({
          trigger: document.getElementById('trigger'),
          options: ['最近', { label: '名称', value: 'name' }],
          onSelect: (option) => window.selected.push(option),
        });
      });
      const lists = () => page.locator('#ui-portal .ui-dropdown').count();
      await page.click('#trigger');
      assert.equal(await lists(), 1);
      await page.click('#trigger');
      assert.equal(await lists(), 0, 'a second trigger click closes it');
      await page.click('#trigger');
      await page.click('.ui-dropdown__item >> text=名称');
      assert.equal(await lists(), 0);
      await page.click('#trigger');
      await page.click('.ui-dropdown__item >> text=最近');
      assert.deepEqual(await page.evaluate(() => window.selected), [{ label: '名称', value: 'name' }, '最近']);
    });
  });
});

describe('action sheet', () => {
  const ways = [
    ['an item', (page) => page.click('.ui-action-sheet__item >> text=下载'), ['download', 'cancel']],
    ['the cancel item "取消"', (page) => page.click('.ui-action-sheet__cancel >> text=取消'), ['cancel']],
    ['the backdrop', (page) => page.mouse.click(500, 10), ['cancel']],
    ['dispose()', (page) => page.evaluate(() => window.sheet.dispose()), ['cancel']],
  ];
  test('closed by an item, "取消", the backdrop or dispose(): onCancel runs once, Escape does nothing', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      for (const [way, close, expected] of ways) {
        await page.evaluate(() => {
          window.calls = [];
          window.sheet = window.kit.openActionSheet({
            title: '文件',
            items: [{ label: '下载', onClick: () => window.calls.push('download') }, { label: '删除', danger: true }],
            onCancel: () => window.calls.push('cancel'),
          });
        });
        const labels = await page.evaluate(() => [...document.querySelector('.ui-action-sheet').children].map((el) => el.textContent));
        assert.deepEqual(labels, ['文件', '下载', '删除', '取消']);
        await page.keyboard.press('Escape');
        assert.equal(await portalChildren(page), 2, 'Escape does not close the sheet');
        await close(page);
        await page.evaluate(() => window.sheet.dispose());
        assert.deepEqual(await page.evaluate(() => window.calls), expected, way);
        assert.equal(await portalChildren(page), 0, way);
      }
    });
  });
});

// Mounts a banner in a fixed corner container and records when it is shown.
async function mountBanner(page, options) {
  await page.evaluate((opts) => {
    window.calls = [];
    const record = (name) => () => window.calls.push(name);
    const banner = window.kit.createBanner({
      ...opts,
      onClick: opts.onClick ? record('card') : undefined,
      actions: opts.actions?.map((a) => ({ ...a, onClick: record(a.label) })),
    });
    let container = document.querySelector('.ui-banner-container');
    if (!container) {
      container = document.createElement('div');
      container.className = 'ui-banner-container';
      document.body.append(container);
    }
    container.append(banner.el);
    window.banner = banner;
    window.shownAt = null;
    const watcher = new MutationObserver(() => {
      if (banner.el.classList.contains('is-show') && window.shownAt === null) {
        window.shownAt = performance.now();
        watcher.disconnect();
      }
    });
    watcher.observe(banner.el, { attributes: true, attributeFilter: ['class'] });
  }, options);
  await page.clock.runFor(20); // the next frame shows it and starts its timer
}

const bannerState = (page) => page.evaluate(() => {
  const { el } = window.banner;
  const bar = el.querySelector('.ui-banner__progress-bar');
  return {
    attached: el.isConnected,
    show: el.classList.contains('is-show'),
    dismissing: el.classList.contains('is-dismiss'),
    barVisible: bar.checkVisibility(),
    barTransform: bar.style.transform,
    calls: [...window.calls],
  };
});

// Runs the page clock to `ms` after the banner was shown.
async function runToAfterShown(page, ms) {
  const now = await page.evaluate(() => performance.now() - window.shownAt);
  await page.clock.runFor(ms - now);
}

describe('banner', () => {
  test('anatomy: compact without description and actions, pulsing icon when urgent, close labelled "关闭"', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(() => {
        const { createBanner } = window.kit;
        const compact = createBanner({ title: '提醒', urgent: true, icon: 'ri-alarm-warning-fill' }).el;
        const full = createBanner({ title: 't', subtitle: 's', description: 'd', actions: [{ label: '查看', primary: true }, { label: '稍后' }] }).el;
        return {
          compact: compact.className,
          compactIcon: compact.querySelector('.ui-banner__icon').className,
          compactParts: [...compact.querySelectorAll('[class^="ui-banner__"]')].map((el) => el.classList[0]),
          closeLabel: compact.querySelector('.ui-banner__close').getAttribute('aria-label'),
          full: full.className,
          defaultIcon: full.querySelector('.ui-banner__icon').className,
          actions: [...full.querySelectorAll('.ui-banner__actions button')].map((b) => [b.textContent, b.classList.contains('ui-btn--primary') ? 'primary' : 'ghost']),
          texts: ['title', 'subtitle', 'desc'].map((part) => full.querySelector(`.ui-banner__${part}`).textContent),
          attached: compact.isConnected,
        };
      });
      assert.deepEqual(result, {
        compact: 'ui-banner ui-banner--compact',
        compactIcon: 'ui-banner__icon ri-alarm-warning-fill is-pulsing',
        compactParts: ['ui-banner__header', 'ui-banner__icon', 'ui-banner__title-wrap', 'ui-banner__title', 'ui-banner__close', 'ui-banner__progress', 'ui-banner__progress-bar'],
        closeLabel: '关闭',
        full: 'ui-banner',
        defaultIcon: 'ui-banner__icon ri-notification-line',
        actions: [['查看', 'primary'], ['稍后', 'ghost']],
        texts: ['t', 's', 'd'],
        attached: false,
      });
    });
  });

  test('by itself it leaves after its duration and is removed 300 ms later', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await mountBanner(page, { title: 'x' });
      assert.equal((await bannerState(page)).show, true);
      await runToAfterShown(page, 7_999);
      assert.equal((await bannerState(page)).dismissing, false);
      await page.clock.runFor(1);
      assert.equal((await bannerState(page)).dismissing, true);
      await page.clock.runFor(299);
      assert.equal((await bannerState(page)).attached, true);
      await page.clock.runFor(1);
      assert.equal((await bannerState(page)).attached, false);
    });
  });

  test('duration 0 keeps it without a progress bar until it is closed', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await mountBanner(page, { title: 'x', duration: 0 });
      await page.clock.runFor(600_000);
      const kept = await bannerState(page);
      assert.equal(kept.show && kept.attached && !kept.dismissing, true);
      assert.equal(kept.barVisible, false);
      await clickOn(page, '.ui-banner__close');
      assert.equal((await bannerState(page)).dismissing, true);
      await page.clock.runFor(300);
      assert.equal((await bannerState(page)).attached, false);
    });
  });

  test('hovering for 2 s delays the dismissal by 2 s and freezes the bar', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await page.mouse.move(10, 690);
      await mountBanner(page, { title: 'x', duration: 5_000 });
      await runToAfterShown(page, 1_000);
      await moveOnto(page, '.ui-banner');
      await page.clock.runFor(2_000);
      const paused = await bannerState(page);
      assert.equal(paused.barTransform, 'scaleX(0.8)', 'the bar stands at the remaining 4 of 5 seconds');
      await page.mouse.move(10, 690);
      await runToAfterShown(page, 6_999);
      assert.equal((await bannerState(page)).dismissing, false);
      await page.clock.runFor(1);
      assert.equal((await bannerState(page)).dismissing, true);
    });
  });

  const clicks = [
    ['an action button', { actions: [{ label: '查看' }] }, '.ui-banner__action', ['查看']],
    ['the card', { onClick: true }, '.ui-banner__title', ['card']],
    ['the close button', { onClick: true }, '.ui-banner__close', []],
  ];
  test('a click on an action, the card or the close button calls back as it should and dismisses', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      for (const [what, options, selector, calls] of clicks) {
        await mountBanner(page, { title: 'x', ...options });
        await clickOn(page, selector);
        const state = await bannerState(page);
        assert.deepEqual([state.dismissing, state.calls], [true, calls], what);
        await page.clock.runFor(300);
        assert.equal((await bannerState(page)).attached, false, what);
      }
    });
  });

  test('a card without onClick ignores clicks and shows no pointer', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await mountBanner(page, { title: 'x' });
      await clickOn(page, '.ui-banner__title');
      const state = await bannerState(page);
      assert.equal(state.dismissing, false);
      assert.equal(await page.evaluate(() => getComputedStyle(window.banner.el).cursor), 'auto');
    });
  });
});

describe('tooltip', () => {
  test('shown after the delay 6 px above the trigger, removed when the pointer leaves', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await placeTrigger(page, 450, 300);
      await page.evaluate(() => {
        window.tip = window.kit.attachTooltip(document.getElementById('trigger'), '提示');
      });
      await moveOnto(page, '#trigger');
      await page.clock.runFor(399);
      assert.equal(await portalChildren(page), 0);
      await page.clock.runFor(1);
      const shown = await page.evaluate(() => {
        const tip = document.querySelector('#ui-portal .ui-tooltip');
        const rect = tip.getBoundingClientRect();
        return { text: tip.textContent, bottom: rect.bottom, centre: Math.round(rect.left + rect.width / 2), describedBy: document.getElementById('trigger').getAttribute('aria-describedby') === tip.id };
      });
      assert.deepEqual(shown, { text: '提示', bottom: 294, centre: 500, describedBy: true });
      await page.mouse.move(10, 10);
      assert.equal(await portalChildren(page), 0);
    });
  });

  test('near the top-left corner it stays 4 px from both edges; focus shows it and blur removes it', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await placeTrigger(page, 0, 0);
      await page.evaluate(() => {
        window.tip = window.kit.attachTooltip(document.getElementById('trigger'), 'a rather long tooltip text', { delay: 100 });
        document.getElementById('trigger').focus();
      });
      await page.clock.runFor(100);
      const rect = await page.evaluate(() => document.querySelector('#ui-portal .ui-tooltip').getBoundingClientRect().toJSON());
      assert.deepEqual([rect.left, rect.top], [4, 4]);
      await page.evaluate(() => document.getElementById('trigger').blur());
      assert.equal(await portalChildren(page), 0);
    });
  });
});

describe('hostile text stays text in every factory', () => {
  const HOSTILE = [
    '<img src=x onerror="window.__pwned=1">',
    '"><img src=x onerror=window.__pwned=1>',
    '</div><script>window.__pwned=1</script>',
  ];
  test('no element is created from the text, nothing runs, the text shows literally', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await placeTrigger(page, 450, 300);
      const results = await page.evaluate(async (strings) => {
        const kit = window.kit;
        const trigger = document.getElementById('trigger');
        const portal = document.getElementById('ui-portal');
        // Each factory renders `s` and returns the element that shows it and a disposer.
        const factories = {
          html: (s) => {
            const el = kit.html`<p title="${s}">${s}</p>`.firstElementChild;
            document.body.append(el);
            return [el, () => el.remove(), el.title === s];
          },
          'modal title': (s) => {
            const m = kit.createModal({ title: s, body: kit.esc(s), footer: kit.esc(s) });
            return [m.modal, m.dispose];
          },
          'menu labels': (s) => {
            const m = kit.createMenu({ anchor: trigger, items: [{ type: 'section', label: s }, { label: s }] });
            m.open();
            return [portal, m.dispose];
          },
          'context menu labels': (s) => {
            const c = kit.attachContextMenu(trigger, [{ label: s }]);
            trigger.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
            return [portal, c.dispose];
          },
          'action sheet title and items': (s) => {
            const a = kit.openActionSheet({ title: s, items: [{ label: s }] });
            return [portal, a.dispose];
          },
          'dropdown options': (s) => {
            const d = kit.createDropdown({ trigger, options: [s, { label: s }] });
            d.open();
            return [portal, d.dispose];
          },
          'floating content': (s) => {
            const f = kit.createFloating({ trigger, content: s });
            f.open();
            return [portal, f.dispose];
          },
          'banner texts and action': (s) => {
            const b = kit.createBanner({ title: s, subtitle: s, description: s, actions: [{ label: s }], icon: s });
            document.body.append(b.el);
            return [b.el, () => b.el.remove()];
          },
          tooltip: (s) => {
            const t = kit.attachTooltip(trigger, s, { delay: 0 });
            trigger.dispatchEvent(new FocusEvent('focus'));
            return new Promise((resolve) => setTimeout(() => resolve([portal, t.dispose]), 0));
          },
        };
        const out = [];
        for (const [name, render] of Object.entries(factories)) {
          for (const s of strings) {
            const [el, dispose, extra = true] = await render(s);
            out.push({
              name,
              s,
              created: el.querySelectorAll('img, script').length,
              literal: el.textContent.includes(s) && extra,
            });
            dispose();
          }
        }
        return out;
      }, HOSTILE);
      for (const { name, s, created, literal } of results) {
        assert.equal(created, 0, `${name}: no element from ${s}`);
        assert.equal(literal, true, `${name}: shows ${s} literally`);
      }
      // An image that does fail, inserted the unsafe way, shows the flag works
      // and gives every image above the time to have failed as well.
      await page.evaluate(() => {
        const control = document.createElement('div');
        control.innerHTML = '<img src=x onerror="window.__control=1">';
        document.body.append(control);
      });
      await page.waitForFunction(() => window.__control === 1);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
      assert.equal(await portalChildren(page), 0);
    });
  });
});

describe('dispose leaves nothing behind', () => {
  // Each scenario opens its overlay in `open`, and `close` disposes it; the
  // clock runs between them (next-tick listeners, delays, leave transitions).
  function defineScenarios() {
    const kit = window.kit;
    const trigger = () => document.getElementById('trigger');
    const live = {};
    window.scenarios = {
      modal: {
        open: () => { live.modal = kit.createModal({ title: 't', body: 'b' }); },
        close: () => live.modal.dispose(),
      },
      floating: {
        open: () => { live.floating = kit.createFloating({ trigger: trigger(), content: 'x' }); live.floating.open(); },
        close: () => live.floating.dispose(),
      },
      menu: {
        open: () => { live.menu = kit.createMenu({ anchor: trigger(), items: [{ label: 'a' }, { type: 'separator' }] }); live.menu.open(); },
        close: () => live.menu.dispose(),
      },
      'context menu': {
        open: () => {
          live.context = kit.attachContextMenu(trigger(), [{ label: 'a' }]);
          trigger().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
        },
        close: () => live.context.dispose(),
      },
      dropdown: {
        open: () => { live.dropdown = kit.createDropdown({ trigger: trigger(), options: ['a'] }); trigger().click(); },
        close: () => live.dropdown.dispose(),
      },
      'action sheet': {
        open: () => { live.sheet = kit.openActionSheet({ items: [{ label: 'a' }] }); },
        close: () => live.sheet.dispose(),
      },
      tooltip: {
        open: () => { live.tooltip = kit.attachTooltip(trigger(), 't', { delay: 10 }); trigger().dispatchEvent(new MouseEvent('mouseenter')); },
        close: () => live.tooltip.dispose(),
      },
      banner: {
        open: () => { live.banner = kit.createBanner({ title: 't', actions: [{ label: 'a' }] }); document.body.append(live.banner.el); },
        close: () => live.banner.dismiss(),
      },
      'focus trap': {
        open: () => { live.trap = kit.createFocusTrap(trigger()); },
        close: () => live.trap.dispose(),
      },
    };
  }

  test('every factory: no node in the portal or the page, no live listener after dispose', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await placeTrigger(page, 450, 300);
      await page.evaluate(defineScenarios);
      const names = await page.evaluate(() => Object.keys(window.scenarios));
      for (const name of names) {
        const before = await page.evaluate(() => ({ listeners: window.__listeners.total(), nodes: document.body.getElementsByTagName('*').length }));
        await page.evaluate((n) => window.scenarios[n].open(), name);
        await page.clock.runFor(50);
        const opened = await page.evaluate(() => ({ listeners: window.__listeners.total(), nodes: document.body.getElementsByTagName('*').length }));
        assert.ok(opened.listeners > before.listeners && opened.nodes >= before.nodes, `${name}: the scenario opens something`);
        await page.evaluate((n) => window.scenarios[n].close(), name);
        await page.clock.runFor(400);
        const after = await page.evaluate(() => ({
          listeners: window.__listeners.total(),
          nodes: document.body.getElementsByTagName('*').length,
          portal: document.getElementById('ui-portal').childElementCount,
        }));
        assert.deepEqual(after, { ...before, portal: 0 }, name);
      }
    });
  });
});
