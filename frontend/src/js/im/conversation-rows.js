// What one row of the conversation list shows: its markup (and that of the
// list's small parts), the live changes of a drawn row, and the people's
// colours and initials shared with the new-conversation dialog. Nothing here
// keeps state.

import { html } from '../ui-kit/dom.js';

const TITLE_MAX_CHARS = 30;
const COUNT_CAP = 100;
const UNTITLED = '新会话';
const LOAD_MORE = '加载更多';

export const AVATAR_PALETTE = Object.freeze([
  '#2b5ea7', '#c0392b', '#27864a', '#d4900a', '#6a4c93', '#0891b2', '#d97706', '#c0567a', '#636e72',
]);

/** The palette colour of a user id: h = h × 31 + code unit over UTF-16 units, signed 32-bit. */
export function avatarColor(userId) {
  const text = userId === null || userId === undefined ? '' : String(userId);
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return AVATAR_PALETTE[Math.abs(hash) % AVATAR_PALETTE.length];
}

const STATUS_DOTS = Object.freeze({
  busy: 'busy',
  retry: 'busy',
  'waiting-user': 'waiting',
  completed: 'completed',
  failed: 'completed',
});

/** The dot modifier of a status type, or null when that status shows no dot. */
export function statusDotClass(statusType) {
  return Object.hasOwn(STATUS_DOTS, statusType) ? STATUS_DOTS[statusType] : null;
}

const APP_NAMES = Object.freeze({ email: '邮件', schedule: '日程', quillworks: '工坊' });

export function appNamesText(apps) {
  if (!Array.isArray(apps)) return '';
  return apps.map((slug) => (Object.hasOwn(APP_NAMES, slug) ? APP_NAMES[slug] : String(slug))).join('、');
}

// Counted in code points so that a cut never splits a surrogate pair.
export function displayTitle(title) {
  const text = title === null || title === undefined ? '' : String(title);
  if (text === '') return UNTITLED;
  const chars = Array.from(text);
  return chars.length > TITLE_MAX_CHARS ? `${chars.slice(0, TITLE_MAX_CHARS).join('')}...` : text;
}

export function countText(count) {
  if (typeof count !== 'number') return '';
  return count >= COUNT_CAP ? '99+' : String(count);
}

export function initialOf(name) {
  const first = Array.from(name === null || name === undefined ? '' : String(name))[0];
  return first ? first.toUpperCase() : '?';
}

function isAdminRole(role) {
  return role === 'admin' || role === 'super-admin';
}

function ownerTagText(conv, user) {
  if (!user || !isAdminRole(user.role)) return '';
  const owner = conv.ownerUsername;
  if (typeof owner !== 'string' || owner === '') return '';
  if (user.role === 'super-admin') return `${conv.tenantName ?? ''}·@${owner}`;
  return `@${owner}`;
}

// ---- Markup ---------------------------------------------------------------------

function avatarCell(person, className) {
  return html`<div class="${className}" style="background:${avatarColor(person.userId)}">${initialOf(person.displayName)}</div>`;
}

function avatar(conv, user) {
  const aiAvatar = () => html`<div class="conversation-avatar uvra-default">U</div>`;
  if (conv.kind === 'ai') return aiAvatar();
  const myId = user?.id;
  const others = (Array.isArray(conv._participants) ? conv._participants : [])
    .filter((person) => person && person.kind === 'human' && person.userId !== myId);
  if (others.length === 0) return aiAvatar();
  if (others.length === 1) return avatarCell(others[0], 'conversation-avatar single-peer');
  const [grid, size] = others.length <= 4 ? ['grid-2x2', 4] : ['grid-3x3', 9];
  const cells = others.slice(0, size).map((person) => avatarCell(person, 'avatar-cell'));
  return html`<div class="conversation-avatar ${grid}">${cells}</div>`;
}

function statusDot(statusType) {
  const dot = statusDotClass(statusType);
  return dot ? html`<span class="conversation-status-dot ${dot}"></span>` : null;
}

/**
 * One conversation's row.
 * @param {{ user: object | null, openId: string | null }} context who looks, and which conversation is open
 */
export function conversationItem(conv, { user, openId }) {
  const active = conv.id === openId ? ' active' : '';
  const unread = conv.hasUnread === true ? html`<span class="conversation-unread-dot"></span>` : null;
  const apps = Array.isArray(conv.activeApps) && conv.activeApps.length > 0
    ? html`<span class="conversation-app-names">${appNamesText(conv.activeApps)}</span>`
    : null;
  const owner = ownerTagText(conv, user);
  const ownerTag = owner ? html`<span class="conversation-owner-tag">${owner}</span>` : null;
  const fullTitle = conv.title === null || conv.title === undefined ? '' : String(conv.title);
  // No white space between the tags: `:empty` and the rows' text depend on it.
  const titleRow = html`<div class="conversation-item-title-row"><span class="conversation-item-title" title="${fullTitle}">${displayTitle(conv.title)}</span>${statusDot(conv.status)}</div>`;
  const content = html`<div class="conversation-item-content">${titleRow}<div class="conversation-item-subtitle">${apps}${ownerTag}</div></div>`;
  return html`<div class="conversation-item${active}" data-conversation-id="${conv.id}"><div class="conversation-avatar-wrapper">${avatar(conv, user)}${unread}</div>${content}</div>`;
}

export function loadMoreButton(groupKey) {
  return html`<button type="button" class="conversation-load-more" data-group="${groupKey}">${LOAD_MORE}</button>`;
}

export function textLine(className, text) {
  return html`<div class="${className}">${text}</div>`;
}

// ---- Live changes of a drawn row ------------------------------------------------

/** Shows the dot of `statusType` (or none) in a drawn row. */
export function showStatus(item, statusType) {
  const dotClass = statusDotClass(statusType);
  const dots = item.querySelectorAll('.conversation-status-dot');
  if (!dotClass) {
    dots.forEach((dot) => dot.remove());
    return;
  }
  let dot = dots[0];
  for (const extra of [...dots].slice(1)) extra.remove();
  if (!dot) {
    dot = document.createElement('span');
    item.querySelector('.conversation-item-title-row')?.append(dot);
  }
  dot.className = `conversation-status-dot ${dotClass}`;
}

/** Shows the names of the apps active in the conversation (none for an empty list) in a drawn row. */
export function showActiveApps(item, apps) {
  const subtitle = item.querySelector('.conversation-item-subtitle');
  if (!subtitle) return;
  let names = subtitle.querySelector('.conversation-app-names');
  if (apps.length === 0) {
    names?.remove();
    return;
  }
  if (!names) {
    names = document.createElement('span');
    names.className = 'conversation-app-names';
    subtitle.prepend(names);
  }
  names.textContent = appNamesText(apps);
}

export function showTitle(item, title) {
  const titleEl = item.querySelector('.conversation-item-title');
  if (!titleEl) return;
  titleEl.textContent = displayTitle(title);
  titleEl.title = title === null || title === undefined ? '' : String(title);
}
