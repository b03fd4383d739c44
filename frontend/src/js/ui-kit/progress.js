// A progress bar: a percentage, or an indeterminate sweep while the amount
// of work is unknown.

function clampPercent(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(100, Math.max(0, number));
}

/**
 * @param {Element} container
 * @param {{value?: number, indeterminate?: boolean, label?: string}} [opts]
 */
export function createProgress(container, { value = 0, indeterminate = false, label = '' } = {}) {
  const el = document.createElement('div');
  el.className = 'ui-progress';
  el.setAttribute('role', 'progressbar');
  el.setAttribute('aria-valuemin', '0');
  el.setAttribute('aria-valuemax', '100');
  if (label) el.setAttribute('aria-label', label);
  const bar = document.createElement('div');
  bar.className = 'ui-progress__bar';
  el.append(bar);
  container.append(el);

  let percent = 0;
  let unknown = false;

  const show = () => {
    el.classList.toggle('ui-progress--indeterminate', unknown);
    bar.style.width = unknown ? '' : `${percent}%`;
    if (unknown) el.removeAttribute('aria-valuenow');
    else el.setAttribute('aria-valuenow', String(percent));
  };

  percent = clampPercent(value);
  unknown = Boolean(indeterminate);
  show();

  return {
    setValue(v) {
      percent = clampPercent(v);
      show();
    },
    setIndeterminate(v) {
      unknown = Boolean(v);
      show();
    },
    dispose() {
      el.remove();
    },
  };
}
