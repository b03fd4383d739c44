// The explorer's toolbar. The search box is built once (typing must never
// lose its caret to a redraw); the navigation on its left and the buttons on
// its right are drawn again with every listing.

import { createMenu, html } from '../ui-kit/index.js';
import { SORT_OPTIONS, VIEW_OPTIONS, breadcrumbOf, isRoot } from './model.js';

/**
 * Builds the toolbar into `el`; answers its parts: `nav`, `actions`, the
 * search `input` and its `clear` button.
 */
export function buildToolbar(el) {
  el.append(html`<div class="fe-nav"></div>
    <div class="fe-search">
      <i class="ri-search-line" aria-hidden="true"></i>
      <input class="fe-search-input ui-input ui-input--sm" type="search" placeholder="搜索文件..." autocomplete="off">
      <button type="button" class="fe-search-clear ui-close" title="清除" hidden><i class="ri-close-line" aria-hidden="true"></i></button>
    </div>
    <div class="fe-actions"></div>`);
  return {
    nav: el.querySelector('.fe-nav'),
    actions: el.querySelector('.fe-actions'),
    input: el.querySelector('.fe-search-input'),
    clear: el.querySelector('.fe-search-clear'),
  };
}

/**
 * The back button and breadcrumb of `path`, or the search's own back button.
 * `home` is the first crumb ("~" or "工作区"); `rootPath` where it leads.
 */
export function drawNav(nav, { path, home, rootPath, searching, onNavigate, onLeaveSearch }) {
  if (searching) {
    nav.replaceChildren(html`<button type="button" class="ui-btn ui-btn--ghost ui-btn--sm fe-back" onclick="${onLeaveSearch}"><i class="ri-arrow-left-line" aria-hidden="true"></i>返回</button>`);
    return;
  }
  const atRoot = isRoot(path) || path === rootPath;
  // Below a root other than "." (the synced folder) the root's own name is the first crumb.
  const crumbs = breadcrumbOf(path).filter((crumb) => crumb.path !== rootPath).map(({ name, path: target }) => html`<span class="fe-crumb-sep">/</span><button type="button" class="fe-crumb" data-path="${target}">${name}</button>`);
  nav.replaceChildren(html`${atRoot ? null : html`<button type="button" class="ui-btn ui-btn--ghost ui-btn--sm ui-btn--icon fe-up" title="返回上一层"><i class="ri-arrow-left-line" aria-hidden="true"></i></button>`}
    <nav class="ui-breadcrumb fe-breadcrumb"><button type="button" class="fe-crumb fe-crumb-home" data-path="${rootPath}">${home}</button>${crumbs}</nav>`);
  nav.querySelector('.fe-up')?.addEventListener('click', () => onNavigate(null));
  for (const crumb of nav.querySelectorAll('.fe-crumb')) {
    crumb.addEventListener('click', () => onNavigate(crumb.dataset.path));
  }
}

function optionOf(options, key) {
  return options.find((option) => option.key === key) ?? options[0];
}

/**
 * The buttons on the right: selection count, "选择", sort and view menus and,
 * when `onChangeSyncFolder` is given, the one that changes the local sync folder.
 * Answers the menus, for their owner to dispose of.
 */
export function drawActions(actions, { sort, view, selectionMode, onToggleSelectionMode, onSort, onView, onChangeSyncFolder }) {
  const sortOption = optionOf(SORT_OPTIONS, sort.key);
  const shown = optionOf(VIEW_OPTIONS, view);
  actions.replaceChildren(html`<span class="fe-selection-count" hidden></span>
    <button type="button" class="ui-btn ui-btn--ghost ui-btn--sm fe-select-mode${selectionMode ? ' is-active' : ''}" onclick="${onToggleSelectionMode}">选择</button>
    <button type="button" class="ui-btn ui-btn--ghost ui-btn--sm fe-sort" title="排序" data-key="${sortOption.key}" data-direction="${sort.descending ? 'desc' : 'asc'}">
      <i class="${sortOption.icon}" aria-hidden="true"></i>${sortOption.label}<i class="${sort.descending ? 'ri-arrow-down-line' : 'ri-arrow-up-line'}" aria-hidden="true"></i>
    </button>
    <button type="button" class="ui-btn ui-btn--ghost ui-btn--sm fe-view" data-view="${view}"><i class="${shown.icon}" aria-hidden="true"></i>${shown.label}</button>
    ${onChangeSyncFolder ? html`<button type="button" class="ui-btn ui-btn--ghost ui-btn--sm fe-sync-change" onclick="${onChangeSyncFolder}" title="更换本地同步文件夹"><i class="ri-folder-settings-line" aria-hidden="true"></i>更换文件夹</button>` : null}`);

  const sortButton = actions.querySelector('.fe-sort');
  const viewButton = actions.querySelector('.fe-view');
  const sortMenu = createMenu({
    anchor: sortButton,
    items: SORT_OPTIONS.map((option) => ({ label: option.label, onClick: () => onSort(option.key) })),
  });
  const viewMenu = createMenu({
    anchor: viewButton,
    items: VIEW_OPTIONS.map((option) => ({ label: option.label, onClick: () => onView(option.key) })),
  });
  sortButton.addEventListener('click', () => sortMenu.open());
  viewButton.addEventListener('click', () => viewMenu.open());
  return [sortMenu, viewMenu];
}

/** Shows "已选 <n> 项" while something is selected. */
export function showSelectionCount(actions, count) {
  const el = actions.querySelector('.fe-selection-count');
  if (!el) return;
  el.hidden = count === 0;
  el.textContent = count === 0 ? '' : `已选 ${count} 项`;
}
