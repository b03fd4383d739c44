// The save button: one click runs one save, the status line beside it tells
// how it went and clears itself after a while.

import { i18n } from './i18n.js';

const STATUS_CLASS = 'ui-status';

function errorText(err, errorPrefix) {
  const message = err instanceof Error ? err.message : String(err ?? '');
  return `${errorPrefix}${message}`;
}

/**
 * Gives `buttonEl` the save behaviour and `statusEl` the status line.
 * @param {HTMLButtonElement} buttonEl
 * @param {HTMLElement} statusEl
 * @param {{onClick?: () => unknown, loadingLabel?: string, successMsg?: string,
 *   errorPrefix?: string, successDuration?: number, errorDuration?: number,
 *   errorFormatter?: (err: unknown) => string, onError?: (err: unknown) => void}} [opts]
 */
export function attachSaveButton(buttonEl, statusEl, {
  onClick,
  loadingLabel = i18n('ui.saving'),
  successMsg = i18n('ui.saved'),
  errorPrefix = `${i18n('ui.error.default')}: `,
  successDuration = 2000,
  errorDuration = 5000,
  errorFormatter,
  onError,
} = {}) {
  let loading = false;
  let enabled = !buttonEl.disabled;
  let clearTimer = null;
  let disposed = false;

  const cancelClear = () => {
    clearTimeout(clearTimer);
    clearTimer = null;
  };

  const setStatus = (state, text = '') => {
    if (disposed) return;
    cancelClear();
    if (state) statusEl.setAttribute('data-state', state);
    else statusEl.removeAttribute('data-state');
    statusEl.textContent = text;
  };

  const showFor = (state, text, duration) => {
    setStatus(state, text);
    clearTimer = setTimeout(() => {
      clearTimer = null;
      setStatus(null);
    }, duration);
  };

  const setLoading = (value) => {
    if (disposed) return;
    loading = Boolean(value);
    buttonEl.classList.toggle('is-loading', loading);
    buttonEl.disabled = loading || !enabled;
    if (loading) buttonEl.setAttribute('aria-busy', 'true');
    else buttonEl.removeAttribute('aria-busy');
  };

  const setEnabled = (value) => {
    if (disposed) return;
    enabled = Boolean(value);
    buttonEl.disabled = loading || !enabled;
  };

  const run = async () => {
    if (disposed || loading || !enabled) return;
    setLoading(true);
    setStatus('info', loadingLabel);
    try {
      await onClick?.();
      if (disposed) return;
      showFor('success', successMsg, successDuration);
    } catch (err) {
      if (disposed) return;
      showFor('error', errorFormatter ? errorFormatter(err) : errorText(err, errorPrefix), errorDuration);
      onError?.(err);
    } finally {
      setLoading(false);
    }
  };

  buttonEl.addEventListener('click', run);

  return {
    button: buttonEl,
    statusEl,
    setStatus,
    setLoading,
    setEnabled,
    dispose() {
      if (disposed) return;
      cancelClear();
      buttonEl.removeEventListener('click', run);
      disposed = true;
    },
  };
}

/**
 * Creates a primary save button with its status line in `container`;
 * `dispose()` also removes both.
 * @param {Element} container
 * @param {Parameters<typeof attachSaveButton>[2] & {label?: string}} [opts]
 */
export function createSaveButton(container, { label = i18n('ui.save'), ...opts } = {}) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'ui-btn ui-btn--primary';
  button.textContent = label;

  const status = document.createElement('span');
  status.className = STATUS_CLASS;
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');

  container.append(button, status);
  const handle = attachSaveButton(button, status, opts);
  return {
    ...handle,
    dispose() {
      handle.dispose();
      button.remove();
      status.remove();
    },
  };
}
