// Driver of display mode `desktop`: the shared window elements float over a
// canvas with desktop icons, a dock lists the open windows, the menu bar has
// a view menu and a clock, and a divider sizes or collapses the whole panel.
// Each member's window geometry, open windows, stacking and icon order are
// kept in local storage (never on phones, never without a member).

import { Lifetime } from './lifetime.js';
import { createPanelDivider } from './panel-divider.js';
import { createDock } from './desktop-dock.js';
import { createIconGrid } from './desktop-icons.js';
import { createMenubar } from './desktop-menubar.js';
import { isNarrowViewport, readItem, readJson, UNREADABLE, writeItem } from './window-store.js';
import {
  applyGeometry, clamp, createWindowFrames, pixels, readGeometry, WIN_MIN_H, WIN_MIN_W,
} from './desktop-windows.js';
import { relocateNotifyContainer } from './notification.js';

const WINDOW_MODE_KEY = 'uvra_desktop_win_mode';
const WINDOW_MODES = new Set(['standard', 'maximized']);

const windowsKey = (memberId) => `uvra_desktop_windows_${memberId}`;
const iconsKey = (memberId) => `uvra_desktop_icons_${memberId}`;

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function readWindowMode() {
  return readItem(WINDOW_MODE_KEY) === 'maximized' ? 'maximized' : 'standard';
}

/**
 * @param {{ windows: Map<string, object>, notifyOpen: (winId: string) => void }} shell
 */
export function createDesktopDriver(shell) {
  const app = document.getElementById('app');
  const canvas = document.getElementById('desktop-canvas');
  const iconLayer = document.getElementById('desktop-icons');

  let memberId = null;
  // Set at sign-out: the next restore is for a member who must find nothing
  // of the previous one open.
  let memberChanged = false;
  // From mount to unmount: the listeners on the divider, the menus, the
  // window frames, the dock and the icons, the clock and the canvas observer.
  let lifetime = null;
  let windowMode = readWindowMode();
  // Windows the show-desktop button hid; shown again by it or by any dock click.
  const peeked = new Set();

  const frames = createWindowFrames({ canvas, onControl, onGeometryCommitted: saveLayout });
  const dock = createDock({ onItemClick, beforeItemClick: unpeek, onShowDesktop: togglePeek });
  const divider = createPanelDivider({
    dividerId: 'desktop-divider',
    collapsedClass: 'desktop-collapsed',
    ratioProperty: '--desktop-ratio',
    ratioKey: 'uvra_desktop_ratio',
    collapsedKey: 'uvra_desktop_collapsed',
    min: 260,
    fadeStart: 180,
    fadeEnd: 100,
    chatMin: 280,
    defaultRatio: 0.68,
    onCollapsedChanged: relocateNotifyContainer,
  });
  const menubar = createMenubar({ getWindowMode: () => windowMode, setWindowMode });
  const icons = createIconGrid({ canvas, layer: iconLayer, openWindow, storeOrder: storeIconOrder });

  function windowEl(winId) {
    if (typeof winId !== 'string' || !winId) return null;
    const el = document.getElementById(winId);
    return el?.classList.contains('desktop-window') ? el : null;
  }

  // A window fading out is already on its way to hidden.
  function isShown(el) {
    return !el.classList.contains('hidden') && !frames.isLeaving(el);
  }

  // ---- Opening and closing ----

  function openWindow(winId) {
    const el = windowEl(winId);
    if (!el) return;
    if (divider.isCollapsed()) divider.expand();
    if (isShown(el)) {
      frames.focus(el);
      return;
    }
    forgetPeeked(el);
    if (windowMode === 'maximized' && !frames.memoryOf(el).full) frames.goFullSize(el, true);
    else frames.fitIntoCanvas(el);
    frames.playOpen(el, saveLayout);
    frames.focus(el);
    dock.mark(winId, { visible: true, active: true });
    shell.notifyOpen(winId);
    saveLayout();
  }

  function closeWindow(winId) {
    const el = windowEl(winId);
    if (!el) return;
    if (peeked.has(el)) {
      // Hidden by show-desktop, yet closed now: it must not come back with the others.
      forgetPeeked(el);
      dock.mark(winId, { visible: false, active: false });
      saveLayout();
      return;
    }
    if (el.classList.contains('hidden')) return;
    frames.playOut(el, 'close', saveLayout);
    dock.mark(winId, { visible: false, active: false });
  }

  // The dock button stays, so the dock brings the window back.
  function minimise(el) {
    if (el.classList.contains('hidden')) return;
    frames.playOut(el, 'minimise', saveLayout);
  }

  function toggleMaximise(el) {
    if (frames.memoryOf(el).full) frames.restoreNormal(el);
    else frames.goFullSize(el, false);
    frames.focus(el);
    saveLayout();
  }

  function onControl(action, el) {
    if (action === 'close') closeWindow(el.id);
    else if (action === 'minimise') minimise(el);
    else if (action === 'maximise') toggleMaximise(el);
  }

  function setWindowMode(mode) {
    if (!WINDOW_MODES.has(mode)) return;
    windowMode = mode;
    writeItem(WINDOW_MODE_KEY, mode);
    if (mode === 'standard') {
      // Only what the mode made full size; the windows' own buttons stay obeyed.
      for (const el of frames.allWindows()) {
        if (frames.memoryOf(el).fullByMode) frames.restoreNormal(el);
      }
    }
    saveLayout();
  }

  // ---- Dock and show-desktop ----

  function onItemClick(winId) {
    const el = windowEl(winId);
    if (el && isShown(el)) frames.focus(el);
    else openWindow(winId);
  }

  function togglePeek() {
    if (peeked.size > 0) {
      unpeek();
      return;
    }
    frames.settleAll();
    for (const el of frames.allWindows()) {
      if (el.classList.contains('hidden')) continue;
      el.classList.add('hidden');
      peeked.add(el);
    }
    dock.setShowDesktopActive(peeked.size > 0);
  }

  function unpeek() {
    if (peeked.size === 0) return;
    for (const el of peeked) el.classList.remove('hidden');
    peeked.clear();
    dock.setShowDesktopActive(false);
  }

  function forgetPeeked(el) {
    if (!peeked.delete(el)) return;
    if (peeked.size === 0) dock.setShowDesktopActive(false);
  }

  // ---- Stored layout ----

  function mayStore() {
    return lifetime !== null && memberId !== null && !isNarrowViewport();
  }

  function saveLayout() {
    if (!mayStore()) return;
    const records = {};
    for (const el of frames.allWindows()) {
      if (!el.id) continue;
      const memory = frames.memoryOf(el);
      records[el.id] = {
        ...readGeometry(el),
        // Windows the show-desktop button hid are still the member's open windows.
        open: !el.classList.contains('hidden') || peeked.has(el),
        zIndex: el.style.zIndex,
        savedStyle: memory.fullByMode && memory.normal ? { ...memory.normal } : null,
      };
    }
    writeItem(windowsKey(memberId), JSON.stringify(records));
  }

  function storeIconOrder(order) {
    if (!mayStore()) return;
    writeItem(iconsKey(memberId), JSON.stringify({ order }));
  }

  // Nothing of a previous member (or of the other display mode) stays open.
  function hideAllWindows() {
    peeked.clear();
    dock.setShowDesktopActive(false);
    for (const el of frames.allWindows()) {
      frames.resetToStart(el);
      el.classList.add('hidden');
    }
    dock.markAllClosed();
  }

  function applyRecordGeometry(el, record) {
    const stored = { left: text(record.left), top: text(record.top), width: text(record.width), height: text(record.height) };
    if (isRecord(record.savedStyle)) {
      applyGeometry(el, stored);
      const normal = record.savedStyle;
      frames.adoptModeFullSize(el, { left: text(normal.left), top: text(normal.top), width: text(normal.width), height: text(normal.height) });
      return;
    }
    if (!Object.values(stored).some(Boolean)) return;
    el.style.width = stored.width;
    el.style.height = stored.height;
    const canvasWidth = canvas.clientWidth || window.innerWidth;
    const canvasHeight = canvas.clientHeight || window.innerHeight;
    const width = pixels(stored.width) ?? (el.offsetWidth || WIN_MIN_W);
    const height = pixels(stored.height) ?? (el.offsetHeight || WIN_MIN_H);
    el.style.left = `${clamp(pixels(stored.left) ?? 0, 0, Math.max(0, canvasWidth - width))}px`;
    el.style.top = `${clamp(pixels(stored.top) ?? 0, 0, Math.max(0, canvasHeight - height))}px`;
  }

  function restoreWindows() {
    const records = readJson(windowsKey(memberId));
    // A switch from the function panel by a member with no floating layout
    // yet keeps the window in use on screen, now floating (an unreadable
    // layout hides everything). A new member's sign-in finds nothing of the
    // previous member's open.
    if (records === null && !memberChanged) {
      for (const el of frames.allWindows()) {
        if (!el.classList.contains('hidden')) dock.mark(el.id, { visible: true, active: true });
      }
      return;
    }
    hideAllWindows();
    if (!isRecord(records)) return;
    let topWindow = null;
    let topZ = 0;
    for (const el of frames.allWindows()) {
      const record = records[el.id];
      if (!isRecord(record)) continue;
      applyRecordGeometry(el, record);
      if (record.open !== true) continue;
      el.classList.remove('hidden');
      dock.mark(el.id, { visible: true, active: true });
      shell.notifyOpen(el.id);
      const z = Number.parseInt(text(record.zIndex), 10);
      if (Number.isFinite(z) && z !== 0) {
        el.style.zIndex = String(z);
        if (topWindow === null || z > topZ) {
          topWindow = el;
          topZ = z;
        }
      }
    }
    if (topWindow) {
      frames.raiseCounterTo(topZ);
      topWindow.classList.add('focused');
    }
  }

  function restoreIconOrder() {
    const stored = readJson(iconsKey(memberId));
    if (stored === null) icons.restoreOrder(null);
    else if (stored === UNREADABLE || !Array.isArray(stored?.order)) icons.restoreOrder(undefined);
    else icons.restoreOrder(stored.order);
  }

  function listen() {
    lifetime = new Lifetime();
    const { signal } = lifetime;
    divider.bind(signal);
    menubar.bind(signal);
    for (const el of frames.allWindows()) frames.bind(el, signal);
    dock.bind(signal);
    icons.start(signal);
    menubar.startClock();
    lifetime.add(menubar.stopClock);
  }

  function stopListening() {
    lifetime?.end();
    lifetime = null;
  }

  // ---- Driver interface ----

  return {
    mount() {
      // A mount while mounted (a new member's restore) listens anew.
      stopListening();
      app?.classList.add('desktop-mode');
      app?.classList.remove('fp-mode', 'fp-collapsed');
      for (const el of frames.allWindows()) el.classList.remove('fp-docked');
      listen();
      windowMode = readWindowMode();
      divider.applyStored();
    },

    unmount() {
      // Running animations end now, so the next driver takes over settled windows.
      frames.settleAll();
      divider.release();
      menubar.closeMenus();
      stopListening();
    },

    openWindow,
    closeWindow,

    isWindowOpen(winId) {
      const el = windowEl(winId);
      return Boolean(el) && !el.classList.contains('hidden');
    },

    restoreLayout(nextMemberId) {
      memberId = nextMemberId || null;
      if (memberId === null || isNarrowViewport()) return;
      restoreWindows();
      restoreIconOrder();
      memberChanged = false;
    },

    clearLayout() {
      memberId = null;
      memberChanged = true;
      icons.forget();
    },

    onWindowRegistered(config) {
      if (!config?.id) return;
      dock.ensure(config);
      if (config.desktopIcon === true) icons.ensureIcon(config);
      const el = windowEl(config.id);
      if (!el) return;
      if (lifetime) frames.bind(el, lifetime.signal);
      if (isShown(el)) dock.mark(config.id, { visible: true, active: true });
    },

    onWindowUnregistered(winId) {
      dock.remove(winId);
      closeWindow(winId);
    },

    expand() {
      divider.expand();
    },
  };
}
