// The chat view: one view for AI sessions and human conversations.
//
// This first cut draws every message as a plain row (sender and text, never
// markup), keeps rows in message-id order and never draws one id twice, so
// history, catch-up and live events can interleave freely. Rich rendering of
// parts, agent turns and attachments builds on the same entry points.

import { eventPayload, eventMessage } from '../sse-client.js';
import { advanceCursor } from '../cursor.js';

const CATCHING_UP_PLACEHOLDER = '正在同步消息，请稍候…';
const HUMAN_HISTORY_LIMIT = 50;
const AI_HISTORY_TURNS = 5;

function isHumanKind(kind) {
  return kind === 'direct' || kind === 'group';
}

// `{ info, parts }` items carry the message without its parts beside them.
export function flattenMessage(item) {
  if (!item || typeof item !== 'object' || !item.info) return item;
  const parts = Array.isArray(item.parts) ? item.parts : Array.isArray(item.info.parts) ? item.info.parts : [];
  return { ...item.info, parts };
}

export function messageConversationId(message) {
  return message?.sessionID ?? message?.conversationID ?? null;
}

function messageText(message) {
  const parts = Array.isArray(message?.parts) ? message.parts : [];
  const texts = parts.filter((part) => part?.type === 'text' && typeof part.text === 'string').map((part) => part.text);
  if (texts.length > 0) return texts.join('\n');
  return typeof message?.text === 'string' ? message.text : '';
}

function senderName(message, myId) {
  if (message?.role === 'assistant') return 'Uvra';
  const source = message?.source ?? {};
  if (source.externalUserID === myId || message?.senderID === myId) return '我';
  return String(source.displayName || source.externalUserID || message?.senderID || '');
}

function newClientMessageId() {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export class ChatView {
  // Public state read by the conversation manager.
  conversationID = null;
  conversation = null;
  container = null;
  _batchRafId = null;
  messageMap = new Map();

  #render;
  #sseClient;
  #fetch;
  #apiUrl;
  #myId;
  #callbacks;
  #subscriptions = [];
  #domDisposers = [];
  #el = {};
  // Bumped by every open and close, so that a history load that finishes
  // after the user moved on draws nothing.
  #openGeneration = 0;

  constructor({ render = null, sseClient = null, fetchWithAuth = null, apiUrl = '', myId = '', callbacks = {} } = {}) {
    this.#render = render;
    this.#sseClient = sseClient;
    this.#fetch = fetchWithAuth ?? ((url, options) => fetch(url, options));
    this.#apiUrl = apiUrl;
    this.#myId = myId;
    this.#callbacks = callbacks;
  }

  mount(parentEl) {
    if (this.container) return;
    const root = document.createElement('div');
    root.className = 'im-chat-view';
    root.style.display = 'none';
    root.innerHTML = `
      <div class="im-chat-header">
        <button type="button" class="im-back-btn" title="返回列表" style="display:none"><i class="ri-arrow-left-line" aria-hidden="true"></i></button>
        <div class="im-chat-heading">
          <div class="im-chat-title"></div>
          <div class="im-chat-subtitle"></div>
        </div>
        <div class="im-chat-actions"></div>
      </div>
      <div class="im-message-list"></div>
      <div class="im-typing-indicator" style="display:none"></div>
      <div class="im-todo-container" style="display:none"></div>
      <div class="im-input-area">
        <div class="im-input-wrapper">
          <textarea class="im-input" rows="1" placeholder=""></textarea>
          <button type="button" class="im-send-btn" title="发送"><i class="ri-send-plane-2-fill" aria-hidden="true"></i></button>
        </div>
      </div>`;
    parentEl.appendChild(root);
    this.container = root;
    this.#el = {
      back: root.querySelector('.im-back-btn'),
      title: root.querySelector('.im-chat-title'),
      subtitle: root.querySelector('.im-chat-subtitle'),
      list: root.querySelector('.im-message-list'),
      input: root.querySelector('.im-input'),
      send: root.querySelector('.im-send-btn'),
    };
    this.#listen(this.#el.send, 'click', () => this._send());
    this.#listen(this.#el.input, 'keydown', (event) => {
      if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      this._send();
    });
    this.#listen(this.#el.back, 'click', () => {
      this.close();
      root.dispatchEvent(new CustomEvent('chatview-closed', { bubbles: true }));
    });
    this.#subscribe();
  }

  destroy() {
    this.#unsubscribe();
    for (const dispose of this.#domDisposers.splice(0)) dispose();
    this.#openGeneration += 1;
    this.container?.remove();
    this.container = null;
    this.#el = {};
    this.conversationID = null;
    this.conversation = null;
    this.messageMap.clear();
  }

  async open(conversation) {
    if (!this.container || !conversation?.id) return;
    const previous = this.conversationID;
    if (previous && previous !== conversation.id) this.#callbacks.onReadCursor?.(previous);
    const generation = ++this.#openGeneration;
    this.conversation = conversation;
    this.conversationID = conversation.id;
    this.container.dataset.kind = conversation.kind ?? 'ai';
    this.#el.list.replaceChildren();
    this.messageMap.clear();
    this._renderHeader(conversation);
    this._configureInput(conversation);
    this.#unsubscribe();
    this.#subscribe();
    this.container.style.display = 'flex';

    const context = this.#callbacks.getContext?.(conversation.id);
    if (context?.historyLoaded && context.messageMap?.size > 0) {
      const cached = [...context.messageMap.values()].filter((item) => !item._type || item._type === 'message');
      for (const message of cached) this._renderHistoryMessage(message);
      this._scrollToBottom(true, 'instant');
      return;
    }
    await this.#loadHistory(conversation, generation);
  }

  close() {
    this.#openGeneration += 1;
    this.conversationID = null;
    this.conversation = null;
    this.messageMap.clear();
    if (!this.container) return;
    this.#el.list.replaceChildren();
    this.container.style.display = 'none';
  }

  _renderHeader(conversation) {
    if (!this.container) return;
    const kind = conversation?.kind ?? 'ai';
    const fallback = kind === 'ai' ? '当前会话' : kind === 'group' ? '群聊' : '';
    this.#el.title.textContent = String(conversation?.title || fallback);
    const id = String(conversation?.id ?? '');
    this.#el.subtitle.textContent = kind === 'ai' && id.length > 8 ? `${id.slice(0, 4)}...${id.slice(-4)}` : '';
    this.#el.back.style.display = isHumanKind(kind) ? '' : 'none';
  }

  _configureInput(conversation) {
    if (!this.container) return;
    this.container.dataset.kind = conversation?.kind ?? 'ai';
  }

  // Input hints arrive with the agent features; nothing to load yet.
  _loadInputHints() {}

  focusInput() {
    this.#el.input?.focus();
  }

  _setCatchingUpUI(active) {
    if (!this.container) return;
    this.#el.input.disabled = active;
    this.#el.send.disabled = active;
    this.#el.input.placeholder = active ? CATCHING_UP_PLACEHOLDER : '';
  }

  _scrollToBottom(_force = false, behavior = 'auto') {
    const list = this.#el.list;
    if (!list) return;
    list.scrollTo({ top: list.scrollHeight, behavior: behavior === 'instant' ? 'auto' : behavior });
  }

  /** Draws one message unless a row for its id exists; rows stay in id order. */
  _renderHistoryMessage(raw) {
    const message = flattenMessage(raw);
    if (!this.container || !message?.id) return;
    if (!this.messageMap.has(message.id)) this.messageMap.set(message.id, message);
    this.#drawRow(message);
  }

  async _send() {
    const input = this.#el.input;
    const id = this.conversationID;
    if (!input || input.disabled || !id) return;
    const text = input.value.trim();
    if (!text) return;
    if (!isHumanKind(this.conversation?.kind)) return;
    input.value = '';
    try {
      await this.#fetch(`${this.#apiUrl}/conversations/${encodeURIComponent(id)}/messages`, {
        method: 'POST',
        headers: { 'X-Idempotency-Key': newClientMessageId() },
        body: JSON.stringify({ text, mentions: [], replyTo: null, fileIds: [] }),
      });
    } catch (err) {
      console.error('[ChatView] send failed:', err);
      if (!input.value) input.value = text;
    }
  }

  // ---- internals ------------------------------------------------------------

  #listen(target, type, handler) {
    if (!target) return;
    target.addEventListener(type, handler);
    this.#domDisposers.push(() => target.removeEventListener(type, handler));
  }

  #subscribe() {
    const client = this.#sseClient;
    if (!client) return;
    this.#subscriptions.push(
      client.on('message-created', (data) => this.#onMessageCreated(data)),
      client.on('message-completed', (data) => this.#onMessageCompleted(data)),
    );
  }

  #unsubscribe() {
    for (const dispose of this.#subscriptions.splice(0)) dispose();
  }

  #isOpen(message) {
    return this.conversationID !== null && messageConversationId(message) === this.conversationID;
  }

  #onMessageCreated(data) {
    const message = flattenMessage(eventMessage(data));
    if (!message?.id || !this.#isOpen(message)) return;
    if (this.#rowOf(message.id)) return;
    const payload = eventPayload(data);
    const text = typeof payload?.text === 'string' ? payload.text : messageText(message);
    const record = { ...message, text, parts: [{ type: 'text', text }] };
    this.messageMap.set(record.id, record);
    this.#drawRow(record);
    this._scrollToBottom(false);
    this.#callbacks.onReadCursor?.(this.conversationID);
  }

  #onMessageCompleted(data) {
    const message = flattenMessage(eventMessage(data));
    if (!message?.id || !this.#isOpen(message)) return;
    this.messageMap.set(message.id, message);
    const row = this.#rowOf(message.id);
    if (row) row.querySelector('.im-message-text').textContent = messageText(message);
    else this.#drawRow(message);
    this._scrollToBottom(false);
    this.#callbacks.onReadCursor?.(this.conversationID);
  }

  #rowOf(messageId) {
    return this.#el.list?.querySelector(`#${CSS.escape(`msg-${messageId}`)}`) ?? null;
  }

  #drawRow(message) {
    if (this.#rowOf(message.id)) return;
    const row = document.createElement('div');
    row.className = `im-message-row im-message-row--${message.role === 'assistant' ? 'assistant' : 'user'}`;
    row.id = `msg-${message.id}`;
    row.dataset.messageId = message.id;
    const sender = document.createElement('div');
    sender.className = 'im-message-sender';
    sender.textContent = senderName(message, this.#myId);
    const body = document.createElement('div');
    body.className = 'im-message-text';
    body.textContent = messageText(message);
    row.append(sender, body);
    // Events of one conversation can arrive out of id order (two senders at
    // once); a row goes before the first later one so the list reads in order.
    const list = this.#el.list;
    let after = list.lastElementChild;
    while (after && after.dataset.messageId > message.id) after = after.previousElementSibling;
    list.insertBefore(row, after ? after.nextElementSibling : list.firstElementChild);
  }

  async #loadHistory(conversation, generation) {
    const id = encodeURIComponent(conversation.id);
    const human = isHumanKind(conversation.kind);
    const query = human ? `limit=${HUMAN_HISTORY_LIMIT}` : `turns=${AI_HISTORY_TURNS}`;
    let items;
    try {
      const response = await this.#fetch(`${this.#apiUrl}/conversations/${id}/messages?${query}`);
      const body = await response.json();
      items = Array.isArray(body) ? body : Array.isArray(body?.items) ? body.items : [];
    } catch (err) {
      console.error('[ChatView] history load failed:', err);
      return;
    }
    if (generation !== this.#openGeneration) return;
    // Kept in the conversation's context, so that the next open draws from there.
    const context = this.#callbacks.getContext?.(conversation.id);
    let newest = null;
    for (const item of items) {
      const message = flattenMessage(item);
      if (!message?.id) continue;
      if (!newest || message.id > newest) newest = message.id;
      if (context && !context.messageMap.has(message.id)) context.messageMap.set(message.id, message);
      if (message._type && message._type !== 'message') continue;
      this._renderHistoryMessage(message);
    }
    if (context) context.historyLoaded = true;
    // Catch-up continues from what this page showed, questions included.
    if (newest && !human) advanceCursor(conversation.id, newest);
    this._scrollToBottom(true, 'instant');
  }
}
