// The shapes in which the service hands out messages.

// `{ info, parts }` items carry the message without its parts beside them.
export function flattenMessage(item) {
  if (!item || typeof item !== 'object' || !item.info) return item;
  const parts = Array.isArray(item.parts) ? item.parts : Array.isArray(item.info.parts) ? item.info.parts : [];
  return { ...item.info, parts };
}

export function messageConversationId(message) {
  return message?.sessionID ?? message?.conversationID ?? null;
}
