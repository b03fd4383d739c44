// Conversation list of the sidebar: four time groups paged by keyset cursor,
// live updates pushed by the conversation manager, read cursors, deletion,
// the super administrator's feedback filter and the new-conversation dialog.
//
// It sits below the conversation manager and never imports it: everything it
// needs from above (the open conversation, the switch, the AI draft) comes in
// through `deps`. Relative URLs handed to `fetchWithAuth` are service paths.

import { dragDivider } from '../panel-divider.js';
import { esc } from '../ui-kit/dom.js';
import { i18n } from '../ui-kit/i18n.js';
import { createModal } from '../ui-kit/modal.js';
import { getPortal } from '../ui-kit/portal.js';
import { isNarrowViewport } from '../window-store.js';
import { alertDialog as kitAlert, closeOpenDialogs, confirmDialog as kitConfirm } from './dialogs.js';

const LOG_TAG = '[ConversationList]';

const GROUPS = Object.freeze([
  { key: 'today', label: '今天', expanded: true },
  { key: 'yesterday', label: '昨天', expanded: true },
  { key: 'week', label: '本周', expanded: false },
  { key: 'earlier', label: '更早', expanded: false },
]);
const GROUP_KEYS = GROUPS.map((group) => group.key);
const INITIAL_COUNTS = Object.freeze({ today: 0, yesterday: 0, week: null, earlier: null });

const PAGE_LIMIT = 20;
const COUNT_CAP = 100;
const TITLE_MAX_CHARS = 30;
const READ_CURSOR_DEBOUNCE_MS = 2000;
const SEARCH_DEBOUNCE_MS = 200;
const SEARCH_FOCUS_DELAY_MS = 100;
const SEARCH_LIMIT = 10;
const FRIEND_REQUEST_BANNER_MS = 3000;
const SIDEBAR_MIN_PX = 180;
const SIDEBAR_MAX_PX = 480;

const TEXT = Object.freeze({
  empty: '暂无会话',
  feedbackEmpty: '无匹配会话',
  untitled: '新会话',
  loadMore: '加载更多',
  loadingMore: '加载中...',
  loadMoreFailed: '加载失败，点击重试',
  deleteEntry: '删除会话',
  deleteConfirm: '确定要删除此会话吗？',
  deleteFailed: '删除失败: ',
  dialogTitle: '新建会话',
  talkToUvra: '和 Uvra 对话',
  orPickContact: '或选择联系人',
  searchPlaceholder: '搜索用户 ID 或姓名...',
  searching: '搜索中...',
  noUsers: '未找到匹配的用户',
  searchFailed: '搜索失败，请重试',
  friendBadge: '✓',
  addBadge: '添加',
  friendRequestSent: '好友请求已发送',
  friendRequestFailed: '请求失败',
  startChat: '发起聊天',
  groupTitle: '群聊',
});

// ---- Pure helpers ---------------------------------------------------------------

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
  if (text === '') return TEXT.untitled;
  const chars = Array.from(text);
  return chars.length > TITLE_MAX_CHARS ? `${chars.slice(0, TITLE_MAX_CHARS).join('')}...` : text;
}

export function countText(count) {
  if (typeof count !== 'number') return '';
  return count >= COUNT_CAP ? '99+' : String(count);
}

function initialOf(name) {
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

function validCursor(cursor) {
  return cursor && typeof cursor === 'object' && cursor.t !== undefined && cursor.id !== undefined
    ? { t: cursor.t, id: cursor.id }
    : null;
}

function isExternalUser(user) {
  return Number(user?.isExternal) === 1;
}

// ---- Markup ---------------------------------------------------------------------

function avatarCell(person, className) {
  return `<div class="${className}" style="background:${avatarColor(person.userId)}">${esc(initialOf(person.displayName))}</div>`;
}

function avatarMarkup(conv, user) {
  const aiAvatar = '<div class="conversation-avatar uvra-default">U</div>';
  if (conv.kind === 'ai') return aiAvatar;
  const myId = user?.id;
  const others = (Array.isArray(conv._participants) ? conv._participants : [])
    .filter((person) => person && person.kind === 'human' && person.userId !== myId);
  if (others.length === 0) return aiAvatar;
  if (others.length === 1) return avatarCell(others[0], 'conversation-avatar single-peer');
  const [grid, size] = others.length <= 4 ? ['grid-2x2', 4] : ['grid-3x3', 9];
  const cells = others.slice(0, size).map((person) => avatarCell(person, 'avatar-cell')).join('');
  return `<div class="conversation-avatar ${grid}">${cells}</div>`;
}

function statusDotMarkup(statusType) {
  const dot = statusDotClass(statusType);
  return dot ? `<span class="conversation-status-dot ${dot}"></span>` : '';
}

function itemMarkup(conv, { user, openId }) {
  const active = conv.id === openId ? ' active' : '';
  const unread = conv.hasUnread === true ? '<span class="conversation-unread-dot"></span>' : '';
  const apps = Array.isArray(conv.activeApps) && conv.activeApps.length > 0
    ? `<span class="conversation-app-names">${esc(appNamesText(conv.activeApps))}</span>`
    : '';
  const owner = ownerTagText(conv, user);
  const ownerTag = owner ? `<span class="conversation-owner-tag">${esc(owner)}</span>` : '';
  const fullTitle = conv.title === null || conv.title === undefined ? '' : String(conv.title);
  return `<div class="conversation-item${active}" data-conversation-id="${esc(conv.id)}">`
    + `<div class="conversation-avatar-wrapper">${avatarMarkup(conv, user)}${unread}</div>`
    + '<div class="conversation-item-content">'
    + '<div class="conversation-item-title-row">'
    + `<span class="conversation-item-title" title="${esc(fullTitle)}">${esc(displayTitle(conv.title))}</span>`
    + `${statusDotMarkup(conv.status)}</div>`
    + `<div class="conversation-item-subtitle">${apps}${ownerTag}</div>`
    + '</div></div>';
}

function loadMoreMarkup(groupKey) {
  return `<button type="button" class="conversation-load-more" data-group="${esc(groupKey)}">${esc(TEXT.loadMore)}</button>`;
}

function textLine(className, text) {
  return `<div class="${className}">${esc(text)}</div>`;
}

// ---- The list -------------------------------------------------------------------

/**
 * Creates the conversation list over `deps.container` (see the module header
 * for what `deps` carries). Nothing is bound until `bind()`.
 */
export function createConversationList(deps) {
  const {
    container,
    fetchWithAuth,
    getUser = () => null,
    getOpenId = () => null,
    getStatusType = () => undefined,
    switchTo = () => {},
    startNewAiDraft = () => {},
    onOpenDeleted = () => {},
    showBanner = () => {},
    confirm = kitConfirm,
    alert = kitAlert,
    chatPanel = null,
    now = Date.now,
  } = deps;

  let groups = {};
  let counts = {};
  let cursors = {};
  const expanded = {};
  const loaded = [];
  let feedbackList = [];
  let feedbackFilter = null;
  let tzOffset = new Date().getTimezoneOffset();
  let loading = false;
  // Raised by every reset: answers of requests made before it belong to a
  // state (or a user) that is gone and are dropped.
  let generation = 0;

  let readCursorTimer = null;
  let readCursorId = null;
  let contextMenu = null;
  let dialog = null;
  let feedbackBar = null;
  let unbind = null;
  const loadMoreCursors = new WeakMap();

  const apiPath = (id) => `/conversations/${encodeURIComponent(id)}`;

  function clearLists() {
    generation += 1;
    loading = false;
    groups = Object.fromEntries(GROUP_KEYS.map((key) => [key, []]));
    counts = { ...INITIAL_COUNTS };
    cursors = Object.fromEntries(GROUP_KEYS.map((key) => [key, null]));
    for (const group of GROUPS) expanded[group.key] = group.expanded;
    loaded.length = 0;
    feedbackList = [];
  }

  function cancelReadCursor() {
    clearTimeout(readCursorTimer);
    readCursorTimer = null;
    readCursorId = null;
  }

  // Also drops what the previous user left open: a pending read cursor,
  // the context menu, the dialog with its search results.
  function reset() {
    cancelReadCursor();
    closeContextMenu();
    closeDialog();
    closeOpenDialogs();
    clearLists();
  }

  // ---- Lookup ----

  function groupHolding(id) {
    for (const key of GROUP_KEYS) {
      const index = groups[key].findIndex((record) => record.id === id);
      if (index !== -1) return { key, index, record: groups[key][index] };
    }
    return null;
  }

  function find(id) {
    return loaded.find((record) => record.id === id);
  }

  function firstRecord() {
    for (const key of GROUP_KEYS) if (groups[key].length > 0) return groups[key][0];
    return undefined;
  }

  // The same conversation may sit in a group, the loaded list and the
  // feedback view as distinct objects; live updates must reach all of them.
  function recordsWithId(id) {
    const found = new Set();
    for (const key of GROUP_KEYS) for (const record of groups[key]) if (record.id === id) found.add(record);
    for (const record of loaded) if (record.id === id) found.add(record);
    for (const record of feedbackList) if (record.id === id) found.add(record);
    return [...found];
  }

  function itemsOf(id) {
    return [...container.querySelectorAll('.conversation-item')].filter((el) => el.dataset.conversationId === id);
  }

  function addLoaded(record, { first = false } = {}) {
    const index = loaded.findIndex((entry) => entry.id === record.id);
    if (index !== -1) loaded.splice(index, 1);
    if (first) loaded.unshift(record);
    else loaded.push(record);
  }

  function withStatus(record) {
    if (record.status === undefined || record.status === null || record.status === '') {
      record.status = getStatusType(record.id) ?? 'idle';
    }
    return record;
  }

  function raiseCount(key) {
    if (typeof counts[key] === 'number') counts[key] += 1;
  }

  function lowerCount(key) {
    if (typeof counts[key] === 'number' && counts[key] > 0) counts[key] -= 1;
  }

  // ---- Rendering ----

  function renderContext() {
    return { user: getUser(), openId: getOpenId() };
  }

  function groupItemsMarkup(key, context) {
    const items = groups[key].map((record) => itemMarkup(record, context)).join('');
    return cursors[key] ? items + loadMoreMarkup(key) : items;
  }

  function rememberLoadMoreCursor(scope, key) {
    const button = scope.querySelector(`.conversation-load-more[data-group="${key}"]`);
    if (button) loadMoreCursors.set(button, cursors[key]);
  }

  function render() {
    const context = renderContext();
    if (feedbackFilter) {
      container.innerHTML = feedbackList.length > 0
        ? feedbackList.map((record) => itemMarkup(record, context)).join('')
        : textLine('conversation-list-empty', TEXT.feedbackEmpty);
      return;
    }
    const nothing = GROUP_KEYS.every((key) => groups[key].length === 0 && counts[key] === 0);
    if (nothing) {
      container.innerHTML = textLine('conversation-list-empty', TEXT.empty);
      return;
    }
    container.innerHTML = GROUPS.map(({ key, label }) => {
      const open = expanded[key];
      return `<div class="conversation-group" data-group="${key}">`
        + `<div class="conversation-group-header${open ? '' : ' collapsed'}" role="button" tabindex="0" aria-expanded="${open}">`
        + '<i class="ri-arrow-down-s-line conversation-group-arrow" aria-hidden="true"></i>'
        + `<span class="conversation-group-label">${esc(label)}</span>`
        + `<span class="conversation-group-count">${esc(countText(counts[key]))}</span></div>`
        + `<div class="conversation-group-items"${open ? '' : ' hidden'}>`
        + `${open ? groupItemsMarkup(key, context) : groups[key].map((record) => itemMarkup(record, context)).join('')}`
        + '</div></div>';
    }).join('');
    for (const key of GROUP_KEYS) rememberLoadMoreCursor(container, key);
  }

  // Only this group's items and load-more button change: the rest of the
  // tree, and any load-more button another group shows, stay as they are.
  function renderGroupItems(key) {
    const itemsEl = container.querySelector(`.conversation-group[data-group="${key}"] .conversation-group-items`);
    if (!itemsEl) {
      render();
      return;
    }
    itemsEl.innerHTML = groupItemsMarkup(key, renderContext());
    rememberLoadMoreCursor(itemsEl, key);
  }

  // A page adds its records after those already drawn: drawing the whole
  // group again would cost more with every page. The old load-more button
  // leaves, which tells its click handler that the page arrived.
  function appendGroupItems(key, records) {
    const itemsEl = container.querySelector(`.conversation-group[data-group="${key}"] .conversation-group-items`);
    if (!itemsEl) {
      render();
      return;
    }
    itemsEl.querySelector(`.conversation-load-more[data-group="${key}"]`)?.remove();
    const context = renderContext();
    const markup = records.map((record) => itemMarkup(record, context)).join('');
    itemsEl.insertAdjacentHTML('beforeend', cursors[key] ? markup + loadMoreMarkup(key) : markup);
    rememberLoadMoreCursor(itemsEl, key);
  }

  function markActive(id) {
    for (const el of container.querySelectorAll('.conversation-item')) {
      el.classList.toggle('active', id !== null && id !== undefined && el.dataset.conversationId === id);
    }
  }

  // ---- Loading ----

  async function getJson(url) {
    const response = await fetchWithAuth(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.json();
  }

  async function loadFeedbackView(filter, started) {
    const params = new URLSearchParams({ feedback: filter, limit: String(PAGE_LIMIT) });
    const body = await getJson(`/conversations?${params}`);
    if (started !== generation) return;
    feedbackList = (Array.isArray(body?.items) ? body.items : []).filter((record) => record?.id).map(withStatus);
    // A conversation opens only when it is loaded, so the flat view's records are.
    loaded.length = 0;
    for (const record of feedbackList) addLoaded(record);
    render();
  }

  async function loadGroupedView(started) {
    tzOffset = new Date().getTimezoneOffset();
    const params = new URLSearchParams({ grouped: '1', tzOffset: String(tzOffset), limit: String(PAGE_LIMIT) });
    const body = await getJson(`/conversations?${params}`);
    if (started !== generation) return;
    const answerGroups = body?.groups ?? {};
    const answerCounts = body?.counts ?? {};
    const answerCursors = body?.cursors ?? {};
    for (const key of GROUP_KEYS) {
      const records = Array.isArray(answerGroups[key]) ? answerGroups[key] : [];
      groups[key] = records.filter((record) => record?.id).map(withStatus);
      const count = answerCounts[key];
      counts[key] = typeof count === 'number' || count === null ? count : INITIAL_COUNTS[key];
      cursors[key] = validCursor(answerCursors[key]);
    }
    loaded.length = 0;
    for (const key of GROUP_KEYS) for (const record of groups[key]) addLoaded(record);
    render();
  }

  /** The first load (and the reload after a failed prepend or a filter change). */
  async function loadGrouped() {
    if (loading) return;
    loading = true;
    const started = generation;
    try {
      if (feedbackFilter) await loadFeedbackView(feedbackFilter, started);
      else await loadGroupedView(started);
    } catch (err) {
      console.error(`${LOG_TAG} loading the conversation list failed:`, err);
    } finally {
      if (started === generation) loading = false;
    }
  }

  async function loadGroupPage(key, cursor) {
    if (loading) return;
    loading = true;
    const started = generation;
    try {
      const params = new URLSearchParams({ group: key, limit: String(PAGE_LIMIT), tzOffset: String(tzOffset) });
      if (cursor) {
        params.set('before', String(cursor.t));
        params.set('beforeId', String(cursor.id));
      }
      const body = await getJson(`/conversations?${params}`);
      if (started !== generation) return;
      const items = Array.isArray(body?.items) ? body.items : [];
      if (items.length === 0) return;
      // A conversation that bubbled up meanwhile is already shown in "today".
      const fresh = items.filter((record) => record?.id && !groupHolding(record.id)).map(withStatus);
      groups[key].push(...fresh);
      for (const record of fresh) addLoaded(record);
      cursors[key] = validCursor(body.nextCursor);
      appendGroupItems(key, fresh);
    } catch (err) {
      console.error(`${LOG_TAG} loading a page of "${key}" failed:`, err);
    } finally {
      if (started === generation) loading = false;
    }
  }

  function toggleGroup(header) {
    const groupEl = header.closest('.conversation-group');
    const key = groupEl?.dataset.group;
    if (!GROUP_KEYS.includes(key)) return;
    expanded[key] = !expanded[key];
    header.classList.toggle('collapsed', !expanded[key]);
    header.setAttribute('aria-expanded', String(expanded[key]));
    const itemsEl = groupEl.querySelector('.conversation-group-items');
    itemsEl.hidden = !expanded[key];
    if (!expanded[key]) return;
    if (groups[key].length === 0 && counts[key] !== 0) loadGroupPage(key, null);
    // A collapsed group is drawn without its load-more button.
    else renderGroupItems(key);
  }

  async function onLoadMore(button) {
    if (loading || button.disabled) return;
    const key = button.dataset.group;
    const cursor = loadMoreCursors.get(button) ?? cursors[key];
    button.textContent = TEXT.loadingMore;
    button.disabled = true;
    await loadGroupPage(key, cursor);
    if (button.isConnected) {
      button.textContent = TEXT.loadMoreFailed;
      button.disabled = false;
    }
  }

  // ---- Live updates ----

  async function bubble(payload) {
    const message = payload?.data?.message ?? payload?.message ?? payload;
    if (!message || typeof message !== 'object' || message.parentID) return;
    const id = message.sessionID ?? message.conversationID;
    if (!id || id === getOpenId()) return;

    const held = groupHolding(id);
    if (held) {
      const { key, index, record } = held;
      record.hasUnread = true;
      if (record.time && typeof record.time === 'object') record.time.updated = now();
      else record.time = { updated: now() };
      groups[key].splice(index, 1);
      lowerCount(key);
      groups.today.unshift(record);
      raiseCount('today');
      render();
      return;
    }

    const started = generation;
    let record;
    try {
      const response = await fetchWithAuth(apiPath(id));
      if (!response.ok) return;
      record = await response.json();
    } catch {
      // An unknown conversation that cannot be read stays unlisted.
      return;
    }
    if (started !== generation || !record?.id || record.parentID || groupHolding(record.id)) return;
    record.hasUnread = true;
    if (!record.status) record.status = 'idle';
    groups.today.unshift(record);
    addLoaded(record);
    raiseCount('today');
    render();
  }

  /**
   * After the stream was down, its announcements of new messages may be
   * lost: the service's recent conversations tell which ones have unread
   * messages, and those the list does not show as such come to the top.
   */
  async function syncRecent() {
    const started = generation;
    let items;
    try {
      const params = new URLSearchParams({ group: 'today', limit: String(PAGE_LIMIT), tzOffset: String(tzOffset) });
      const body = await getJson(`/conversations?${params}`);
      items = Array.isArray(body?.items) ? body.items : [];
    } catch (err) {
      console.error(`${LOG_TAG} checking recent conversations failed:`, err);
      return;
    }
    if (started !== generation || feedbackFilter) return;
    let changed = false;
    // Oldest first, so that the newest ends up on top.
    for (const fresh of [...items].reverse()) {
      if (!fresh?.id || fresh.parentID || fresh.hasUnread !== true || fresh.id === getOpenId()) continue;
      const held = groupHolding(fresh.id);
      if (held?.record.hasUnread === true) continue;
      if (held) {
        groups[held.key].splice(held.index, 1);
        lowerCount(held.key);
        held.record.hasUnread = true;
        held.record.time = fresh.time ?? held.record.time;
        groups.today.unshift(held.record);
      } else {
        groups.today.unshift(withStatus(fresh));
        addLoaded(fresh);
      }
      raiseCount('today');
      changed = true;
    }
    if (changed) render();
  }

  async function prependNewConversation(id, _firstText) {
    const started = generation;
    try {
      const response = await fetchWithAuth(apiPath(id));
      if (!response.ok) return;
      const record = await response.json();
      if (started !== generation || !record || typeof record !== 'object' || !record.id) return;
      if (groupHolding(record.id)) return;
      record.hasUnread = false;
      if (!record.status) record.status = 'idle';
      groups.today.unshift(record);
      addLoaded(record, { first: true });
      raiseCount('today');
      render();
    } catch (err) {
      console.error(`${LOG_TAG} adding the new conversation failed:`, err);
      await loadGrouped();
    }
  }

  function setStatus(id, statusType) {
    for (const record of recordsWithId(id)) record.status = statusType;
    const dotClass = statusDotClass(statusType);
    for (const item of itemsOf(id)) {
      const dots = item.querySelectorAll('.conversation-status-dot');
      if (!dotClass) {
        dots.forEach((dot) => dot.remove());
        continue;
      }
      let dot = dots[0];
      for (const extra of [...dots].slice(1)) extra.remove();
      if (!dot) {
        dot = document.createElement('span');
        item.querySelector('.conversation-item-title-row')?.append(dot);
      }
      dot.className = `conversation-status-dot ${dotClass}`;
    }
  }

  function setActiveApps(id, apps) {
    const list = Array.isArray(apps) ? apps : [];
    for (const record of recordsWithId(id)) record.activeApps = list;
    for (const item of itemsOf(id)) {
      const subtitle = item.querySelector('.conversation-item-subtitle');
      if (!subtitle) continue;
      let names = subtitle.querySelector('.conversation-app-names');
      if (list.length === 0) {
        names?.remove();
        continue;
      }
      if (!names) {
        names = document.createElement('span');
        names.className = 'conversation-app-names';
        subtitle.prepend(names);
      }
      names.textContent = appNamesText(list);
    }
  }

  function setTitle(id, title) {
    for (const record of recordsWithId(id)) record.title = title;
    for (const item of itemsOf(id)) {
      const titleEl = item.querySelector('.conversation-item-title');
      if (!titleEl) continue;
      titleEl.textContent = displayTitle(title);
      titleEl.title = title === null || title === undefined ? '' : String(title);
    }
  }

  // Per conversation, the newest title read asked for: renamed twice in a
  // row, the answer of the first read must not land last.
  const titleReads = new Map();

  /** A listed conversation renamed elsewhere: its row reads the stored title again. */
  async function refreshTitle(id) {
    if (recordsWithId(id).length === 0) return;
    const started = generation;
    const read = (titleReads.get(id) ?? 0) + 1;
    titleReads.set(id, read);
    try {
      const record = await getJson(apiPath(id));
      if (started !== generation || titleReads.get(id) !== read || record?.id !== id) return;
      setTitle(id, typeof record.title === 'string' ? record.title : '');
    } catch (err) {
      console.error(`${LOG_TAG} reading the new title failed:`, err);
    } finally {
      if (titleReads.get(id) === read) titleReads.delete(id);
    }
  }

  // ---- Unread marks and the read cursor ----

  function clearUnread(id) {
    for (const record of recordsWithId(id)) record.hasUnread = false;
    for (const item of itemsOf(id)) item.querySelector('.conversation-unread-dot')?.remove();
  }

  async function patchReadCursor(id) {
    try {
      await fetchWithAuth(`${apiPath(id)}/read`, { method: 'POST' });
    } catch {
      // The service catches up with the cursor at the next read; the mark goes anyway.
    } finally {
      clearUnread(id);
    }
  }

  function scheduleReadCursor(id) {
    clearTimeout(readCursorTimer);
    readCursorId = id;
    readCursorTimer = setTimeout(() => {
      const target = readCursorId;
      readCursorTimer = null;
      readCursorId = null;
      patchReadCursor(target);
    }, READ_CURSOR_DEBOUNCE_MS);
  }

  // ---- Deleting ----

  function removeRecord(id) {
    const held = groupHolding(id);
    if (held) {
      groups[held.key].splice(held.index, 1);
      lowerCount(held.key);
    }
    for (let i = loaded.length - 1; i >= 0; i -= 1) if (loaded[i].id === id) loaded.splice(i, 1);
    feedbackList = feedbackList.filter((record) => record.id !== id);
  }

  async function deleteConversation(id) {
    const started = generation;
    if (!(await confirm(TEXT.deleteConfirm)) || started !== generation) return;
    let failure = null;
    try {
      const response = await fetchWithAuth(apiPath(id), { method: 'DELETE' });
      if (!response.ok) failure = `HTTP ${response.status}`;
    } catch (err) {
      failure = err?.message || String(err);
    }
    if (started !== generation) return;
    if (failure !== null) {
      console.error(`${LOG_TAG} deleting ${id} failed:`, failure);
      await alert(TEXT.deleteFailed + failure);
      return;
    }
    removeRecord(id);
    render();
    if (getOpenId() !== id) return;
    const next = firstRecord();
    if (next) switchTo(next.id);
    else onOpenDeleted();
  }

  function closeContextMenu() {
    contextMenu?.dispose();
    contextMenu = null;
  }

  function openContextMenu(id, x, y) {
    closeContextMenu();
    const menu = document.createElement('div');
    menu.className = 'conversation-ctx-menu open';
    menu.setAttribute('role', 'menu');
    menu.innerHTML = '<button type="button" class="conversation-ctx-item conversation-ctx-item--danger" role="menuitem">'
      + `<i class="ri-delete-bin-line" aria-hidden="true"></i><span>${esc(TEXT.deleteEntry)}</span></button>`;
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
    getPortal().append(menu);
    // Kept inside the viewport, like the kit's floating elements.
    const box = menu.getBoundingClientRect();
    menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - box.width - 4))}px`;
    menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - box.height - 4))}px`;

    const entry = menu.querySelector('.conversation-ctx-item');
    const onChoose = () => {
      closeContextMenu();
      deleteConversation(id).catch((err) => console.error(`${LOG_TAG} delete failed:`, err));
    };
    const onPointerElsewhere = (event) => {
      if (!menu.contains(event.target)) closeContextMenu();
    };
    const onKey = (event) => {
      if (event.key === 'Escape') closeContextMenu();
    };
    entry.addEventListener('click', onChoose);
    document.addEventListener('pointerdown', onPointerElsewhere, true);
    document.addEventListener('keydown', onKey, true);
    contextMenu = {
      el: menu,
      dispose() {
        entry.removeEventListener('click', onChoose);
        document.removeEventListener('pointerdown', onPointerElsewhere, true);
        document.removeEventListener('keydown', onKey, true);
        menu.remove();
      },
    };
  }

  // ---- Creating conversations ----

  function adoptCreated(record) {
    if (!find(record.id)) addLoaded(record, { first: true });
    if (!groupHolding(record.id)) {
      if (!record.status) record.status = 'idle';
      groups.today.unshift(record);
      raiseCount('today');
    }
    render();
  }

  async function createConversation(body) {
    const started = generation;
    try {
      const response = await fetchWithAuth('/conversations', { method: 'POST', body: JSON.stringify(body) });
      let record = null;
      try {
        record = await response.json();
      } catch {
        record = null;
      }
      if (started !== generation) return;
      if (!record?.id) {
        console.error(`${LOG_TAG} creating a ${body.kind} conversation failed:`, response.status, record?.error ?? '');
        return;
      }
      adoptCreated(record);
      switchTo(record.id);
    } catch (err) {
      console.error(`${LOG_TAG} creating a ${body.kind} conversation failed:`, err);
    }
  }

  function startDirectChat(userId) {
    return createConversation({ kind: 'direct', withUserID: userId });
  }

  function startGroupChat(userIds) {
    return createConversation({ kind: 'group', memberIDs: userIds, title: TEXT.groupTitle });
  }

  async function sendFriendRequest(userId) {
    let response;
    try {
      response = await fetchWithAuth('/im/links', { method: 'POST', body: JSON.stringify({ toUserID: userId }) });
    } catch {
      return;
    }
    if (response.status === 401 || response.status === 403) return;
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    const title = body?.ok === true ? TEXT.friendRequestSent : (body?.error || TEXT.friendRequestFailed);
    showBanner({ type: 'system', title, icon: 'ri-user-add-line', duration: FRIEND_REQUEST_BANNER_MS });
  }

  // ---- New-conversation dialog ----

  function openNewConversationDialog() {
    closeDialog();
    if (!chatPanel) {
      startNewAiDraft();
      return;
    }
    dialog = createNewConversationDialog();
  }

  function closeDialog() {
    dialog?.close();
    dialog = null;
  }

  function createNewConversationDialog() {
    const body = document.createElement('div');
    body.className = 'new-conv-dialog';
    body.innerHTML = '<button type="button" class="new-conv-uvra-btn">'
      + `<i class="ri-robot-2-line" aria-hidden="true"></i><span>${esc(TEXT.talkToUvra)}</span></button>`
      + `<div class="new-conv-divider"><span>${esc(TEXT.orPickContact)}</span></div>`
      + `<input type="search" class="new-conv-search" placeholder="${esc(TEXT.searchPlaceholder)}" autocomplete="off">`
      + '<div class="new-conv-results"></div>'
      + '<div class="new-conv-action-bar"><div class="new-conv-chips"></div>'
      + '<button type="button" id="btn-create-conv" class="ui-btn ui-btn--primary ui-btn--sm" hidden></button></div>';

    const uvraButton = body.querySelector('.new-conv-uvra-btn');
    const input = body.querySelector('.new-conv-search');
    const results = body.querySelector('.new-conv-results');
    const chips = body.querySelector('.new-conv-chips');
    const createButton = body.querySelector('#btn-create-conv');

    // userID → user, in the order they were picked.
    const selected = new Map();
    let shownUsers = [];
    let friendIds = new Set();
    let searchTimer = null;
    let searchSeq = 0;
    let closed = false;

    const focusTimer = setTimeout(() => input.focus(), SEARCH_FOCUS_DELAY_MS);

    function renderActionBar() {
      chips.innerHTML = [...selected.values()].map((user) => `<span class="new-conv-chip" title="${esc(user.displayName)}" `
        + `style="background:${avatarColor(user.userID)}">${esc(initialOf(user.displayName))}</span>`).join('');
      const n = selected.size;
      createButton.hidden = n === 0;
      createButton.textContent = n >= 2 ? `创建群聊 (${n})` : TEXT.startChat;
    }

    function userItemMarkup(user) {
      const id = String(user.userID ?? '');
      const external = isExternalUser(user);
      const tenant = external && user.tenantName ? ` · ${user.tenantName}` : '';
      let badge = '';
      if (external) {
        badge = friendIds.has(id)
          ? `<span class="new-conv-status added">${esc(TEXT.friendBadge)}</span>`
          : `<span class="new-conv-status add">${esc(TEXT.addBadge)}</span>`;
      }
      return `<div class="new-conv-user-item${selected.has(id) ? ' selected' : ''}" data-user-id="${esc(id)}" `
        + `data-is-external="${external ? '1' : '0'}" role="button" tabindex="0">`
        + `<span class="new-conv-user-avatar" style="background:${avatarColor(id)}">${esc(initialOf(user.displayName))}</span>`
        + '<span class="new-conv-user-info">'
        + `<span class="new-conv-user-name">${esc(user.displayName ?? id)}</span>`
        + `<span class="new-conv-user-id">${esc(`@${id}${tenant}`)}</span></span>`
        + `${badge}</div>`;
    }

    function renderResults() {
      results.innerHTML = shownUsers.length === 0
        ? textLine('new-conv-hint', TEXT.noUsers)
        : shownUsers.map(userItemMarkup).join('');
    }

    async function searchMembers(query) {
      const params = new URLSearchParams({ q: query, scope: 'all', limit: String(SEARCH_LIMIT) });
      const users = await getJson(`/im/members/search?${params}`);
      return (Array.isArray(users) ? users : []).filter((user) => user && user.userID !== undefined);
    }

    async function loadFriendIds() {
      const response = await fetchWithAuth('/im/links');
      const links = response.ok ? await response.json() : [];
      const myId = getUser()?.id;
      const friends = new Set();
      for (const link of Array.isArray(links) ? links : []) {
        if (link?.status !== 'accepted') continue;
        friends.add(String(link.user_a === myId ? link.user_b : link.user_a));
      }
      return friends;
    }

    async function runSearch(query) {
      searchSeq += 1;
      const seq = searchSeq;
      results.innerHTML = textLine('new-conv-hint', TEXT.searching);
      try {
        const [users, friends] = await Promise.all([searchMembers(query), loadFriendIds()]);
        if (closed || seq !== searchSeq) return;
        shownUsers = users;
        friendIds = friends;
        renderResults();
      } catch (err) {
        if (closed || seq !== searchSeq) return;
        console.error(`${LOG_TAG} member search failed:`, err);
        results.innerHTML = textLine('new-conv-hint new-conv-hint--error', TEXT.searchFailed);
      }
    }

    function onInput() {
      clearTimeout(searchTimer);
      searchTimer = null;
      // Whatever is still travelling answers an older query now.
      searchSeq += 1;
      const query = input.value.trim();
      if (query === '') {
        shownUsers = [];
        results.innerHTML = '';
        return;
      }
      searchTimer = setTimeout(() => {
        searchTimer = null;
        runSearch(query);
      }, SEARCH_DEBOUNCE_MS);
    }

    function onPick(event) {
      const item = event.target.closest('.new-conv-user-item');
      if (!item || !results.contains(item)) return;
      const id = item.dataset.userId;
      const user = shownUsers.find((entry) => String(entry.userID) === id);
      if (!user) return;
      if (isExternalUser(user) && !friendIds.has(id)) {
        sendFriendRequest(id);
        return;
      }
      if (selected.has(id)) selected.delete(id);
      else selected.set(id, { userID: id, displayName: String(user.displayName ?? id) });
      item.classList.toggle('selected', selected.has(id));
      renderActionBar();
    }

    function onUvra() {
      close();
      startNewAiDraft();
    }

    function onCreate() {
      const ids = [...selected.keys()];
      close();
      if (ids.length === 1) startDirectChat(ids[0]);
      else if (ids.length > 1) startGroupChat(ids);
    }

    function cleanup() {
      if (closed) return;
      closed = true;
      clearTimeout(focusTimer);
      clearTimeout(searchTimer);
      searchTimer = null;
      uvraButton.removeEventListener('click', onUvra);
      input.removeEventListener('input', onInput);
      results.removeEventListener('click', onPick);
      createButton.removeEventListener('click', onCreate);
      if (dialog === handle) dialog = null;
    }

    uvraButton.addEventListener('click', onUvra);
    input.addEventListener('input', onInput);
    results.addEventListener('click', onPick);
    createButton.addEventListener('click', onCreate);
    renderActionBar();

    const modal = createModal({ title: TEXT.dialogTitle, body, size: 'sm', container: chatPanel, onClose: cleanup });

    function close() {
      modal.dispose();
    }

    const handle = { close, modal };
    return handle;
  }

  // ---- Feedback filter ----

  function syncFeedbackTabs() {
    if (!feedbackBar) return;
    for (const tab of feedbackBar.querySelectorAll('.sa-feedback-tab')) {
      tab.classList.toggle('active', (tab.dataset.filter || null) === feedbackFilter);
    }
  }

  function onFeedbackTab(event) {
    const tab = event.target.closest('.sa-feedback-tab');
    if (!tab || !feedbackBar?.contains(tab)) return;
    feedbackFilter = tab.dataset.filter || null;
    syncFeedbackTabs();
    clearLists();
    render();
    loadGrouped();
  }

  function removeFeedbackBar() {
    feedbackBar?.removeEventListener('click', onFeedbackTab);
    feedbackBar?.remove();
    feedbackBar = null;
  }

  function updateFeedbackFilter(isSuperAdmin) {
    if (!isSuperAdmin) {
      removeFeedbackBar();
      // Another user signing in must get the grouped list, not the last filter.
      feedbackFilter = null;
      return;
    }
    if (!feedbackBar) {
      feedbackBar = document.createElement('div');
      feedbackBar.id = 'sa-feedback-tabs';
      feedbackBar.className = 'sa-feedback-tabs';
      feedbackBar.innerHTML = '<button type="button" class="sa-feedback-tab" data-filter="">All</button>'
        + '<button type="button" class="sa-feedback-tab like" data-filter="like" aria-label="like">'
        + '<i class="ri-thumb-up-line" aria-hidden="true"></i></button>'
        + '<button type="button" class="sa-feedback-tab dislike" data-filter="dislike" aria-label="dislike">'
        + '<i class="ri-thumb-down-line" aria-hidden="true"></i></button>';
      feedbackBar.addEventListener('click', onFeedbackTab);
    }
    if (feedbackBar.nextElementSibling !== container) container.parentNode?.insertBefore(feedbackBar, container);
    syncFeedbackTabs();
  }

  // ---- Sidebar divider ----

  function bindDivider(divider, sidebar) {
    let finishDrag = null;
    const onDown = (event) => {
      // On narrow windows the mobile layout owns the sidebar's size.
      if (isNarrowViewport() || event.button !== 0 || finishDrag) return;
      event.preventDefault();
      const startX = event.clientX;
      const startWidth = sidebar.getBoundingClientRect().width;
      finishDrag = dragDivider(divider, event, {
        onMove: (move) => {
          const width = Math.min(SIDEBAR_MAX_PX, Math.max(SIDEBAR_MIN_PX, startWidth + move.clientX - startX));
          sidebar.style.width = `${width}px`;
          sidebar.style.flexBasis = `${width}px`;
        },
        onEnd: () => {
          finishDrag = null;
        },
      });
    };
    divider.addEventListener('pointerdown', onDown);
    return () => {
      divider.removeEventListener('pointerdown', onDown);
      finishDrag?.();
    };
  }

  // ---- Binding ----

  function onContainerClick(event) {
    const loadMore = event.target.closest('.conversation-load-more');
    if (loadMore && container.contains(loadMore)) {
      onLoadMore(loadMore).catch((err) => console.error(`${LOG_TAG} load more failed:`, err));
      return;
    }
    const header = event.target.closest('.conversation-group-header');
    if (header && container.contains(header)) {
      toggleGroup(header);
      return;
    }
    const item = event.target.closest('.conversation-item');
    if (item && container.contains(item)) switchTo(item.dataset.conversationId);
  }

  function onContainerKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const header = event.target.closest('.conversation-group-header');
    if (!header || !container.contains(header)) return;
    event.preventDefault();
    toggleGroup(header);
  }

  function onContainerContextMenu(event) {
    const item = event.target.closest('.conversation-item');
    if (!item || !container.contains(item)) return;
    event.preventDefault();
    openContextMenu(item.dataset.conversationId, event.clientX, event.clientY);
  }

  function bind() {
    if (unbind) return unbind;
    const newButton = document.getElementById('btn-new-session');
    const divider = document.getElementById('conversation-divider');
    const sidebar = container.closest('#conversation-sidebar') ?? document.getElementById('conversation-sidebar');
    const onNew = () => openNewConversationDialog();

    container.addEventListener('click', onContainerClick);
    container.addEventListener('keydown', onContainerKey);
    container.addEventListener('contextmenu', onContainerContextMenu);
    newButton?.addEventListener('click', onNew);
    const unbindDivider = divider && sidebar ? bindDivider(divider, sidebar) : () => {};

    unbind = () => {
      container.removeEventListener('click', onContainerClick);
      container.removeEventListener('keydown', onContainerKey);
      container.removeEventListener('contextmenu', onContainerContextMenu);
      newButton?.removeEventListener('click', onNew);
      unbindDivider();
      unbind = null;
    };
    return unbind;
  }

  function dispose() {
    cancelReadCursor();
    closeContextMenu();
    closeDialog();
    unbind?.();
  }

  clearLists();

  return {
    reset,
    loadGrouped,
    get loaded() {
      return loaded;
    },
    find,
    firstRecord,
    render,
    markActive,
    bubble,
    syncRecent,
    setStatus,
    setActiveApps,
    setTitle,
    refreshTitle,
    clearUnread,
    patchReadCursor,
    scheduleReadCursor,
    prependNewConversation,
    startDirectChat,
    openNewConversationDialog,
    updateFeedbackFilter,
    bind,
    dispose,
  };
}
