// Tooltips: a short text shown beside an element after a delay of hovering
// or focusing it, gone as soon as the pointer or focus leaves.

import { getPortal } from './portal.js';

const GAP = 6;
// Tooltips may run past the right and bottom edges, never past the top or left.
const EDGE = 4;
let tooltipIds = 0;

function placeBeside(rect, width, height, placement) {
  const centreX = rect.left + rect.width / 2 - width / 2;
  const centreY = rect.top + rect.height / 2 - height / 2;
  switch (placement) {
    case 'bottom': return { left: centreX, top: rect.bottom + GAP };
    case 'left': return { left: rect.left - GAP - width, top: centreY };
    case 'right': return { left: rect.right + GAP, top: centreY };
    default: return { left: centreX, top: rect.top - GAP - height };
  }
}

/**
 * Shows `text` (as text) beside `trigger` after `delay` ms of hover or focus.
 * @param {Element} trigger
 * @param {string} text
 * @param {{placement?: 'top'|'bottom'|'left'|'right', delay?: number}} [opts]
 */
export function attachTooltip(trigger, text, { placement = 'top', delay = 400 } = {}) {
  let timer = null;
  let tip = null;

  const show = () => {
    timer = null;
    tip = document.createElement('div');
    tip.className = 'ui-tooltip';
    tip.id = `ui-tooltip-${++tooltipIds}`;
    tip.setAttribute('role', 'tooltip');
    tip.textContent = String(text ?? '');
    tip.style.position = 'fixed';
    tip.style.left = '0px';
    tip.style.top = '0px';
    getPortal().append(tip);
    const { width, height } = tip.getBoundingClientRect();
    const { left, top } = placeBeside(trigger.getBoundingClientRect(), width, height, placement);
    tip.style.left = `${Math.max(EDGE, left)}px`;
    tip.style.top = `${Math.max(EDGE, top)}px`;
    trigger.setAttribute('aria-describedby', tip.id);
  };

  const schedule = () => {
    if (tip || timer !== null) return;
    timer = setTimeout(show, delay);
  };

  const hide = () => {
    clearTimeout(timer);
    timer = null;
    if (!tip) return;
    if (trigger.getAttribute('aria-describedby') === tip.id) trigger.removeAttribute('aria-describedby');
    tip.remove();
    tip = null;
  };

  trigger.addEventListener('mouseenter', schedule);
  trigger.addEventListener('focus', schedule);
  trigger.addEventListener('mouseleave', hide);
  trigger.addEventListener('blur', hide);

  return {
    dispose() {
      hide();
      trigger.removeEventListener('mouseenter', schedule);
      trigger.removeEventListener('focus', schedule);
      trigger.removeEventListener('mouseleave', hide);
      trigger.removeEventListener('blur', hide);
    },
  };
}
