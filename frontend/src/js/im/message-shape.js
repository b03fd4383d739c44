// The shapes in which the service hands out messages.

// `{ info, parts }` items carry the message without its parts beside them.
export function flattenMessage(item) {
  if (!item || typeof item !== 'object' || !item.info) return item;
  const parts = Array.isArray(item.parts) ? item.parts : Array.isArray(item.info.parts) ? item.info.parts : [];
  return { ...item.info, parts };
}

/**
 * The record to keep when `incoming` arrives for a message known as `known`:
 * a copy read while the message still grew never replaces its finished one.
 */
export function laterRecord(known, incoming) {
  return known?.finish && !incoming?.finish ? known : incoming;
}

/** Whether `userId` wrote `message` through the web, on this device or another of theirs. */
export function isOwnWebMessage(message, userId) {
  const source = message?.source;
  return Boolean(userId) && source?.channel === 'web' && (source.externalUserID === userId || message.ownerID === userId);
}

export function messageConversationId(message) {
  return message?.sessionID ?? message?.conversationID ?? null;
}

/**
 * The file parts drawn for a message's files (its stored file parts or the
 * `attachments` of its event). A file that does not say where it is stored
 * belongs to the message's conversation.
 */
export function filePartsOf(files, message) {
  const fallback = messageConversationId(message);
  return files.map((file) => {
    const conversationID = file?.sessionID ?? file?.conversationID ?? fallback;
    return {
      type: 'file',
      id: file?.id,
      filename: file?.filename,
      mimeType: file?.mimeType,
      size: file?.size,
      sessionID: conversationID,
      conversationID,
    };
  });
}
