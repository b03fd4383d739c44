// Share cards: the markup of a card shared from an app, used for live cards
// in the chat view and for card parts drawn by the message renderer.

import { escapeHtml } from '../render-format.js';

const DEFAULT_ICON = 'ri-file-card-line';
const DEFAULT_BUTTON_LABEL = '导入';

// A card's app icon is markup inside an HTML string, so it cannot carry its
// own error listener (and inline handlers are never written). One capturing
// listener for the page swaps any broken card icon for its icon-font
// fallback; it lives as long as the page, like the cards it serves.
let iconFallbackInstalled = false;

function installIconFallback() {
  if (iconFallbackInstalled || typeof document === 'undefined') return;
  iconFallbackInstalled = true;
  document.addEventListener('error', (event) => {
    const img = event.target;
    if (!(img instanceof HTMLImageElement) || !img.classList.contains('im-share-card-icon-img')) return;
    const icon = document.createElement('i');
    icon.className = img.dataset.fallbackIcon || DEFAULT_ICON;
    icon.setAttribute('aria-hidden', 'true');
    img.replaceWith(icon);
  }, true);
}

function isMarketplaceApp(sourceApp) {
  return typeof sourceApp === 'string' && sourceApp.includes('/');
}

// Each segment encoded on its own: a marketplace name keeps its "/".
function appIconUrl(sourceApp) {
  const path = String(sourceApp).split('/').map(encodeURIComponent).join('/');
  return `/plugin/${path}/icon.png`;
}

function iconHtml(card) {
  const fallback = typeof card.thumbnail === 'string' && card.thumbnail ? card.thumbnail : DEFAULT_ICON;
  if (card.sourceApp) {
    installIconFallback();
    return `<img class="im-share-card-icon-img" src="${escapeHtml(appIconUrl(card.sourceApp))}" alt=""`
      + ` data-fallback-icon="${escapeHtml(fallback)}">`;
  }
  return `<i class="${escapeHtml(fallback)}" aria-hidden="true"></i>`;
}

function payloadJson(payload) {
  try {
    return JSON.stringify(payload ?? {}) ?? '{}';
  } catch {
    return '{}';
  }
}

function buttonLabel(card) {
  const label = Array.isArray(card.actions) ? card.actions[0]?.label : undefined;
  return label ? String(label) : DEFAULT_BUTTON_LABEL;
}

/** `buttonAttrs` is already-escaped attribute markup for the import button. */
function shareCardHtml(card, label, buttonAttrs) {
  const c = card && typeof card === 'object' ? card : {};
  const kind = isMarketplaceApp(c.sourceApp) ? 'im-share-card--marketplace' : 'im-share-card--builtin';
  const subtitle = c.subtitle ? `<div class="im-share-card-subtitle">${escapeHtml(c.subtitle)}</div>` : '';
  const description = c.description ? `<div class="im-share-card-desc">${escapeHtml(c.description)}</div>` : '';
  const source = c.sourceAppDisplayName
    ? `<span class="im-share-card-source">来自 ${escapeHtml(c.sourceAppDisplayName)}</span>`
    : '<span class="im-share-card-source"></span>';
  return `<div class="im-share-card ${kind}" data-card-type="${escapeHtml(c.cardType ?? '')}" data-source-app="${escapeHtml(c.sourceApp ?? '')}">`
    + '<div class="im-share-card-head">'
    + `<div class="im-share-card-icon">${iconHtml(c)}</div>`
    + '<div class="im-share-card-text">'
    + `<div class="im-share-card-title">${escapeHtml(c.title ?? '')}</div>${subtitle}${description}`
    + '</div></div>'
    + `<div class="im-share-card-footer">${source}`
    + `<button type="button" class="im-share-card-import"${buttonAttrs}>${escapeHtml(label)}</button>`
    + '</div></div>';
}

/** A live share card whose import button carries everything needed to import it again. */
export function renderShareCardHTML(card, cardId) {
  const c = card && typeof card === 'object' ? card : {};
  const attrs = ` data-card-id="${escapeHtml(cardId ?? '')}"`
    + ` data-card-payload="${escapeHtml(payloadJson(c.payload))}"`
    + ` data-card-type="${escapeHtml(c.cardType ?? '')}"`
    + ` data-source-app="${escapeHtml(c.sourceApp ?? '')}"`;
  return shareCardHtml(c, buttonLabel(c), attrs);
}

/** A card part of a message: the card is looked up by the part's id, so the button carries only that. */
export function renderShareCardPartHTML(card) {
  const c = card && typeof card === 'object' ? card : {};
  return shareCardHtml(c, DEFAULT_BUTTON_LABEL, ` data-card-id="${escapeHtml(c.id ?? '')}"`);
}
