// The dock of the floating desktop: the show-desktop button and one button
// per registered window, shown while that window is open or minimised.
// Titles and image addresses go in as text and attributes, never as markup.

import { fillIcon, glyphOf } from './window-icon.js';

const DEFAULT_DOCK_CLASS = 'dock-setup';
const SHOW_DESKTOP_GLYPHS = { on: 'ri-layout-grid-fill', off: 'ri-layout-grid-line' };

/**
 * @param {{ onItemClick: (winId: string) => void, beforeItemClick: () => void,
 *   onShowDesktop: () => void }} handlers
 */
export function createDock({ onItemClick, beforeItemClick, onShowDesktop }) {
  const dynamic = document.getElementById('dock-dynamic');
  const separator = document.getElementById('dock-dynamic-sep');
  const showDesktop = document.getElementById('dock-showdesktop');
  const bar = dynamic?.closest('.dock-bar') ?? dynamic;
  // The configuration each button was drawn from: a replayed registration of
  // the same record draws nothing again.
  const drawnFrom = new WeakMap();

  function buttonFor(winId) {
    return dynamic?.querySelector(`.dock-item[data-win="${CSS.escape(winId)}"]`) ?? null;
  }

  function updateSeparator() {
    if (!separator || !dynamic) return;
    const anyVisible = [...dynamic.querySelectorAll('.dock-item')].some((button) => button.style.display !== 'none');
    separator.style.display = anyVisible ? '' : 'none';
  }

  function draw(button, config) {
    const title = config.title || config.id;
    button.className = `dock-item ${config.dockClass || DEFAULT_DOCK_CLASS}`;
    button.classList.toggle('active', button.dataset.active === 'true');
    button.setAttribute('aria-label', title);
    fillIcon(button.querySelector('.dock-icon'), config.dockIconImg, glyphOf(config));
    button.querySelector('.dock-tooltip').textContent = title;
    drawnFrom.set(button, config);
  }

  function ensure(config) {
    if (!dynamic) return;
    let button = buttonFor(config.id);
    if (button) {
      if (drawnFrom.get(button) !== config) draw(button, config);
      return;
    }
    button = document.createElement('button');
    button.type = 'button';
    button.dataset.win = config.id;
    button.style.display = 'none';
    const icon = document.createElement('span');
    icon.className = 'dock-icon';
    const badge = document.createElement('span');
    badge.className = 'dock-badge';
    badge.style.display = 'none';
    const dot = document.createElement('span');
    dot.className = 'dock-dot';
    const tooltip = document.createElement('span');
    tooltip.className = 'dock-tooltip';
    button.append(icon, badge, dot, tooltip);
    draw(button, config);
    dynamic.append(button);
  }

  function remove(winId) {
    buttonFor(winId)?.remove();
    updateSeparator();
  }

  /** Shows or hides a window's button and marks it active or not. */
  function mark(winId, { visible, active }) {
    const button = buttonFor(winId);
    if (!button) return;
    button.style.display = visible ? '' : 'none';
    button.dataset.active = String(active);
    button.classList.toggle('active', active);
    updateSeparator();
  }

  function markAllClosed() {
    for (const button of dynamic?.querySelectorAll('.dock-item') ?? []) {
      button.style.display = 'none';
      button.dataset.active = 'false';
      button.classList.remove('active');
    }
    updateSeparator();
  }

  function setShowDesktopActive(active) {
    if (!showDesktop) return;
    showDesktop.classList.toggle('active', active);
    const icon = showDesktop.querySelector('i');
    if (icon) icon.className = active ? SHOW_DESKTOP_GLYPHS.on : SHOW_DESKTOP_GLYPHS.off;
  }

  /** Listens to the dock's clicks until `signal` aborts. */
  function bind(signal) {
    showDesktop?.addEventListener('click', onShowDesktop, { signal });
    // Capture on the bar runs before any button's own handling.
    bar?.addEventListener('click', (event) => {
      if (event.target.closest('.dock-item[data-win]')) beforeItemClick();
    }, { signal, capture: true });
    dynamic?.addEventListener('click', (event) => {
      const button = event.target.closest('.dock-item[data-win]');
      if (button) onItemClick(button.dataset.win);
    }, { signal });
  }

  return { bind, ensure, remove, mark, markAllClosed, setShowDesktopActive };
}
