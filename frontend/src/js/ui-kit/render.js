// Markup strings of the small primitives, for modules that build their
// regions as HTML strings. Every value is escaped, class names included.

import { esc } from './dom.js';
import { i18n } from './i18n.js';

// Variants and sizes that add no modifier class: the block's own look.
const PLAIN_VARIANT = 'neutral';
const PLAIN_SIZE = 'md';

function classes(block, ...modifiers) {
  return [block, ...modifiers.filter(Boolean).map((m) => `${block}--${m}`)].map(esc).join(' ');
}

/**
 * A `ui-btn` button.
 * @param {{label?: string, variant?: string, size?: string, block?: boolean,
 *   icon?: string, type?: string, disabled?: boolean}} [opts]
 */
export function renderUiButton({
  label = '', variant = PLAIN_VARIANT, size = PLAIN_SIZE, block = false,
  icon = '', type = 'button', disabled = false,
} = {}) {
  const cls = classes(
    'ui-btn',
    variant !== PLAIN_VARIANT && variant,
    size !== PLAIN_SIZE && size,
    block && 'block',
    icon && !label && 'icon',
  );
  const iconMarkup = icon ? `<i class="${esc(icon)}" aria-hidden="true"></i>` : '';
  const labelMarkup = label ? `<span>${esc(label)}</span>` : '';
  return `<button type="${esc(type)}" class="${cls}"${disabled ? ' disabled' : ''}>${iconMarkup}${labelMarkup}</button>`;
}

/** A `ui-badge` holding `text`. */
export function renderUiBadge(text, variant = PLAIN_VARIANT) {
  return `<span class="${classes('ui-badge', variant)}">${esc(text)}</span>`;
}

/** A `ui-chip` holding `text`. */
export function renderUiChip(text, variant = PLAIN_VARIANT) {
  return `<span class="${classes('ui-chip', variant)}">${esc(text)}</span>`;
}

/** An empty state: icon, title ("暂无数据" unless given) and an optional description. */
export function renderUiEmpty({ icon = 'ri-inbox-line', title = i18n('ui.empty.default'), desc = '' } = {}) {
  const descMarkup = desc ? `<div class="ui-empty__desc">${esc(desc)}</div>` : '';
  return `<div class="ui-empty">`
    + `<i class="ui-empty__icon ${esc(icon)}" aria-hidden="true"></i>`
    + `<div class="ui-empty__title">${esc(title)}</div>${descMarkup}</div>`;
}

/** A spinner announced as loading. */
export function renderUiSpinner({ size = PLAIN_SIZE } = {}) {
  return `<span class="${classes('ui-spinner', size)}" role="status" aria-label="${esc(i18n('ui.loading'))}"></span>`;
}

/**
 * An avatar: the image when `src` is given, else the first character of `alt`.
 * @param {{src?: string, size?: string, shape?: 'circle'|'square', alt?: string}} [opts]
 */
export function renderUiAvatar({ src = '', size = PLAIN_SIZE, shape = 'circle', alt = '' } = {}) {
  const cls = classes('ui-avatar', shape, size);
  if (src) return `<span class="${cls}"><img src="${esc(src)}" alt="${esc(alt)}"></span>`;
  const initial = Array.from(String(alt ?? '').trim())[0] ?? '';
  return `<span class="${cls}" role="img" aria-label="${esc(alt)}">${esc(initial.toUpperCase())}</span>`;
}
