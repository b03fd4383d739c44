// The rating and copy actions under an agent's answer. The view hands over
// a `host` with `requestJson`, `copyToClipboard(html, text)` and
// `conversationId()`; whoever makes the actions disposes of them.

const COPIED_MS = 2000;

const TEXT = {
  like: 'Like',
  dislike: 'Dislike',
  copy: 'Copy',
  copied: 'Copied',
  copyFailed: 'Copy failed',
  copyTitle: 'Copy message',
};

function actionButton(className, icon, title) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.title = title;
  const glyph = document.createElement('i');
  glyph.className = icon;
  glyph.setAttribute('aria-hidden', 'true');
  button.append(glyph);
  return button;
}

export class AnswerActions {
  #host;
  // One timer per copy button: the label it turns back.
  #copiedTimers = new Map();

  constructor(host) {
    this.#host = host;
  }

  /** Adds the action bar to the answer's `body`, once. */
  add(body, message) {
    if (!body || body.querySelector(':scope > .message-actions')) return;
    const bar = document.createElement('div');
    bar.className = 'message-actions';
    const rated = message?.feedback?.value;
    const like = actionButton('message-feedback-btn like', 'ri-thumb-up-line', TEXT.like);
    const dislike = actionButton('message-feedback-btn dislike', 'ri-thumb-down-line', TEXT.dislike);
    like.classList.toggle('active', rated === 'like');
    dislike.classList.toggle('active', rated === 'dislike');
    const copy = actionButton('message-copy-btn', 'ri-file-copy-line', TEXT.copyTitle);
    const label = document.createElement('span');
    label.className = 'message-copy-label';
    label.textContent = TEXT.copy;
    copy.append(label);
    bar.append(like, dislike, copy);

    const conversationId = message?.sessionID ?? message?.conversationID ?? this.#host.conversationId();
    const messageId = message?.id;
    like.addEventListener('click', () => this.#rate(conversationId, messageId, 'like', like, dislike));
    dislike.addEventListener('click', () => this.#rate(conversationId, messageId, 'dislike', dislike, like));
    copy.addEventListener('click', () => this.#copy(body, copy, label));
    body.append(bar);
  }

  dispose() {
    for (const timer of this.#copiedTimers.values()) clearTimeout(timer);
    this.#copiedTimers.clear();
  }

  // The marks follow the click whatever the service answers.
  #rate(conversationId, messageId, value, button, other) {
    if (!conversationId || !messageId) return;
    const path = `/conversations/${encodeURIComponent(conversationId)}/messages/${encodeURIComponent(messageId)}/feedback`;
    const clearing = button.classList.contains('active');
    const request = clearing
      ? this.#host.requestJson(path, { method: 'DELETE' })
      : this.#host.requestJson(path, { method: 'POST', body: JSON.stringify({ value }) });
    Promise.resolve(request).catch((err) => console.warn('[ChatView] feedback failed:', err));
    button.classList.toggle('active', !clearing);
    other.classList.remove('active');
  }

  // The answer only: text inside the steps group above it is not part of the reply.
  async #copy(body, button, label) {
    const parts = [...body.querySelectorAll('.text-part')].filter((el) => !el.closest('.steps-group'));
    if (parts.length === 0) return;
    const html = parts.map((el) => el.innerHTML).join('');
    const text = parts.map((el) => `${el.textContent}\n`).join('').trim();
    let outcome = { text: TEXT.copied, mark: 'copied' };
    try {
      await this.#host.copyToClipboard(html, text);
    } catch (err) {
      console.error('[ChatView] copy failed:', err);
      outcome = { text: TEXT.copyFailed, mark: 'copy-failed' };
    }
    label.textContent = outcome.text;
    button.classList.remove('copied', 'copy-failed');
    button.classList.add(outcome.mark);
    // A second click restarts the wait rather than racing the first one's.
    clearTimeout(this.#copiedTimers.get(button));
    this.#copiedTimers.set(button, setTimeout(() => {
      this.#copiedTimers.delete(button);
      label.textContent = TEXT.copy;
      button.classList.remove(outcome.mark);
    }, COPIED_MS));
  }
}
