// A slider: a value between min and max on a multiple of step, set by
// pointer (click or drag) or by the arrow keys.

import { followPointer } from './pointer-follow.js';

// Decimal places of the step, so that 0.1 + 0.2 lands on 0.3 and not beside it.
function decimalsOf(step) {
  const text = String(step);
  const exponent = /e-(\d+)$/.exec(text);
  if (exponent) return Number(exponent[1]);
  const dot = text.indexOf('.');
  return dot === -1 ? 0 : text.length - dot - 1;
}

/** `value` rounded to the nearest `min + k·step` and clamped to [min, max]. */
export function snapToStep(value, { min, max, step }) {
  const snapped = min + Math.round((value - min) / step) * step;
  const clamped = Math.min(max, Math.max(min, snapped));
  return Number(clamped.toFixed(decimalsOf(step)));
}

const STEP_KEYS = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 };

/**
 * @param {Element} container
 * @param {{min?: number, max?: number, step?: number, value?: number,
 *   onChange?: (value: number) => void, label?: string}} [opts]
 */
export function createSlider(container, {
  min = 0, max = 100, step = 1, value = 50, onChange, label = '',
} = {}) {
  const range = { min, max, step };

  const el = document.createElement('div');
  el.className = 'ui-slider';
  el.tabIndex = 0;
  el.setAttribute('role', 'slider');
  el.setAttribute('aria-valuemin', String(min));
  el.setAttribute('aria-valuemax', String(max));
  if (label) el.setAttribute('aria-label', label);
  const track = document.createElement('div');
  track.className = 'ui-slider__track';
  const fill = document.createElement('div');
  fill.className = 'ui-slider__fill';
  track.append(fill);
  const thumb = document.createElement('div');
  thumb.className = 'ui-slider__thumb';
  el.append(track, thumb);
  container.append(el);

  let current = null;

  const show = (next) => {
    current = next;
    const percent = max > min ? ((next - min) / (max - min)) * 100 : 0;
    fill.style.width = `${percent}%`;
    thumb.style.left = `${percent}%`;
    el.setAttribute('aria-valuenow', String(next));
  };

  const change = (candidate) => {
    const next = snapToStep(candidate, range);
    if (next === current) return;
    show(next);
    onChange?.(next);
  };

  const valueAt = (clientX) => {
    const rect = track.getBoundingClientRect();
    const ratio = rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
    return min + ratio * (max - min);
  };

  // Stops following the drag in progress, if any.
  let stopDrag = null;
  const endDrag = () => {
    stopDrag = null;
    el.classList.remove('is-dragging');
  };
  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    stopDrag?.();
    stopDrag = followPointer(el, event, {
      onMove: (move) => change(valueAt(move.clientX)),
      onEnd: endDrag,
    });
    el.classList.add('is-dragging');
    el.focus();
    change(valueAt(event.clientX));
  };
  const onKeydown = (event) => {
    let next;
    if (event.key in STEP_KEYS) next = current + STEP_KEYS[event.key] * step;
    else if (event.key === 'Home') next = min;
    else if (event.key === 'End') next = max;
    else return;
    event.preventDefault();
    change(next);
  };

  el.addEventListener('pointerdown', onPointerDown);
  el.addEventListener('keydown', onKeydown);
  show(snapToStep(value, range));

  return {
    get value() {
      return current;
    },
    setValue(v) {
      show(snapToStep(Number(v), range));
    },
    dispose() {
      stopDrag?.();
      el.removeEventListener('pointerdown', onPointerDown);
      el.removeEventListener('keydown', onKeydown);
      el.remove();
    },
  };
}
