// Menus: a floating list of actions, the context menu at the pointer, and the
// action sheet that touch layouts use instead.

import { createFloating } from './floating.js';
import { getPortal } from './portal.js';

const CANCEL_LABEL = '取消';

function element(tag, className, text) {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

function actionButton(className, item, index) {
  const button = element('button', className, item.label);
  button.type = 'button';
  button.dataset.index = String(index);
  return button;
}

// Items are built as text; only the item's index travels in the markup.
function buildMenu(items) {
  const menu = element('div', 'ui-menu');
  menu.setAttribute('role', 'menu');
  items.forEach((item, index) => {
    if (item?.type === 'separator') {
      const separator = element('div', 'ui-menu__separator');
      separator.setAttribute('role', 'separator');
      menu.append(separator);
    } else if (item?.type === 'section') {
      menu.append(element('div', 'ui-menu__section', item.label));
    } else {
      const className = item.danger ? 'ui-menu__item ui-menu__item--danger' : 'ui-menu__item';
      const button = actionButton(className, item, index);
      button.setAttribute('role', 'menuitem');
      menu.append(button);
    }
  });
  return menu;
}

/**
 * A menu of `items` ({label, onClick, danger}, {type: 'separator'} or
 * {type: 'section', label}) that opens at `anchor`: an element, or a point
 * {x, y} where the menu's top-left corner goes.
 */
export function createMenu({ items = [], anchor }) {
  const menu = buildMenu(items);
  const atPoint = typeof anchor?.getBoundingClientRect !== 'function';
  const floating = createFloating({
    trigger: anchor,
    content: menu,
    placement: 'bottom',
    offset: atPoint ? 0 : 4,
    align: atPoint ? 'start' : 'center',
  });

  const onChoose = (event) => {
    const button = event.target.closest('.ui-menu__item');
    if (!button || !menu.contains(button)) return;
    try {
      items[Number(button.dataset.index)].onClick?.(event);
    } finally {
      floating.close();
    }
  };
  menu.addEventListener('click', onChoose);

  return {
    open: () => floating.open(),
    close: () => floating.close(),
    dispose() {
      menu.removeEventListener('click', onChoose);
      floating.dispose();
    },
  };
}

/** Opens a menu of `items` at the pointer on `contextmenu` instead of the browser's own. */
export function attachContextMenu(target, items) {
  let current = null;
  const onContextMenu = (event) => {
    event.preventDefault();
    current?.dispose();
    current = createMenu({ items, anchor: { x: event.clientX, y: event.clientY } });
    current.open();
  };
  target.addEventListener('contextmenu', onContextMenu);
  return {
    dispose() {
      target.removeEventListener('contextmenu', onContextMenu);
      current?.dispose();
      current = null;
    },
  };
}

/**
 * A sheet of actions with a last "取消" item. `onCancel` runs whenever the
 * sheet closes, whichever way. Escape does not close it: it is not on the
 * overlay stack.
 */
export function openActionSheet({ title, items = [], onCancel } = {}) {
  const backdrop = element('div', 'ui-action-sheet-backdrop');
  const sheet = element('div', 'ui-action-sheet');
  sheet.setAttribute('role', 'dialog');
  if (title !== undefined && title !== null && title !== '') {
    sheet.append(element('div', 'ui-action-sheet__title', title));
  }
  items.forEach((item, index) => {
    const className = item.danger ? 'ui-action-sheet__item ui-action-sheet__item--danger' : 'ui-action-sheet__item';
    sheet.append(actionButton(className, item, index));
  });
  const cancel = element('button', 'ui-action-sheet__item ui-action-sheet__cancel', CANCEL_LABEL);
  cancel.type = 'button';
  sheet.append(cancel);

  let closed = false;
  function dispose() {
    if (closed) return;
    closed = true;
    sheet.removeEventListener('click', onChoose);
    backdrop.removeEventListener('click', dispose);
    backdrop.remove();
    sheet.remove();
    onCancel?.();
  }

  function onChoose(event) {
    const button = event.target.closest('.ui-action-sheet__item');
    if (!button || !sheet.contains(button)) return;
    const item = button === cancel ? null : items[Number(button.dataset.index)];
    try {
      item?.onClick?.(event);
    } finally {
      dispose();
    }
  }

  sheet.addEventListener('click', onChoose);
  backdrop.addEventListener('click', dispose);
  getPortal().append(backdrop, sheet);
  return { dispose };
}
