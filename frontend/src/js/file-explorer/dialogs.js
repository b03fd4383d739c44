// The explorer's dialogs: delete confirmations, which run the deletion while
// they show it, and the confirmation before the local sync folder changes.
// Open ones are tracked so that a sign-out closes them: an answer given later
// would act for the next user.

import { createModal, html } from '../ui-kit/index.js';

const open = new Set();

export function closeExplorerDialogs() {
  for (const modal of [...open]) modal.dispose();
}

function button(label, className, onClick) {
  return html`<button type="button" class="ui-btn ui-btn--sm ${className}" onclick="${onClick}">${label}</button>`.firstElementChild;
}

function show(body, footer, onClose) {
  const modal = createModal({
    body,
    footer,
    size: 'sm',
    onClose: () => {
      open.delete(modal);
      onClose?.();
    },
  });
  open.add(modal);
  return modal;
}

/**
 * Asks before deleting; "删除" runs `run()` with the button disabled and
 * reading "删除中...". Success closes the dialog and calls `onDone`; a failure
 * leaves it open with the button disabled and the error shown, until the
 * user closes it.
 */
function confirmDeletion(body, run, onDone) {
  const footer = document.createElement('div');
  footer.className = 'fe-dialog-actions';
  const error = html`<p class="fe-dialog-error ui-field__error" hidden></p>`.firstElementChild;
  const cancel = button('取消', 'ui-btn--ghost', () => modal.dispose());
  const confirm = button('删除', 'ui-btn--danger fe-dialog-delete', async () => {
    confirm.disabled = true;
    confirm.textContent = '删除中...';
    try {
      await run();
    } catch (err) {
      console.error('[FileExplorer] delete failed:', err);
      error.textContent = err?.message ?? String(err);
      error.hidden = false;
      return;
    }
    modal.dispose();
    onDone();
  });
  footer.append(cancel, confirm);
  const content = html`<div class="fe-dialog-text">${body}</div>`.firstElementChild;
  content.append(error);
  const modal = show(content, footer);
  return modal;
}

/** "确定删除 <name> 吗？" for one entry. */
export function confirmDelete(name, run, onDone) {
  return confirmDeletion(html`确定删除 <strong>${name}</strong> 吗？`, run, onDone);
}

/** "确定删除选中的 <n> 项？" for a selection. */
export function confirmBatchDelete(count, run, onDone) {
  return confirmDeletion(html`确定删除选中的 ${count} 项？`, run, onDone);
}

/** A question with "取消" and "确认"; resolves with the answer (false when closed otherwise). */
export function confirmChange(text) {
  return new Promise((resolve) => {
    let answer = false;
    const footer = document.createElement('div');
    footer.className = 'fe-dialog-actions';
    footer.append(
      button('取消', 'ui-btn--ghost', () => modal.dispose()),
      button('确认', 'ui-btn--primary', () => {
        answer = true;
        modal.dispose();
      }),
    );
    const modal = show(html`<p class="fe-dialog-text">${text}</p>`, footer, () => resolve(answer));
  });
}
