// The built-in apps' place in the page skeleton, built from the one list:
// a desktop icon, a window shell and a phone tile per app. A window's body
// belongs to its app; the caller hands in what goes into it.

import { BUILTIN_APPS } from './builtin-apps.js';
import { html } from './ui-kit/dom.js';

function hideUntilRoleKnown(el, entry) {
  // The sign-in shows it to whom it belongs.
  if (entry.role) el.style.display = 'none';
  return el;
}

export function desktopIcon(entry) {
  const icon = html`<div class="desktop-icon" data-win="${entry.winId}">
    <div class="icon-img ${entry.iconClass}"><i class="${entry.icon}" aria-hidden="true"></i></div>
    <span class="icon-badge" style="display:none"></span>
    <span class="icon-label">${entry.label}</span>
  </div>`.firstElementChild;
  if (entry.desktopIconId) icon.id = entry.desktopIconId;
  return hideUntilRoleKnown(icon, entry);
}

/** A hidden window at its start geometry; `body` (a node or nothing) fills its `.win-body`. */
export function windowShell(entry, body = null) {
  const { left, top, width, height } = entry.geometry;
  return html`<div id="${entry.winId}" class="desktop-window hidden" style="left:${left}px;top:${top}px;width:${width}px;height:${height}px">
    <div class="win-titlebar">
      <div class="win-controls">
        <button type="button" class="win-btn win-btn-close" title="关闭"></button>
        <button type="button" class="win-btn win-btn-min" title="最小化"></button>
        <button type="button" class="win-btn win-btn-max" title="最大化"></button>
      </div>
      <div class="win-title">${entry.label}</div>
    </div>
    <div class="win-body">${body}</div>
  </div>`.firstElementChild;
}

export function phoneTile(entry) {
  const tile = html`<div class="mobile-icon-item" data-app="${entry.key}">
    <div class="mobile-icon-img ${entry.iconClass}"><i class="${entry.phoneIcon}" aria-hidden="true"></i></div>
    <span class="mobile-icon-label">${entry.phoneLabel}</span>
  </div>`.firstElementChild;
  return hideUntilRoleKnown(tile, entry);
}

/**
 * Puts every built-in app's icon into `iconLayer`, its window into `canvas`
 * and its tile into `phoneGrid`, in the list's order. `bodies` maps an app
 * key to a function answering the content of that app's window body.
 */
export function buildBuiltinApps({ iconLayer, canvas, phoneGrid }, bodies = {}) {
  iconLayer.append(...BUILTIN_APPS.map(desktopIcon));
  canvas.append(...BUILTIN_APPS.map((entry) => windowShell(entry, bodies[entry.key]?.() ?? null)));
  phoneGrid.append(...BUILTIN_APPS.map(phoneTile));
}
