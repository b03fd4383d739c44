// A switch: on or off, by pointer or by Space and Enter.

/**
 * @param {Element} container
 * @param {{checked?: boolean, onChange?: (checked: boolean) => void, label?: string}} [opts]
 */
export function createToggle(container, { checked = false, onChange, label = '' } = {}) {
  const el = document.createElement('span');
  el.className = 'ui-toggle';
  el.setAttribute('role', 'switch');
  el.tabIndex = 0;
  if (label) el.setAttribute('aria-label', label);
  const thumb = document.createElement('span');
  thumb.className = 'ui-toggle__thumb';
  el.append(thumb);

  let root = el;
  if (label) {
    root = document.createElement('label');
    root.className = 'ui-toggle-field';
    const text = document.createElement('span');
    text.className = 'ui-toggle__label';
    text.textContent = label;
    root.append(el, text);
  }
  container.append(root);

  let state = false;
  const show = (value) => {
    state = Boolean(value);
    el.classList.toggle('is-checked', state);
    el.setAttribute('aria-checked', String(state));
  };

  const toggle = () => {
    show(!state);
    onChange?.(state);
  };

  // The label's own click is forwarded to nothing (it has no control), so
  // clicks on its text are handled here as well.
  const onClick = (event) => {
    event.preventDefault();
    toggle();
  };
  const onKeydown = (event) => {
    if (event.key !== ' ' && event.key !== 'Enter') return;
    event.preventDefault();
    toggle();
  };

  root.addEventListener('click', onClick);
  el.addEventListener('keydown', onKeydown);
  show(checked);

  return {
    get checked() {
      return state;
    },
    setChecked: show,
    toggle,
    dispose() {
      root.removeEventListener('click', onClick);
      el.removeEventListener('keydown', onKeydown);
      root.remove();
    },
  };
}
