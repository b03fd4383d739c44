// Per-conversation read position for catch-up: the id of the newest message
// the client has taken in. Bounded so that local storage does not grow with
// every conversation ever opened.

const KEY_PREFIX = 'uvra:cursor:';
const ORDER_KEY = 'uvra:cursor:__order__';
const MAX_CURSORS = 50;

// Read at each call rather than captured at load, so a page whose storage is
// disabled still loads this module.
function storage() {
  return globalThis.localStorage;
}

function cursorKey(conversationId) {
  return KEY_PREFIX + conversationId;
}

// Least recently written first. Anything but an array of ids reads as empty:
// the next write starts a fresh order.
function readOrder() {
  try {
    const parsed = JSON.parse(storage().getItem(ORDER_KEY));
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export const Cursor = {
  get(conversationId) {
    try {
      return storage().getItem(cursorKey(conversationId));
    } catch {
      return null; // no cursor means catch-up asks for more, never for less
    }
  },

  set(conversationId, messageId) {
    try {
      const store = storage();
      store.setItem(cursorKey(conversationId), messageId);
      const order = readOrder().filter((id) => id !== conversationId);
      order.push(conversationId);
      while (order.length > MAX_CURSORS) store.removeItem(cursorKey(order.shift()));
      store.setItem(ORDER_KEY, JSON.stringify(order));
    } catch (err) {
      // A lost cursor costs a longer catch-up, not the page.
      console.error('[Cursor] write failed:', conversationId, err);
    }
  },

  clear() {
    try {
      const store = storage();
      for (const conversationId of readOrder()) store.removeItem(cursorKey(conversationId));
      store.removeItem(ORDER_KEY);
    } catch (err) {
      console.error('[Cursor] clear failed:', err);
    }
  },
};

// Cursors only move forward: an event or a history page that arrives late
// must not send the next catch-up back over messages already taken in.
export function advanceCursor(conversationId, messageId) {
  if (typeof messageId !== 'string' || messageId === '') return;
  const current = Cursor.get(conversationId);
  if (current === null || messageId > current) Cursor.set(conversationId, messageId);
}
