// The chat view's input area: the growing textarea, the files queued for the
// next send (picker, paste, drop), the reply bar, the channel lock and the
// send and stop buttons. It sends nothing itself: a send or a stop is raised
// to the view, which takes the draft with `take()`.

import { html } from '../ui-kit/dom.js';
import { alertDialog } from './dialogs.js';
import { InputHints } from './input-hints.js';

export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
const INPUT_MAX_HEIGHT_PX = 200;

const TEXT = {
  catchingUp: '正在同步消息，请稍候…',
  tooLarge: (name) => `文件 ${name} 超过 20MB 限制`,
  managedBy: (channel) => html`此会话由 <strong>${channel}</strong> 渠道管理`,
};

function isHumanKind(kind) {
  return kind === 'direct' || kind === 'group';
}

export class ChatInput {
  #el;
  #render;
  #senderName;
  #onSend;
  #onStop;
  #hints;
  // Every listener of the area hangs on it; destroy aborts them all at once.
  #listeners = new AbortController();
  #queuedFiles = [];
  #replyTarget = null;
  #catchingUp = false;
  #lockedByChannel = false;

  /**
   * `render` sizes and icons the queued files, `request(path)` reads a service
   * GET (the input hints), `senderName(id)` names a quoted sender; `onSend` and
   * `onStop` are raised by Enter, the buttons and a picked suggestion.
   */
  constructor({ render = null, request, senderName = () => null, onSend, onStop }) {
    this.#render = render;
    this.#senderName = senderName;
    this.#onSend = onSend;
    this.#onStop = onStop;
    const area = html`<div class="im-input-area">
        <div class="im-attachment-preview" style="display:none"></div>
        <div class="im-input-wrapper">
          <div class="im-reply-bar" style="display:none">
            <span class="reply-content"></span>
            <button type="button" class="reply-close" title="取消引用"><i class="ri-close-line" aria-hidden="true"></i></button>
          </div>
          <input type="file" class="im-file-input" multiple hidden>
          <textarea class="im-input" rows="1" placeholder=""></textarea>
          <div class="im-input-buttons">
            <button type="button" class="im-attach-btn" title="上传文件"><i class="ri-attachment-2" aria-hidden="true"></i></button>
            <button type="button" class="im-share-btn" title="分享内容"><i class="ri-share-forward-line" aria-hidden="true"></i></button>
            <button type="button" class="im-stop-btn" title="停止执行" style="display:none"><i class="ri-stop-circle-line" aria-hidden="true"></i></button>
            <button type="button" class="im-send-btn" title="发送"><i class="ri-send-plane-2-fill" aria-hidden="true"></i></button>
          </div>
        </div>
      </div>`.firstElementChild;
    const find = (selector) => area.querySelector(selector);
    this.#el = {
      area,
      preview: find('.im-attachment-preview'),
      wrapper: find('.im-input-wrapper'),
      replyBar: find('.im-reply-bar'),
      replyContent: find('.reply-content'),
      replyClose: find('.reply-close'),
      fileInput: find('.im-file-input'),
      input: find('.im-input'),
      attach: find('.im-attach-btn'),
      share: find('.im-share-btn'),
      stop: find('.im-stop-btn'),
      send: find('.im-send-btn'),
    };
    this.#hints = new InputHints({ wrapper: this.#el.wrapper, input: this.#el.input, request });
    this.#bind();
  }

  /** The `.im-input-area` element, placed by the view. */
  get element() {
    return this.#el.area;
  }

  /** The textarea, where a picked suggestion is written before it is sent. */
  get textarea() {
    return this.#el.input;
  }

  destroy() {
    this.#listeners.abort();
    this.#hints.destroy();
    this.#queuedFiles = [];
    this.#replyTarget = null;
    this.#el.area.remove();
  }

  focus() {
    this.#el.input.focus();
  }

  /** The buttons a conversation kind shows; a switch also lifts the channel lock. */
  configure(kind) {
    const human = isHumanKind(kind ?? 'ai');
    this.#el.attach.style.display = human ? 'none' : '';
    this.#el.share.style.display = human ? '' : 'none';
    if (human) this.#el.replyBar.style.display = 'none';
    this.setChannelLock(null);
  }

  /** The example requests of an AI session rotate over the empty input. */
  loadHints() {
    this.#hints.load();
  }

  stopHints() {
    this.#hints.stop();
  }

  /** Whether a turn runs: the stop button shows meanwhile. */
  setRunning(running) {
    this.#el.stop.style.display = running ? '' : 'none';
  }

  /** While the conversation catches up the input waits. */
  setCatchingUp(active) {
    this.#catchingUp = Boolean(active);
    this.#el.input.placeholder = this.#catchingUp ? TEXT.catchingUp : '';
    this.#applyEnabled();
  }

  /** A conversation another channel manages (`channel`, or null for none) takes no input here. */
  setChannelLock(channel) {
    const area = this.#el.area;
    area.querySelector('.input-disabled-overlay')?.remove();
    this.#lockedByChannel = channel !== null;
    if (this.#lockedByChannel) {
      area.append(html`<div class="input-disabled-overlay"><i class="ri-lock-line" aria-hidden="true"></i><span>${TEXT.managedBy(channel)}</span></div>`);
      this.#el.attach.style.display = 'none';
    }
    this.#applyEnabled();
  }

  /** Shows the message the next send replies to; no `messageID` clears it. */
  setReplyTo(messageID, preview, senderID) {
    const { replyBar, replyContent, input } = this.#el;
    if (!messageID) {
      this.#replyTarget = null;
      replyBar.style.display = 'none';
      replyContent.textContent = '';
      return;
    }
    this.#replyTarget = { messageID, preview, senderID };
    const shown = preview || '...';
    const sender = senderID ? this.#senderName(senderID) || String(senderID).slice(0, 8) : '';
    replyContent.textContent = sender ? `${sender}：${shown}` : shown;
    replyBar.style.display = '';
    input.focus();
  }

  /**
   * The draft of a send, `{ text, files, replyTo }`, and an empty input after
   * it; null (and the draft left as it is) when the input is disabled or
   * holds neither words nor files.
   */
  take() {
    const input = this.#el.input;
    if (input.disabled) return null;
    const text = input.value.trim();
    const files = [...this.#queuedFiles];
    if (!text && files.length === 0) return null;
    input.value = '';
    this.#resize();
    this.#setQueue([]);
    const replyTo = this.#replyTarget?.messageID ?? null;
    this.setReplyTo(null);
    return { text, files, replyTo };
  }

  /** Forgets the queued files and the reply target (another conversation opens). */
  reset() {
    this.setReplyTo(null);
    this.#setQueue([]);
  }

  #listen(target, type, handler, options = {}) {
    target.addEventListener(type, handler, { ...options, signal: this.#listeners.signal });
  }

  #bind() {
    const { area, input, fileInput, preview } = this.#el;
    this.#listen(this.#el.send, 'click', () => this.#onSend());
    this.#listen(input, 'keydown', (event) => {
      if (event.key !== 'Enter' || event.shiftKey) return;
      if (event.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      this.#onSend();
    });
    this.#listen(input, 'input', () => this.#resize());
    this.#listen(input, 'focus', () => this.#resize());
    this.#listen(input, 'suggestion-submit', () => this.#onSend());
    this.#listen(input, 'paste', (event) => {
      const files = [...(event.clipboardData?.files ?? [])];
      if (files.length === 0) return;
      event.preventDefault();
      this.#queueFiles(files);
    });
    this.#listen(this.#el.attach, 'click', () => fileInput.click());
    this.#listen(fileInput, 'change', () => {
      this.#queueFiles([...(fileInput.files ?? [])]);
      fileInput.value = '';
    });
    this.#listen(area, 'dragover', (event) => {
      event.preventDefault();
      area.classList.add('drag-over');
    });
    this.#listen(area, 'dragleave', () => area.classList.remove('drag-over'));
    this.#listen(area, 'drop', (event) => {
      event.preventDefault();
      area.classList.remove('drag-over');
      this.#queueFiles([...(event.dataTransfer?.files ?? [])]);
    });
    this.#listen(preview, 'click', (event) => {
      const remove = event.target.closest('.im-attachment-remove');
      if (!remove) return;
      const index = Number(remove.dataset.index);
      this.#setQueue(this.#queuedFiles.filter((_, i) => i !== index));
    });
    this.#listen(this.#el.replyClose, 'click', () => this.setReplyTo(null));
    this.#listen(this.#el.stop, 'click', () => this.#onStop());
  }

  #applyEnabled() {
    const disabled = this.#catchingUp || this.#lockedByChannel;
    this.#el.input.disabled = disabled;
    this.#el.send.disabled = disabled;
  }

  #resize() {
    const input = this.#el.input;
    input.style.height = 'auto';
    const height = Math.min(input.scrollHeight, INPUT_MAX_HEIGHT_PX);
    input.style.height = input.value ? `${height}px` : '';
    input.style.overflowY = input.scrollHeight > INPUT_MAX_HEIGHT_PX ? 'auto' : 'hidden';
  }

  #queueFiles(files) {
    const accepted = [];
    for (const file of files) {
      if (file.size > MAX_ATTACHMENT_BYTES) {
        alertDialog(TEXT.tooLarge(file.name));
        continue;
      }
      accepted.push(file);
    }
    if (accepted.length > 0) this.#setQueue([...this.#queuedFiles, ...accepted]);
  }

  #setQueue(files) {
    this.#queuedFiles = files;
    const preview = this.#el.preview;
    preview.replaceChildren(html`${files.map((file, index) => html`<div class="im-attachment-item"><i class="${this.#render?.fileIcon?.(file.type) ?? 'ri-file-line'}"></i><span class="im-attachment-name">${file.name}</span><span class="im-attachment-size">${this.#render?.formatFileSize?.(file.size) ?? ''}</span><button type="button" class="im-attachment-remove" title="Remove" data-index="${index}"><i class="ri-close-line" aria-hidden="true"></i></button></div>`)}`);
    preview.style.display = files.length > 0 ? '' : 'none';
  }
}
