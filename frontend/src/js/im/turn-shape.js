// The shape of an agent turn as stored: which parts are drawn, which messages
// are steps and which end a turn, how far a part has come. DOM-free.

const DRAWN_KINDS = new Set(['text', 'tool', 'reasoning', 'file']);

export function isDrawable(part) {
  return Boolean(part) && DRAWN_KINDS.has(part.type);
}

function isBlank(text) {
  return typeof text !== 'string' || text.trim() === '';
}

export function isFinishText(part) {
  return part?.type === 'text' && part.isFinishMessage === true;
}

export function partsOf(message) {
  return Array.isArray(message?.parts) ? message.parts : [];
}

export function endsTurn(finish) {
  return finish === 'stop' || finish === 'error';
}

export function isStepMessage(message) {
  if (message.role === 'user' || endsTurn(message.finish)) return false;
  return message.finish === 'tool-calls'
    || partsOf(message).some((part) => part?.type === 'tool')
    || (message.role === 'assistant' && !message.finish);
}

// A compaction summary is stored finished, but stands as a step of its turn.
export function endsTurnOf(message) {
  return message.role === 'user' || (endsTurn(message.finish) && !message.summary);
}

// How far a part has come, so that a stored copy read before later events
// never draws over them: a tool by its status, text by its length.
const TOOL_PROGRESS = { pending: 0, running: 1, completed: 2, error: 2 };

export function progressOf(part) {
  if (part.type === 'tool') return TOOL_PROGRESS[part.state?.status] ?? 0;
  return textLength(part) + (part.time?.end ? 1 : 0);
}

export function isMessageItem(item) {
  return Boolean(item) && (!item._type || item._type === 'message');
}

function textLength(part) {
  return typeof part?.text === 'string' ? part.text.length : 0;
}

// Thinking that history shows has ended, whether or not the service wrote it down.
export function withReasoningEnded(part) {
  if (part?.type !== 'reasoning' || part.time?.end) return part;
  return { ...part, time: { ...part.time, end: Date.now() } };
}

// A `stop` answer shows its thinking only when nothing else is left, and then as text.
export function answerParts(message) {
  const drawable = partsOf(message).filter(isDrawable);
  if (message.finish !== 'stop') return drawable;
  const others = drawable.filter((part) => part.type !== 'reasoning');
  if (others.length > 0) return others;
  return drawable.map((part) => ({ ...part, type: 'text' }));
}

export function nonBlankParts(parts) {
  return parts.filter((part) => !isBlank(part.text));
}

// When a user message was written: its time separator is drawn from it.
export function createdAt(message) {
  return message.time?.created ?? Date.now();
}

// What the separator memory holds before each turn when a page is drawn
// from its start: a turn drawn on its own starts from there, so a page has
// the separators it would have had drawn in one go.
export function separatorMemories(turns) {
  let last = null;
  return turns.map((turn) => {
    const before = last;
    for (const message of turn) {
      if (message.role === 'user' && createdAt(message)) last = createdAt(message);
    }
    return before;
  });
}
