// Floating elements (menus, dropdowns): a fixed-position container in the
// portal, placed beside its trigger and kept inside the viewport.

import { pushOverlay } from './overlay-stack.js';
import { getPortal } from './portal.js';

// Distance kept between a floating element and every edge of the viewport.
const VIEWPORT_MARGIN = 4;

// A trigger is an element, or a point {x, y} (a context menu at the pointer).
function triggerRect(trigger) {
  if (typeof trigger?.getBoundingClientRect === 'function') return trigger.getBoundingClientRect();
  const x = Number(trigger?.x) || 0;
  const y = Number(trigger?.y) || 0;
  return { left: x, right: x, top: y, bottom: y, width: 0, height: 0 };
}

function placeBeside(rect, width, height, placement, offset, align) {
  const start = align === 'start';
  const centreX = rect.left + rect.width / 2;
  const centreY = rect.top + rect.height / 2;
  const alongX = start ? rect.left : centreX - width / 2;
  const alongY = start ? rect.top : centreY - height / 2;
  switch (placement) {
    case 'top': return { left: alongX, top: rect.top - offset - height };
    case 'left': return { left: rect.left - offset - width, top: alongY };
    case 'right': return { left: rect.right + offset, top: alongY };
    default: return { left: alongX, top: rect.bottom + offset };
  }
}

// Too large to fit: the start edge wins, so the beginning stays readable.
function keepInViewport({ left, top }, width, height) {
  const viewportWidth = document.documentElement.clientWidth;
  const viewportHeight = document.documentElement.clientHeight;
  return {
    left: Math.max(VIEWPORT_MARGIN, Math.min(left, viewportWidth - width - VIEWPORT_MARGIN)),
    top: Math.max(VIEWPORT_MARGIN, Math.min(top, viewportHeight - height - VIEWPORT_MARGIN)),
  };
}

/**
 * @param {{trigger: Element|{x: number, y: number}, content: string|Node,
 *   placement?: 'bottom'|'top'|'left'|'right', offset?: number, escapable?: boolean,
 *   align?: 'center'|'start'}} opts
 *   `align` "start" lines the element up with the trigger's left (or top) edge
 *   instead of its centre; a string `content` is shown as text.
 */
export function createFloating({
  trigger, content, placement = 'bottom', offset = 4, escapable = true, align = 'center',
}) {
  let container = null;
  let removeEntry = null;
  let armTimer = null;
  let listening = false;
  let disposed = false;

  const onOutsideClick = (event) => {
    const target = event.target;
    if (container?.contains(target)) return;
    if (trigger instanceof Node && trigger.contains(target)) return;
    close();
  };

  function position() {
    const { width, height } = container.getBoundingClientRect();
    const wanted = placeBeside(triggerRect(trigger), width, height, placement, offset, align);
    const { left, top } = keepInViewport(wanted, width, height);
    container.style.left = `${left}px`;
    container.style.top = `${top}px`;
  }

  function open() {
    if (disposed) return;
    if (container) close();
    const portal = getPortal();
    container = document.createElement('div');
    container.className = 'ui-floating-container';
    // Fixed in the style itself: the placement below is in viewport pixels.
    container.style.position = 'fixed';
    container.style.left = '0px';
    container.style.top = '0px';
    if (content instanceof Node) container.append(content);
    else if (content !== null && content !== undefined) container.textContent = String(content);
    portal.append(container);
    removeEntry = pushOverlay({ type: 'floating', escapable, dispose: close });
    position();
    // The click that opened it is still on its way up; listen from the next tick.
    armTimer = setTimeout(() => {
      armTimer = null;
      document.addEventListener('click', onOutsideClick, true);
      listening = true;
    }, 0);
  }

  function close() {
    if (!container) return;
    clearTimeout(armTimer);
    armTimer = null;
    if (listening) document.removeEventListener('click', onOutsideClick, true);
    listening = false;
    removeEntry();
    removeEntry = null;
    // A fragment gives its nodes away on insertion; take them back for the next open.
    if (content instanceof DocumentFragment) content.append(...container.childNodes);
    container.remove();
    container = null;
  }

  function dispose() {
    disposed = true;
    close();
  }

  return {
    open,
    close,
    dispose,
    get el() {
      return container;
    },
    get isOpen() {
      return container !== null;
    },
  };
}
