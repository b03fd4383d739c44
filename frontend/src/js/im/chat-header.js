// The chat view's header: back button, title and subtitle, the AI session's
// context ring and the session-information toggle with its panel. Every
// conversation shown sets it afresh, so nothing of the previous one (a copy
// on click, an online mark, a filled ring) survives a switch.

import { html } from '../ui-kit/dom.js';

const RING_CIRCUMFERENCE = 50.265;
const COPIED_ID_MS = 1000;

const TEXT = {
  aiTitle: '当前会话',
  groupTitle: '群聊',
  directTitle: '聊天',
  online: '在线',
  copyIdTooltip: '点击复制会话 ID',
  copied: '已复制',
  people: ' 人',
};

function participantId(participant) {
  return participant?.userID ?? participant?.userId ?? null;
}

export class ChatHeader {
  #el;
  #copy;
  #contextWindow = null;
  #copiedTimer = null;
  #disposers = [];

  /**
   * @param {object} deps
   * @param {(text: string) => void} deps.copy copies the session id
   * @param {() => void} deps.onBack the back button was pressed
   */
  constructor({ copy, onBack }) {
    this.#copy = copy;
    const header = html`
      <div class="im-chat-header">
        <button type="button" class="im-back-btn" title="返回列表" style="display:none"><i class="ri-arrow-left-line" aria-hidden="true"></i></button>
        <div class="im-chat-heading">
          <div class="im-chat-title"></div>
          <div class="im-chat-subtitle"></div>
        </div>
        <div class="im-chat-actions">
          <div class="im-token-ring-wrapper context-tooltip-wrapper" style="display:none">
            <svg width="20" height="20" viewBox="0 0 20 20" style="transform:rotate(-90deg)" aria-hidden="true">
              <circle data-slot="context-circle-bg" cx="10" cy="10" r="8" fill="none" stroke-width="2.5"></circle>
              <circle data-slot="context-circle-progress" cx="10" cy="10" r="8" fill="none" stroke-width="2.5"
                stroke-dasharray="${RING_CIRCUMFERENCE}" stroke-dashoffset="${RING_CIRCUMFERENCE}" stroke-linecap="round"></circle>
            </svg>
          </div>
          <button type="button" id="im-si-toggle-btn" class="si-toggle-btn im-si-toggle-btn" title="会话详情"><i id="im-si-toggle-icon" class="ri-information-line" aria-hidden="true"></i></button>
        </div>
      </div>
      <div id="im-session-info-panel" class="im-session-info-panel"><div id="im-si-panel-body" class="im-si-content"></div></div>`;
    const find = (selector) => header.querySelector(selector);
    this.#el = {
      back: find('.im-back-btn'),
      title: find('.im-chat-title'),
      subtitle: find('.im-chat-subtitle'),
      ring: find('.im-token-ring-wrapper'),
      ringProgress: find('[data-slot="context-circle-progress"]'),
      infoToggle: find('#im-si-toggle-btn'),
      infoPanel: find('#im-session-info-panel'),
    };
    /** The header and the information panel under it (a fragment), placed once by the view. */
    this.elements = header;
    this.#listen(this.#el.back, 'click', () => onBack());
    this.#listen(this.#el.infoToggle, 'click', () => this.#el.infoPanel.classList.toggle('open'));
  }

  #listen(target, type, handler) {
    target.addEventListener(type, handler);
    this.#disposers.push(() => target.removeEventListener(type, handler));
  }

  destroy() {
    for (const dispose of this.#disposers.splice(0)) dispose();
    clearTimeout(this.#copiedTimer);
  }

  /**
   * Shows `conversation`: an AI session's title and short id (a click copies
   * the whole id), a group's member count, a direct chat's peer and whether
   * they are online (`isOnline(userId)`).
   */
  show(conversation, { myId = '', isOnline = () => false } = {}) {
    const kind = conversation?.kind ?? 'ai';
    const { back, title, subtitle, ring, infoToggle, infoPanel } = this.#el;
    back.style.display = kind === 'direct' || kind === 'group' ? '' : 'none';
    subtitle.onclick = null;
    subtitle.style.cursor = '';
    subtitle.removeAttribute('title');
    subtitle.classList.remove('online');
    clearTimeout(this.#copiedTimer);
    if (kind === 'ai') {
      title.textContent = String(conversation?.title || TEXT.aiTitle);
      const id = String(conversation?.id ?? '');
      const short = id ? `${id.slice(0, 4)}...${id.slice(-4)}` : '';
      subtitle.textContent = short;
      if (id) {
        subtitle.style.cursor = 'pointer';
        subtitle.title = TEXT.copyIdTooltip;
        subtitle.onclick = () => {
          this.#copy(id);
          subtitle.textContent = TEXT.copied;
          clearTimeout(this.#copiedTimer);
          this.#copiedTimer = setTimeout(() => {
            if (subtitle.textContent === TEXT.copied) subtitle.textContent = short;
          }, COPIED_ID_MS);
        };
      }
      ring.style.display = this.#contextWindow ? '' : 'none';
      infoToggle.style.display = '';
      return;
    }
    ring.style.display = 'none';
    infoToggle.style.display = 'none';
    infoPanel.classList.remove('open');
    if (kind === 'group') {
      title.textContent = String(conversation?.title || TEXT.groupTitle);
      const count = Array.isArray(conversation?.participants) ? conversation.participants.length : 0;
      subtitle.textContent = `${count}${TEXT.people}`;
      return;
    }
    const peer = (conversation?.participants ?? []).find((p) => participantId(p) && participantId(p) !== myId);
    title.textContent = String(conversation?.title || peer?.displayName || TEXT.directTitle);
    const online = Boolean(conversation?._peerUserID && isOnline(conversation._peerUserID));
    subtitle.textContent = online ? TEXT.online : '';
    subtitle.classList.toggle('online', online);
  }

  setTitle(title) {
    this.#el.title.textContent = title;
  }

  /** Whether the model's context window is known yet (the ring needs it). */
  get knowsContextWindow() {
    return this.#contextWindow !== null;
  }

  /** The model's context window; `showRing` when an AI session is shown now. */
  setContextWindow(size, showRing) {
    this.#contextWindow = size;
    if (showRing) this.#el.ring.style.display = '';
  }

  /** How much of the context window the session's last answer used. */
  showContextUsed(total) {
    const windowSize = this.#contextWindow;
    const used = Number(total);
    if (!windowSize || !Number.isFinite(used)) return;
    const usage = Math.min(100, Math.round((used / windowSize) * 100));
    const progress = this.#el.ringProgress;
    progress.setAttribute('stroke-dashoffset', String(RING_CIRCUMFERENCE * (1 - usage / 100)));
    progress.classList.toggle('context-danger', usage >= 90);
    progress.classList.toggle('context-warn', usage >= 70 && usage < 90);
    this.#el.ring.dataset.tooltip = `${used.toLocaleString()} / ${windowSize.toLocaleString()}`;
  }

  resetContextUsed() {
    const progress = this.#el.ringProgress;
    progress.setAttribute('stroke-dashoffset', String(RING_CIRCUMFERENCE));
    progress.classList.remove('context-warn', 'context-danger');
    delete this.#el.ring.dataset.tooltip;
  }
}
