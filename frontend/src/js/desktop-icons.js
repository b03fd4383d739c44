// Desktop icons of the floating desktop: a grid of slots filled column by
// column, an order of window ids (index = slot) and the long-press drag that
// moves an icon to another slot. The grid follows the canvas's height.

import { fillIcon, glyphOf } from './window-icon.js';
import { followPointer } from './ui-kit/pointer-follow.js';

export const ICON_CELL_W = 84;
export const ICON_CELL_H = 100;
export const ICON_PAD_X = 20;
export const ICON_PAD_Y = 20;
export const ICON_ROWS_MIN = 4;
const DRAG_THRESHOLD = 6;
const LONG_PRESS_MS = 200;

export function rowsForHeight(height) {
  return Math.max(ICON_ROWS_MIN, Math.floor((height - ICON_PAD_Y) / ICON_CELL_H));
}

export function slotPosition(slot, rows) {
  const column = Math.floor(slot / rows);
  const row = slot % rows;
  return { left: ICON_PAD_X + column * ICON_CELL_W, top: ICON_PAD_Y + row * ICON_CELL_H };
}

export function nearestSlot(x, y, rows) {
  const column = Math.max(0, Math.round((x - ICON_PAD_X) / ICON_CELL_W));
  const row = Math.min(Math.max(Math.round((y - ICON_PAD_Y) / ICON_CELL_H), 0), rows - 1);
  return column * rows + row;
}

function isInside(rect, x, y) {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

/**
 * @param {{ canvas: HTMLElement, layer: HTMLElement,
 *   openWindow: (winId: string) => void, storeOrder: (order: string[]) => void }} deps
 */
export function createIconGrid({ canvas, layer, openWindow, storeOrder }) {
  let order = [];
  let rows = ICON_ROWS_MIN;
  let ready = false;
  // A restore that arrived before the grid had a size: the order it brought,
  // or null when it only asked to keep the current one.
  let pending = false;
  let pendingOrder = null;

  function icons() {
    return [...layer.querySelectorAll(':scope > .desktop-icon[data-win]')];
  }

  function iconFor(winId) {
    return layer.querySelector(`:scope > .desktop-icon[data-win="${CSS.escape(winId)}"]`);
  }

  /** The given ids that have an icon, then every other icon in document order. */
  function completeOrder(ids) {
    const present = new Set(icons().map((icon) => icon.dataset.win));
    const result = [];
    for (const id of ids) {
      if (typeof id === 'string' && present.has(id) && !result.includes(id)) result.push(id);
    }
    for (const id of present) {
      if (!result.includes(id)) result.push(id);
    }
    return result;
  }

  function moveTo(icon, slot, animate) {
    const { left, top } = slotPosition(slot, rows);
    if (animate) {
      icon.style.left = `${left}px`;
      icon.style.top = `${top}px`;
      return;
    }
    icon.style.transition = 'none';
    icon.style.left = `${left}px`;
    icon.style.top = `${top}px`;
    void icon.offsetWidth; // lands before the transition comes back
    icon.style.transition = '';
  }

  function placeAll(byOrder, animate) {
    byOrder.forEach((winId, slot) => {
      const icon = iconFor(winId);
      if (icon) moveTo(icon, slot, animate);
    });
  }

  function initialise() {
    ready = true;
    order = completeOrder(order);
    placeAll(order, false);
    for (const icon of icons()) icon.classList.add('is-placed');
    if (pending) {
      pending = false;
      if (pendingOrder) order = completeOrder(pendingOrder);
      pendingOrder = null;
      placeAll(order, false);
    }
  }

  function onCanvasResized() {
    const height = canvas.clientHeight;
    if (height <= 0) return;
    rows = rowsForHeight(height);
    if (!ready) {
      initialise();
      return;
    }
    placeAll(order, false);
  }

  // ---- Drag ----

  // One listener on the layer serves every icon, also those added later; an
  // icon is pressable once the grid has placed it.
  function onLayerPress(event) {
    const icon = event.target.closest?.('.desktop-icon[data-win]');
    if (ready && icon?.parentElement === layer) onPress(icon, event);
  }

  function onPress(icon, down) {
    if (down.button !== 0) return;
    down.preventDefault();
    const winId = icon.dataset.win;
    const rect = icon.getBoundingClientRect();
    const grab = { x: down.clientX - rect.left, y: down.clientY - rect.top };
    let drag = null;
    let lastPointer = down;

    const start = () => {
      clearTimeout(timer);
      if (drag || !icon.isConnected) return;
      const source = Math.max(0, order.indexOf(winId));
      const ghost = icon.cloneNode(true);
      ghost.removeAttribute('id');
      ghost.removeAttribute('data-win');
      ghost.className = 'desktop-icon-ghost';
      ghost.style.cssText = '';
      ghost.style.width = `${rect.width}px`;
      document.body.append(ghost);
      const indicator = document.createElement('div');
      indicator.className = 'desktop-slot-indicator';
      layer.append(indicator);
      icon.classList.add('dragging');
      drag = { ghost, indicator, target: source, preview: order.slice() };
      moveIndicator(source);
      followGhost(lastPointer);
    };
    let timer = setTimeout(start, LONG_PRESS_MS);

    function moveIndicator(slot) {
      const { left, top } = slotPosition(slot, rows);
      drag.indicator.style.left = `${left}px`;
      drag.indicator.style.top = `${top}px`;
    }

    function followGhost(event) {
      drag.ghost.style.left = `${event.clientX - grab.x}px`;
      drag.ghost.style.top = `${event.clientY - grab.y}px`;
    }

    function retarget(event) {
      const box = canvas.getBoundingClientRect();
      const slot = nearestSlot(event.clientX - box.left, event.clientY - box.top, rows);
      const target = Math.min(slot, order.length - 1);
      if (target === drag.target) return;
      drag.target = target;
      const preview = order.filter((id) => id !== winId);
      preview.splice(target, 0, winId);
      drag.preview = preview;
      placeAll(preview, true);
      moveIndicator(target);
    }

    followPointer(icon, down, {
      onMove(event) {
        lastPointer = event;
        if (!drag) {
          const travel = Math.hypot(event.clientX - down.clientX, event.clientY - down.clientY);
          if (travel < DRAG_THRESHOLD) return;
          start();
        }
        followGhost(event);
        retarget(event);
      },
      onEnd(event, cancelled) {
        clearTimeout(timer);
        timer = null;
        if (!drag) {
          // A cancelled press (the browser took the pointer) is no click.
          if (!cancelled) openWindow(winId);
          return;
        }
        const dropped = !cancelled && isInside(canvas.getBoundingClientRect(), event.clientX, event.clientY);
        if (dropped) {
          order = drag.preview;
          storeOrder(order.slice());
        }
        placeAll(order, true);
        drag.ghost.remove();
        drag.indicator.remove();
        icon.classList.remove('dragging');
        drag = null;
      },
    });
  }

  // ---- Icons made for registered windows ----

  function createIcon(config) {
    const icon = document.createElement('div');
    icon.className = 'desktop-icon';
    icon.dataset.win = config.id;
    const tile = document.createElement('div');
    tile.className = 'icon-img';
    if (config.desktopIconClass) tile.classList.add(...String(config.desktopIconClass).split(/\s+/).filter(Boolean));
    fillIcon(tile, config.desktopIconImg, glyphOf(config));
    const badge = document.createElement('span');
    badge.className = 'icon-badge';
    badge.style.display = 'none';
    const label = document.createElement('span');
    label.className = 'icon-label';
    label.textContent = config.desktopLabel || config.title || config.id;
    icon.append(tile, badge, label);
    return icon;
  }

  return {
    /** An icon for a window that asked for one; an existing icon of that window is kept. */
    ensureIcon(config) {
      if (iconFor(config.id)) return;
      const icon = createIcon(config);
      layer.append(icon);
      if (!ready) return;
      if (!order.includes(config.id)) order.push(config.id);
      const slot = order.indexOf(config.id);
      // Appear at the slot, not fly in from the corner.
      moveTo(icon, slot, false);
      icon.classList.add('is-placed');
      placeAll(order, true);
    },

    /**
     * Applies a member's stored order: an array, null for none stored, or
     * undefined to keep the current order (unreadable data).
     */
    restoreOrder(stored) {
      if (!ready) {
        pending = true;
        pendingOrder = stored === undefined ? null : (stored ?? []);
        return;
      }
      if (stored !== undefined) order = completeOrder(stored ?? []);
      placeAll(order, false);
    },

    /** At sign-out: the next member starts from the document order. */
    forget() {
      order = ready ? completeOrder([]) : [];
      pending = false;
      pendingOrder = null;
    },

    /** Follows the canvas's size and the presses on icons until `signal` aborts. */
    start(signal) {
      layer.addEventListener('pointerdown', onLayerPress, { signal });
      if (typeof ResizeObserver !== 'function') return;
      const observer = new ResizeObserver(onCanvasResized);
      observer.observe(canvas);
      signal.addEventListener('abort', () => observer.disconnect(), { once: true });
    },
  };
}
