// Clicks, right clicks, long touches and keys inside the explorer. Every
// listener sits on the explorer's root once for the page's life (delegated
// to the entry under the pointer), so a redrawn listing never adds a second.

import { onSearchHit } from './search.js';
import { openContextMenu, openEntrySheet } from './menus.js';

const HOLD_MS = 400;
// A finger that travels further than this is scrolling, not holding.
const HOLD_SLOP_PX = 8;

function itemOf(event, root) {
  const item = event.target instanceof Element ? event.target.closest('.file-item[data-path]') : null;
  return item && root.contains(item) ? item : null;
}

function inField(event) {
  const el = event.target;
  return el instanceof Element && (el.matches('input, textarea, select, [contenteditable="true"]'));
}

function onClick(explorer, root, event) {
  if (onSearchHit(event, (hitRoot, path) => explorer.openSearchHit(hitRoot, path))) return;
  const item = itemOf(event, root);
  if (!item) {
    if (event.target.closest?.('.fe-body') && !event.target.closest('.fe-new-item, input')) explorer.clearSelection();
    return;
  }
  if (item.classList.contains('fe-new-item') || inField(event)) return;
  const { path, type } = item.dataset;
  if (explorer.selectionMode() || event.ctrlKey || event.metaKey) {
    explorer.toggleSelected(path);
    return;
  }
  if (event.shiftKey && explorer.lastClicked()) {
    explorer.selectRange(path);
    return;
  }
  explorer.clearSelection();
  explorer.setLastClicked(path);
  if (type === 'directory' || explorer.isMobile()) explorer.openEntry(path, type);
}

function onKey(explorer, event) {
  if (inField(event)) return;
  const selected = explorer.selectedPaths();
  if (event.key === 'F2') {
    if (selected.length !== 1) return;
    event.preventDefault();
    explorer.rename(selected[0]);
  } else if (event.key === 'Delete') {
    if (selected.length === 0) return;
    event.preventDefault();
    if (selected.length === 1) explorer.deleteEntry(selected[0]);
    else explorer.deleteSelection();
  } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a') {
    event.preventDefault();
    explorer.selectAll();
  }
}

// A touch held still for HOLD_MS opens the entry's action sheet; the click
// that the release would make afterwards is swallowed. That click lands on
// whatever is under the finger by then, the sheet's backdrop above all, so
// it is caught on the window, before anything below it closes the sheet.
function bindLongPress(explorer, root, signal) {
  let timer = null;
  let start = null;
  let swallowClick = false;
  const cancel = () => {
    clearTimeout(timer);
    timer = null;
  };
  root.addEventListener('pointerdown', (event) => {
    cancel();
    if (event.pointerType !== 'touch') return;
    const item = itemOf(event, root);
    if (!item || item.classList.contains('fe-new-item')) return;
    start = { x: event.clientX, y: event.clientY };
    timer = setTimeout(() => {
      timer = null;
      swallowClick = true;
      openEntrySheet(explorer, item.dataset.path, item.dataset.type);
    }, HOLD_MS);
  }, { signal });
  root.addEventListener('pointermove', (event) => {
    if (!timer || !start) return;
    if (Math.hypot(event.clientX - start.x, event.clientY - start.y) > HOLD_SLOP_PX) cancel();
  }, { signal });
  for (const type of ['pointerup', 'pointercancel']) root.addEventListener(type, cancel, { signal });
  // A release that made no click (the browser took it for a press of its own)
  // must not cost the next touch, wherever it lands (the sheet's own items).
  window.addEventListener('pointerdown', () => {
    swallowClick = false;
  }, { signal, capture: true });
  window.addEventListener('click', (event) => {
    if (!swallowClick) return;
    swallowClick = false;
    event.stopImmediatePropagation();
    event.preventDefault();
  }, { signal, capture: true });
  signal.addEventListener('abort', cancel, { once: true });
}

/** Binds the explorer's pointer and key handling on `root` until `signal` aborts. */
export function bindPointer(explorer, root, signal) {
  bindLongPress(explorer, root, signal);
  root.addEventListener('click', (event) => onClick(explorer, root, event), { signal });
  root.addEventListener('dblclick', (event) => {
    const item = itemOf(event, root);
    if (!item || explorer.isMobile() || item.dataset.type === 'directory' || inField(event)) return;
    explorer.openEntry(item.dataset.path, item.dataset.type);
  }, { signal });
  root.addEventListener('contextmenu', (event) => {
    if (inField(event) || !event.target.closest?.('.fe-body')) return;
    const item = itemOf(event, root);
    if (!item && !explorer.showsListing()) return;
    event.preventDefault();
    const point = { x: event.clientX, y: event.clientY };
    openContextMenu(explorer, point, item?.dataset.path ?? null, item?.dataset.type);
  }, { signal });
  root.addEventListener('keydown', (event) => onKey(explorer, event), { signal });
}
