// The chat view: one view for AI sessions and human conversations.
//
// It is mounted once and reused for every conversation. Two channels meet in
// its list: messages (the user's own sends appear at once as pending bubbles
// and are confirmed in place) and the agent's streamed turns, which
// `AgentTurns` draws. Every drawing path first looks for the row `msg-<id>`,
// so history, catch-up and live events may interleave without duplicates.

import { copyToClipboard } from '../os-core.js';
import { html } from '../ui-kit/dom.js';
import { AgentTurns } from './agent-turns.js';
import { ChatHeader } from './chat-header.js';
import { ChatInput } from './chat-input.js';
import { alertDialog, confirmDialog } from './dialogs.js';
import { findMessage, plainText, replyPreview } from './message-quotes.js';
import { filePartsOf, flattenMessage, isOwnWebMessage, laterRecord } from './message-shape.js';
import { MessageCards } from './message-cards.js';
import { MessageMenu } from './message-menu.js';
import { PendingSends } from './pending-sends.js';
import { shareCard } from './share-card.js';

const HUMAN_HISTORY_LIMIT = 50;
const SCROLLED_UP_THRESHOLD_PX = 80;
const TYPING_VISIBLE_MS = 3000;
const RUNNING_STATUSES = new Set(['busy', 'paused', 'retry']);
const SEND = Object.freeze({ refusalThrows: true });

const TEXT = {
  newSession: '新建会话',
  typing: '对方正在输入...',
  revoked: '消息已撤回',
  badUpload: '上传响应格式错误',
  stopConfirm: [
    '确定要停止此会话吗？',
    '',
    '此操作将：',
    '• 停止 AI 执行',
    '• 关闭浏览器',
    '• 取消所有待处理的问题',
    '• 清除会话状态',
    '',
    '对话历史将会保留。',
  ].join('\n'),
  stopFailed: '停止会话失败，请重试。',
};

function isHumanKind(kind) {
  return kind === 'direct' || kind === 'group';
}

function newClientMessageId() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function participantId(participant) {
  return participant?.userID ?? participant?.userId ?? null;
}

// A new session's title as the service makes it from the first message:
// blanks folded into single spaces, the first 30 characters.
function provisionalTitle(text) {
  return Array.from(String(text).replace(/\s+/g, ' ').trim()).slice(0, 30).join('');
}

export class ChatView {
  // Read (and `conversation.title` written) by the conversation manager.
  conversationID = null;
  conversation = null;
  container = null;

  #render;
  #fetch;
  #apiUrl;
  #myId;
  #presence;
  #callbacks;
  #turns;
  #domDisposers = [];
  #el = {};
  // Bumped by every open and close: an answer that arrives after the user
  // moved on acts on nothing.
  #openGeneration = 0;
  // The messages of the shown conversation: the manager's context of it,
  // so that a message taken in by either is known to both; a view used
  // without a manager keeps its own.
  #messages = new Map();
  #input = null;
  #pending = new PendingSends((realId, record) => this.#messages.set(realId, record));
  #header = null;
  #lastSendReplyTo = null;
  #cards = new MessageCards((detail) => {
    this.container?.dispatchEvent(new CustomEvent('im-card-import', { bubbles: true, detail }));
  });
  #userScrolledUp = false;
  #lastScrollTop = 0;
  #typingTimer = null;
  #menu = null;
  #historyLoad = null;
  #startingSession = false;

  constructor({ render = null, fetchWithAuth = null, apiUrl = '', myId = '', presence = null, callbacks = {} } = {}) {
    this.#render = render;
    this.#fetch = fetchWithAuth ?? ((url, options) => fetch(url, options));
    this.#apiUrl = apiUrl ?? '';
    this.#myId = myId ?? '';
    this.#presence = presence;
    this.#callbacks = callbacks ?? {};
    this.#turns = new AgentTurns(this.#turnsHost());
  }

  /** Whether a history batch is still being drawn. */
  get isDrawingHistory() {
    return Boolean(this.#turns.batchRafId);
  }

  /** Where the plan panel of an AI conversation lives. */
  get planContainer() {
    return this.#el.plan ?? null;
  }

  // ---- lifecycle ---------------------------------------------------------------

  mount(parentEl) {
    if (this.container || !parentEl) return;
    const root = document.createElement('div');
    root.className = 'im-chat-view';
    root.style.display = 'none';
    this.#header = new ChatHeader({
      copy: (text) => this.#copy(text),
      onBack: () => {
        this.close();
        this.container?.dispatchEvent(new CustomEvent('chatview-closed', { bubbles: true }));
      },
    });
    root.append(this.#header.elements);
    root.append(html`
      <div class="im-message-list"></div>
      <div class="im-typing-indicator" style="display:none"></div>
      <div class="im-todo-container" style="display:none"></div>`);
    this.#input = new ChatInput({
      render: this.#render,
      request: (path) => this.#request(path),
      senderName: (id) => this.#senderName(id),
      onSend: () => this.#send(),
      onStop: () => this.#stop(),
    });
    root.append(this.#input.element);
    parentEl.appendChild(root);
    this.container = root;
    const find = (selector) => root.querySelector(selector);
    this.#el = {
      list: find('.im-message-list'),
      typing: find('.im-typing-indicator'),
      plan: find('.im-todo-container'),
    };
    this.#bindDom();
  }

  destroy() {
    for (const dispose of this.#domDisposers.splice(0)) dispose();
    this.#openGeneration += 1;
    this.#turns.destroy();
    this.#input?.destroy();
    this.#input = null;
    this.#header?.destroy();
    this.#header = null;
    this.#stopTimers();
    this.#menu?.destroy();
    this.#menu = null;
    this.container?.remove();
    this.container = null;
    this.#el = {};
    this.conversationID = null;
    this.conversation = null;
    this.#messages = new Map();
    this.#pending.clear();
  }

  async open(conversation) {
    if (!this.container || !conversation?.id) return;
    const previous = this.conversationID;
    if (previous && previous !== conversation.id) this.#callbacks.onReadCursor?.(previous);
    const generation = ++this.#openGeneration;
    this.conversation = conversation;
    this.conversationID = conversation.id;
    this.container.dataset.kind = conversation.kind ?? 'ai';
    this.#clear();
    this.#renderHeader(conversation);
    this.#configureInput(conversation);
    this.container.style.display = 'flex';

    const human = isHumanKind(conversation.kind);
    if (human) this.#input.stopHints();
    else {
      this.#checkBinding(conversation.id, generation);
      if (!this.#header.knowsContextWindow) this.#loadContextWindow();
      this.#input.loadHints();
    }

    const context = this.#adoptContext(conversation.id);
    if (context?.historyLoaded && context.messageMap.size > 0) {
      this.#drawCached(context);
      return;
    }
    const loaded = human ? this.#loadHumanHistory(conversation.id, generation, context)
      : this.#loadAiHistory(conversation.id, generation, context);
    this.#historyLoad = { id: conversation.id, done: loaded };
    await loaded;
  }

  /**
   * Resolves once the first history of `conversationID` is drawn (at once when
   * it is not loading): a catch-up must start from the cursor that history
   * sets, or it would fetch the older messages the view leaves to paging.
   */
  historyReady(conversationID) {
    const load = this.#historyLoad;
    if (!load || load.id !== conversationID || conversationID !== this.conversationID) return Promise.resolve();
    return load.done.then(() => undefined, () => undefined);
  }

  /** Whether a first send is creating a new session whose id the view does not know yet. */
  isStartingSession() {
    return this.#startingSession;
  }

  /** Where a catch-up of the open conversation starts: after `cursor`, or earlier for a turn drawn live that began before it. */
  catchupFrom(cursor) {
    return this.#turns.catchupFrom(cursor);
  }

  close() {
    this.#openGeneration += 1;
    this.conversationID = null;
    this.conversation = null;
    if (!this.container) return;
    this.#clear();
    this.#input.stopHints();
    this.container.style.display = 'none';
  }

  focusInput() {
    this.#input?.focus();
  }

  /** Shows the composer of a new AI session, which exists once its first message is sent. */
  startDraft() {
    this.close();
    if (!this.container) return;
    this.#renderHeader({ kind: 'ai', title: TEXT.newSession });
    this.#configureInput({ kind: 'ai' });
    this.container.style.display = 'flex';
    this.container.dataset.kind = 'ai';
    this.#input.loadHints();
    this.focusInput();
  }

  /** A conversation was renamed; the header follows when it is the open one. */
  setTitle(conversationID, title) {
    if (!this.conversation || conversationID !== this.conversationID) return;
    this.conversation.title = title;
    this.#header.setTitle(title);
  }

  // ---- header and input --------------------------------------------------------

  #renderHeader(conversation) {
    if (!this.container) return;
    this.#header.show(conversation, { myId: this.#myId, isOnline: (id) => Boolean(this.#presence?.isOnline?.(id)) });
    if ((conversation?.kind ?? 'ai') === 'ai') this.#input.setRunning(false);
  }

  #configureInput(conversation) {
    if (!this.container) return;
    const kind = conversation?.kind ?? 'ai';
    const human = isHumanKind(kind);
    this.container.dataset.kind = kind;
    this.#el.plan.style.display = human ? 'none' : '';
    if (human) this.#el.typing.style.display = 'none';
    this.#input.configure(kind);
  }

  /** Whether the open conversation catches up: the input waits meanwhile. */
  setCatchingUp(active) {
    if (!this.container) return;
    this.#input.setCatchingUp(active);
  }

  /** The message the next send replies to (shown above the input); no `messageID` clears it. */
  setReplyTo(messageID, preview, senderID) {
    if (!this.container) return;
    this.#input.setReplyTo(messageID, preview, senderID);
  }

  // ---- scrolling ---------------------------------------------------------------

  #scrollToBottom(force = false, behavior = 'smooth') {
    const list = this.#el.list;
    if (!list) return;
    if (!force && this.#userScrolledUp) return;
    list.scrollTo({ top: list.scrollHeight, behavior: behavior === 'instant' ? 'instant' : behavior });
    this.#userScrolledUp = false;
  }

  // ---- history (drawn by the agent-turn renderer for both kinds) ---------------

  /** Draws a message a catch-up brought (once per id, like every drawing path). */
  drawCaughtUp(message) {
    if (!this.container) return;
    const flat = flattenMessage(message);
    if (!flat?.id) return;
    this.#messages.set(flat.id, laterRecord(this.#messages.get(flat.id), flat));
    this.#cards.register(flat);
    this.#turns.renderHistoryMessage(flat, undefined, { confirms: true });
    this.#scrollToBottom(false);
  }

  /** A catch-up of the open conversation ended: the list shows its end, unless history is still being drawn. */
  caughtUp() {
    if (this.isDrawingHistory) return;
    this.#scrollToBottom(true, 'instant');
  }

  // ---- sending -----------------------------------------------------------------

  async #send() {
    // The first send of a new session creates it; another send before it
    // exists would create a second one. It waits in the input meanwhile.
    if (!this.#input || this.#startingSession) return;
    const draft = this.#input.take();
    if (!draft) return;
    const { text, files, replyTo } = draft;

    const mentions = [];
    this.#lastSendReplyTo = replyTo;
    this.#scrollToBottom(false);

    const clientMsgId = newClientMessageId();
    const conversationID = this.conversationID;
    const record = {
      id: `optimistic-${clientMsgId}`,
      role: 'user',
      senderID: this.#myId,
      conversationID,
      parts: [
        { type: 'text', text },
        ...files.map((file) => ({ type: 'file', filename: file.name, mimeType: file.type, size: file.size })),
      ],
      time: { created: Date.now() },
      source: { channel: 'web' },
      replyTo,
      pending: true,
    };
    const el = this.#drawBubble(record);
    if (el) this.#pending.add(clientMsgId, el, record);

    const generation = this.#openGeneration;
    const kind = this.conversation?.kind;
    try {
      if (conversationID && !isHumanKind(kind)) {
        const fileIds = files.length > 0 ? await this.#upload(conversationID, files) : [];
        await this.#request(`/conversations/${encodeURIComponent(conversationID)}/chat`, {
          method: 'POST',
          body: JSON.stringify({ text, fileIds, replyTo }),
        }, SEND);
      } else if (conversationID) {
        const answer = await this.#request(`/conversations/${encodeURIComponent(conversationID)}/messages`, {
          method: 'POST',
          headers: { 'X-Idempotency-Key': clientMsgId },
          body: JSON.stringify({ text, mentions, replyTo, fileIds: [] }),
        }, SEND);
        if (answer && typeof answer === 'object' && answer.id && answer.idempotent !== true) {
          this.#pending.resolve(clientMsgId, String(answer.id), Boolean(this.#rowOf(String(answer.id))));
        }
      } else {
        this.#startingSession = true;
        try {
          await this.#startSession(text, files, generation);
        } finally {
          this.#startingSession = false;
        }
      }
    } catch (err) {
      console.error('[ChatView] send failed:', err);
      if (generation === this.#openGeneration) this.#appendErrorRow(err);
    }
  }

  async #upload(conversationID, files) {
    const form = new FormData();
    for (const file of files) form.append('files', file, file.name);
    const answer = await this.#request(`/conversations/${encodeURIComponent(conversationID)}/attachment`, { method: 'POST', body: form }, SEND);
    if (!Array.isArray(answer)) throw new Error(TEXT.badUpload);
    return answer.map((item) => item?.id).filter(Boolean);
  }

  async #startSession(text, files, generation) {
    const form = new FormData();
    form.append('message', text);
    for (const file of files) form.append('attachments', file, file.name);
    const answer = await this.#request('/conversations/web-chat', { method: 'POST', body: form }, SEND);
    const sessionID = answer && typeof answer === 'object' ? answer.sessionID : null;
    if (!sessionID) {
      console.error('[ChatView] the new session was not created:', answer);
      return;
    }
    // The user went elsewhere meanwhile: the session exists and the list
    // learns of it from its first message, but it does not take over the view.
    if (generation !== this.#openGeneration || this.conversationID !== null) return;
    this.conversationID = sessionID;
    this.conversation = { id: sessionID, kind: 'ai', title: provisionalTitle(text) };
    // The service titles the session from the same words, and its event may
    // come before this answer, while the view did not know the id yet: the
    // header shows that title now rather than wait for an event already gone.
    this.#header.setTitle(this.conversation.title);
    this.#adoptContext(sessionID);
    this.container.dataset.kind = 'ai';
    this.#pending.moveTo(sessionID);
    this.#callbacks.onNewSession?.(sessionID, text);
  }

  #appendErrorRow(err) {
    const row = document.createElement('div');
    row.className = 'im-message-row theirs im-send-error';
    const bubble = document.createElement('div');
    bubble.className = 'im-bubble';
    bubble.textContent = `Error: ${err?.message ?? err}`;
    row.append(bubble);
    this.#el.list.append(row);
    this.#scrollToBottom(false);
  }

  // ---- confirmation of optimistic bubbles --------------------------------------

  // The pending bubble showed its files by name only; the confirmation knows
  // where they are stored, so the bubble's content is drawn again with links
  // and thumbnails (the element itself stays).
  #fillConfirmedFiles(el, message, payload) {
    const attachments = Array.isArray(payload?.attachments) ? payload.attachments : [];
    if (attachments.length === 0 || !this.#render) return;
    const text = typeof payload?.text === 'string' ? payload.text : plainText(message, '\n');
    const { bodyEl } = this.#render.renderMessage({
      ...message,
      parts: [{ type: 'text', text }, ...filePartsOf(attachments, message)],
    }, this.#rowOptions());
    el.querySelector('.im-bubble')?.replaceChildren(...bodyEl.childNodes);
  }

  // ---- live events -------------------------------------------------------------

  /**
   * One decoded stream event of the open conversation, in the order the
   * manager dispatches them (held back while the conversation catches up).
   */
  handleEvent(event) {
    switch (event.type) {
      case 'message-created':
        this.#onMessageCreated(event);
        return;
      case 'part-updated':
        this.#onPartUpdated(event);
        return;
      case 'message-completed':
        this.#onMessageCompleted(event);
        return;
      case 'suggestion-ready':
        this.#onSuggestionReady(event);
        return;
      case 'session-status':
        this.#onSessionStatus(event);
        return;
      case 'im.message-revoked':
        this.#onRevoked(event);
        return;
      case 'im.typing':
        this.#onTyping(event);
        return;
      case 'conversation.updated':
        this.#onConversationUpdated(event);
        return;
      default:
    }
  }

  // Binds the view to the manager's context of `conversationID` (made if
  // missing); what the view held for it before (a draft's first messages)
  // moves over.
  #adoptContext(conversationID) {
    const context = this.#callbacks.getContext?.(conversationID) ?? null;
    if (!context) return null;
    for (const [id, message] of this.#messages) if (!context.messageMap.has(id)) context.messageMap.set(id, message);
    this.#messages = context.messageMap;
    return context;
  }

  #isOpenId(id) {
    return this.conversationID !== null && id === this.conversationID;
  }

  #onMessageCreated(event) {
    // Drawn before the history it follows, it would stand above it for good.
    if (this.#turns.deferWhileLoading(() => this.#onMessageCreated(event))) return;
    const { payload, message, data } = event;
    if (!message?.id) return;
    if (!this.#isOpenId(event.conversationId)) return;
    if (this.#rowOf(message.id)) return;
    if (message.role === 'assistant' && this.#turns.isStreaming()) return;

    const own = message.kind !== 'share' && isOwnWebMessage(message, this.#myId);
    if (own && message.role === 'user' && this.#pending.size > 0) {
      this.#pending.promoteOldest(message.id, typeof payload?.text === 'string' ? payload.text : plainText(message, '\n'));
      const el = this.#rowOf(message.id);
      if (el) this.#fillConfirmedFiles(el, message, payload);
      this.#scrollToBottom(false);
      this.#callbacks.onReadCursor?.(this.conversationID);
      return;
    }

    const text = typeof payload?.text === 'string' ? payload.text : plainText(message, '\n');
    this.#render?.maybeInsertTimeSeparator?.(this.#el.list, message.time?.created);
    this.#turns.closeRunningGroup();
    const conversationID = event.conversationId;
    const attachments = Array.isArray(payload?.attachments) ? payload.attachments : [];
    const replyTo = message.replyTo ?? payload?.replyTo ?? data?.data?.replyTo ?? this.#lastSendReplyTo ?? null;
    this.#lastSendReplyTo = null;
    // The stream's record has no parts: its words came beside it, and a
    // reply quoting this message shows them.
    const held = this.#messages.get(message.id);
    if (!held?.parts?.length) this.#messages.set(message.id, { ...(held ?? message), text, parts: [{ type: 'text', text }] });
    const row = this.#drawBubble({
      ...message,
      conversationID,
      replyTo,
      parts: [{ type: 'text', text }, ...filePartsOf(attachments, message)],
    });
    if (payload?.card && typeof payload.card === 'object') {
      const bubble = (row ?? this.#rowOf(message.id))?.querySelector('.im-bubble');
      if (bubble) bubble.append(this.#cards.liveCard(payload.card));
    }
    this.#scrollToBottom(false);
    this.#callbacks.onReadCursor?.(this.conversationID);
  }

  #onPartUpdated({ part, conversationId }) {
    if (!part) return;
    if (!this.#isOpenId(conversationId)) return;
    this.#turns.onPartUpdated(part);
  }

  #onMessageCompleted({ message, conversationId }) {
    if (!message?.id || !this.#isOpenId(conversationId)) return;
    this.#turns.onMessageCompleted(message);
    if (message.tokens?.total != null) this.#header.showContextUsed(message.tokens.total);
    this.#messages.set(message.id, message);
    this.#callbacks.onReadCursor?.(this.conversationID);
  }

  #onSuggestionReady({ payload, conversationId }) {
    if (!this.#isOpenId(conversationId)) return;
    this.#turns.onSuggestionReady(payload);
  }

  #onSessionStatus({ payload, conversationId }) {
    if (!this.#isOpenId(conversationId)) return;
    const running = RUNNING_STATUSES.has(payload?.status?.type);
    this.#input.setRunning(running);
    if (!running) this.#clearRunningMarks();
  }

  #onRevoked({ payload, conversationId }) {
    if (!this.#isOpenId(conversationId) || !payload?.messageID) return;
    this.#showRevoked(String(payload.messageID));
  }

  #onTyping({ conversationId }) {
    if (!this.#isOpenId(conversationId)) return;
    const line = this.#el.typing;
    line.textContent = TEXT.typing;
    line.style.display = '';
    clearTimeout(this.#typingTimer);
    this.#typingTimer = setTimeout(() => {
      line.style.display = 'none';
    }, TYPING_VISIBLE_MS);
  }

  async #onConversationUpdated({ payload, conversationId }) {
    if (!this.#isOpenId(conversationId) || payload?.change !== 'title') return;
    const id = this.conversationID;
    try {
      const record = await this.#request(`/conversations/${encodeURIComponent(id)}`);
      if (id !== this.conversationID) return;
      const title = record && typeof record === 'object' && typeof record.title === 'string' ? record.title : '';
      if (this.conversation) this.conversation.title = title;
      this.#header.setTitle(title);
    } catch (err) {
      console.error('[ChatView] reading the title failed:', err);
    }
  }

  #clearRunningMarks() {
    for (const avatar of this.#el.list.querySelectorAll('.im-avatar--theirs.is-running')) avatar.classList.remove('is-running');
  }

  // ---- withdraw ----------------------------------------------------------------

  #showRevoked(messageId) {
    const row = this.#rowOf(messageId);
    const bubble = row?.querySelector('.im-bubble');
    if (bubble) {
      const mark = document.createElement('span');
      mark.className = 'im-revoked';
      mark.textContent = TEXT.revoked;
      bubble.replaceChildren(mark);
    }
    const record = this.#findMessage(messageId);
    if (record) this.#messages.set(record.id ?? messageId, { ...record, revoked: true });
  }

  async #withdraw(messageId) {
    const conversation = this.conversationID;
    try {
      const answer = await this.#fetch(`${this.#apiUrl}/messages/${encodeURIComponent(messageId)}`, { method: 'DELETE' });
      if (!answer.ok) throw new Error(`withdraw answered ${answer.status}`);
    } catch (err) {
      console.error('[ChatView] withdraw failed:', err);
      return;
    }
    if (conversation === this.conversationID) this.#showRevoked(messageId);
  }

  // ---- stop --------------------------------------------------------------------

  async #stop() {
    const id = this.conversationID;
    if (!id || !(await confirmDialog(TEXT.stopConfirm))) return;
    try {
      await this.#request(`/conversations/${encodeURIComponent(id)}/stop`, { method: 'POST' });
    } catch (err) {
      console.error('[ChatView] stop failed:', err);
      alertDialog(TEXT.stopFailed);
    }
  }

  // ---- channel binding and context circle ---------------------------------------

  async #checkBinding(id, generation) {
    this.#input.setChannelLock(null);
    let bindings;
    try {
      bindings = await this.#request(`/conversations/${encodeURIComponent(id)}/binding`);
    } catch (err) {
      console.error('[ChatView] reading the channel binding failed:', err);
      return;
    }
    if (generation !== this.#openGeneration || !Array.isArray(bindings)) return;
    const channels = bindings.map((b) => b?.channel).filter((c) => typeof c === 'string' && c);
    const external = channels.find((c) => c !== 'web');
    if (external !== undefined && !channels.includes('web')) this.#input.setChannelLock(external || 'external');
  }

  async #loadContextWindow() {
    try {
      const model = await this.#request('/provider/model');
      const size = Number(model?.context);
      if (!Number.isFinite(size) || size <= 0) return;
      this.#header?.setContextWindow(size, Boolean(this.conversation) && !isHumanKind(this.conversation.kind));
    } catch (err) {
      console.error('[ChatView] reading the model failed:', err);
    }
  }

  // ---- DOM handlers --------------------------------------------------------------

  #listen(target, type, handler, options) {
    if (!target) return;
    target.addEventListener(type, handler, options);
    this.#domDisposers.push(() => target.removeEventListener(type, handler, options));
  }

  #bindDom() {
    const el = this.#el;
    // Only the reader moves the list up: a growing answer or a smooth scroll
    // still on its way down leaves the end far away without anyone having
    // scrolled up, and must not stop the list from following.
    this.#listen(el.list, 'scroll', () => {
      const list = el.list;
      const away = list.scrollHeight - list.scrollTop - list.clientHeight > SCROLLED_UP_THRESHOLD_PX;
      if (!away) this.#userScrolledUp = false;
      else if (list.scrollTop < this.#lastScrollTop) this.#userScrolledUp = true;
      this.#lastScrollTop = list.scrollTop;
    }, { passive: true });
    this.#listen(el.list, 'click', (event) => this.#onListClick(event));
    this.#menu = new MessageMenu(el.list, {
      find: (id) => this.#findMessage(id),
      myId: () => this.#myId,
      quote: (id, preview, senderID) => this.setReplyTo(id, preview, senderID),
      copy: (text) => this.#copy(text),
      withdraw: (id) => this.#withdraw(id),
    });
  }

  #onListClick(event) {
    const save = event.target.closest('.im-save-workspace');
    if (save) {
      event.preventDefault();
      this.#saveToWorkspace(save);
      return;
    }
    this.#cards.click(event.target, this.#el.list);
  }

  async #saveToWorkspace(button) {
    const { partId, convId } = button.dataset;
    if (!partId || !convId || button.disabled) return;
    button.disabled = true;
    try {
      const answer = await this.#fetch(
        `${this.#apiUrl}/conversations/${encodeURIComponent(convId)}/attachment/${encodeURIComponent(partId)}/save`,
        { method: 'POST' },
      );
      const body = await answer.json().catch(() => null);
      if (!answer.ok) throw new Error(body?.error || `save answered ${answer.status}`);
      button.textContent = '已保存';
      button.title = body?.path ?? '';
    } catch (err) {
      console.error('[ChatView] saving the attachment failed:', err);
      button.disabled = false;
      alertDialog(`保存失败：${err?.message ?? err}`);
    }
  }

  // ---- copying -------------------------------------------------------------------

  // The page's own copy, which falls back to the copy command where the
  // clipboard API is refused.
  #copy(text) {
    Promise.resolve()
      .then(() => copyToClipboard(String(text)))
      .catch((err) => console.error('[ChatView] copying failed:', err));
  }

  // ---- drawing -------------------------------------------------------------------------

  #drawBubble(record) {
    if (!this.#render || !this.#el.list) return null;
    this.#cards.register(record);
    const { el } = this.#render.renderMessage(record, this.#rowOptions());
    this.#appendRow(el, record.id);
    return el;
  }

  #rowOptions() {
    return {
      myID: this.#myId,
      getSenderName: (id) => this.#senderName(id),
      getReplyPreview: (id) => this.#replyPreview(id),
    };
  }

  // Human rows of one conversation can arrive out of id order (two senders at
  // once, a catch-up racing an event); each goes before the first later row so
  // the list reads in order. Pending bubbles and AI rows simply follow.
  #appendRow(row, messageId) {
    const list = this.#el.list;
    if (!list) return;
    const ordered = isHumanKind(this.conversation?.kind) && messageId && !String(messageId).startsWith('optimistic-');
    if (!ordered) {
      list.append(row);
      return;
    }
    let after = list.lastElementChild;
    while (after && (!after.dataset.messageId || after.dataset.messageId.startsWith('optimistic-') || after.dataset.messageId > messageId)) {
      after = after.previousElementSibling;
    }
    list.insertBefore(row, after ? after.nextElementSibling : list.firstElementChild);
  }

  #rowOf(messageId) {
    if (!this.#el.list || messageId === undefined || messageId === null) return null;
    return this.#el.list.querySelector(`#${CSS.escape(`msg-${messageId}`)}`);
  }

  #findMessage(id) {
    return findMessage(this.#messages, id);
  }

  #senderName(userId) {
    const participant = (this.conversation?.participants ?? []).find((p) => participantId(p) === userId);
    return participant?.displayName || null;
  }

  #replyPreview(id) {
    return replyPreview(this.#findMessage(id), (userId) => this.#senderName(userId));
  }

  // ---- loading -------------------------------------------------------------------------

  #drawCached(context) {
    const items = [...context.messageMap.values()].map(flattenMessage);
    const messages = items.filter((item) => item?.id && (!item._type || item._type === 'message'))
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    for (const message of messages) this.#cards.register(message);
    this.#turns.renderHistory(messages, () => {
      if (context.hasOlderTurns && context.oldestTurnId) this.#turns.armOlderLoader(context.oldestTurnId);
    });
    if (context.lastTokens != null) this.#header.showContextUsed(context.lastTokens);
    for (const item of items) {
      if (item?._type === 'question' && item.status === 'pending') this.#callbacks.onQuestionAsked?.(item);
    }
  }

  async #loadHumanHistory(id, generation, context) {
    let answer;
    try {
      answer = await this.#request(`/conversations/${encodeURIComponent(id)}/messages?limit=${HUMAN_HISTORY_LIMIT}`);
    } catch (err) {
      console.error('[ChatView] history load failed:', err);
      return;
    }
    if (generation !== this.#openGeneration || !Array.isArray(answer)) return;
    for (const item of answer) {
      const message = flattenMessage(item);
      if (!message?.id) continue;
      // A live message held already is drawn all the same: rows are drawn once per id.
      if (!this.#messages.has(message.id)) this.#messages.set(message.id, message);
      if (message._type && message._type !== 'message') continue;
      this.#cards.register(message);
      this.#turns.renderHistoryMessage(message);
    }
    this.#pending.keepLast(this.#el.list);
    if (context) context.historyLoaded = true;
    this.#scrollToBottom(true, 'instant');
  }

  async #loadAiHistory(id, generation, context) {
    const page = await this.#turns.loadFirstPage(id);
    if (!page || generation !== this.#openGeneration) return;
    // Kept in the conversation's context, so that the next open draws from there.
    for (const item of page.items ?? []) {
      const message = flattenMessage(item);
      if (message?.id && !this.#messages.has(message.id)) this.#messages.set(message.id, message);
    }
    if (!context) return;
    context.hasOlderTurns = Boolean(page.hasMore);
    context.oldestTurnId = page.oldestTurnId ?? '';
    context.historyLoaded = true;
  }

  async #request(path, options = {}, { refusalThrows = false } = {}) {
    const response = await this.#fetch(`${this.#apiUrl}${path}`, options);
    const text = await response.text();
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
    // A refused send must say so: a bubble left pending without a word would
    // read as a message on its way.
    if (refusalThrows && !response.ok) {
      const reason = body && typeof body === 'object' && typeof body.error === 'string' ? body.error : `HTTP ${response.status}`;
      throw new Error(reason);
    }
    return body;
  }

  // ---- clearing ------------------------------------------------------------------------

  #clear() {
    this.#el.list.replaceChildren();
    this.#messages = new Map();
    this.#pending.clear();
    this.#input.reset();
    this.#lastSendReplyTo = null;
    this.#cards.clear();
    this.#turns.reset();
    this.#render?.resetTimeSeparator?.();
    this.#userScrolledUp = false;
    this.#el.typing.style.display = 'none';
    this.#input.setRunning(false);
    this.#header.resetContextUsed();
    this.#menu.close();
    this.#stopTimers();
  }

  #stopTimers() {
    clearTimeout(this.#typingTimer);
  }

  // What the agent-turn renderer may use of the view.
  #turnsHost() {
    const view = this;
    return {
      render: this.#render,
      list: () => this.#el.list ?? null,
      conversationId: () => this.conversationID,
      isHumanConversation: () => isHumanKind(this.conversation?.kind),
      myId: this.#myId,
      requestJson: (path, options) => this.#request(path, options),
      // A getter: the map is the open conversation's, and changes with it.
      get messageMap() { return view.#messages; },
      scrollToBottom: (force, behavior) => this.#scrollToBottom(force, behavior),
      isScrolledUp: () => this.#userScrolledUp,
      hasPendingSends: () => this.#pending.size > 0,
      promoteOldestPending: (realId, message) => this.#pending.promoteOldest(realId, message ? plainText(message, '\n') : null),
      historyDrawn: () => this.#pending.keepLast(this.#el.list),
      appendRow: (row, messageId) => this.#appendRow(row, messageId),
      updateContextCircle: (total) => this.#header?.showContextUsed(total),
      onQuestionAsked: (question) => this.#callbacks.onQuestionAsked?.(question),
      getSenderName: (id) => this.#senderName(id),
      getReplyPreview: (id) => this.#replyPreview(id),
      shareCard: (card, cardId) => shareCard(card, cardId),
      input: () => this.#input?.textarea ?? null,
      copyToClipboard: (html, text) => copyRich(html, text),
      // A turn completed by catch-up never hears its idle status.
      turnEnded: () => this.#input?.setRunning(false),
    };
  }
}

// Rejects when nothing was copied: the plain text goes through the page's
// own copy, which falls back to the copy command where there is no
// clipboard API (an insecure origin) and fails loudly where both fail.
async function copyRich(html, text) {
  const clipboard = globalThis.navigator?.clipboard;
  if (clipboard?.write && typeof ClipboardItem === 'function') {
    try {
      await clipboard.write([new ClipboardItem({
        'text/html': new Blob([html], { type: 'text/html' }),
        'text/plain': new Blob([text], { type: 'text/plain' }),
      })]);
      return;
    } catch {
      // Rich copies can be refused where plain text is not.
    }
  }
  await copyToClipboard(text);
}
