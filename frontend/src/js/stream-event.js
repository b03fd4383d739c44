// One decoded stream event: the envelope is read once, here, and every
// owner downstream reads the same fields instead of decoding it again.

import { eventMessage, eventPayload } from './sse-client.js';
import { flattenMessage, messageConversationId } from './im/message-shape.js';

const MESSAGE_EVENTS = new Set(['message-created', 'message-completed']);

/**
 * @typedef {object} StreamEvent
 * @property {string} type the event's name
 * @property {*} data the envelope as the stream delivered it
 * @property {*} payload the event's own fields (`data.data` or `data`)
 * @property {object|null} message the flattened message of a message event
 * @property {object|null} part the part of a `part-updated` event
 * @property {string|null} conversationId the conversation the event is about, if any
 */

/** @returns {StreamEvent} */
export function decodeStreamEvent(type, data) {
  const payload = eventPayload(data);
  let message = null;
  let part = null;
  let conversationId = null;
  if (MESSAGE_EVENTS.has(type)) {
    const flat = flattenMessage(eventMessage(data));
    message = flat && typeof flat === 'object' ? flat : null;
    conversationId = messageConversationId(message);
  } else if (type === 'part-updated') {
    part = payload && typeof payload === 'object' ? payload : null;
    conversationId = messageConversationId(part);
  } else if (payload && typeof payload === 'object') {
    conversationId = payload.conversationID ?? payload.sessionID ?? null;
  }
  return Object.freeze({ type, data, payload, message, part, conversationId });
}

/** Whether the event carries a message or a part of one: what a catch-up can fetch again. */
export function isMessageEvent(event) {
  return MESSAGE_EVENTS.has(event.type) || event.type === 'part-updated';
}
