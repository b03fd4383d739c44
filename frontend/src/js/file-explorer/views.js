// Markup of what the explorer's body shows: a listing as a table or a grid of
// tiles, search results, the synced folder's empty view and its status bar,
// and the loading and failure lines. Every name, path and text from the
// service goes in as text through the kit's template.

import { html } from '../ui-kit/dom.js';
import {
  fileIcon, formatDate, formatQuotaSize, formatSize, isDirectory, joinPath, searchSectionCount, usageBarPercent,
} from './model.js';

function icon(name, folder) {
  const { icon: glyph, color } = fileIcon(name, folder);
  return html`<i class="fe-icon ${glyph} ${color}" aria-hidden="true"></i>`;
}

// One row and one tile made by the template, cloned for every entry and
// filled as text: parsing a template per entry is what made a folder of
// thousands slow to draw.
let prototypes = null;

function itemPrototypes() {
  prototypes ??= {
    list: html`<tr class="file-item" draggable="true"><td class="fe-col-name"><i class="fe-icon" aria-hidden="true"></i><span class="fe-name"></span></td><td class="fe-col-size"></td><td class="fe-col-date"></td></tr>`.firstElementChild,
    icon: html`<div class="file-item fe-tile" draggable="true"><i class="fe-icon" aria-hidden="true"></i><span class="fe-name"></span></div>`.firstElementChild,
  };
  return prototypes;
}

/** The row (list view) or tile (icon view) of `entry` in the folder `dir`. */
export function listingItem(view, entry, dir, selected) {
  const folder = isDirectory(entry);
  const name = String(entry.name ?? '');
  const path = joinPath(dir, name);
  const el = itemPrototypes()[view === 'icon' ? 'icon' : 'list'].cloneNode(true);
  el.dataset.path = path;
  el.dataset.type = folder ? 'directory' : 'file';
  if (selected.has(path)) el.classList.add('is-selected');
  const { icon: glyph, color } = fileIcon(name, folder);
  const iconEl = el.firstElementChild.tagName === 'TD' ? el.firstElementChild.firstElementChild : el.firstElementChild;
  iconEl.classList.add(glyph);
  if (color) iconEl.classList.add(color);
  iconEl.nextElementSibling.textContent = folder && view !== 'icon' ? `${name}/` : name;
  if (view === 'icon') {
    el.title = name;
  } else {
    el.cells[1].textContent = folder ? '-' : formatSize(entry.size);
    el.cells[2].textContent = formatDate(entry.modified);
  }
  return el;
}

/** Where the items of a listing container go. */
export function itemsHost(listing) {
  return listing.querySelector('tbody') ?? listing;
}

/** The empty container of a listing in `view` ("list" or "icon"); its items go in `itemsHost`. */
export function listingView(view) {
  return view === 'icon'
    ? html`<div class="fe-grid"></div>`
    : html`<table class="fe-table">
      <thead><tr><th class="fe-col-name">名称</th><th class="fe-col-size">大小</th><th class="fe-col-date">时间</th></tr></thead>
      <tbody></tbody>
    </table>`;
}

/** The temporary entry of a folder being created: an input at the top of the table or grid. */
export function newFolderItem(view) {
  if (view === 'icon') {
    return html`<div class="file-item fe-tile fe-new-item">${icon('', true)}<input class="fe-name-input" placeholder="文件夹名称"></div>`;
  }
  return html`<tr class="file-item fe-new-item"><td class="fe-col-name" colspan="3">${icon('', true)}<input class="fe-name-input" placeholder="文件夹名称"></td></tr>`;
}

export function messageView(text, kind = 'info') {
  return html`<div class="fe-message" data-kind="${kind}">${text}</div>`;
}

function searchMatch(match, withLine) {
  const name = match.path.slice(match.path.lastIndexOf('/') + 1);
  return html`<div class="fe-search-hit" data-path="${match.path}" data-root="${match.root === 'shared' ? 'shared' : 'mine'}">
    ${icon(name, false)}
    ${match.root === 'shared' ? html`<span class="fe-tag">共享</span>` : null}
    <span class="fe-search-path">${match.path}</span>
    ${withLine ? html`<div class="fe-search-line">L${match.lineNumber}: ${match.line}</div>` : null}
  </div>`;
}

function searchSection(title, section, withLine) {
  const matches = Array.isArray(section?.matches) ? section.matches.filter((m) => typeof m?.path === 'string') : [];
  return html`<details class="fe-search-section" open>
    <summary><span class="fe-search-title">${title}</span><span class="fe-search-count">${searchSectionCount(section)}</span></summary>
    ${matches.map((match) => searchMatch(match, withLine))}
  </details>`;
}

/** Both sections of a search answer. */
export function searchResultsView(result) {
  return html`<div class="fe-search-results">
    ${searchSection('文件名匹配', result?.filename, false)}
    ${searchSection('文件内容匹配', result?.content, true)}
  </div>`;
}

/** The usage bar of the synced folder and its figures. */
export function syncStatusBar(status) {
  if (!status) return html`<div class="fe-sync-bar"><span class="fe-sync-usage">无法获取配额信息</span></div>`;
  const width = usageBarPercent(status.usagePercent);
  return html`<div class="fe-sync-bar">
    <div class="fe-sync-meter"><div class="fe-sync-meter-fill" style="width:${width}%"></div></div>
    <span class="fe-sync-usage">${formatQuotaSize(status.usage)} / ${formatQuotaSize(status.quota)} (${status.usagePercent}%)</span>
  </div>`;
}

/**
 * The synced tab without content. `local` is the desktop build's stored
 * folder (null when none), or undefined in a browser, which never offers to
 * choose one.
 */
export function syncedEmptyView(local, onChoose) {
  let content;
  if (local === undefined) {
    content = html`<p class="fe-synced-hint">通过 Desktop 客户端配置本地文件夹后，文件将在此显示</p>`;
  } else if (local) {
    content = html`<p class="fe-synced-folder">同步文件夹: ${local}</p>
      <p class="fe-synced-hint">暂无同步文件</p>
      <button type="button" class="ui-btn ui-btn--secondary fe-sync-choose" onclick="${onChoose}">更换文件夹</button>`;
  } else {
    content = html`<p class="fe-synced-hint">选择本地文件夹后，其中的文件将自动同步到云端</p>
      <button type="button" class="ui-btn ui-btn--primary fe-sync-choose" onclick="${onChoose}">选择同步文件夹</button>`;
  }
  return html`<div class="fe-synced-empty ui-empty">
    <i class="ui-empty__icon ri-folder-shared-line" aria-hidden="true"></i>
    <div class="ui-empty__title">同步文件夹</div>
    ${content}
  </div>`;
}
