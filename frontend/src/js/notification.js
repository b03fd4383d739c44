// Banners, alert tones, operating-system notifications and their settings.

import { createBanner } from './ui-kit/banner.js';
import { isNativeShell, shell } from './platform.js';

// ---- Settings ---------------------------------------------------------------

// The member's notification settings, kept on the device (local storage),
// shared by every account that signs in on it.

const CONFIG_KEY = 'uvra:notify-config';

export const DEFAULT_NOTIFY_CONFIG = Object.freeze({
  soundEnabled: true,
  tone: 'default',
  volume: 35,
});

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The stored settings over the defaults; anything unreadable reads as the defaults. */
export function getNotifyConfig() {
  let stored = null;
  try {
    stored = JSON.parse(localStorage.getItem(CONFIG_KEY));
  } catch {
    stored = null;
  }
  return { ...DEFAULT_NOTIFY_CONFIG, ...(isRecord(stored) ? stored : {}) };
}

/** Stores the whole settings object. */
export function saveNotifyConfig(config) {
  try {
    localStorage.setItem(CONFIG_KEY, JSON.stringify(config));
  } catch (err) {
    // Storage full or disabled: the change lasts only for this page.
    console.warn('[Notification] 通知设置保存失败:', err);
  }
}

// ---- Tones ------------------------------------------------------------------

// Short synthesised alert tones. One audio context serves the page. Making
// it is slow (it opens the sound device: more than 100 ms on a machine
// without one), so it is made for the first tone, not in a click that only
// wanted to press a button. Browsers start audio only once the page has had
// a user gesture; a context held suspended for want of one (a tone before
// any gesture) is resumed by the next click or key press, which is cheap.

// Each note: [frequency Hz, start offset s, length s, waveform].
const TONES = {
  default: [[880, 0, 0.12, 'sine'], [1100, 0.15, 0.12, 'sine'], [1320, 0.3, 0.18, 'sine']],
  gentle: [[523, 0, 0.2, 'sine'], [659, 0.25, 0.2, 'sine'], [784, 0.5, 0.3, 'sine']],
  urgent: [
    [800, 0, 0.08, 'square'], [1000, 0.1, 0.08, 'square'], [800, 0.2, 0.08, 'square'],
    [1000, 0.3, 0.08, 'square'], [1200, 0.4, 0.15, 'square'],
  ],
  chime: [[1047, 0, 0.3, 'sine'], [1319, 0.15, 0.3, 'sine'], [1568, 0.3, 0.4, 'sine'], [2093, 0.5, 0.5, 'sine']],
  bell: [[660, 0, 0.5, 'sine'], [550, 0.05, 0.4, 'triangle'], [660, 0.6, 0.5, 'sine'], [880, 0.65, 0.4, 'triangle']],
};

/** The tones in the order and with the names the settings list shows. */
export const TONE_CHOICES = Object.freeze([
  { id: 'default', label: '清脆' },
  { id: 'gentle', label: '柔和' },
  { id: 'urgent', label: '急促' },
  { id: 'chime', label: '风铃' },
  { id: 'bell', label: '铃声' },
]);

// Scheduling 10 ms ahead keeps the first note clear of Safari's render
// quantum (about 5.8 ms), which would otherwise clip its attack.
const START_AHEAD_S = 0.01;

let context = null;

function contextClass() {
  return window.AudioContext || window.webkitAudioContext || null;
}

function audioContext() {
  if (context && context.state !== 'closed') return context;
  const AudioContextClass = contextClass();
  context = AudioContextClass ? new AudioContextClass() : null;
  return context;
}

const GESTURES = ['click', 'keydown'];

function stopResumingOnGesture() {
  GESTURES.forEach((type) => document.removeEventListener(type, resumeOnGesture, true));
}

function resumeOnGesture() {
  if (!context || context.state === 'closed') return;
  if (context.state === 'running') {
    stopResumingOnGesture();
    return;
  }
  context.resume().catch(() => {
    // Refused: the next gesture or tone tries again.
  });
}

if (contextClass()) {
  GESTURES.forEach((type) => document.addEventListener(type, resumeOnGesture, true));
}

function clampVolume(percent) {
  const value = Number(percent);
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

/**
 * Plays a tone. Without arguments the configured tone and volume are used;
 * an unknown tone id plays `default`. Never throws: no audio support or a
 * refused resume only means nothing is heard.
 * @param {string} [toneId]
 * @param {number} [volume] 0–100
 */
export async function playTone(toneId, volume) {
  try {
    const config = getNotifyConfig();
    const notes = TONES[toneId ?? config.tone] ?? TONES.default;
    const gainValue = clampVolume(volume ?? config.volume) / 100;

    const ctx = audioContext();
    if (!ctx) return;
    if (ctx.state !== 'running') await ctx.resume();

    const gain = ctx.createGain();
    gain.gain.value = gainValue;
    gain.connect(ctx.destination);

    const start = ctx.currentTime + START_AHEAD_S;
    let last = null;
    for (const [frequency, offset, length, type] of notes) {
      const oscillator = ctx.createOscillator();
      oscillator.type = type;
      oscillator.frequency.value = frequency;
      oscillator.connect(gain);
      oscillator.start(start + offset);
      oscillator.stop(start + offset + length);
      if (!last || offset + length > last.end) last = { oscillator, end: offset + length };
    }
    // The gain stays in the graph until the tone's last note has ended.
    last.oscillator.addEventListener('ended', () => gain.disconnect(), { once: true });
  } catch (err) {
    console.warn('[Notification] 提示音播放失败:', err);
  }
}

// ---- Banners ----------------------------------------------------------------

// Banners: cards from the UI kit, stacked in one container that sits in the
// corner of whichever region the user can see — the desktop, or the chat
// panel when the desktop is collapsed or the window is narrow.

const CONTAINER_CLASS = 'ui-banner-container';
const NARROW_MAX_WIDTH = 768;

const TYPES = new Set(['schedule', 'system', 'channel', 'agent']);
const SEVERITIES = new Set(['warning', 'critical', 'resolved']);

let container = null;

// The function panel holds the desktop canvas too, so its collapse hides
// banners there just as the desktop's collapse does.
function desktopHidden() {
  const app = document.getElementById('app');
  return Boolean(app && (app.classList.contains('desktop-collapsed') || app.classList.contains('fp-collapsed')));
}

function containerHome() {
  const chatPanel = document.getElementById('chat-panel');
  if (chatPanel && (desktopHidden() || window.innerWidth <= NARROW_MAX_WIDTH)) return chatPanel;
  return document.getElementById('desktop-canvas')
    ?? document.getElementById('desktop-panel')
    ?? document.body;
}

/** Moves the banner container to where it belongs now (after layout changes). */
export function relocateNotifyContainer() {
  if (!container) return;
  const home = containerHome();
  // Re-inserting restarts the cards' transitions, so only move when needed.
  if (container.parentElement !== home) home.append(container);
}

function bannerContainer() {
  if (!container) {
    container = document.createElement('div');
    container.className = CONTAINER_CLASS;
  }
  relocateNotifyContainer();
  return container;
}

function kindClasses({ type, severity, urgent }) {
  const classes = [`ui-banner--${TYPES.has(type) ? type : 'system'}`];
  if (SEVERITIES.has(severity)) classes.push(`ui-banner--${severity}`);
  else if (urgent) classes.push('ui-banner--critical');
  return classes;
}

/**
 * Shows a banner; see the option table of the notification module.
 * @returns {{el: HTMLElement, dismiss: () => void}}
 */
export function showBanner({
  type = 'system',
  severity,
  urgent = false,
  title = '',
  subtitle = '',
  description = '',
  icon = 'ri-notification-line',
  duration = 8000,
  sound = false,
  soundTone,
  actions,
  onClick,
} = {}) {
  const kitActions = (Array.isArray(actions) ? actions : []).map((action) => ({
    label: action?.label ?? '',
    primary: action?.class === 'primary',
    onClick: action?.onClick,
  }));
  const banner = createBanner({
    title, subtitle, description, icon, urgent, duration, actions: kitActions, onClick,
  });
  banner.el.classList.add(...kindClasses({ type, severity, urgent }));
  bannerContainer().append(banner.el);

  if (sound) {
    const config = getNotifyConfig();
    if (config.soundEnabled) playTone(soundTone || config.tone, config.volume);
  }
  return banner;
}

// ---- Sound settings controls ------------------------------------------------

// Binds the sound controls of the settings window to the stored settings:
// every change is saved at once, and the preview plays even while sound is
// off, so the member can choose a tone before turning it on.

function update(change) {
  saveNotifyConfig({ ...getNotifyConfig(), ...change });
}

/**
 * Binds `notify-sound-toggle`, `notify-tone-select`, `notify-volume-slider`
 * (with `notify-volume-value`) and `notify-tone-preview`. Binds nothing when
 * any of the first three is missing.
 * @returns {() => void} unbinds the controls
 */
export function initNotifyConfigUI() {
  const toggle = document.getElementById('notify-sound-toggle');
  const select = document.getElementById('notify-tone-select');
  const slider = document.getElementById('notify-volume-slider');
  if (!toggle || !select || !slider) return () => {};
  const readout = document.getElementById('notify-volume-value');
  const preview = document.getElementById('notify-tone-preview');

  const config = getNotifyConfig();
  toggle.checked = Boolean(config.soundEnabled);
  select.value = config.tone;
  slider.value = String(config.volume);
  if (readout) readout.textContent = String(config.volume);

  const onToggle = () => update({ soundEnabled: toggle.checked });
  const onTone = () => update({ tone: select.value });
  const onVolume = () => {
    const volume = Math.round(Number(slider.value));
    if (readout) readout.textContent = String(volume);
    update({ volume });
  };
  const onPreview = () => playTone(select.value, Number(slider.value));

  toggle.addEventListener('change', onToggle);
  select.addEventListener('change', onTone);
  slider.addEventListener('input', onVolume);
  preview?.addEventListener('click', onPreview);

  return () => {
    toggle.removeEventListener('change', onToggle);
    select.removeEventListener('change', onTone);
    slider.removeEventListener('input', onVolume);
    preview?.removeEventListener('click', onPreview);
  };
}

// ---- Connection alert -------------------------------------------------------

// Turns drops of the session stream into a banner, but only when they last:
// short outages (a reconnect within the grace period) are never shown.

const GRACE_MS = 5000;
const RESOLVED_MS = 4000;

let graceTimer = null;
let userTold = false;
let lostBanner = null;

function lostBannerShowing() {
  return Boolean(lostBanner?.el.isConnected);
}

function tellConnectionLost() {
  graceTimer = null;
  userTold = true;
  // A second drop report while the first banner is still up (the stream
  // gives up after its last retry, say) must not stack another one.
  if (lostBannerShowing()) return;
  lostBanner = showBanner({
    type: 'system',
    severity: 'critical',
    title: '连接已断开',
    description: '与服务器的连接已断开，正在尝试重连...',
    icon: 'ri-error-warning-fill',
    duration: 0,
    sound: true,
    soundTone: 'urgent',
  });
}

export const ConnectionAlert = {
  onDisconnected() {
    if (graceTimer !== null) return;
    graceTimer = setTimeout(tellConnectionLost, GRACE_MS);
  },

  /** At sign-out: a drop of the session that ended is nobody's news, now or at the next sign-in. */
  reset() {
    clearTimeout(graceTimer);
    graceTimer = null;
    if (lostBannerShowing()) lostBanner.dismiss();
    lostBanner = null;
    userTold = false;
  },

  onConnected() {
    if (graceTimer !== null) {
      clearTimeout(graceTimer);
      graceTimer = null;
      return;
    }
    if (lostBannerShowing()) lostBanner.dismiss();
    lostBanner = null;
    if (!userTold) return;
    userTold = false;
    showBanner({
      type: 'system',
      severity: 'resolved',
      title: '连接已恢复',
      icon: 'ri-checkbox-circle-line',
      duration: RESOLVED_MS,
    });
  },
};

// ---- Operating-system notifications -------------------------------------------------

/**
 * Native build: a notification through the shell's notification service.
 * The web build has none; it uses `sendBrowserNotification`.
 */
export async function sendDesktopNotification(title, body) {
  if (!isNativeShell) return;
  try {
    await shell.notification.send({ title, body });
  } catch (err) {
    console.warn('[Notification] 桌面通知发送失败:', err);
  }
}

function showBrowserNotification(title, body) {
  try {
    new Notification(title, { body });
  } catch (err) {
    // Some browsers allow notifications only from a service worker.
    if (isNativeShell) console.warn('[Notification] 浏览器通知发送失败:', err);
  }
}

/** A notification through the browser's API, asking for permission once when it is undecided. */
export async function sendBrowserNotification(title, body) {
  if (typeof window.Notification !== 'function') return;
  if (Notification.permission === 'granted') {
    showBrowserNotification(title, body);
    return;
  }
  if (Notification.permission === 'denied') return;
  try {
    if ((await Notification.requestPermission()) === 'granted') showBrowserNotification(title, body);
  } catch (err) {
    if (isNativeShell) console.warn('[Notification] 通知权限请求失败:', err);
  }
}
