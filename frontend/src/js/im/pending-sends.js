// The user's sends still on their way: each drawn at once as a pending
// bubble, keyed by the client id it was sent with, and confirmed in place
// once the service names its message.

import { plainText } from './message-quotes.js';

export class PendingSends {
  #byClientId = new Map();
  #confirmed;

  /** @param {(realId: string, record: object) => void} confirmed a send became message `realId` */
  constructor(confirmed) {
    this.#confirmed = confirmed;
  }

  get size() {
    return this.#byClientId.size;
  }

  add(clientId, el, record) {
    el.dataset.clientId = clientId;
    this.#byClientId.set(clientId, { el, record });
  }

  /** A session was created for the draft these sends were made in. */
  moveTo(conversationID) {
    for (const { record } of this.#byClientId.values()) record.conversationID = conversationID;
  }

  clear() {
    this.#byClientId.clear();
  }

  /**
   * The service answered the send `clientId` with message `realId`. When
   * its event drew that message first (`alreadyDrawn`), the row drawn stays
   * and the pending bubble goes, or a later confirmation would take it.
   */
  resolve(clientId, realId, alreadyDrawn) {
    if (alreadyDrawn) {
      this.#byClientId.get(clientId)?.el.remove();
      this.#byClientId.delete(clientId);
      return;
    }
    this.#confirm(clientId, realId);
  }

  // Sends are confirmed in the order they were made, but when two arrive out
  // of order the one with the same words is the one meant.
  /** Confirms the send that became `realId` (with `words`, when known); false when none waits. */
  promoteOldest(realId, words = null) {
    if (this.#byClientId.size === 0) return false;
    let chosen = this.#byClientId.keys().next().value;
    if (words !== null) {
      for (const [clientId, { record }] of this.#byClientId) {
        if (plainText(record, '\n') === words) {
          chosen = clientId;
          break;
        }
      }
    }
    const { el } = this.#byClientId.get(chosen);
    this.#confirm(chosen, realId);
    delete el.dataset.clientId;
    return true;
  }

  /** A send made while the history was on its way stays below it. */
  keepLast(list) {
    if (!list) return;
    for (const { el } of this.#byClientId.values()) list.append(el);
  }

  #confirm(clientId, realId) {
    const entry = this.#byClientId.get(clientId);
    if (!entry) return;
    this.#byClientId.delete(clientId);
    const { el, record } = entry;
    el.querySelector('.im-bubble--pending')?.classList.remove('im-bubble--pending');
    el.classList.remove('im-bubble--pending');
    el.id = `msg-${realId}`;
    el.dataset.messageId = realId;
    this.#confirmed(realId, { ...record, id: realId, pending: false });
  }
}
