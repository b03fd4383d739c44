// The UI kit's primitives in the real page: markup helpers that keep text as
// text, the save button, tabs, toggle, slider, progress, input, resize
// handles, the component model over the page's event bus, the dictionary;
// the combined style sheet with its layers and tokens; the reduced kit that
// marketplace apps load in their frames.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { buildUiKitBundle, BUNDLE, CSS_DIR, MAP } from '../../scripts/build-ui-kit-bundle.mjs';
import {
  addKitStage, useServiceAndBrowser, waitForLoadingScreenGone, withPage, withUiKitPage,
} from '../lib/browser.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';

const TIMEOUT = 60_000;
const VIEWPORT = { width: 1000, height: 700 };

const web = useServiceAndBrowser();

/**
 * Readies a page for the kit with an empty `#stage` on top to build in: by
 * default the kit's catalogue page (the token sheet, the combined kit sheet,
 * the kit), with `app` the application page itself.
 * `window.listenersOn(elements)` lists the live listeners on those elements.
 */
async function loadStage(page, app) {
  if (app) {
    await page.goto(`${web.service.url}/index.html`);
    await waitForLoadingScreenGone(page);
    await page.evaluate(() => document.getElementById('login-overlay').style.setProperty('display', 'none', 'important'));
  } else {
    await page.goto(`${web.service.url}/dev/ui-kit-catalog.html`);
  }
  await addKitStage(page);
  await page.evaluate(() => {
    window.listenersOn = (elements) => elements.flatMap((el) => window.__listeners.on(el));
    window.deferred = () => {
      const d = {};
      d.promise = new Promise((resolve, reject) => Object.assign(d, { resolve, reject }));
      return d;
    };
  });
}

// Runs `body(page, opened)` on a fresh stage; with `clock`, on a paused page clock.
function withKitPage({ clock = false, viewport = VIEWPORT, app = false }, body) {
  const load = (page) => loadStage(page, app);
  return withUiKitPage(web.browser, { init: [listenerLedger], viewport, clock, load }, async (page, opened) => {
    if (!app) assert.deepEqual([opened.record.pageErrors, opened.record.failures], [[], []], 'the catalogue loads cleanly');
    await body(page, opened);
  });
}

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><img src=x onerror=window.__pwned=1>',
  "</span><script>window.__pwned=1</script><b onclick='x'>",
];

describe('text stays text', () => {
  test('every primitive shows hostile strings literally and runs nothing', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const results = await page.evaluate(async (hostile) => {
        const { kit } = window;
        // Each case puts `s` where the factory takes text and returns what the page shows for it.
        const cases = {
          renderUiButton: (s, stage) => { stage.innerHTML = kit.renderUiButton({ label: s, variant: s, size: s }); return stage.textContent; },
          renderUiBadge: (s, stage) => { stage.innerHTML = kit.renderUiBadge(s, s); return stage.textContent; },
          renderUiChip: (s, stage) => { stage.innerHTML = kit.renderUiChip(s, s); return stage.textContent; },
          'renderUiEmpty title': (s, stage) => { stage.innerHTML = kit.renderUiEmpty({ title: s, icon: s }); return stage.querySelector('.ui-empty__title').textContent; },
          'renderUiEmpty desc': (s, stage) => { stage.innerHTML = kit.renderUiEmpty({ desc: s }); return stage.querySelector('.ui-empty__desc').textContent; },
          renderUiSpinner: (s, stage) => { stage.innerHTML = kit.renderUiSpinner({ size: s }); return stage.firstElementChild.className.slice('ui-spinner ui-spinner--'.length); },
          'renderUiAvatar alt': (s, stage) => { stage.innerHTML = kit.renderUiAvatar({ alt: s, shape: s }); return stage.firstElementChild.getAttribute('aria-label'); },
          'renderUiAvatar src': (s, stage) => { stage.innerHTML = kit.renderUiAvatar({ src: s, alt: s }); return stage.querySelector('img').getAttribute('src'); },
          'createSaveButton label': (s, stage) => kit.createSaveButton(stage, { label: s }).button.textContent,
          'createSaveButton status': (s, stage) => { kit.createSaveButton(stage).setStatus('info', s); return stage.querySelector('.ui-status').textContent; },
          'createTabs label': (s, stage) => { kit.createTabs(stage, { items: [s] }); return stage.querySelector('.ui-tabs__btn').textContent; },
          'createTabs content': (s, stage) => { kit.createTabs(stage, { items: [{ label: 'a', content: s }] }); return stage.querySelector('.ui-tabs__panel').textContent; },
          'createToggle label': (s, stage) => { kit.createToggle(stage, { label: s }); return stage.querySelector('.ui-toggle__label').textContent; },
          'attachInput setInvalid': (s, stage) => {
            const input = document.createElement('input');
            stage.append(input);
            kit.attachInput(input).setInvalid(s);
            return stage.querySelector('.ui-field__error').textContent;
          },
        };
        const out = [];
        for (const [name, run] of Object.entries(cases)) {
          for (const s of hostile) {
            const stage = document.createElement('div');
            document.body.append(stage);
            const shown = run(s, stage);
            const injected = stage.querySelectorAll('script, [onerror], [onclick], b').length;
            out.push({ name, s, literal: shown === s, injected });
          }
        }
        // Let every image that exists finish failing before reading the flag.
        await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
        await new Promise((resolve) => setTimeout(resolve));
        return { out, pwned: window.__pwned ?? null };
      }, HOSTILE);
      for (const { name, s, literal, injected } of results.out) {
        assert.equal(literal, true, `${name} shows ${JSON.stringify(s)} literally`);
        assert.equal(injected, 0, `${name} made no element from ${JSON.stringify(s)}`);
      }
      assert.equal(results.pwned, null, 'no injected handler ran');
    });
  });
});

describe('dictionary', () => {
  test('i18n falls back to the fallback, then the key; setDict refuses ui. keys whole', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(async () => {
        const { i18n, setDict } = window.kit;
        setDict({ 'appstore.install': '安装插件' });
        let refusal = null;
        try {
          setDict({ 'appstore.remove': '移除', 'ui.save': 'x' });
        } catch (err) {
          refusal = err.message;
        }
        const zh = (await import('/js/i18n/zh-CN.js')).default;
        const en = (await import('/js/i18n/en-US.js')).default;
        return {
          lookups: [
            i18n('ui.save'), i18n('ui.loading', 'fb'), i18n('ui.empty.default'), i18n('appstore.install'),
            i18n('nowhere', 'fallback'), i18n('nowhere'), i18n('appstore.remove'),
          ],
          refusal,
          zhKeys: Object.keys(zh),
          enKeys: Object.keys(en),
          en: [en['ui.save'], en['ui.saving'], en['ui.settings']],
        };
      });
      assert.deepEqual(result.lookups, ['保存', '加载中...', '暂无数据', '安装插件', 'fallback', 'nowhere', 'appstore.remove'],
        'the refused dictionary merged nothing');
      assert.equal(result.refusal, 'setDict 拒绝覆盖 ui-kit 命名空间 key "ui.save"。业务文案请用业务前缀（如 \'appstore.install\'）。');
      assert.equal(result.zhKeys.length, 28);
      assert.deepEqual(result.enKeys, result.zhKeys, 'both language files carry the same keys');
      assert.deepEqual(result.en, ['Save', 'Saving...', 'Settings']);
    });
  });
});

describe('slider', () => {
  const clicks = [
    // [options, fraction of the width clicked, value]
    [{ step: 5 }, 0.43, 45],
    [{ step: 5 }, 0.41, 40],
    [{ step: 5 }, 0, 0],
    [{ step: 5 }, 0.999, 100],
    [{ min: 0, max: 1, step: 0.1, value: 0.5 }, 0.33, 0.3],
    [{ min: 10, max: 20, step: 3, value: 10 }, 0.999, 19],
  ];

  test('a click lands on the nearest step, clamped; onChange only on change', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      for (const [options, fraction, expected] of clicks) {
        await page.evaluate((opts) => {
          const stage = document.getElementById('stage');
          stage.replaceChildren();
          window.changes = [];
          window.slider = window.kit.createSlider(stage, { ...opts, onChange: (v) => window.changes.push(v) });
        }, options);
        const box = await page.locator('#stage .ui-slider').boundingBox();
        await page.mouse.click(box.x + fraction * box.width, box.y + box.height / 2);
        const { value, changes, now } = await page.evaluate(() => ({
          value: window.slider.value,
          changes: window.changes,
          now: Number(document.querySelector('#stage .ui-slider').getAttribute('aria-valuenow')),
        }));
        const label = `${JSON.stringify(options)} at ${fraction * 100} %`;
        assert.equal(value, expected, label);
        assert.equal(now, expected, `${label}: aria-valuenow`);
        const initial = options.value ?? 50;
        assert.deepEqual(changes, initial === expected ? [] : [expected], `${label}: onChange`);
      }
    });
  });

  test('dragging follows the pointer and stops at the ends; keys move by one step', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        window.changes = [];
        window.slider = window.kit.createSlider(document.getElementById('stage'), { step: 5, onChange: (v) => window.changes.push(v) });
      });
      const box = await page.locator('#stage .ui-slider').boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width * 0.5, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.62, y);
      await page.mouse.move(box.x + box.width + 80, y);
      await page.mouse.up();
      assert.deepEqual(await page.evaluate(() => window.changes.splice(0)), [60, 100]);

      const keys = [
        ['ArrowRight', 100, []],
        ['ArrowLeft', 95, [95]],
        ['ArrowDown', 90, [90]],
        ['ArrowUp', 95, [95]],
        ['Home', 0, [0]],
        ['ArrowLeft', 0, []],
        ['End', 100, [100]],
      ];
      for (const [key, value, changes] of keys) {
        await page.keyboard.press(key);
        const now = await page.evaluate(() => ({ value: window.slider.value, changes: window.changes.splice(0) }));
        assert.deepEqual(now, { value, changes }, key);
      }

      const set = await page.evaluate(() => {
        window.slider.setValue(73);
        const afterSet = window.slider.value;
        window.slider.setValue(-20);
        return { afterSet, clamped: window.slider.value, changes: window.changes };
      });
      assert.deepEqual(set, { afterSet: 75, clamped: 0, changes: [] }, 'setValue snaps and clamps without onChange');
    });
  });
});

describe('toggle, tabs, progress', () => {
  test('a toggle flips by click, Space and Enter; setChecked does not call onChange', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        window.changes = [];
        window.toggle = window.kit.createToggle(document.getElementById('stage'), {
          label: '通知', onChange: (v) => window.changes.push(v),
        });
        document.querySelector('#stage .ui-toggle').focus();
      });
      const steps = [
        ['press Space', () => page.keyboard.press('Space'), true, [true]],
        ['press Enter', () => page.keyboard.press('Enter'), false, [false]],
        ['press a', () => page.keyboard.press('a'), false, []],
        ['click the switch', () => page.click('#stage .ui-toggle'), true, [true]],
        ['click the label', () => page.click('#stage .ui-toggle__label'), false, [false]],
        ['setChecked(true)', () => page.evaluate(() => window.toggle.setChecked(true)), true, []],
        ['toggle()', () => page.evaluate(() => window.toggle.toggle()), false, [false]],
      ];
      for (const [name, act, checked, changes] of steps) {
        await act();
        const now = await page.evaluate(() => ({
          checked: window.toggle.checked,
          aria: document.querySelector('#stage .ui-toggle').getAttribute('aria-checked'),
          shown: document.querySelector('#stage .ui-toggle').classList.contains('is-checked'),
          changes: window.changes.splice(0),
        }));
        assert.deepEqual(now, { checked, aria: String(checked), shown: checked, changes }, name);
      }
      const after = await page.evaluate(() => {
        const made = [...document.querySelectorAll('#stage *')];
        const during = window.listenersOn(made).length;
        window.toggle.dispose();
        return { during: during > 0, listeners: window.listenersOn(made), left: document.getElementById('stage').childElementCount };
      });
      assert.deepEqual(after, { during: true, listeners: [], left: 0 });
    });
  });

  test('tabs switch by click and arrow keys; activating the current tab does nothing', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        window.changes = [];
        const stage = document.getElementById('stage');
        window.tabs = window.kit.createTabs(stage, {
          items: ['甲', { label: '乙', content: '第二页' }, '丙'],
          onChange: (i, item) => window.changes.push([i, typeof item === 'string' ? item : item.label]),
        });
        window.otherTabs = window.kit.createTabs(stage, { items: ['x', 'y'] });
      });
      const state = () => page.evaluate(() => {
        const { tabs } = window;
        return {
          active: tabs.activeIndex,
          selected: tabs.buttons.map((b) => b.getAttribute('aria-selected')),
          visible: tabs.panels.map((p) => !p.hidden),
          changes: window.changes.splice(0),
        };
      });
      const expectActive = (i) => ({
        active: i,
        selected: [0, 1, 2].map((j) => String(j === i)),
        visible: [0, 1, 2].map((j) => j === i),
      });
      const steps = [
        ['start', async () => {}, 0, []],
        ['click 乙', () => page.click('#stage .ui-tabs__btn >> nth=1'), 1, [[1, '乙']]],
        ['click 乙 again', () => page.click('#stage .ui-tabs__btn >> nth=1'), 1, []],
        ['ArrowRight', () => page.keyboard.press('ArrowRight'), 2, [[2, '丙']]],
        ['ArrowRight wraps', () => page.keyboard.press('ArrowRight'), 0, [[0, '甲']]],
        ['End', () => page.keyboard.press('End'), 2, [[2, '丙']]],
        ['activate(2)', () => page.evaluate(() => window.tabs.activate(2)), 2, []],
        ['activate(7)', () => page.evaluate(() => window.tabs.activate(7)), 2, []],
        ['activate(0)', () => page.evaluate(() => window.tabs.activate(0)), 0, [[0, '甲']]],
      ];
      for (const [name, act, index, changes] of steps) {
        await act();
        assert.deepEqual(await state(), { ...expectActive(index), changes }, name);
      }
      const ids = await page.evaluate(() => ({
        roles: [document.querySelector('#stage .ui-tabs__list').getAttribute('role'), window.tabs.panels[1].getAttribute('role')],
        panel: window.tabs.panels[1].id,
        controls: window.tabs.buttons[1].getAttribute('aria-controls'),
        text: window.tabs.panels[1].textContent,
        all: [...document.querySelectorAll('[id]')].map((el) => el.id),
      }));
      assert.deepEqual(ids.roles, ['tablist', 'tabpanel']);
      assert.match(ids.panel, /tab-panel-1$/);
      assert.equal(ids.controls, ids.panel);
      assert.equal(ids.text, '第二页');
      assert.equal(new Set(ids.all).size, ids.all.length, 'two tab sets share no id');
    });
  });

  test('progress clamps its value to 0–100 and can be indeterminate', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const cases = [[-5, 0], [42, 42], [250, 100], ['abc', 0], [99.5, 99.5]];
      const results = await page.evaluate((values) => {
        const progress = window.kit.createProgress(document.getElementById('stage'));
        const el = document.querySelector('#stage .ui-progress');
        const read = () => ({
          width: el.querySelector('.ui-progress__bar').style.width,
          now: el.getAttribute('aria-valuenow'),
          indeterminate: el.classList.contains('ui-progress--indeterminate'),
        });
        const out = values.map((v) => {
          progress.setValue(v);
          return read();
        });
        progress.setIndeterminate(true);
        out.push(read());
        progress.setIndeterminate(false);
        out.push(read());
        return out;
      }, cases.map(([v]) => v));
      cases.forEach(([input, percent], i) => {
        assert.deepEqual(results[i], { width: `${percent}%`, now: String(percent), indeterminate: false }, `setValue(${input})`);
      });
      assert.deepEqual(results[cases.length], { width: '', now: null, indeterminate: true });
      assert.deepEqual(results[cases.length + 1], { width: '99.5%', now: '99.5', indeterminate: false });
    });
  });
});

describe('input and resize', () => {
  test('attachInput reports typing, shows and clears the invalid state, and leaves nothing on dispose', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        document.getElementById('stage').innerHTML = '<label class="ui-field"><span class="ui-field__label">名称</span>'
          + '<input class="ui-input" aria-describedby="hint"><span class="ui-field__hint" id="hint">提示</span></label>';
        window.changes = [];
        window.input = window.kit.attachInput(document.querySelector('#stage input'), {
          onChange: (value, event) => window.changes.push([value, event.type]),
        });
      });
      await page.fill('#stage input', 'ab');
      const invalid = await page.evaluate(() => {
        const { input } = window;
        input.setValue('set from code');
        input.setInvalid('至少三个字');
        input.setInvalid('至少四个字');
        const el = input.el;
        const error = document.querySelector('#stage .ui-field__error');
        return {
          changes: window.changes.splice(0),
          value: input.getValue(),
          invalid: [el.classList.contains('is-invalid'), el.getAttribute('aria-invalid'), el.closest('.ui-field').classList.contains('is-invalid')],
          errors: document.querySelectorAll('#stage .ui-field__error').length,
          text: error.textContent,
          describedBy: el.getAttribute('aria-describedby').split(' '),
          errorId: error.id,
        };
      });
      assert.deepEqual(invalid.changes, [['ab', 'input']], 'setValue does not call onChange');
      assert.equal(invalid.value, 'set from code');
      assert.deepEqual(invalid.invalid, [true, 'true', true]);
      assert.equal(invalid.errors, 1, 'a second message replaces the first');
      assert.equal(invalid.text, '至少四个字');
      assert.deepEqual(invalid.describedBy, ['hint', invalid.errorId]);

      const cleared = await page.evaluate(() => {
        const { input } = window;
        input.clearInvalid();
        const state = {
          errors: document.querySelectorAll('#stage .ui-field__error').length,
          invalid: input.el.classList.contains('is-invalid') || input.el.hasAttribute('aria-invalid'),
          describedBy: input.el.getAttribute('aria-describedby'),
        };
        input.setInvalid('再错一次');
        input.dispose();
        return { ...state, afterDispose: document.querySelectorAll('#stage .ui-field__error').length, listeners: window.listenersOn([input.el]) };
      });
      assert.deepEqual(cleared, { errors: 0, invalid: false, describedBy: 'hint', afterDispose: 0, listeners: [] });
    });
  });

  test('resize handles change the size by the pointer travel and never to zero or below', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const cases = [
        // [handle, dx, dy, width change, height change]
        ['se', 30, 20, 30, 20],
        ['e', 25, 40, 25, 0],
        ['s', 40, -15, 0, -15],
        ['w', -40, 0, 40, 0],
        ['nw', 10, 10, -10, -10],
        ['e', -250, 0, 0, 0],
      ];
      for (const [handle, dx, dy, dw, dh] of cases) {
        await page.evaluate((dir) => {
          const stage = document.getElementById('stage');
          stage.innerHTML = '<div id="box" style="position: relative; width: 200px; height: 120px; margin: 40px;"></div>';
          window.sizes = [];
          window.resizer = window.kit.attachResize(document.getElementById('box'), {
            handles: [dir], onResize: (size) => window.sizes.push(size),
          });
        }, handle);
        const box = await page.locator(`#box .ui-resize-handle--${handle}`).boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx, y + dy);
        await page.mouse.up();
        const after = await page.evaluate(() => {
          const el = document.getElementById('box');
          const last = window.sizes.at(-1);
          const handles = [...el.querySelectorAll('.ui-resize-handle')];
          window.resizer.dispose();
          return {
            width: el.offsetWidth,
            height: el.offsetHeight,
            reported: last,
            handlesLeft: el.querySelectorAll('.ui-resize-handle').length,
            listeners: window.listenersOn(handles),
          };
        });
        const label = `${handle} by (${dx}, ${dy})`;
        assert.deepEqual([after.width, after.height], [200 + dw, 120 + dh], label);
        assert.deepEqual(after.reported, { width: 200 + dw, height: 120 + dh }, `${label}: onResize`);
        assert.equal(after.handlesLeft, 0, `${label}: dispose removes the handles`);
        assert.deepEqual(after.listeners, [], `${label}: dispose removes the handle listeners`);
      }
    });
  });
});

describe('save button', () => {
  const status = (page) => page.evaluate(() => {
    const button = document.querySelector('#stage .ui-btn');
    const line = document.querySelector('#stage .ui-status');
    return {
      loading: button.classList.contains('is-loading'),
      disabled: button.disabled,
      state: line.getAttribute('data-state'),
      text: line.textContent,
    };
  });
  const idle = { loading: false, disabled: false, state: null, text: '' };

  const outcomes = [
    {
      name: 'success',
      options: {},
      settle: 'resolve',
      shown: { state: 'success', text: '已保存' },
      holdMs: 2000,
      errors: [],
    },
    {
      name: 'failure with the default prefix',
      options: {},
      settle: 'reject',
      shown: { state: 'error', text: '出错了: 磁盘已满' },
      holdMs: 5000,
      errors: ['磁盘已满'],
    },
    {
      name: 'failure with errorPrefix and custom durations',
      options: { errorPrefix: '保存失败：', errorDuration: 900, successDuration: 10 },
      settle: 'reject',
      shown: { state: 'error', text: '保存失败：磁盘已满' },
      holdMs: 900,
      errors: ['磁盘已满'],
    },
    {
      name: 'failure with errorFormatter',
      options: { formatter: true, successMsg: '好了' },
      settle: 'reject',
      shown: { state: 'error', text: '[磁盘已满]' },
      holdMs: 5000,
      errors: ['磁盘已满'],
    },
  ];

  for (const outcome of outcomes) {
    test(`${outcome.name}: loading while the save runs, the result for its time, clicks meanwhile ignored`, { timeout: TIMEOUT }, async () => {
      await withKitPage({ clock: true }, async (page) => {
        await page.evaluate(({ formatter, ...opts }) => {
          window.runs = [];
          window.errors = [];
          window.save = window.kit.createSaveButton(document.getElementById('stage'), {
            ...opts,
            ...(formatter ? { errorFormatter: (err) => `[${err.message}]` } : {}),
            onClick: () => {
              const d = window.deferred();
              window.runs.push(d);
              return d.promise;
            },
            onError: (err) => window.errors.push(err.message),
          });
        }, outcome.options);
        assert.deepEqual(await status(page), idle);

        await page.evaluate(() => document.querySelector('#stage .ui-btn').click());
        assert.deepEqual(await status(page), { loading: true, disabled: true, state: 'info', text: '保存中...' });
        await page.evaluate(() => {
          document.querySelector('#stage .ui-btn').click();
          document.querySelector('#stage .ui-btn').dispatchEvent(new MouseEvent('click'));
        });
        assert.equal(await page.evaluate(() => window.runs.length), 1, 'clicks while loading are ignored');

        await page.evaluate((how) => {
          const run = window.runs[0];
          if (how === 'resolve') run.resolve();
          else run.reject(new Error('磁盘已满'));
          return run.promise.catch(() => {});
        }, outcome.settle);
        assert.deepEqual(await status(page), { loading: false, disabled: false, ...outcome.shown });
        assert.deepEqual(await page.evaluate(() => window.errors), outcome.errors);

        await page.clock.runFor(outcome.holdMs - 1);
        assert.deepEqual(await status(page), { loading: false, disabled: false, ...outcome.shown }, 'still shown just before its time');
        await page.clock.runFor(1);
        assert.deepEqual(await status(page), idle, 'cleared at its time');
      });
    });
  }

  test('a disabled button ignores clicks; after dispose nothing is touched', { timeout: TIMEOUT }, async () => {
    await withKitPage({ clock: true }, async (page) => {
      await page.evaluate(() => {
        const stage = document.getElementById('stage');
        stage.innerHTML = '<button class="ui-btn">存</button><span class="ui-status"></span>';
        window.runs = [];
        window.save = window.kit.attachSaveButton(stage.querySelector('button'), stage.querySelector('.ui-status'), {
          onClick: () => {
            const d = window.deferred();
            window.runs.push(d);
            return d.promise;
          },
        });
        window.save.setEnabled(false);
        stage.querySelector('button').dispatchEvent(new MouseEvent('click'));
      });
      assert.equal(await page.evaluate(() => window.runs.length), 0, 'a disabled button does not save');

      await page.evaluate(() => {
        window.save.setEnabled(true);
        document.querySelector('#stage .ui-btn').click();
        window.save.dispose();
        window.save.setStatus('success', 'late');
        window.runs[0].resolve();
        return window.runs[0].promise;
      });
      await page.clock.runFor(10_000);
      const after = await status(page);
      assert.deepEqual(after, { loading: true, disabled: true, state: 'info', text: '保存中...' }, 'the disposed button is left as it was');
      assert.deepEqual(await page.evaluate(() => window.listenersOn([document.querySelector('#stage .ui-btn')])), []);

      const created = await page.evaluate(() => {
        const stage = document.getElementById('stage');
        stage.replaceChildren();
        const save = window.kit.createSaveButton(stage);
        const label = save.button.textContent;
        save.dispose();
        return { label, left: stage.childElementCount };
      });
      assert.deepEqual(created, { label: '保存', left: 0 });
    });
  });
});

describe('component model', () => {
  test('state changes in one task render once; typed values, keyed rows and refs survive renders', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        const { defineComponent, html } = window.kit;
        document.getElementById('stage').innerHTML = '<div id="mount"></div>';
        window.renders = 0;
        window.comp = defineComponent({
          state: () => ({ title: '清单', rows: ['a', 'b', 'c'] }),
          render() {
            window.renders += 1;
            return html`<h3 ref="title">${this.state.title}</h3>
              <input ref="name" class="ui-input" placeholder="${this.state.title}">
              <textarea ref="note"></textarea>
              <ul>${this.state.rows.map((r) => html`<li key="${r}">${r}</li>`)}</ul>`;
          },
        });
        window.comp.mount('#mount');
      });
      await page.fill('#mount input', '正在输入');
      await page.fill('#mount textarea', '备注');

      const result = await page.evaluate(async () => {
        const { comp } = window;
        const input = comp.refs.name;
        const rows = Object.fromEntries([...document.querySelectorAll('#mount li')].map((li) => [li.textContent, li]));
        const rendersBefore = window.renders;
        comp.setState({ title: '新清单' });
        comp.setState({ rows: ['c', 'a', 'd'] });
        comp.setState({ rows: ['c', 'a', 'd', 'b'] });
        const sameTask = window.renders - rendersBefore;
        await Promise.resolve();
        await Promise.resolve();
        const lis = [...document.querySelectorAll('#mount li')];
        return {
          sameTask,
          afterMicrotasks: window.renders - rendersBefore,
          title: comp.refs.title.textContent,
          placeholder: input.placeholder,
          sameInput: comp.refs.name === input && document.querySelector('#mount input') === input,
          value: comp.refs.name.value,
          note: comp.refs.note.value,
          order: lis.map((li) => li.textContent),
          kept: ['a', 'b', 'c'].map((k) => lis.includes(rows[k])),
        };
      });
      assert.equal(result.sameTask, 0, 'nothing renders synchronously');
      assert.equal(result.afterMicrotasks, 1, 'three changes in one task render once');
      assert.equal(result.title, '新清单');
      assert.equal(result.placeholder, '新清单', 'attributes of a kept input are updated');
      assert.equal(result.sameInput, true);
      assert.equal(result.value, '正在输入', 'the typed value survives');
      assert.equal(result.note, '备注');
      assert.deepEqual(result.order, ['c', 'a', 'd', 'b']);
      assert.deepEqual(result.kept, [true, true, true], 'keyed rows are moved, not rebuilt');
    });
  });

  test('sseEvents go through the page event bus and stop at destroy; a missing target mounts nothing', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      const result = await page.evaluate(async () => {
        const { defineComponent, html } = window.kit;
        const bus = await import('/js/os-core.js');
        document.getElementById('stage').innerHTML = '<div id="feed"></div>';
        const lifecycle = [];
        const comp = defineComponent({
          mountTo: '#feed',
          state: () => ({ items: [] }),
          sseEvents: {
            'message-created': function onMessage(data) {
              this.setState({ items: [...this.state.items, data.text] });
            },
          },
          render() {
            return html`<ol>${this.state.items.map((t) => html`<li>${t}</li>`)}</ol>`;
          },
          onMount() { lifecycle.push('mount'); },
          onDestroy() { lifecycle.push('destroy'); },
        });
        await Promise.resolve();
        const mountedByItself = lifecycle.includes('mount');
        bus.emitSSEEvent('message-created', { text: '<b>你好</b>' });
        bus.emitSSEEvent('other-event', { text: 'no' });
        await Promise.resolve();
        const shown = [...document.querySelectorAll('#feed li')].map((li) => li.textContent);
        comp.destroy();
        bus.emitSSEEvent('message-created', { text: 'after' });
        await Promise.resolve();

        const warnings = [];
        const warn = console.warn;
        console.warn = (...args) => warnings.push(args.join(' '));
        const lost = defineComponent({ render: () => html`<p>x</p>`, onMount() { lifecycle.push('lost'); } });
        lost.mount('#nowhere');
        console.warn = warn;

        return {
          mountedByItself,
          shown,
          bold: document.querySelector('#feed b') !== null,
          afterDestroy: document.getElementById('feed').childNodes.length,
          lifecycle,
          state: comp.state.items,
          warnings,
        };
      });
      assert.equal(result.mountedByItself, true, 'mountTo mounts once the document is ready');
      assert.deepEqual(result.shown, ['<b>你好</b>']);
      assert.equal(result.afterDestroy, 0, 'destroy empties the container');
      assert.deepEqual(result.state, ['<b>你好</b>'], 'events after destroy reach no handler');
      assert.deepEqual(result.lifecycle, ['mount', 'destroy']);
      assert.equal(result.warnings.length, 1);
      assert.match(result.warnings[0], /#nowhere/);
    });
  });
});

describe('style sheets', () => {
  test('the committed bundle is what its sources build, and its source map points at the right lines', () => {
    const built = buildUiKitBundle();
    assert.equal(readFileSync(BUNDLE, 'utf8'), built.css, 'ui-kit.bundle.css is stale: run node scripts/build-ui-kit-bundle.mjs');
    assert.equal(readFileSync(MAP, 'utf8'), built.map, 'ui-kit.bundle.css.map is stale: run node scripts/build-ui-kit-bundle.mjs');

    const map = JSON.parse(built.map);
    assert.equal(map.version, 3);
    assert.equal(map.file, 'ui-kit.bundle.css');
    for (const name of ['reset.css', 'ui-kit/primitives/button.css', 'ui-kit/composites/modal.css', 'ui-kit/print.css']) {
      assert.ok(map.sources.includes(name), `${name} is in the bundle`);
    }
    const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const decode = (segment) => {
      const values = [];
      let value = 0;
      let shift = 0;
      for (const ch of segment) {
        const digit = BASE64.indexOf(ch);
        value += (digit & 31) << shift;
        if (digit & 32) {
          shift += 5;
        } else {
          values.push(value & 1 ? -(value >> 1) : value >> 1);
          value = 0;
          shift = 0;
        }
      }
      return values;
    };
    const bundleLines = built.css.split('\n');
    const sourceLines = map.sources.map((name) => readFileSync(join(CSS_DIR, name), 'utf8').split('\n'));
    let source = 0;
    let line = 0;
    let mapped = 0;
    map.mappings.split(';').forEach((segment, generated) => {
      if (!segment) return;
      const [column, dSource, dLine] = decode(segment);
      source += dSource;
      line += dLine;
      assert.equal(column, 0);
      assert.equal(bundleLines[generated], sourceLines[source][line], `bundle line ${generated + 1} maps to ${map.sources[source]}:${line + 1}`);
      mapped += 1;
    });
    assert.ok(mapped > 1000, 'the bundle is mapped line by line');
  });

  test('the page carries the layer order, the fixed tokens and the breakpoints', { timeout: TIMEOUT }, async () => {
    await withKitPage({ app: true }, async (page) => {
      const result = await page.evaluate(() => {
        const bundle = [...document.styleSheets].find((s) => s.href?.endsWith('/css/ui-kit.bundle.css'));
        const first = bundle.cssRules[0];
        const root = getComputedStyle(document.documentElement);
        const tokens = [
          '--breakpoint-md', '--z-modal', '--z-toast', '--z-consent', '--duration-normal', '--ease-out', '--space-5',
          '--space-9', '--radius-pill', '--hit-area-min', '--color-primary', '--color-success-soft', '--bg-card',
          '--text-main', '--border-color-default', '--margin-line-color', '--font-size-md', '--header-height',
          '--sidebar-width',
        ];
        // A business rule of lower specificity still beats the kit.
        const stage = document.getElementById('stage');
        stage.innerHTML = '<style>@layer business { .probe { color: rgb(1, 2, 3); } }</style>'
          + '<div class="ui-tabs ui-tabs--vertical"><button class="ui-tabs__btn is-active probe">x</button></div>';
        return {
          layers: first.constructor.name === 'CSSLayerStatementRule' ? [...first.nameList] : null,
          tokens: Object.fromEntries(tokens.map((t) => [t, root.getPropertyValue(t).trim()])),
          businessWins: getComputedStyle(stage.querySelector('.probe')).color,
          breakpoints: { ...window.kit.BREAKPOINTS },
          mobile: window.kit.matches.mobile.matches,
          desktop: window.kit.matches.desktop.matches,
        };
      });
      assert.deepEqual(result.layers, ['reset', 'tokens', 'ui-kit', 'business', 'overrides'], 'the bundle opens with the layer order');
      assert.deepEqual(result.tokens, {
        '--breakpoint-md': '768px',
        '--z-modal': '1001',
        '--z-toast': '2000',
        '--z-consent': '9999',
        '--duration-normal': '220ms',
        '--ease-out': 'cubic-bezier(0.16, 1, 0.3, 1)',
        '--space-5': '12px',
        '--space-9': '48px',
        '--radius-pill': '9999px',
        '--hit-area-min': '44px',
        '--color-primary': '#2b5ea7',
        '--color-success-soft': '#f0faf2',
        '--bg-card': '#faf7f0',
        '--text-main': '#3c3226',
        '--border-color-default': '#d4c9b5',
        '--margin-line-color': '#e8a0a0',
        '--font-size-md': '0.85rem',
        '--header-height': '56px',
        '--sidebar-width': '507px',
      });
      assert.equal(result.businessWins, 'rgb(1, 2, 3)');
      assert.deepEqual(result.breakpoints, { sm: 480, md: 768, lg: 1024 });
      assert.deepEqual([result.mobile, result.desktop], [false, true], 'a 1000 px window is a desktop');

      await page.setViewportSize({ width: 767, height: 700 });
      assert.deepEqual(
        await page.evaluate(() => [window.kit.matches.mobile.matches, window.kit.matches.desktop.matches]),
        [true, false],
        'one pixel below md is mobile',
      );
    });
  });

  test('focus ring, reduced motion, high contrast and print rules apply under their conditions', { timeout: TIMEOUT }, async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        document.getElementById('stage').innerHTML = `${window.kit.renderUiButton({ label: '焦点' })}${window.kit.renderUiSpinner()}`
          + '<div class="ui-card" id="card">卡片</div><input class="ui-input" id="field">';
        // Read end states, not transitions towards them.
        for (const el of document.querySelectorAll('#stage *')) el.style.transition = 'none';
      });
      await page.focus('#stage .ui-btn');
      await page.keyboard.press('Shift');
      const read = () => page.evaluate(() => {
        const button = getComputedStyle(document.querySelector('#stage .ui-btn'));
        const card = getComputedStyle(document.getElementById('card'));
        return {
          ring: `${button.outlineStyle} ${button.outlineWidth} ${button.outlineColor} ${button.outlineOffset}`,
          spin: getComputedStyle(document.querySelector('#stage .ui-spinner')).animationDuration,
          border: getComputedStyle(document.documentElement).getPropertyValue('--border-color-default').trim(),
          portal: getComputedStyle(document.getElementById('ui-portal')).display,
          cardShadow: card.boxShadow,
          cardBorder: `${card.borderTopWidth} ${card.borderTopStyle}`,
        };
      });
      const normal = await read();
      assert.equal(normal.ring, 'solid 2px rgb(43, 94, 167) 2px', 'keyboard focus shows the ring');
      assert.equal(normal.spin, '0.8s');
      assert.equal(normal.border, '#d4c9b5');
      assert.notEqual(normal.portal, 'none');
      assert.notEqual(normal.cardShadow, 'none');

      await page.emulateMedia({ reducedMotion: 'reduce', contrast: 'more' });
      const adapted = await read();
      assert.equal(adapted.spin, '1e-05s', 'reduced motion shortens animations to 0.01 ms');
      assert.equal(adapted.border, '#3c3226', 'high contrast turns the default border colour into ink');
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.getElementById('field')).borderTopColor),
        'rgb(60, 50, 38)',
        'and the kit draws with it',
      );

      await page.emulateMedia({ reducedMotion: null, contrast: null, media: 'print' });
      const printed = await read();
      assert.equal(printed.portal, 'none', 'overlays are hidden in print');
      assert.equal(printed.cardShadow, 'none');
      assert.equal(printed.cardBorder, '1px solid');
    });
  });
});

describe('reduced kit for app frames', () => {
  // A document standing in for a marketplace app: it loads only the reduced
  // kit from the real service, and no tokens.
  const appDocument = (withPortal) => `<!DOCTYPE html><html><head>
    <link rel="stylesheet" href="/sdk/ui-kit-min.css"><script src="/sdk/ui-kit-min.js"></script>
    </head><body>${withPortal ? '<div id="ui-portal"></div>' : ''}</body></html>`;

  async function openApp(page, withPortal) {
    await page.route(`${web.service.url}/app-under-test.html`, (route) => route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: appDocument(withPortal),
    }));
    await page.goto(`${web.service.url}/app-under-test.html`);
  }

  const toasts = [
    { kind: 'success', role: 'status', stay: 3000, portal: false },
    { kind: 'error', role: 'alert', stay: 5000, portal: true },
  ];

  for (const { kind, role, stay, portal } of toasts) {
    test(`toast.${kind}: role ${role}, text as text, fades after ${stay} ms and leaves 200 ms later`, { timeout: TIMEOUT }, async () => {
      await withPage(web.browser, { viewport: VIEWPORT }, async ({ page }) => {
        await page.clock.install();
        await openApp(page, portal);
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
        const shown = await page.evaluate((k) => {
          window.UvraSDK.toast[k]('<img src=x onerror="window.__pwned=1">完成');
          const el = document.querySelector('.ui-toast');
          return {
            parent: el.parentElement.id || el.parentElement.tagName,
            className: el.className,
            role: el.getAttribute('role'),
            text: el.textContent,
            images: document.images.length,
            background: getComputedStyle(el).backgroundColor,
          };
        }, kind);
        assert.deepEqual(shown, {
          parent: portal ? 'ui-portal' : 'BODY',
          className: `ui-toast ui-toast--${kind}`,
          role,
          text: '<img src=x onerror="window.__pwned=1">完成',
          images: 0,
          background: kind === 'success' ? 'rgb(240, 250, 242)' : 'rgb(254, 240, 240)',
        });
        const phase = () => page.evaluate(() => {
          const el = document.querySelector('.ui-toast');
          if (!el) return 'removed';
          return el.classList.contains('is-leaving') ? 'fading' : 'shown';
        });
        await page.clock.runFor(stay - 1);
        assert.equal(await phase(), 'shown');
        await page.clock.runFor(1);
        assert.equal(await phase(), 'fading');
        await page.clock.runFor(199);
        assert.equal(await phase(), 'fading');
        await page.clock.runFor(1);
        assert.equal(await phase(), 'removed');
      });
    });
  }

  test('i18n, escaped button and spinner markup; no tokens of its own; print and contrast rules only under media', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, { viewport: VIEWPORT }, async ({ page }) => {
      await openApp(page, false);
      const result = await page.evaluate(() => {
        const sdk = window.UvraSDK;
        const box = document.createElement('div');
        box.innerHTML = sdk.renderButton('"><img src=x>保存', 'primary" onclick="x') + sdk.renderSpinner()
          + '<input class="ui-input" style="transition: none">';
        document.body.append(box);
        sdk.toast.success('ok');
        const button = box.querySelector('button');
        return {
          i18n: [sdk.i18n('ui.save'), sdk.i18n('ui.saving'), sdk.i18n('ui.saved'), sdk.i18n('ui.cancel', '取消'), sdk.i18n('x.y')],
          button: [button.className, button.textContent, button.hasAttribute('onclick'), box.querySelectorAll('img').length],
          spinner: box.querySelector('.ui-spinner').className,
          spinnerAnimation: getComputedStyle(box.querySelector('.ui-spinner')).animationName,
          ownTokens: ['--color-primary', '--bg-card', '--text-main'].map((t) => getComputedStyle(document.documentElement).getPropertyValue(t)),
        };
      });
      assert.deepEqual(result.i18n, ['保存', '保存中...', '已保存', '取消', 'x.y']);
      assert.deepEqual(result.button, ['ui-btn ui-btn--primary" onclick="x', '"><img src=x>保存', false, 0]);
      assert.equal(result.spinner, 'ui-spinner ui-spinner--md');
      assert.equal(result.spinnerAnimation, 'ui-spin', 'the kit keyframes come along');
      assert.deepEqual(result.ownTokens, ['', '', ''], 'the sheet defines no tokens');

      const look = () => page.evaluate(() => ({
        toast: getComputedStyle(document.querySelector('.ui-toast')).display,
        inputBorder: getComputedStyle(document.querySelector('.ui-input')).borderTopColor,
      }));
      assert.deepEqual(await look(), { toast: 'block', inputBorder: 'rgb(212, 201, 181)' });
      await page.emulateMedia({ contrast: 'more' });
      assert.deepEqual(await look(), { toast: 'block', inputBorder: 'rgb(60, 50, 38)' });
      await page.emulateMedia({ contrast: null, media: 'print' });
      assert.equal((await look()).toast, 'none');
    });
  });
});
