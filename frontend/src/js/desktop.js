// Desktop facade: the registry of windows, badges, the connection dot, the
// display-mode preference and the in-window view stack. How windows look is
// left to one of two drivers, loaded only when their mode is first used:
// floating windows (`desktop-mode.js`) or the function panel (`fp-mode.js`).
// Callers only ever talk to `Desktop`, so they never know which is active.

import { isNarrowViewport, readItem, writeItem } from './window-store.js';

export const MODES = Object.freeze({ FP: 'fp', DESKTOP: 'desktop' });
const CONNECTION_LABELS = { connected: '已连接', connecting: '连接中...' };
const BADGE_SLOTS = [
  ['.dock-item', '.dock-badge'],
  ['.desktop-icon', '.icon-badge'],
  ['.navibar-item', '.navibar-badge'],
];

const DRIVER_LOADERS = {
  [MODES.DESKTOP]: async (shell) => (await import('./desktop-mode.js')).createDesktopDriver(shell),
  [MODES.FP]: async (shell) => (await import('./fp-mode.js')).createFpDriver(shell),
};

function displayModeKey(memberId) {
  return `uvra_display_mode_${memberId}`;
}

/** The member's stored display mode; anything but `desktop` reads as `fp`. */
export function readDisplayMode(memberId) {
  if (!memberId) return MODES.FP;
  return readItem(displayModeKey(memberId)) === MODES.DESKTOP ? MODES.DESKTOP : MODES.FP;
}

export function writeDisplayMode(memberId, mode) {
  if (!memberId) return;
  writeItem(displayModeKey(memberId), mode);
}

// Phones always run on the floating driver's element classes.
function effectiveMode(memberId) {
  return isNarrowViewport() ? MODES.DESKTOP : readDisplayMode(memberId);
}

function badgeText(value) {
  if (!value) return null;
  return Number(value) > 99 ? '99+' : String(value);
}

const windows = new Map();
const drivers = new Map(); // mode → driver object, or the promise of one while it loads
let mode = null;
// The mode a switch is loading the driver of; the mode in force stays until it is loaded.
let pendingMode = null;
let activeDriver = null;
let memberId = null;
let initialized = false;
// Each restore or switch takes a ticket; one that finds a later ticket once
// its driver has loaded leaves the page to the later one.
let ticket = 0;

function deferred() {
  let resolve;
  const promise = new Promise((settle) => {
    resolve = settle;
  });
  return { promise, resolve, settled: false };
}

// Settles once a driver shows the signed-in member's layout; renewed at
// sign-out and while a switch is under way.
let layoutReady = deferred();

function renewLayoutReady() {
  if (layoutReady.settled) layoutReady = deferred();
}

function settleLayoutReady() {
  layoutReady.settled = true;
  layoutReady.resolve();
}

/** The open side effects: the window's own `onOpen`, then the open event. */
function notifyOpen(winId) {
  const config = windows.get(winId);
  if (typeof config?.onOpen === 'function') {
    try {
      config.onOpen();
    } catch (err) {
      console.error(`[Shell] opening ${winId} failed:`, err);
    }
  }
  window.dispatchEvent(new CustomEvent('desktop:window-open', { detail: { winId } }));
}

const shell = Object.freeze({ windows, notifyOpen });

async function loadDriver(wanted) {
  const load = DRIVER_LOADERS[wanted];
  if (!load) throw new Error(`[Shell] 未知显示模式: ${wanted}`);
  let driver = drivers.get(wanted);
  if (!driver) {
    driver = load(shell);
    drivers.set(wanted, driver);
    // A failed load may succeed on a later attempt (a flaky network).
    driver.catch(() => {
      if (drivers.get(wanted) === driver) drivers.delete(wanted);
    });
  }
  const ready = await driver;
  drivers.set(wanted, ready);
  return ready;
}

// Mounts a loaded driver and brings it up to date: every registration in
// order, then the member's layout.
function activateDriver(driver, active) {
  activeDriver = driver;
  driver.mount();
  for (const config of windows.values()) driver.onWindowRegistered(config);
  driver.restoreLayout(memberId);
  settleLayoutReady();
  window.dispatchEvent(new CustomEvent('desktop:mode-changed', { detail: { mode: active } }));
}

export const Desktop = {
  /** Once per page life; loads no driver. */
  init() {
    if (initialized) return;
    initialized = true;
    document.getElementById('desktop-expand-btn')?.addEventListener('click', () => activeDriver?.expand?.());
  },

  async restoreLayout(nextMemberId) {
    memberId = nextMemberId;
    const wanted = effectiveMode(nextMemberId);
    const mine = ++ticket;
    pendingMode = null;
    renewLayoutReady();
    const driver = await loadDriver(wanted);
    if (mine !== ticket) return;
    // The previous member may have used the other mode: its driver steps back.
    if (activeDriver && activeDriver !== driver) activeDriver.unmount();
    mode = wanted;
    activateDriver(driver, wanted);
  },

  async switchMode(next) {
    if (!DRIVER_LOADERS[next]) throw new Error(`[Shell] 未知显示模式: ${next}`);
    if (isNarrowViewport()) {
      writeDisplayMode(memberId, next);
      return;
    }
    if (next === pendingMode) return;
    if (next === mode) {
      // Back to the mode in force before the other one loaded: that switch is dropped.
      if (pendingMode !== null) {
        ticket += 1;
        pendingMode = null;
        if (activeDriver) settleLayoutReady();
      }
      return;
    }
    const mine = ++ticket;
    pendingMode = next;
    renewLayoutReady();
    // Loaded before the mode in force steps back: a load that fails leaves
    // that mode on screen and stored, and asking again tries the load again.
    let driver;
    try {
      driver = await loadDriver(next);
    } catch (err) {
      if (mine === ticket) {
        pendingMode = null;
        if (activeDriver) settleLayoutReady();
      }
      throw err;
    }
    if (mine !== ticket) return;
    pendingMode = null;
    writeDisplayMode(memberId, next);
    activeDriver?.unmount();
    mode = next;
    activateDriver(driver, next);
  },

  getMode() {
    return mode;
  },

  refreshVisibility() {
    activeDriver?.refreshVisibility?.();
  },

  /** At sign-out; the stored layouts stay for the next sign-in. */
  clearLayout() {
    // A restore or switch still loading its driver belongs to the member leaving.
    ticket += 1;
    pendingMode = null;
    activeDriver?.clearLayout();
    memberId = null;
    renewLayoutReady();
  },

  /** Resolves once the signed-in member's layout is shown (for callers that must not race the restore). */
  whenLayoutReady() {
    return layoutReady.promise;
  },

  registerWindow(config) {
    if (!config?.id) return;
    windows.set(config.id, config);
    activeDriver?.onWindowRegistered(config);
  },

  unregisterWindow(winId) {
    windows.delete(winId);
    activeDriver?.onWindowUnregistered(winId);
  },

  openWindow(winId) {
    activeDriver?.openWindow(winId);
  },

  closeWindow(winId) {
    activeDriver?.closeWindow(winId);
  },

  isWindowOpen(winId) {
    return activeDriver ? !!activeDriver.isWindowOpen(winId) : false;
  },

  notifyOpen,

  // 'connected', 'connecting' or anything else (shown as disconnected).
  setConnectionStatus(status) {
    const label = CONNECTION_LABELS[status] ?? '已断开';
    const known = status === 'connected' || status === 'connecting' ? status : 'disconnected';
    const dot = document.querySelector('.desktop-conn-dot');
    if (dot) dot.className = `desktop-conn-dot ${known}`;
    const text = document.querySelector('.desktop-menubar-conn-label');
    if (text) text.textContent = label;
    const mobileDot = document.getElementById('mobile-conn-dot');
    if (mobileDot) mobileDot.className = `mobile-conn-dot ${known}`;
    const mobileLabel = document.getElementById('mobile-conn-label');
    if (mobileLabel) mobileLabel.textContent = label;
  },

  /** The badge of one window, on its dock button, desktop icon and navigation entry. */
  setBadge(winId, value) {
    const text = badgeText(value);
    const id = CSS.escape(String(winId));
    for (const [holder, badge] of BADGE_SLOTS) {
      const el = document.querySelector(`${holder}[data-win="${id}"] ${badge}`);
      if (!el) continue;
      if (text === null) {
        el.style.display = 'none';
      } else {
        el.textContent = text;
        el.style.display = 'flex';
      }
    }
  },

  clearBadge(winId) {
    Desktop.setBadge(winId, 0);
  },

  setHandoverBadge(count) {
    Desktop.setBadge('win-handover', count);
  },
};

// ---- View stack -----------------------------------------------------------------
// A window with several screens holds them as `.win-body .win-view[data-view]`,
// exactly one of them `active`. History is kept per window element, weakly,
// so a removed window takes its history with it.

const SLIDE_IN = 'win-view-slide-in';
const SLIDE_BACK = 'win-view-slide-back';

const histories = new WeakMap();
// The animationend listener still waiting on each view, so a new transition
// (or a view hidden before its animation ran) never leaves one behind.
const pendingAnimationEnds = new WeakMap();

function viewsOf(winEl) {
  return [...winEl.querySelectorAll('.win-body .win-view')];
}

function findView(winEl, viewName) {
  return viewsOf(winEl).find((view) => view.dataset.view === viewName) ?? null;
}

function activeView(winEl) {
  return viewsOf(winEl).find((view) => view.classList.contains('active')) ?? null;
}

function historyOf(winEl) {
  let history = histories.get(winEl);
  if (!history) {
    history = [];
    histories.set(winEl, history);
  }
  return history;
}

function releaseAnimation(view) {
  const pending = pendingAnimationEnds.get(view);
  if (pending) {
    view.removeEventListener('animationend', pending);
    pendingAnimationEnds.delete(view);
  }
  view.classList.remove(SLIDE_IN, SLIDE_BACK);
}

function activate(winEl, target, animationClass) {
  for (const view of viewsOf(winEl)) {
    if (view !== target) {
      view.classList.remove('active');
      releaseAnimation(view);
    }
  }
  target.classList.add('active');
  releaseAnimation(target);
  if (!animationClass) return;
  const onEnd = () => releaseAnimation(target);
  pendingAnimationEnds.set(target, onEnd);
  target.addEventListener('animationend', onEnd, { once: true });
  target.classList.add(animationClass);
}

export function winPushView(winEl, viewName) {
  if (!winEl) return;
  const target = findView(winEl, viewName);
  const current = activeView(winEl);
  if (!target || target === current) return;
  if (current) historyOf(winEl).push(current.dataset.view);
  activate(winEl, target, SLIDE_IN);
}

export function winPopView(winEl) {
  if (!winEl) return;
  const history = historyOf(winEl);
  if (history.length === 0) return;
  const target = findView(winEl, history.pop());
  if (!target) return;
  activate(winEl, target, SLIDE_BACK);
}

export function winResetView(winEl, viewName) {
  if (!winEl) return;
  historyOf(winEl).length = 0;
  const target = findView(winEl, viewName);
  if (!target || target.classList.contains('active')) return;
  activate(winEl, target, null);
}
