// Small confirm and alert dialogs of the chat: text only, answered once.

import { html } from '../ui-kit/dom.js';
import { i18n } from '../ui-kit/i18n.js';
import { createModal } from '../ui-kit/modal.js';

// Open confirm and alert dialogs, so that a sign-out can close them: an
// answer given later would act for the next user.
const openDialogs = new Set();

export function closeOpenDialogs() {
  for (const modal of [...openDialogs]) modal.dispose();
}

function kitDialog(text, buttons) {
  return new Promise((resolve) => {
    let answer = buttons.find((button) => button.cancel)?.value;
    const footer = document.createElement('div');
    footer.className = 'conversation-dialog-actions';
    for (const button of buttons) {
      const el = document.createElement('button');
      el.type = 'button';
      el.className = `ui-btn ui-btn--sm ${button.primary ? 'ui-btn--primary' : 'ui-btn--ghost'}`;
      el.textContent = button.label;
      el.addEventListener('click', () => {
        answer = button.value;
        modal.dispose();
      });
      footer.append(el);
    }
    const modal = createModal({
      body: html`<p class="conversation-dialog-text">${text}</p>`,
      footer,
      size: 'sm',
      onClose: () => {
        openDialogs.delete(modal);
        resolve(answer);
      },
    });
    openDialogs.add(modal);
  });
}

export function confirmDialog(text) {
  return kitDialog(text, [
    { label: i18n('ui.cancel'), value: false, cancel: true },
    { label: i18n('ui.confirm'), value: true, primary: true },
  ]);
}

export function alertDialog(text) {
  return kitDialog(text, [{ label: i18n('ui.confirm'), value: undefined, primary: true, cancel: true }]);
}
