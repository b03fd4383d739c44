// Banners, alert tones, operating-system notifications, the connection alert
// and the connection-status indicator, in the signed-in page against the real
// service. Tones are checked on the audio graph the page builds (an init
// script records gain nodes and oscillators), never by listening.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openSignedIn, useServiceAndBrowser, waitInPage, withContext } from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 60_000;
// One rendering frame of the paused page clock: the kit shows a banner and
// starts its countdown in the next animation frame.
const FRAME_MS = 16;
const LEAVE_MS = 300;
// The audio clock advances in render quanta of 128 frames.
const QUANTUM_S = 128 / 44_100;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// The five tones: [frequency, waveform, start offset, length] per note.
const TONE_TABLE = {
  default: [[880, 'sine', 0, 0.12], [1100, 'sine', 0.15, 0.12], [1320, 'sine', 0.3, 0.18]],
  gentle: [[523, 'sine', 0, 0.2], [659, 'sine', 0.25, 0.2], [784, 'sine', 0.5, 0.3]],
  urgent: [[800, 'square', 0, 0.08], [1000, 'square', 0.1, 0.08], [800, 'square', 0.2, 0.08], [1000, 'square', 0.3, 0.08], [1200, 'square', 0.4, 0.15]],
  chime: [[1047, 'sine', 0, 0.3], [1319, 'sine', 0.15, 0.3], [1568, 'sine', 0.3, 0.4], [2093, 'sine', 0.5, 0.5]],
  bell: [[660, 'sine', 0, 0.5], [550, 'triangle', 0.05, 0.4], [660, 'sine', 0.6, 0.5], [880, 'triangle', 0.65, 0.4]],
};

/**
 * Init script: records every gain node the page creates (with the audio
 * clock at that moment) and every oscillator started, with its frequency,
 * waveform, start and stop times and the gain node it was scheduled under.
 */
function audioRecorder() {
  const record = { gains: [], notes: [] };
  window.__audio = record;
  const byOscillator = new WeakMap();
  const { createGain } = AudioContext.prototype;
  AudioContext.prototype.createGain = function recordedCreateGain(...args) {
    const node = createGain.apply(this, args);
    record.gains.push({ node, createdAt: this.currentTime });
    return node;
  };
  const { start, stop } = OscillatorNode.prototype;
  OscillatorNode.prototype.start = function recordedStart(when = 0) {
    const note = { frequency: this.frequency.value, type: this.type, start: when, stop: null, gain: record.gains.length - 1 };
    byOscillator.set(this, note);
    record.notes.push(note);
    return start.call(this, when);
  };
  OscillatorNode.prototype.stop = function recordedStop(when = 0) {
    const note = byOscillator.get(this);
    if (note) note.stop = when;
    return stop.call(this, when);
  };
}

/**
 * Init script: records every audio context the page makes, and how many
 * there were when a click had been handled by every listener (a listener on
 * the window in the bubbling phase runs last).
 */
function contextRecorder() {
  const made = [];
  window.__contexts = { made, afterClicks: [] };
  window.AudioContext = class RecordedAudioContext extends window.AudioContext {
    constructor(...args) {
      super(...args);
      made.push(this);
    }
  };
  window.addEventListener('click', () => window.__contexts.afterClicks.push(made.length));
}

/** In the page: the recorded tones, one per gain node, notes relative to the first. */
function readTones() {
  const { gains, notes } = window.__audio;
  return gains.map(({ node, createdAt }, index) => {
    const own = notes.filter((note) => note.gain === index);
    const first = own[0]?.start ?? 0;
    const round = (seconds) => Math.round(seconds * 1000) / 1000;
    return {
      volume: node.gain.value,
      lead: first - createdAt,
      notes: own.map((note) => [note.frequency, note.type, round(note.start - first), round(note.stop - note.start)]),
    };
  });
}

async function openDesktop() {
  const user = await createTestUser(web.service);
  return openSignedIn(web.browser, web.service, user, { init: [audioRecorder] });
}

// The clock is installed on the booted page and paused, so every timer the
// test cares about is armed at a frozen instant.
async function pauseClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1_000);
}

// Browsers start audio only after a user gesture; a real click gives one.
async function unlockAudio(page) {
  await page.click('.sidebar-header', { position: { x: 4, y: 4 } });
}

/** Plays one tone in the page (after storing `config` when given) and reads what it scheduled. */
async function playAndRecord(page, args, config) {
  const before = await page.evaluate(async ([toneArgs, stored]) => {
    const { playTone, saveNotifyConfig, getNotifyConfig } = await import('/js/notification.js');
    if (stored) saveNotifyConfig({ ...getNotifyConfig(), ...stored });
    const count = window.__audio.gains.length;
    await playTone(...toneArgs);
    return count;
  }, [args, config]);
  return (await page.evaluate(readTones)).slice(before);
}

/** In the page: the banners of the container, in order, as the user sees them. */
function bannersShown() {
  return [...document.querySelectorAll('.ui-banner-container .ui-banner')].map((el) => ({
    title: el.querySelector('.ui-banner__title')?.textContent ?? null,
    description: el.querySelector('.ui-banner__desc')?.textContent ?? null,
    leaving: el.classList.contains('is-dismiss'),
  }));
}

describe('banners', () => {
  test('a timed banner counts down, pauses while hovered and leaves; duration 0 stays without a progress bar', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      await pauseClock(page);
      await page.evaluate(async () => {
        const { showBanner } = await import('/js/notification.js');
        showBanner({ title: '定时', description: '八秒后离开' });
        showBanner({ title: '常驻', description: '不会自己离开', duration: 0 });
      });
      await page.clock.runFor(FRAME_MS);
      const progressShown = await page.evaluate(() => [...document.querySelectorAll('.ui-banner')]
        .map((el) => el.querySelector('.ui-banner__progress').checkVisibility()));
      assert.deepEqual(progressShown, [true, false]);

      // 2 s in, the pointer rests on the timed banner for 10 s.
      await page.clock.runFor(2_000);
      await page.hover('.ui-banner:first-child');
      await page.clock.runFor(10_000);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => b.leaving), [false, false]);

      // After leaving, the remaining 6 s run on (less the part of the first
      // frame that passed before the countdown started).
      await page.mouse.move(5, 5);
      await page.clock.runFor(6_000 - FRAME_MS - 1);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => b.leaving), [false, false]);
      await page.clock.runFor(FRAME_MS + 1);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => [b.title, b.leaving]), [['定时', true], ['常驻', false]]);
      await page.clock.runFor(LEAVE_MS);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => b.title), ['常驻']);

      await page.clock.runFor(600_000);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => [b.title, b.leaving]), [['常驻', false]]);
    });
  });

  test('actions, the card and the close button each dismiss; only their own handler runs', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const cases = [
        { name: 'primary action', click: '.ui-banner__action >> nth=0', calls: ['snooze'] },
        { name: 'plain action', click: '.ui-banner__action >> nth=1', calls: ['later'] },
        { name: 'card body', click: '.ui-banner__desc', calls: ['card'] },
        { name: 'close button', click: '.ui-banner__close', calls: [] },
      ];
      for (const { name, click, calls } of cases) {
        const variants = await page.evaluate(async () => {
          window.__calls = [];
          const { showBanner } = await import('/js/notification.js');
          const banner = showBanner({
            title: '日程提醒',
            description: '十分钟后开会',
            duration: 0,
            actions: [
              { label: '5 min', class: 'primary', onClick: () => window.__calls.push('snooze') },
              { label: '稍后', onClick: () => window.__calls.push('later') },
            ],
            onClick: () => window.__calls.push('card'),
          });
          return [...banner.el.querySelectorAll('.ui-banner__action')].map((b) => [b.textContent, b.classList.contains('ui-btn--primary')]);
        });
        assert.deepEqual(variants, [['5 min', true], ['稍后', false]], name);
        await page.click(`.ui-banner:not(.is-dismiss) ${click}`);
        await page.waitForFunction(() => document.querySelectorAll('.ui-banner').length === 0);
        assert.deepEqual(await page.evaluate(() => window.__calls), calls, name);
      }
    });
  });

  test('type, severity and urgency choose the classes and colours', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const cases = [
        { opts: {}, classes: ['ui-banner--system'], accent: null, pulsing: false },
        { opts: { type: 'schedule' }, classes: ['ui-banner--schedule'], accent: 'rgb(43, 94, 167)', pulsing: false },
        { opts: { type: 'channel' }, classes: ['ui-banner--channel'], accent: 'rgb(39, 134, 74)', pulsing: false },
        { opts: { type: 'agent', severity: 'warning' }, classes: ['ui-banner--agent', 'ui-banner--warning'], accent: 'rgb(212, 144, 10)', pulsing: false },
        { opts: { urgent: true }, classes: ['ui-banner--system', 'ui-banner--critical'], accent: 'rgb(220, 38, 38)', pulsing: true },
        { opts: { urgent: true, severity: 'warning' }, classes: ['ui-banner--system', 'ui-banner--warning'], accent: 'rgb(212, 144, 10)', pulsing: true },
        { opts: { severity: 'resolved' }, classes: ['ui-banner--system', 'ui-banner--resolved'], accent: 'rgb(39, 134, 74)', pulsing: false },
        { opts: { type: 'bogus other', severity: 'x y' }, classes: ['ui-banner--system'], accent: null, pulsing: false },
      ];
      for (const { opts, classes, accent, pulsing } of cases) {
        const shown = await page.evaluate(async (options) => {
          const { showBanner } = await import('/js/notification.js');
          const { el, dismiss } = showBanner({ title: 't', duration: 0, ...options });
          const result = {
            classes: [...el.classList].filter((c) => /^ui-banner--(?!compact)/.test(c)),
            accent: getComputedStyle(el).borderLeftColor,
            pulsing: el.querySelector('.ui-banner__icon').classList.contains('is-pulsing'),
          };
          dismiss();
          return result;
        }, opts);
        const label = JSON.stringify(opts);
        assert.deepEqual(shown.classes, classes, label);
        assert.equal(shown.pulsing, pulsing, label);
        if (accent) assert.equal(shown.accent, accent, label);
      }
    });
  });

  test('hostile titles, subtitles, descriptions and labels stay text', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page, record }) => {
      const hostile = [
        '<img src=x onerror="window.__pwned=1">',
        '"><script>window.__pwned=2</script>',
        '<b>粗体</b> & &amp;',
      ];
      const shown = await page.evaluate(async (texts) => {
        const { showBanner } = await import('/js/notification.js');
        return texts.map((text) => {
          const { el } = showBanner({ title: text, subtitle: text, description: text, duration: 0, actions: [{ label: text }] });
          return {
            texts: ['.ui-banner__title', '.ui-banner__subtitle', '.ui-banner__desc', '.ui-banner__action']
              .map((selector) => el.querySelector(selector).textContent),
            elements: el.querySelectorAll('img, script, b').length,
          };
        });
      }, hostile);
      shown.forEach((banner, i) => {
        assert.deepEqual(banner.texts, Array(4).fill(hostile[i]));
        assert.equal(banner.elements, 0);
      });
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('the container follows the visible region at every banner and on relocation', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const cases = [
        { viewport: 1280, appClass: null, home: 'desktop-canvas' },
        { viewport: 1280, appClass: 'desktop-collapsed', home: 'chat-panel' },
        { viewport: 1280, appClass: 'fp-collapsed', home: 'chat-panel' },
        { viewport: 769, appClass: null, home: 'desktop-canvas' },
        { viewport: 768, appClass: null, home: 'chat-panel' },
        { viewport: 1024, appClass: null, home: 'desktop-canvas' },
      ];
      for (const { viewport, appClass, home } of cases) {
        await page.setViewportSize({ width: viewport, height: 720 });
        const placed = await page.evaluate(async (cls) => {
          const app = document.getElementById('app');
          app.classList.remove('desktop-collapsed', 'fp-collapsed');
          if (cls) app.classList.add(cls);
          const { showBanner } = await import('/js/notification.js');
          const { el } = showBanner({ title: '位置', duration: 0 });
          const container = el.parentElement;
          const box = container.getBoundingClientRect();
          const region = container.parentElement.getBoundingClientRect();
          return {
            home: container.parentElement.id,
            containers: document.querySelectorAll('.ui-banner-container').length,
            inside: box.right <= region.right && box.left >= region.left && box.top >= region.top,
            visible: el.checkVisibility(),
          };
        }, appClass);
        const label = `${viewport}px ${appClass ?? ''}`;
        assert.deepEqual(placed, { home, containers: 1, inside: true, visible: true }, label);
      }

      // The window system calls relocation after a collapse or expand.
      const moved = await page.evaluate(async () => {
        await import('/js/notification.js').then(({ relocateNotifyContainer }) => {
          document.getElementById('app').classList.add('desktop-collapsed');
          relocateNotifyContainer();
        });
        const container = document.querySelector('.ui-banner-container');
        return [container.parentElement.id, container.querySelectorAll('.ui-banner').length];
      });
      assert.deepEqual(moved, ['chat-panel', 6], 'the banners move with their container');
    });
  });
});

describe('sound', () => {
  test('each tone is scheduled as tabled, 10 ms ahead, under one gain at the volume', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      await unlockAudio(page);
      const cases = [
        ...Object.keys(TONE_TABLE).map((tone) => ({ args: [tone, 50], notes: TONE_TABLE[tone], volume: 0.5 })),
        { args: ['no-such-tone', 20], notes: TONE_TABLE.default, volume: 0.2 },
        // Without arguments: the configured tone and volume.
        { config: { tone: 'chime', volume: 80 }, args: [], notes: TONE_TABLE.chime, volume: 0.8 },
        { config: { tone: 'bell', volume: 80 }, args: [undefined, 0], notes: TONE_TABLE.bell, volume: 0 },
      ];
      for (const { config, args, notes, volume } of cases) {
        const tone = await playAndRecord(page, args, config);
        assert.equal(tone.length, 1, `${args}`);
        assert.deepEqual(tone[0].notes, notes, `${args}`);
        assert.ok(Math.abs(tone[0].volume - volume) < 1e-6, `${args}: volume ${tone[0].volume}`);
        // Measured from the gain's making: the audio clock may move on a few
        // quanta before the tone reads it on a busy machine (CI saw three).
        assert.ok(tone[0].lead >= 0.01 - 1e-9 && tone[0].lead <= 0.01 + 8 * QUANTUM_S, `${args}: lead ${tone[0].lead}`);
      }
    });
  });

  test('a click makes no audio context; the first tone makes one that plays; a click resumes it when held', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { context, page } = await openSignedIn(web.browser, web.service, user, { init: [audioRecorder, contextRecorder] });
    const contexts = () => page.evaluate(() => ({
      afterClicks: window.__contexts.afterClicks,
      states: window.__contexts.made.map((made) => made.state),
    }));
    try {
      // Making a context opens the sound device, which takes long: a click
      // that only presses a button must not wait for it.
      await unlockAudio(page);
      assert.deepEqual(await contexts(), { afterClicks: [0], states: [] });
      const tone = await playAndRecord(page, ['gentle', 50]);
      assert.deepEqual(tone.map((played) => played.notes), [TONE_TABLE.gentle]);
      assert.deepEqual(await contexts(), { afterClicks: [0], states: ['running'] });
      // A browser that wants a gesture holds the context suspended; the next
      // click or key press resumes it.
      for (const gesture of ['click', 'key']) {
        await page.evaluate(() => window.__contexts.made[0].suspend());
        if (gesture === 'click') await unlockAudio(page);
        else await page.keyboard.press('Shift');
        await waitInPage(page, () => window.__contexts.made[0].state === 'running');
      }
      const again = await playAndRecord(page, ['chime', 50]);
      assert.deepEqual(again.map((played) => played.notes), [TONE_TABLE.chime]);
      assert.equal((await contexts()).states.length, 1, 'one context serves the page');
    } finally {
      await context.close();
    }
  });

  /** Settings markup as the settings window holds it. */
  function mountSoundSettings() {
    const box = document.createElement('div');
    box.id = 'test-sound-settings';
    box.innerHTML = `<label><input type="checkbox" id="notify-sound-toggle"> 提示音</label>
      <select id="notify-tone-select">
        <option value="default">清脆</option><option value="gentle">柔和</option><option value="urgent">急促</option>
        <option value="chime">风铃</option><option value="bell">铃声</option>
      </select>
      <button type="button" id="notify-tone-preview">试听</button>
      <input type="range" id="notify-volume-slider" min="0" max="100"> <span id="notify-volume-value"></span>`;
    document.getElementById('desktop-canvas').append(box);
  }

  test('the controls start from the settings and save each change; the preview plays while banners stay silent', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      await unlockAudio(page);
      await page.evaluate(() => localStorage.setItem('uvra:notify-config', JSON.stringify({ soundEnabled: true, tone: 'gentle', volume: 60 })));
      await page.evaluate(mountSoundSettings);
      await page.evaluate(async () => (await import('/js/notification.js')).initNotifyConfigUI());

      const controls = () => ({
        enabled: document.getElementById('notify-sound-toggle').checked,
        tone: document.getElementById('notify-tone-select').value,
        volume: document.getElementById('notify-volume-slider').value,
        readout: document.getElementById('notify-volume-value').textContent,
        stored: JSON.parse(localStorage.getItem('uvra:notify-config')),
      });
      assert.deepEqual(await page.evaluate(controls), {
        enabled: true, tone: 'gentle', volume: '60', readout: '60', stored: { soundEnabled: true, tone: 'gentle', volume: 60 },
      });

      await page.uncheck('#notify-sound-toggle');
      await page.selectOption('#notify-tone-select', 'chime');
      await page.fill('#notify-volume-slider', '25');
      assert.deepEqual(await page.evaluate(controls), {
        enabled: false, tone: 'chime', volume: '25', readout: '25', stored: { soundEnabled: false, tone: 'chime', volume: 25 },
      });

      // A banner asking for sound is silent while sound is off ...
      await page.evaluate(async () => {
        const { showBanner } = await import('/js/notification.js');
        showBanner({ title: '静音', duration: 0, sound: true, soundTone: 'urgent' });
      });

      // ... while the preview plays the chosen tone at the slider's volume.
      // Played after the banner by the same path, the preview's tone is the
      // sentinel: once it is in, a tone of the banner would be in too.
      await page.click('#notify-tone-preview');
      await page.waitForFunction(() => window.__audio.notes.length > 0);
      const tones = await page.evaluate(readTones);
      assert.equal(tones.length, 1);
      assert.deepEqual(tones[0].notes, TONE_TABLE.chime);
      assert.ok(Math.abs(tones[0].volume - 0.25) < 1e-6);

      // Sound on again: the banner plays its own tone at the stored volume.
      await page.check('#notify-sound-toggle');
      await page.evaluate(async () => {
        const { showBanner } = await import('/js/notification.js');
        showBanner({ title: '有声', duration: 0, sound: true, soundTone: 'urgent' });
        showBanner({ title: '默认音', duration: 0, sound: true });
        showBanner({ title: '无声', duration: 0 });
      });
      await page.waitForFunction(() => window.__audio.gains.length === 3);
      const banners = (await page.evaluate(readTones)).slice(1);
      assert.deepEqual(banners.map((tone) => tone.notes), [TONE_TABLE.urgent, TONE_TABLE.chime]);
      assert.deepEqual(banners.map((tone) => Math.round(tone.volume * 100)), [25, 25]);
    });
  });

  test('settings read the stored members over the defaults; anything unreadable reads as the defaults', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const defaults = { soundEnabled: true, tone: 'default', volume: 35 };
      const cases = [
        { stored: null, config: defaults },
        { stored: '{"volume":80}', config: { ...defaults, volume: 80 } },
        { stored: '{"soundEnabled":false,"tone":"bell"}', config: { soundEnabled: false, tone: 'bell', volume: 35 } },
        { stored: '{not json', config: defaults },
        { stored: '[1,2]', config: defaults },
        { stored: 'null', config: defaults },
      ];
      for (const { stored, config } of cases) {
        const read = await page.evaluate(async (value) => {
          if (value === null) localStorage.removeItem('uvra:notify-config');
          else localStorage.setItem('uvra:notify-config', value);
          return (await import('/js/notification.js')).getNotifyConfig();
        }, stored);
        assert.deepEqual(read, config, String(stored));
      }
      const written = await page.evaluate(async () => {
        const { saveNotifyConfig } = await import('/js/notification.js');
        saveNotifyConfig({ soundEnabled: false, tone: 'urgent', volume: 10 });
        return JSON.parse(localStorage.getItem('uvra:notify-config'));
      });
      assert.deepEqual(written, { soundEnabled: false, tone: 'urgent', volume: 10 });
    });
  });
});

describe('connection alert', () => {
  const GRACE_MS = 5_000;

  async function alertCall(page, method) {
    await page.evaluate(async (name) => (await import('/js/notification.js')).ConnectionAlert[name](), method);
  }

  test('an outage shorter than the grace period shows nothing; a longer one is told and its end announced', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      await unlockAudio(page);
      await pauseClock(page);

      await alertCall(page, 'onDisconnected');
      await page.clock.runFor(3_000);
      await alertCall(page, 'onConnected');
      await page.clock.runFor(60_000);
      assert.deepEqual(await page.evaluate(bannersShown), [], 'a 3-second outage');

      await alertCall(page, 'onDisconnected');
      await page.clock.runFor(GRACE_MS - 1);
      assert.deepEqual(await page.evaluate(bannersShown), []);
      await page.clock.runFor(1 + FRAME_MS);
      const lost = await page.evaluate(() => {
        const el = document.querySelector('.ui-banner');
        return {
          classes: ['ui-banner--system', 'ui-banner--critical'].every((c) => el.classList.contains(c)),
          icon: el.querySelector('.ui-banner__icon').classList.contains('ri-error-warning-fill'),
          progress: el.querySelector('.ui-banner__progress').checkVisibility(),
        };
      });
      assert.deepEqual(lost, { classes: true, icon: true, progress: false });
      assert.deepEqual(await page.evaluate(bannersShown), [
        { title: '连接已断开', description: '与服务器的连接已断开，正在尝试重连...', leaving: false },
      ]);
      await page.waitForFunction(() => window.__audio.notes.length > 0);
      assert.deepEqual((await page.evaluate(readTones)).map((tone) => tone.notes), [TONE_TABLE.urgent]);

      // It stays until the connection is back (6 s in all here) ...
      await page.clock.runFor(1_000 - FRAME_MS);
      assert.equal((await page.evaluate(bannersShown)).length, 1);
      await alertCall(page, 'onConnected');
      await page.clock.runFor(FRAME_MS);
      assert.deepEqual(await page.evaluate(bannersShown), [
        { title: '连接已断开', description: '与服务器的连接已断开，正在尝试重连...', leaving: true },
        { title: '连接已恢复', description: null, leaving: false },
      ]);
      const resolved = await page.evaluate(() => {
        const el = document.querySelector('.ui-banner:not(.is-dismiss)');
        return el.classList.contains('ui-banner--resolved') && el.querySelector('.ri-checkbox-circle-line') !== null;
      });
      assert.ok(resolved);

      // ... and the announcement leaves after 4 s; a later reconnect announces nothing.
      await page.clock.runFor(4_000 + LEAVE_MS);
      assert.deepEqual(await page.evaluate(bannersShown), []);
      await alertCall(page, 'onConnected');
      await page.clock.runFor(FRAME_MS);
      assert.deepEqual(await page.evaluate(bannersShown), []);
    });
  });

  test('a second drop report during the grace period does not restart it', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      await pauseClock(page);
      await alertCall(page, 'onDisconnected');
      await page.clock.runFor(3_000);
      await alertCall(page, 'onDisconnected');
      await page.clock.runFor(GRACE_MS - 3_000 + FRAME_MS);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => b.title), ['连接已断开']);

      // A drop reported again while the banner is up adds no second banner.
      await alertCall(page, 'onDisconnected');
      await page.clock.runFor(GRACE_MS * 2);
      assert.deepEqual((await page.evaluate(bannersShown)).map((b) => b.title), ['连接已断开']);
    });
  });
  test('a sign-out forgets the drop: no tone over the login screen, no "连接已恢复" for the next sign-in', { timeout: TIMEOUT }, async () => {
    const signOut = (page) => page.evaluate(async () => (await import('/js/session.js')).auth.forceLogout());

    // Dropped shortly before the sign-out: the grace period would end over the login screen.
    await withContext(openDesktop(), async (first) => {
      await unlockAudio(first.page);
      await pauseClock(first.page);
      await alertCall(first.page, 'onDisconnected');
      await first.page.clock.runFor(2_000);
      await signOut(first.page);
      await first.page.clock.runFor(GRACE_MS * 2);
      assert.deepEqual(await first.page.evaluate(bannersShown), []);
      assert.equal(await first.page.evaluate(() => window.__audio.notes.length), 0, 'no tone');
    });

    // Told already: the banner leaves with the session, and the next connection is not news.
    await withContext(openDesktop(), async (second) => {
      await pauseClock(second.page);
      await alertCall(second.page, 'onDisconnected');
      await second.page.clock.runFor(GRACE_MS + FRAME_MS);
      assert.deepEqual((await second.page.evaluate(bannersShown)).map((b) => b.title), ['连接已断开']);
      await signOut(second.page);
      await second.page.clock.runFor(LEAVE_MS + FRAME_MS);
      assert.deepEqual(await second.page.evaluate(bannersShown), []);
      await alertCall(second.page, 'onConnected');
      await second.page.clock.runFor(FRAME_MS);
      assert.deepEqual(await second.page.evaluate(bannersShown), []);
    });
  });
});

describe('connection status', () => {
  /** In the page: what both indicators show. */
  function indicators() {
    const navi = document.querySelector('#navibar > .navibar-status');
    const menubarDots = document.querySelectorAll('.desktop-menubar-status > .status-dot');
    return {
      naviTitle: navi?.title ?? null,
      naviDot: navi?.querySelector('.status-dot').className ?? null,
      badge: navi ? (navi.querySelector('.status-badge').hidden ? null : navi.querySelector('.status-badge').textContent) : null,
      menubarDots: menubarDots.length,
      menubarDot: menubarDots[0]?.className ?? null,
      beforeLabel: menubarDots[0]?.nextElementSibling?.id ?? null,
    };
  }

  test('the store sorts by severity, counts bad entries and survives a throwing listener; the indicators follow', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      assert.deepEqual(await page.evaluate(indicators), {
        naviTitle: '连接状态', naviDot: 'status-dot ok', badge: null, menubarDots: 1, menubarDot: 'status-dot ok', beforeLabel: 'desktop-conn-label',
      });

      const store = await page.evaluate(async () => {
        const { StatusStore } = await import('/js/status-indicator.js');
        const heard = [];
        StatusStore.onChange(() => { throw new Error('broken listener'); });
        const stop = StatusStore.onChange(() => heard.push(StatusStore.countBad()));
        StatusStore.upsert('a', { category: 'x', name: 'A', status: 'ok', message: '' });
        StatusStore.upsert('b', { category: 'x', name: 'B', status: 'strange', message: '' });
        StatusStore.upsert('c', { category: 'x', name: 'C', status: 'warning', message: '' });
        const afterWarning = StatusStore.getHighestSeverity();
        StatusStore.upsert('d', { category: 'x', name: 'D', status: 'critical', message: '' });
        const order = StatusStore.getAll().map((entry) => entry.id);
        const stamped = StatusStore.getAll().every((entry) => typeof entry.timestamp === 'number');
        const highest = StatusStore.getHighestSeverity();
        StatusStore.remove('d');
        stop();
        StatusStore.remove('c');
        return { afterWarning, order, stamped, highest, heard, after: StatusStore.getHighestSeverity() };
      });
      assert.deepEqual(store, {
        afterWarning: 'warning',
        order: ['d', 'c', 'sse', 'a', 'b'],
        stamped: true,
        highest: 'critical',
        heard: [0, 0, 1, 2, 1],
        after: 'ok',
      });

      const cases = [
        { bad: 1, badge: '1', dot: 'status-dot critical' },
        { bad: 9, badge: '9', dot: 'status-dot critical' },
        { bad: 10, badge: '!', dot: 'status-dot critical' },
        { bad: 0, badge: null, dot: 'status-dot ok' },
      ];
      for (const { bad, badge, dot } of cases) {
        const shown = await page.evaluate(async (count) => {
          const { StatusStore } = await import('/js/status-indicator.js');
          for (const entry of StatusStore.getAll()) if (entry.id.startsWith('bad-')) StatusStore.remove(entry.id);
          for (let i = 0; i < count; i += 1) {
            StatusStore.upsert(`bad-${i}`, { category: 'mcp', name: `s${i}`, status: i === 0 ? 'critical' : 'warning', message: '' });
          }
        }, bad).then(() => page.evaluate(indicators));
        assert.equal(shown.badge, badge, `${bad} bad`);
        assert.equal(shown.naviDot, dot, `${bad} bad`);
        assert.equal(shown.menubarDot, dot, `${bad} bad`);
      }

      // The stream entry; a second indicator started and disposed again
      // (what a sign-in does) leaves the first one as it was.
      const sse = await page.evaluate(async () => {
        const { StatusStore, setSseStatus, initStatusIndicator } = await import('/js/status-indicator.js');
        const read = () => { const e = StatusStore.getAll().find((x) => x.id === 'sse'); return [e.status, e.message, e.name, e.category]; };
        setSseStatus(false);
        const down = read();
        setSseStatus(false, '心跳超时');
        const custom = read();
        setSseStatus(true);
        const dispose = initStatusIndicator();
        const twice = document.querySelectorAll('.desktop-menubar-status > .status-dot').length;
        dispose();
        return { down, custom, up: read(), twice };
      });
      assert.deepEqual(sse, {
        down: ['critical', '连接已断开', 'SSE 连接', 'sse'],
        custom: ['critical', '心跳超时', 'SSE 连接', 'sse'],
        up: ['ok', '已连接', 'SSE 连接', 'sse'],
        twice: 2,
      });
      assert.equal((await page.evaluate(indicators)).menubarDots, 1);
      assert.equal(await page.evaluate(() => document.querySelectorAll('.status-panel, .navibar-status').length), 2);
    });
  });

  test('mailbox alerts and tool-server reports become entries by their rules', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const alertCases = [
        { alert: { id: 'imap:t1:ops@example.com', message: '认证失败' }, taken: true, entry: ['imap:t1:ops@example.com', 'email', 'ops@example.com', 'critical', '认证失败'] },
        { alert: { id: 'imap:t1:box:archive' }, taken: true, entry: ['imap:t1:box:archive', 'email', 'box:archive', 'critical', '连接断开'] },
        { alert: { id: 'imap:t1' }, taken: true, entry: ['imap:t1', 'email', 'imap:t1', 'critical', '连接断开'] },
        { alert: { id: 'catchup:failed', severity: 'warning', message: 'x' }, taken: false, entry: null },
        { alert: { id: 'imap:t1:ops@example.com', resolved: true }, taken: true, entry: null, removed: 'imap:t1:ops@example.com' },
      ];
      for (const { alert, taken, entry, removed } of alertCases) {
        const result = await page.evaluate(async (a) => {
          const { StatusStore, handleSystemAlertForStatus } = await import('/js/status-indicator.js');
          const answer = handleSystemAlertForStatus(a);
          const e = StatusStore.getAll().find((x) => x.id === a.id);
          return { answer, entry: e ? [e.id, e.category, e.name, e.status, e.message] : null };
        }, alert);
        assert.equal(result.answer, taken, alert.id);
        if (entry || removed) assert.deepEqual(result.entry, entry, alert.id);
        else assert.equal(result.entry, null, alert.id);
      }

      const mcpCases = [
        { report: { name: 'fs', status: 'reconnecting' }, entry: ['mcp', 'fs', 'warning', 'reconnecting'] },
        { report: { name: 'fs', status: 'connected' }, entry: null },
        { report: { name: 'db', displayName: '数据库', status: 'failed', error: '端口被占用', message: 'm' }, entry: ['mcp', '数据库', 'critical', '端口被占用'] },
        { report: { name: 'db', status: 'ok' }, entry: null },
        { report: { name: 'mail', status: 'unconfigured', message: '缺少密钥' }, entry: ['mcp', 'mail', 'critical', '缺少密钥'] },
        { report: { name: 'misc' }, entry: ['mcp', 'misc', 'warning', 'unknown'] },
        // Local tool servers exist only in the desktop build.
        { report: { name: 'local', status: 'failed', transport: 'stdio' }, entry: null },
        { report: { name: 'remote', status: 'failed', transport: 'http' }, entry: ['mcp', 'remote', 'critical', 'failed'] },
        { report: { status: 'failed' }, entry: null, id: 'mcp:undefined' },
      ];
      for (const { report, entry, id } of mcpCases) {
        const found = await page.evaluate(async ([r, entryId]) => {
          const { StatusStore, handleMcpStatus } = await import('/js/status-indicator.js');
          handleMcpStatus(r);
          const e = StatusStore.getAll().find((x) => x.id === entryId);
          return e ? [e.category, e.name, e.status, e.message] : null;
        }, [report, id ?? `mcp:${report.name}`]);
        assert.deepEqual(found, entry, JSON.stringify(report));
      }
      const ids = await page.evaluate(async () => (await import('/js/status-indicator.js')).StatusStore.getAll().map((e) => e.id));
      assert.deepEqual(ids, ['imap:t1:box:archive', 'imap:t1', 'mcp:mail', 'mcp:remote', 'mcp:misc', 'sse']);
    });
  });

  test('the panel opens from either indicator, groups the entries as text and closes on any other click', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page }) => {
      const panel = () => {
        const el = document.querySelector('.status-panel');
        return {
          open: el.classList.contains('open'),
          variant: ['desktop', 'web'].filter((v) => el.classList.contains(`status-panel--${v}`)),
          header: [el.querySelector('.status-panel-title')?.textContent, el.querySelector('.status-panel-close')?.textContent],
          body: [...el.querySelector('.status-panel-body').children].map((child) => (child.classList.contains('status-group-divider')
            ? '---'
            : child.classList.contains('status-group')
              ? [child.querySelector('.status-group-label').textContent,
                ...[...child.querySelectorAll('.status-entry')].map((e) => [e.querySelector('.status-dot').className, e.querySelector('.status-entry-name').textContent, e.querySelector('.status-entry-message').textContent])]
              : child.textContent)),
          injected: el.querySelectorAll('img, b').length,
        };
      };

      await page.click('.navibar-status');
      assert.deepEqual(await page.evaluate(panel), {
        open: true,
        variant: ['web'],
        header: ['连接状态', '✕'],
        body: [['📡  连接', ['status-dot ok', 'SSE 连接', '已连接']]],
        injected: 0,
      });

      // Entries arriving while it is open are shown at once, worst group first.
      await page.evaluate(async () => {
        const { StatusStore, handleMcpStatus, handleSystemAlertForStatus } = await import('/js/status-indicator.js');
        handleMcpStatus({ name: 'x', displayName: '<img src=x onerror="window.__pwned=1">', status: 'reconnecting', message: '<b>重连</b>' });
        handleSystemAlertForStatus({ id: 'imap:t:<b>a</b>', message: '<img src=y>' });
        StatusStore.upsert('other', { category: 'custom', name: '其他', status: 'ok', message: '好' });
      });
      assert.deepEqual((await page.evaluate(panel)).body, [
        ['📧  邮件', ['status-dot critical', '<b>a</b>', '<img src=y>']],
        '---',
        ['🔌  MCP 服务', ['status-dot warning', '<img src=x onerror="window.__pwned=1">', '<b>重连</b>']],
        '---',
        ['📡  连接', ['status-dot ok', 'SSE 连接', '已连接']],
        '---',
        ['📌  custom', ['status-dot ok', '其他', '好']],
      ]);
      assert.equal((await page.evaluate(panel)).injected, 0);

      // A click inside the panel keeps it; one elsewhere closes it.
      await page.click('.status-panel-body');
      assert.equal((await page.evaluate(panel)).open, true);
      await page.click('.sidebar-header', { position: { x: 4, y: 4 } });
      assert.equal((await page.evaluate(panel)).open, false);

      // The indicator toggles; the close button closes.
      await page.click('.navibar-status');
      await page.click('.navibar-status');
      assert.equal((await page.evaluate(panel)).open, false);
      await page.click('.navibar-status');
      await page.click('.status-panel-close');
      assert.equal((await page.evaluate(panel)).open, false);

      // The menu bar's indicator opens the other variant (the bar shows only
      // with floating windows, not in the default function panel, hence a
      // dispatched click).
      await page.locator('.desktop-menubar-status > .status-dot').dispatchEvent('click');
      assert.deepEqual((await page.evaluate(panel)).variant, ['desktop']);

      // With no entry at all the panel says all is well.
      await page.evaluate(async () => {
        const { StatusStore } = await import('/js/status-indicator.js');
        StatusStore.getAll().forEach((entry) => StatusStore.remove(entry.id));
      });
      assert.deepEqual((await page.evaluate(panel)).body, ['所有连接正常运行 ✨']);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});

describe('operating-system notifications', () => {
  // Chromium's real prompt cannot be answered from a headless test, so the
  // browser's Notification API is replaced by a recording stand-in.
  function stubNotification([permission, answer]) {
    window.__notified = [];
    window.__asked = 0;
    class FakeNotification {
      static permission = permission;

      static async requestPermission() {
        window.__asked += 1;
        FakeNotification.permission = answer;
        return answer;
      }

      constructor(title, options) {
        window.__notified.push([title, options?.body]);
      }
    }
    window.Notification = permission === 'missing' ? undefined : FakeNotification;
  }

  test('browser notifications follow the permission', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page, record }) => {
      const cases = [
        { permission: 'granted', answer: 'granted', asked: 0, shown: true },
        { permission: 'default', answer: 'granted', asked: 1, shown: true },
        { permission: 'default', answer: 'denied', asked: 1, shown: false },
        { permission: 'default', answer: 'default', asked: 1, shown: false },
        { permission: 'denied', answer: 'granted', asked: 0, shown: false },
        { permission: 'missing', answer: 'granted', asked: 0, shown: false },
      ];
      for (const { permission, answer, asked, shown } of cases) {
        await page.evaluate(stubNotification, [permission, answer]);
        const result = await page.evaluate(async () => {
          const { sendBrowserNotification } = await import('/js/notification.js');
          await sendBrowserNotification('日程提醒', '周会');
          return { asked: window.__asked, notified: window.__notified };
        });
        const label = `${permission} → ${answer}`;
        assert.equal(result.asked, asked, label);
        assert.deepEqual(result.notified, shown ? [['日程提醒', '周会']] : [], label);
      }
      assert.deepEqual(record.pageErrors, []);
    });
  });

  test('desktop notifications in the web build do nothing and call nothing', { timeout: TIMEOUT }, async () => {
    await withContext(openDesktop(), async ({ page, record }) => {
      const consoleBefore = record.console.length;
      const calls = await page.evaluate(async () => {
        const calls = [];
        // Only requests the call makes count: on a busy machine the boot may
        // still be fetching its own things meanwhile.
        const fetchPage = window.fetch;
        window.fetch = (...args) => {
          if (/notification\.js/.test(new Error().stack ?? '')) calls.push(['fetch', String(args[0])]);
          return fetchPage(...args);
        };
        // A stray global of that name must not tempt the web build.
        window.__SHELL__ = { notification: { send: (...args) => calls.push(['shell', args]) } };
        window.Notification = class {
          static permission = 'granted';

          constructor(...args) { calls.push(['browser', args]); }
        };
        const { sendDesktopNotification } = await import('/js/notification.js');
        await sendDesktopNotification('日程提醒', '周会');
        window.fetch = fetchPage;
        return calls;
      });
      assert.deepEqual(calls, []);
      assert.deepEqual(record.console.slice(consoleBefore).map((m) => m.text()), []);
    });
  });
});
