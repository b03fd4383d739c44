// Behaviour for an existing input or textarea: change reports and an
// invalid state with its message under the field.

let errorIds = 0;

/**
 * @param {HTMLInputElement | HTMLTextAreaElement} el
 * @param {{onChange?: (value: string, event: Event) => void}} [opts]
 */
export function attachInput(el, { onChange } = {}) {
  // A field wrapper gets the message as its last part; a bare input gets it
  // right after itself.
  const field = el.closest('.ui-field');
  let errorEl = null;

  const onInput = (event) => onChange?.(el.value, event);
  el.addEventListener('input', onInput);

  const clearInvalid = () => {
    el.classList.remove('is-invalid');
    field?.classList.remove('is-invalid');
    el.removeAttribute('aria-invalid');
    if (errorEl) {
      const ids = (el.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((id) => id && id !== errorEl.id);
      if (ids.length) el.setAttribute('aria-describedby', ids.join(' '));
      else el.removeAttribute('aria-describedby');
      errorEl.remove();
      errorEl = null;
    }
  };

  const setInvalid = (message = '') => {
    el.classList.add('is-invalid');
    field?.classList.add('is-invalid');
    el.setAttribute('aria-invalid', 'true');
    if (!message) {
      if (errorEl) errorEl.textContent = '';
      return;
    }
    if (!errorEl) {
      errorEl = document.createElement('div');
      errorEl.className = 'ui-field__error';
      errorEl.id = `ui-field-error-${++errorIds}`;
      errorEl.setAttribute('role', 'alert');
      if (field) field.append(errorEl);
      else el.after(errorEl);
      const ids = el.getAttribute('aria-describedby');
      el.setAttribute('aria-describedby', ids ? `${ids} ${errorEl.id}` : errorEl.id);
    }
    errorEl.textContent = String(message);
  };

  return {
    el,
    setInvalid,
    clearInvalid,
    setValue(v) {
      el.value = v ?? '';
    },
    getValue() {
      return el.value;
    },
    dispose() {
      el.removeEventListener('input', onInput);
      clearInvalid();
    },
  };
}
