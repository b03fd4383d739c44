// DOM helpers of the agent-turn renderer: finding a row's body and parts,
// and changing what is above the visible rows without moving them.

const TEXT = {
  error: 'An error occurred',
};

export function isDrawnAnswer(row) {
  if (!row || row.classList.contains('turn-step')) return false;
  return bodyOf(row)?.querySelector(':scope > .message-actions, :scope > .error-message') != null;
}

export function bodyOf(row) {
  if (!row) return null;
  return row.classList.contains('message-body') ? row : row.querySelector('.message-body');
}

// Parts are direct children of a body; a steps group at the top of an
// answer holds parts of its own that must not be taken for the answer's.
export function childPart(body, partId) {
  if (partId === undefined || partId === null) return null;
  const id = String(partId);
  for (const child of body.children) {
    if (child.dataset.partId === id) return child;
  }
  return null;
}

export function collapsibleOf(el) {
  return el?.matches?.('details') ? el : el?.querySelector?.('details') ?? null;
}

export function errorLine(message) {
  const line = document.createElement('div');
  line.className = 'error-message';
  line.textContent = message?.error?.message || TEXT.error;
  return line;
}

// Changes above what is shown move the scroll position by as much, so the
// rows on screen stay where they are.
export function keepingPlace(list, change) {
  const before = list.scrollHeight;
  change();
  list.scrollTop += list.scrollHeight - before;
}

// The row and its body, whether the renderer hands back the row alone or both.
export function assistantRow(render, id, running) {
  const made = render.createAssistantMessage(id, { running });
  const el = made?.el ?? made;
  return { el, bodyEl: made?.bodyEl ?? bodyOf(el) };
}
