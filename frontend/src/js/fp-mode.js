// Function-panel display mode: one window at a time, docked into the panel
// between a narrow navigation bar on the far left and the chat. Docking only
// changes classes on the shared window elements, so a window (and its app
// frame) is never moved to another parent nor reloaded.
import { BUILTIN_APPS, isShownTo } from './builtin-apps.js';
import { relocateNotifyContainer } from './notification.js';
import { Lifetime } from './lifetime.js';
import { getAuth } from './os-core.js';
import { createPanelDivider, dragDivider } from './panel-divider.js';
import { fillIcon, glyphOf } from './window-icon.js';
import { isNarrowViewport, readItem, readJson, writeItem } from './window-store.js';

const NAV_W_MIN = 56;
const NAV_W_MAX = 280;
const NAV_W_LABEL = 110;
const NAV_W_DEFAULT = 56;
const DRAG_THRESHOLD = 6;
const LONG_PRESS_MS = 200;
const PLUGIN_WINDOW_PREFIX = 'win-plugin-';

const activeKey = (memberId) => `uvra_fp_active_${memberId}`;
const orderKey = (memberId) => `uvra_navibar_order_${memberId}`;
const widthKey = (memberId) => `uvra_navibar_width_${memberId}`;

// ---- Storage -------------------------------------------------------------------

function readNavWidth(memberId) {
  if (!memberId) return NAV_W_DEFAULT;
  const width = Number.parseFloat(readItem(widthKey(memberId)) ?? '');
  return Number.isFinite(width) ? width : NAV_W_DEFAULT;
}

function readOrder(memberId) {
  if (!memberId) return null;
  const order = readJson(orderKey(memberId))?.order;
  return Array.isArray(order) ? order.filter((id) => typeof id === 'string') : null;
}

// ---- Geometry ------------------------------------------------------------------

function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

// ---- Navigation entries -------------------------------------------------------------

function isAdministrator() {
  try {
    const auth = getAuth();
    return Boolean(auth?.isAdmin() || auth?.isSuperAdmin());
  } catch {
    return false; // nobody signed in yet
  }
}

function builtinEntries() {
  const admin = isAdministrator();
  return BUILTIN_APPS
    .filter((app) => app.navigable && isShownTo(app, admin))
    .map((app) => ({ winId: app.winId, label: app.label, glyph: app.icon, colorClass: app.iconClass, image: null }));
}

function marketplaceEntries(windows) {
  const entries = [];
  for (const [winId, config] of windows) {
    if (!winId.startsWith(PLUGIN_WINDOW_PREFIX) || config?.desktopIcon !== true) continue;
    entries.push({
      winId,
      label: config.desktopLabel || config.title || winId,
      glyph: glyphOf(config),
      colorClass: null,
      image: config.desktopIconImg || null,
    });
  }
  return entries;
}

// Ids in the stored order first, in that order; the others after them in their own.
function applyOrder(entries, order) {
  if (!order) return entries;
  const rank = new Map();
  order.forEach((winId, index) => {
    if (!rank.has(winId)) rank.set(winId, index);
  });
  return entries
    .map((entry, index) => ({ entry, index, rank: rank.get(entry.winId) ?? Infinity }))
    .sort((a, b) => (a.rank === b.rank ? a.index - b.index : a.rank - b.rank))
    .map(({ entry }) => entry);
}

function iconElement(entry) {
  const holder = document.createElement('span');
  holder.className = 'navibar-icon';
  if (entry.image) {
    holder.classList.add('navibar-icon--image');
    fillIcon(holder, entry.image, entry.glyph, { onFallback: () => holder.classList.remove('navibar-icon--image') });
  } else {
    if (entry.colorClass) holder.classList.add(entry.colorClass);
    fillIcon(holder, null, entry.glyph);
  }
  return holder;
}

function entryElement(entry, badge) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'navibar-item';
  button.dataset.win = entry.winId;
  button.title = entry.label;

  const badgeEl = document.createElement('span');
  badgeEl.className = 'navibar-badge';
  badgeEl.textContent = badge?.text ?? '';
  badgeEl.style.display = badge?.display || 'none';

  const label = document.createElement('span');
  label.className = 'navibar-label';
  label.textContent = entry.label;

  button.append(iconElement(entry), badgeEl, label);
  return button;
}

// ---- Driver -------------------------------------------------------------------------

/**
 * The driver of display mode `fp`.
 * @param {{ windows: Map<string, object>, notifyOpen: (winId: string) => void }} shell
 */
export function createFpDriver(shell) {
  const byId = (id) => document.getElementById(id);
  const root = document.documentElement;

  let memberId = null;
  // From mount to unmount: the listeners of the bar, its entries and the dividers.
  let lifetime = null;
  let dockedId = null;
  // The running drag of the navigation bar's divider (its early finish) and
  // the press or drag of an entry.
  let finishNavDrag = null;
  let entryPress = null;
  // A drag ends with a pointer release that the browser may follow with a click.
  let swallowNextPointerClick = false;

  // Only window elements dock: a stray id must never hide another part of the page.
  const windowEl = (winId) => {
    const el = typeof winId === 'string' && winId ? byId(winId) : null;
    return el?.classList.contains('desktop-window') ? el : null;
  };
  const app = () => byId('app');
  const navibar = () => byId('navibar');
  const navItems = () => byId('navibar-items');

  const divider = createPanelDivider({
    dividerId: 'fp-divider',
    collapsedClass: 'fp-collapsed',
    ratioProperty: '--fp-ratio',
    ratioKey: 'uvra_fp_ratio',
    collapsedKey: 'uvra_fp_collapsed',
    min: 220,
    fadeStart: 160,
    fadeEnd: 110,
    chatMin: 280,
    defaultRatio: 0.42,
    reserved: () => navWidth(),
    // One divider at a time: the panel's share depends on the bar's width.
    canDrag: () => !finishNavDrag,
    onCollapsedChanged: relocateNotifyContainer,
  });

  function navWidth() {
    return navibar()?.getBoundingClientRect().width || NAV_W_DEFAULT;
  }

  // ---- Navigation bar -----------------------------------------------------------

  function applyNavWidth(px) {
    const width = clamp(px, NAV_W_MIN, NAV_W_MAX);
    root.style.setProperty('--navibar-w', `${width}px`);
    navibar()?.setAttribute('data-expanded', String(width >= NAV_W_LABEL));
  }

  function markActiveEntry() {
    for (const item of navItems()?.querySelectorAll('.navibar-item') ?? []) {
      item.classList.toggle('is-active', item.dataset.win === dockedId);
    }
  }

  function renderNavibar() {
    const list = navItems();
    if (!list) return;
    // The facade set these badges on the old buttons; they move to the new ones.
    const badges = new Map();
    for (const item of list.querySelectorAll('.navibar-item[data-win]')) {
      const badge = item.querySelector('.navibar-badge');
      if (badge) badges.set(item.dataset.win, { text: badge.textContent, display: badge.style.display });
    }
    endEntryPress({ commit: false }); // its button is about to go
    const entries = applyOrder([...builtinEntries(), ...marketplaceEntries(shell.windows)], readOrder(memberId));
    list.replaceChildren(...entries.map((entry) => entryElement(entry, badges.get(entry.winId))));
    markActiveEntry();
  }

  function storeEntryOrder() {
    if (!memberId) return;
    const order = [...(navItems()?.querySelectorAll('.navibar-item[data-win]') ?? [])].map((item) => item.dataset.win);
    writeItem(orderKey(memberId), JSON.stringify({ order }));
  }

  // ---- Docking ------------------------------------------------------------------

  function undock() {
    const docked = dockedId ? byId(dockedId) : null;
    if (docked) {
      docked.classList.remove('fp-docked');
      docked.classList.add('hidden');
    }
    dockedId = null;
    markActiveEntry();
  }

  function dock(winId) {
    const target = windowEl(winId);
    if (!target) return false;
    if (dockedId && dockedId !== winId) undock();
    target.classList.remove('hidden');
    target.classList.add('fp-docked');
    dockedId = winId;
    markActiveEntry();
    return true;
  }

  function storedActive() {
    return memberId ? readItem(activeKey(memberId)) : null;
  }

  // Only the docked window is ever visible in this mode; whatever the
  // floating mode or an earlier member left open goes.
  function hideAllWindows() {
    for (const win of document.querySelectorAll('.desktop-window')) {
      win.classList.remove('fp-docked');
      win.classList.add('hidden');
    }
    dockedId = null;
    markActiveEntry();
  }

  // ---- Collapse and expand ------------------------------------------------------------

  // Collapsed by closing its window, the panel comes back with the last one.
  function expand({ bringBackActive = true } = {}) {
    divider.expand({
      beforeGrow() {
        if (!bringBackActive || dockedId) return;
        const active = storedActive();
        if (active) dock(active);
      },
    });
  }

  // ---- Navigation bar divider ------------------------------------------------------------

  function onNavDividerDown(event) {
    if (event.button !== 0 || isNarrowViewport() || finishNavDrag || divider.isDragging()) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = navWidth();
    finishNavDrag = dragDivider(event.currentTarget, event, {
      onMove: (move) => applyNavWidth(startWidth + move.clientX - startX),
      onEnd: () => {
        finishNavDrag = null;
        if (memberId) writeItem(widthKey(memberId), String(Math.round(navWidth())));
      },
    });
  }

  // ---- Entry press, click and reordering -------------------------------------------------

  function placeGhost(press) {
    press.ghost.style.left = `${press.x - press.grabX}px`;
    press.ghost.style.top = `${press.y - press.grabY}px`;
  }

  function startEntryDrag(press) {
    clearTimeout(press.timer);
    press.timer = null;
    press.dragging = true;
    const rect = press.item.getBoundingClientRect();
    press.grabX = press.startX - rect.left;
    press.grabY = press.startY - rect.top;
    const ghost = press.item.cloneNode(true);
    ghost.className = 'navibar-item navibar-item-ghost';
    ghost.removeAttribute('data-win');
    ghost.removeAttribute('title');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.style.width = `${rect.width}px`;
    ghost.style.height = `${rect.height}px`;
    press.ghost = ghost;
    placeGhost(press);
    // Inside the bar, so the bar's narrow or wide look applies to the copy too.
    (navibar() ?? document.body).append(ghost);
    press.item.classList.add('dragging');
  }

  // The entry goes before the first other entry whose middle lies below the pointer.
  function moveEntryTo(press) {
    const list = navItems();
    const others = [...list.querySelectorAll('.navibar-item')].filter((item) => item !== press.item);
    const before = others.find((item) => {
      const rect = item.getBoundingClientRect();
      return rect.top + rect.height / 2 > press.y;
    }) ?? null;
    if (before ? press.item.nextElementSibling !== before : list.lastElementChild !== press.item) {
      list.insertBefore(press.item, before);
    }
  }

  function onEntryPointerMove(event) {
    const press = entryPress;
    if (!press || event.pointerId !== press.pointerId) return;
    press.x = event.clientX;
    press.y = event.clientY;
    if (!press.dragging) {
      if (Math.hypot(press.x - press.startX, press.y - press.startY) < DRAG_THRESHOLD) return;
      startEntryDrag(press);
    }
    placeGhost(press);
    moveEntryTo(press);
  }

  function onEntryPointerEnd(event) {
    if (entryPress && event.pointerId === entryPress.pointerId) endEntryPress({ commit: true });
  }

  function endEntryPress({ commit }) {
    const press = entryPress;
    if (!press) return;
    entryPress = null;
    clearTimeout(press.timer);
    document.removeEventListener('pointermove', onEntryPointerMove);
    document.removeEventListener('pointerup', onEntryPointerEnd);
    document.removeEventListener('pointercancel', onEntryPointerEnd);
    if (!press.dragging) return; // a plain press: the click that follows opens the window
    press.ghost?.remove();
    press.item.classList.remove('dragging');
    swallowNextPointerClick = true;
    if (commit) storeEntryOrder();
  }

  function onEntryPointerDown(event) {
    if (event.button !== 0 || !event.isPrimary) return;
    const item = event.target.closest?.('.navibar-item[data-win]');
    if (!item || item.parentElement !== navItems()) return;
    endEntryPress({ commit: false });
    swallowNextPointerClick = false;
    const press = {
      item,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      x: event.clientX,
      y: event.clientY,
      grabX: 0,
      grabY: 0,
      dragging: false,
      ghost: null,
      timer: null,
    };
    press.timer = setTimeout(() => startEntryDrag(press), LONG_PRESS_MS);
    entryPress = press;
    document.addEventListener('pointermove', onEntryPointerMove);
    document.addEventListener('pointerup', onEntryPointerEnd);
    document.addEventListener('pointercancel', onEntryPointerEnd);
  }

  function onEntryClick(event) {
    const item = event.target.closest?.('.navibar-item[data-win]');
    // A keyboard activation (detail 0) is never the tail of a drag.
    if (swallowNextPointerClick && event.detail > 0) {
      swallowNextPointerClick = false;
      return;
    }
    if (!item || item.parentElement !== navItems()) return;
    driver.openWindow(item.dataset.win);
  }

  function listen(signal) {
    byId('navibar-divider')?.addEventListener('pointerdown', onNavDividerDown, { signal });
    divider.bind(signal);
    navItems()?.addEventListener('pointerdown', onEntryPointerDown, { signal });
    navItems()?.addEventListener('click', onEntryClick, { signal });
  }

  function stopInteractions() {
    endEntryPress({ commit: false });
    finishNavDrag?.();
    divider.release();
  }

  // A press in progress ends first, so nothing it started outlives its listeners.
  function stopListening() {
    stopInteractions();
    lifetime?.end();
    lifetime = null;
  }

  const driver = {
    mount() {
      // A mount while mounted (a new member's restore) ends what the old state started.
      stopListening();
      const el = app();
      el?.classList.add('fp-mode');
      el?.classList.remove('desktop-mode', 'desktop-collapsed');
      lifetime = new Lifetime();
      listen(lifetime.signal);
      applyNavWidth(readNavWidth(memberId));
      renderNavibar();
    },

    unmount() {
      stopListening();
      // The floating mode takes the docked window over as it is.
      if (dockedId) byId(dockedId)?.classList.remove('fp-docked');
      dockedId = null;
      app()?.classList.remove('fp-mode', 'fp-collapsed');
    },

    openWindow(winId) {
      if (!windowEl(winId)) return;
      divider.settleAnimation();
      if (divider.isCollapsed()) expand({ bringBackActive: false });
      dock(winId);
      // Also for the window already docked: a click on the active entry reloads it.
      shell.notifyOpen(winId);
      if (memberId) writeItem(activeKey(memberId), winId);
    },

    closeWindow(winId) {
      if (!winId || winId !== dockedId) return;
      undock();
      // The navigation bar stays, so the user can bring the panel back.
      divider.collapse();
    },

    isWindowOpen(winId) {
      return Boolean(winId) && winId === dockedId;
    },

    restoreLayout(nextMemberId) {
      stopInteractions();
      memberId = nextMemberId ?? null;
      applyNavWidth(readNavWidth(memberId));
      renderNavibar();

      divider.applyStored();

      hideAllWindows();
      const active = storedActive();
      if (active && dock(active)) shell.notifyOpen(active);
    },

    clearLayout() {
      stopInteractions();
      memberId = null;
    },

    onWindowRegistered() {
      renderNavibar();
    },

    onWindowUnregistered(winId) {
      if (winId && winId === dockedId) undock();
      renderNavibar();
    },

    refreshVisibility() {
      renderNavibar();
    },

    expand() {
      expand();
    },

    isCollapsed: divider.isCollapsed,
  };

  return driver;
}
