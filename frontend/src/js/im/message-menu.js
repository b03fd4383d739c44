// The menu of a message row in the chat view: quote, copy and, for the
// user's own message, withdraw. A right click opens it, and so does a long
// press on a touch screen.

import { createMenu } from '../ui-kit/menu.js';
import { plainText } from './message-quotes.js';

const LONG_PRESS_MS = 500;
const QUOTE_LENGTH = 50;

const TEXT = {
  quote: '引用',
  copy: '复制',
  withdraw: '撤回',
};

export class MessageMenu {
  #actions;
  #menu = null;
  #pressTimer = null;
  #abort = new AbortController();

  /**
   * @param {HTMLElement} list the message list whose rows get the menu
   * @param {object} actions
   * @param {(id: string) => object|null} actions.find the record of a row's message
   * @param {() => string} actions.myId
   * @param {(id: string, preview: string, senderID: string) => void} actions.quote
   * @param {(text: string) => void} actions.copy
   * @param {(id: string) => void} actions.withdraw
   */
  constructor(list, actions) {
    this.#actions = actions;
    const { signal } = this.#abort;
    const rowAt = (target) => {
      const row = target.closest('.im-message-row');
      return row && list.contains(row) ? row : null;
    };
    list.addEventListener('contextmenu', (event) => {
      const row = rowAt(event.target);
      if (row && this.#open(row, event.clientX, event.clientY)) event.preventDefault();
    }, { signal });
    list.addEventListener('touchstart', (event) => {
      const row = rowAt(event.target);
      const touch = event.touches?.[0];
      if (!row || !touch) return;
      clearTimeout(this.#pressTimer);
      this.#pressTimer = setTimeout(() => this.#open(row, touch.clientX, touch.clientY), LONG_PRESS_MS);
    }, { passive: true, signal });
    const cancelPress = () => clearTimeout(this.#pressTimer);
    list.addEventListener('touchmove', cancelPress, { passive: true, signal });
    list.addEventListener('touchend', cancelPress, { signal });
    list.addEventListener('touchcancel', cancelPress, { signal });
  }

  /** Closes an open menu and forgets a long press on its way (the view shows another conversation). */
  close() {
    clearTimeout(this.#pressTimer);
    this.#menu?.dispose();
    this.#menu = null;
  }

  destroy() {
    this.close();
    this.#abort.abort();
  }

  #open(row, x, y) {
    const { find, myId, quote, copy, withdraw } = this.#actions;
    const record = find(row.dataset.messageId);
    if (!record) return false;
    const text = plainText(record, ' ');
    const items = [
      { label: TEXT.quote, onClick: () => quote(record.id, text.slice(0, QUOTE_LENGTH), record.senderID) },
      { label: TEXT.copy, onClick: () => copy(text) },
    ];
    if (record.senderID && record.senderID === myId() && !record.revoked) {
      items.push({ label: TEXT.withdraw, danger: true, onClick: () => withdraw(record.id) });
    }
    this.#menu?.dispose();
    this.#menu = createMenu({ items, anchor: { x, y } });
    this.#menu.open();
    return true;
  }
}
