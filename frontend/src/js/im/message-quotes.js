// What the chat view quotes of a message: its words for a copy or a reply,
// and the one line a reply shows of the message it answers. DOM-free.

const TEXT = {
  image: '[图片]',
  file: '[文件]',
  card: '[卡片]',
  message: '[消息]',
};

const PREVIEW_LENGTH = 50;

function partsOf(message) {
  return Array.isArray(message?.parts) ? message.parts : [];
}

function isImageType(mimeType) {
  return typeof mimeType === 'string' && mimeType.startsWith('image/');
}

/** The message's words joined by `separator`: its text parts, else its `text`. */
export function plainText(message, separator) {
  const texts = partsOf(message).filter((part) => part?.type === 'text' && typeof part.text === 'string').map((part) => part.text);
  if (texts.length > 0) return texts.join(separator);
  return typeof message?.text === 'string' ? message.text : '';
}

// History records come as `{ info, parts }` or flat; a quote reads them flat.
function flat(entry) {
  return entry?.info ? { ...entry.info, parts: entry.parts ?? entry.info.parts } : entry;
}

/** The message `id` among `messages` (a map by id), whichever shape it is held in. */
export function findMessage(messages, id) {
  if (!id) return null;
  const direct = messages.get(id);
  if (direct) return flat(direct);
  for (const entry of messages.values()) {
    if (entry?.info?.id === id || entry?.id === id) return flat(entry);
  }
  return null;
}

/**
 * The line above a reply: who wrote the quoted message (when `senderName`
 * knows them) and its first words, or what kind of thing it was.
 */
export function replyPreview(quoted, senderName = () => null) {
  if (!quoted) return null;
  const name = quoted.senderID ? senderName(quoted.senderID) : null;
  const prefix = name ? `${name}：` : '';
  const parts = partsOf(quoted);
  const text = parts.find((part) => part?.type === 'text' && typeof part.text === 'string' && part.text.trim());
  if (text) return prefix + text.text.slice(0, PREVIEW_LENGTH);
  if (typeof quoted.text === 'string' && quoted.text.trim()) return prefix + quoted.text.slice(0, PREVIEW_LENGTH);
  const file = parts.find((part) => part?.type === 'file');
  if (file) return prefix + (isImageType(file.mimeType) ? TEXT.image : `${TEXT.file} ${file.filename ?? file.fileName ?? ''}`);
  const card = parts.find((part) => part?.type === 'card');
  if (card) return `${prefix}${TEXT.card} ${card.title ?? ''}`;
  return prefix + TEXT.message;
}
