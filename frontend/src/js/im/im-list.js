// Conversation list of the sidebar: four time groups paged by keyset cursor,
// live updates pushed by the conversation manager, read cursors, deletion,
// the super administrator's feedback filter; it opens the new-conversation
// dialog (new-conversation-dialog.js) and adopts what that creates. What the
// list holds lives in conversation-list-model.js; this module draws it,
// fetches for it and handles the user's input.
//
// It sits below the conversation manager and never imports it: everything it
// needs from above (the open conversation, the switch, the AI draft) comes in
// through `deps`. Relative URLs handed to `fetchWithAuth` are service paths.

import { html } from '../ui-kit/dom.js';
import { ConversationListModel, GROUP_KEYS, GROUPS } from './conversation-list-model.js';
import { openConversationMenu } from './conversation-menu.js';
import {
  conversationItem, countText, loadMoreButton, showActiveApps, showStatus, showTitle, textLine,
} from './conversation-rows.js';
import { alertDialog as kitAlert, closeOpenDialogs, confirmDialog as kitConfirm } from './dialogs.js';
import { createFeedbackTabs } from './feedback-tabs.js';
import { openNewConversationDialog as openDialog } from './new-conversation-dialog.js';
import { bindSidebarDivider } from './sidebar-divider.js';

const LOG_TAG = '[ConversationList]';

const PAGE_LIMIT = 20;
const READ_CURSOR_DEBOUNCE_MS = 2000;

const TEXT = Object.freeze({
  empty: '暂无会话',
  feedbackEmpty: '无匹配会话',
  loadingMore: '加载中...',
  loadMoreFailed: '加载失败，点击重试',
  deleteConfirm: '确定要删除此会话吗？',
  deleteFailed: '删除失败: ',
  groupTitle: '群聊',
});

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

  const model = new ConversationListModel({ statusOf: getStatusType, now });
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
    model.clear();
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

  // ---- Rendering ----

  function itemsOf(id) {
    return [...container.querySelectorAll('.conversation-item')].filter((el) => el.dataset.conversationId === id);
  }

  function renderContext() {
    return { user: getUser(), openId: getOpenId() };
  }

  function groupItems(key, context) {
    const items = model.records(key).map((record) => conversationItem(record, context));
    return model.cursor(key) ? [...items, loadMoreButton(key)] : items;
  }

  function rememberLoadMoreCursor(scope, key) {
    const button = scope.querySelector(`.conversation-load-more[data-group="${key}"]`);
    if (button) loadMoreCursors.set(button, model.cursor(key));
  }

  function render() {
    const context = renderContext();
    if (feedbackFilter) {
      const records = model.feedback;
      container.replaceChildren(records.length > 0
        ? html`${records.map((record) => conversationItem(record, context))}`
        : textLine('conversation-list-empty', TEXT.feedbackEmpty));
      return;
    }
    if (model.isEmpty()) {
      container.replaceChildren(textLine('conversation-list-empty', TEXT.empty));
      return;
    }
    // A collapsed group is drawn without its load-more button.
    container.replaceChildren(html`${GROUPS.map(({ key, label }) => {
      const open = model.isExpanded(key);
      const items = open ? groupItems(key, context) : model.records(key).map((record) => conversationItem(record, context));
      return html`<div class="conversation-group" data-group="${key}"><div class="conversation-group-header${open ? '' : ' collapsed'}" role="button" tabindex="0" aria-expanded="${String(open)}"><i class="ri-arrow-down-s-line conversation-group-arrow" aria-hidden="true"></i><span class="conversation-group-label">${label}</span><span class="conversation-group-count">${countText(model.count(key))}</span></div><div class="conversation-group-items"${open ? '' : ' hidden'}>${items}</div></div>`;
    })}`);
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
    itemsEl.replaceChildren(html`${groupItems(key, renderContext())}`);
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
    itemsEl.append(html`${records.map((record) => conversationItem(record, context))}${model.cursor(key) ? loadMoreButton(key) : null}`);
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
    model.takeFeedback(body);
    render();
  }

  async function loadGroupedView(started) {
    tzOffset = new Date().getTimezoneOffset();
    const params = new URLSearchParams({ grouped: '1', tzOffset: String(tzOffset), limit: String(PAGE_LIMIT) });
    const body = await getJson(`/conversations?${params}`);
    if (started !== generation) return;
    model.takeGrouped(body);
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
      const fresh = model.appendPage(key, body);
      if (fresh) appendGroupItems(key, fresh);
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
    const open = model.toggle(key);
    header.classList.toggle('collapsed', !open);
    header.setAttribute('aria-expanded', String(open));
    const itemsEl = groupEl.querySelector('.conversation-group-items');
    itemsEl.hidden = !open;
    if (!open) return;
    if (model.needsFirstPage(key)) loadGroupPage(key, null);
    // A collapsed group is drawn without its load-more button.
    else renderGroupItems(key);
  }

  async function onLoadMore(button) {
    if (loading || button.disabled) return;
    const key = button.dataset.group;
    const cursor = loadMoreCursors.get(button) ?? model.cursor(key);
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

    if (model.bubble(id)) {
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
    if (started !== generation) return;
    if (model.addActive(record)) render();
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
    if (model.syncRecent(items, getOpenId())) render();
  }

  async function prependNewConversation(id, _firstText) {
    const started = generation;
    try {
      const response = await fetchWithAuth(apiPath(id));
      if (!response.ok) return;
      const record = await response.json();
      if (started !== generation) return;
      if (model.addStarted(record)) render();
    } catch (err) {
      console.error(`${LOG_TAG} adding the new conversation failed:`, err);
      await loadGrouped();
    }
  }

  function setStatus(id, statusType) {
    model.update(id, { status: statusType });
    for (const item of itemsOf(id)) showStatus(item, statusType);
  }

  function setActiveApps(id, apps) {
    const list = Array.isArray(apps) ? apps : [];
    model.update(id, { activeApps: list });
    for (const item of itemsOf(id)) showActiveApps(item, list);
  }

  function setTitle(id, title) {
    model.update(id, { title });
    for (const item of itemsOf(id)) showTitle(item, title);
  }

  // Per conversation, the newest title read asked for: renamed twice in a
  // row, the answer of the first read must not land last.
  const titleReads = new Map();

  /** A listed conversation renamed elsewhere: its row reads the stored title again. */
  async function refreshTitle(id) {
    if (model.recordsWithId(id).length === 0) return;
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
    model.update(id, { hasUnread: false });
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
    model.remove(id);
    render();
    if (getOpenId() !== id) return;
    const next = model.firstRecord();
    if (next) switchTo(next.id);
    else onOpenDeleted();
  }

  function closeContextMenu() {
    contextMenu?.dispose();
    contextMenu = null;
  }

  function openContextMenu(id, x, y) {
    closeContextMenu();
    contextMenu = openConversationMenu(x, y, {
      onDelete: () => {
        contextMenu = null;
        deleteConversation(id).catch((err) => console.error(`${LOG_TAG} delete failed:`, err));
      },
    });
  }

  // ---- Creating conversations ----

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
      model.adoptCreated(record);
      render();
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

  // ---- New-conversation dialog ----

  function openNewConversationDialog() {
    closeDialog();
    if (!chatPanel) {
      startNewAiDraft();
      return;
    }
    const handle = openDialog({
      container: chatPanel,
      fetchWithAuth,
      getUser,
      showBanner,
      onTalkToAi: startNewAiDraft,
      onStart: (ids) => (ids.length === 1 ? startDirectChat(ids[0]) : startGroupChat(ids)),
      onClosed: () => {
        if (dialog === handle) dialog = null;
      },
    });
    dialog = handle;
  }

  function closeDialog() {
    dialog?.close();
    dialog = null;
  }

  // ---- Feedback filter ----

  function onFeedbackFilter(filter) {
    feedbackFilter = filter;
    feedbackBar.show(feedbackFilter);
    clearLists();
    render();
    loadGrouped();
  }

  function updateFeedbackFilter(isSuperAdmin) {
    if (!isSuperAdmin) {
      feedbackBar?.el.remove();
      feedbackBar = null;
      // Another user signing in must get the grouped list, not the last filter.
      feedbackFilter = null;
      return;
    }
    feedbackBar ??= createFeedbackTabs(onFeedbackFilter);
    if (feedbackBar.el.nextElementSibling !== container) container.parentNode?.insertBefore(feedbackBar.el, container);
    feedbackBar.show(feedbackFilter);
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
    const unbindDivider = divider && sidebar ? bindSidebarDivider(divider, sidebar) : () => {};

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
      return model.loaded;
    },
    find: (id) => model.find(id),
    firstRecord: () => model.firstRecord(),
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
