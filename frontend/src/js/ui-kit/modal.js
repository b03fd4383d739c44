// Modal dialogs: a backdrop and a dialog in the portal, or inside a given
// container (a modal that belongs to one window). Single-use: once closed, a
// modal is gone; open a new one to show it again.

import { createFocusTrap } from './focus-trap.js';
import { pushOverlay } from './overlay-stack.js';
import { getPortal } from './portal.js';

const CLOSE_LABEL = '关闭';

// Every modal that is open now. The body class belongs to all of them, so it
// stays until the last one has closed.
const openModals = new Set();
let titleIds = 0;

function syncBodyClass() {
  document.body.classList.toggle('is-modal-open', openModals.size > 0);
}

// Strings are markup the caller has already escaped; nodes are moved in.
function fill(el, content) {
  if (content === null || content === undefined) return;
  if (content instanceof Node) el.append(content);
  else el.innerHTML = String(content);
}

function div(className) {
  const el = document.createElement('div');
  el.className = className;
  return el;
}

function buildCloseButton() {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'ui-modal__close ui-close';
  button.setAttribute('aria-label', CLOSE_LABEL);
  button.title = CLOSE_LABEL;
  const icon = document.createElement('i');
  icon.className = 'ri-close-line';
  icon.setAttribute('aria-hidden', 'true');
  button.append(icon);
  return button;
}

/**
 * Opens a modal.
 * @param {{title?: string, body?: string|Node, footer?: string|Node, size?: 'sm'|'md'|'lg',
 *   container?: Element, onClose?: () => void}} [opts]
 */
export function createModal({ title, body, footer, size = 'md', container, onClose } = {}) {
  const host = container ?? getPortal();
  const contained = !host.hasAttribute('data-ui-kit-portal');

  const backdrop = div('ui-modal-backdrop');
  const modal = div(`ui-modal ui-modal--${size}`);
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.tabIndex = -1;
  if (contained) {
    backdrop.classList.add('is-contained');
    modal.classList.add('is-contained');
  }

  let headerEl = null;
  let closeButton = null;
  if (title !== undefined && title !== null && title !== '') {
    headerEl = div('ui-modal__header');
    const heading = document.createElement('h2');
    heading.className = 'ui-modal__title';
    heading.id = `ui-modal-title-${++titleIds}`;
    heading.textContent = String(title);
    modal.setAttribute('aria-labelledby', heading.id);
    closeButton = buildCloseButton();
    headerEl.append(heading, closeButton);
    modal.append(headerEl);
  }
  const bodyEl = div('ui-modal__body');
  const footerEl = div('ui-modal__footer');
  fill(bodyEl, body);
  fill(footerEl, footer);
  modal.append(bodyEl, footerEl);

  const returnFocusTo = document.activeElement;
  let disposed = false;
  let removeEntry = () => {};
  let trap = null;

  const handle = { modal, backdrop, headerEl, bodyEl, footerEl, dispose, close: dispose };

  function dispose() {
    if (disposed) return;
    disposed = true;
    const focusWasInside = modal.contains(document.activeElement);
    trap.dispose();
    backdrop.removeEventListener('click', dispose);
    closeButton?.removeEventListener('click', dispose);
    backdrop.remove();
    modal.remove();
    openModals.delete(handle);
    syncBodyClass();
    removeEntry();
    // Give focus back only if closing took it away; a modal closed behind
    // another one must not pull focus out of the upper one.
    const focusLost = focusWasInside || document.activeElement === document.body || !document.activeElement;
    if (focusLost && returnFocusTo?.isConnected && typeof returnFocusTo.focus === 'function') {
      returnFocusTo.focus({ preventScroll: true });
    }
    onClose?.();
  }

  backdrop.addEventListener('click', dispose);
  closeButton?.addEventListener('click', dispose);
  host.append(backdrop, modal);
  openModals.add(handle);
  syncBodyClass();
  trap = createFocusTrap(modal);
  removeEntry = pushOverlay({ type: 'modal', escapable: true, dispose });
  (modal.querySelector('[autofocus]') ?? modal).focus({ preventScroll: true });
  return handle;
}

/** Same as createModal. */
export function openModal(opts) {
  return createModal(opts);
}

/** Closes a modal opened by createModal or openModal. */
export function closeModal(handle) {
  handle?.dispose();
}
