// The context menu of a conversation row: one entry (delete) at the pointer,
// kept inside the viewport, closed by a press elsewhere or Escape.

import { html } from '../ui-kit/dom.js';
import { getPortal } from '../ui-kit/portal.js';

const DELETE_ENTRY = '删除会话';
// Nearest a menu comes to the viewport's edges, px.
const EDGE_PX = 4;

/**
 * Opens the menu at (`x`, `y`); `onDelete` runs after the menu has closed.
 * @returns {{ el: HTMLElement, dispose: () => void }} `dispose` closes it
 */
export function openConversationMenu(x, y, { onDelete }) {
  const menu = html`<div class="conversation-ctx-menu open" role="menu"><button type="button" class="conversation-ctx-item conversation-ctx-item--danger" role="menuitem" onclick="${onChoose}"><i class="ri-delete-bin-line" aria-hidden="true"></i><span>${DELETE_ENTRY}</span></button></div>`.firstElementChild;
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  getPortal().append(menu);
  // Kept inside the viewport, like the kit's floating elements.
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(EDGE_PX, Math.min(x, window.innerWidth - box.width - EDGE_PX))}px`;
  menu.style.top = `${Math.max(EDGE_PX, Math.min(y, window.innerHeight - box.height - EDGE_PX))}px`;

  let open = true;
  function dispose() {
    if (!open) return;
    open = false;
    document.removeEventListener('pointerdown', onPointerElsewhere, true);
    document.removeEventListener('keydown', onKey, true);
    menu.remove();
  }
  function onChoose() {
    dispose();
    onDelete();
  }
  function onPointerElsewhere(event) {
    if (!menu.contains(event.target)) dispose();
  }
  function onKey(event) {
    if (event.key === 'Escape') dispose();
  }
  document.addEventListener('pointerdown', onPointerElsewhere, true);
  document.addEventListener('keydown', onKey, true);
  return { el: menu, dispose };
}
