// The new-conversation dialog over the chat panel: talk to the AI, or search
// members and pick one (a direct chat) or several (a group). A member of
// another tenant who is not yet a friend is sent a friend request instead of
// being picked. Relative URLs handed to `fetchWithAuth` are service paths.

import { html } from '../ui-kit/dom.js';
import { createModal } from '../ui-kit/modal.js';
import { avatarColor, initialOf, textLine } from './conversation-rows.js';

const LOG_TAG = '[ConversationList]';

const SEARCH_DEBOUNCE_MS = 200;
const SEARCH_FOCUS_DELAY_MS = 100;
const SEARCH_LIMIT = 10;
const FRIEND_REQUEST_BANNER_MS = 3000;

const TEXT = Object.freeze({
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
});

function isExternalUser(user) {
  return Number(user?.isExternal) === 1;
}

async function sendFriendRequest(fetchWithAuth, showBanner, userId) {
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

/**
 * Opens the dialog in `container`.
 * @param {{ container: HTMLElement, fetchWithAuth: Function, getUser: () => object | null,
 *   showBanner: Function, onTalkToAi: () => void, onStart: (userIds: string[]) => void,
 *   onClosed?: () => void }} options `onStart` gets the picked members in the order they were
 *   picked; `onClosed` follows every close, by the user or by `close()`
 * @returns {{ close: () => void, modal: object }}
 */
export function openNewConversationDialog({
  container, fetchWithAuth, getUser, showBanner, onTalkToAi, onStart, onClosed = () => {},
}) {
  // userID → user, in the order they were picked.
  const selected = new Map();
  let shownUsers = [];
  let friendIds = new Set();
  let searchTimer = null;
  let searchSeq = 0;
  let closed = false;

  const body = html`<div class="new-conv-dialog"><button type="button" class="new-conv-uvra-btn" onclick="${onUvra}"><i class="ri-robot-2-line" aria-hidden="true"></i><span>${TEXT.talkToUvra}</span></button><div class="new-conv-divider"><span>${TEXT.orPickContact}</span></div><input type="search" class="new-conv-search" placeholder="${TEXT.searchPlaceholder}" autocomplete="off" oninput="${onInput}"><div class="new-conv-results" onclick="${onPick}"></div><div class="new-conv-action-bar"><div class="new-conv-chips"></div><button type="button" id="btn-create-conv" class="ui-btn ui-btn--primary ui-btn--sm" hidden onclick="${onCreate}"></button></div></div>`.firstElementChild;
  const input = body.querySelector('.new-conv-search');
  const results = body.querySelector('.new-conv-results');
  const chips = body.querySelector('.new-conv-chips');
  const createButton = body.querySelector('#btn-create-conv');

  const focusTimer = setTimeout(() => input.focus(), SEARCH_FOCUS_DELAY_MS);

  function renderActionBar() {
    chips.replaceChildren(...[...selected.values()].map((user) => html`<span class="new-conv-chip" title="${user.displayName}" style="background:${avatarColor(user.userID)}">${initialOf(user.displayName)}</span>`));
    const n = selected.size;
    createButton.hidden = n === 0;
    createButton.textContent = n >= 2 ? `创建群聊 (${n})` : TEXT.startChat;
  }

  function userItem(user) {
    const id = String(user.userID ?? '');
    const external = isExternalUser(user);
    const tenant = external && user.tenantName ? ` · ${user.tenantName}` : '';
    let badge = null;
    if (external) {
      badge = friendIds.has(id)
        ? html`<span class="new-conv-status added">${TEXT.friendBadge}</span>`
        : html`<span class="new-conv-status add">${TEXT.addBadge}</span>`;
    }
    const info = html`<span class="new-conv-user-info"><span class="new-conv-user-name">${user.displayName ?? id}</span><span class="new-conv-user-id">${`@${id}${tenant}`}</span></span>`;
    return html`<div class="new-conv-user-item${selected.has(id) ? ' selected' : ''}" data-user-id="${id}" data-is-external="${external ? '1' : '0'}" role="button" tabindex="0"><span class="new-conv-user-avatar" style="background:${avatarColor(id)}">${initialOf(user.displayName)}</span>${info}${badge}</div>`;
  }

  function renderResults() {
    results.replaceChildren(shownUsers.length === 0 ? textLine('new-conv-hint', TEXT.noUsers) : html`${shownUsers.map(userItem)}`);
  }

  async function getJson(url) {
    const response = await fetchWithAuth(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.json();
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
    results.replaceChildren(textLine('new-conv-hint', TEXT.searching));
    try {
      const [users, friends] = await Promise.all([searchMembers(query), loadFriendIds()]);
      if (closed || seq !== searchSeq) return;
      shownUsers = users;
      friendIds = friends;
      renderResults();
    } catch (err) {
      if (closed || seq !== searchSeq) return;
      console.error(`${LOG_TAG} member search failed:`, err);
      results.replaceChildren(textLine('new-conv-hint new-conv-hint--error', TEXT.searchFailed));
    }
  }

  function onInput() {
    if (closed) return;
    clearTimeout(searchTimer);
    searchTimer = null;
    // Whatever is still travelling answers an older query now.
    searchSeq += 1;
    const query = input.value.trim();
    if (query === '') {
      shownUsers = [];
      results.replaceChildren();
      return;
    }
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch(query);
    }, SEARCH_DEBOUNCE_MS);
  }

  function onPick(event) {
    if (closed) return;
    const item = event.target.closest('.new-conv-user-item');
    if (!item || !results.contains(item)) return;
    const id = item.dataset.userId;
    const user = shownUsers.find((entry) => String(entry.userID) === id);
    if (!user) return;
    if (isExternalUser(user) && !friendIds.has(id)) {
      sendFriendRequest(fetchWithAuth, showBanner, id);
      return;
    }
    if (selected.has(id)) selected.delete(id);
    else selected.set(id, { userID: id, displayName: String(user.displayName ?? id) });
    item.classList.toggle('selected', selected.has(id));
    renderActionBar();
  }

  function onUvra() {
    if (closed) return;
    close();
    onTalkToAi();
  }

  function onCreate() {
    if (closed) return;
    const ids = [...selected.keys()];
    close();
    if (ids.length > 0) onStart(ids);
  }

  // The dialog's own elements go with it; its timers must not outlive it.
  function cleanup() {
    if (closed) return;
    closed = true;
    clearTimeout(focusTimer);
    clearTimeout(searchTimer);
    searchTimer = null;
    onClosed();
  }

  renderActionBar();
  const modal = createModal({ title: TEXT.dialogTitle, body, size: 'sm', container, onClose: cleanup });

  function close() {
    modal.dispose();
  }

  return { close, modal };
}
