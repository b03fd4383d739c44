// Share cards: the markup of a card shared from an app, used for live cards
// in the chat view and for card parts drawn by the message renderer.

import { html } from '../ui-kit/dom.js';

const DEFAULT_ICON = 'ri-file-card-line';
const DEFAULT_BUTTON_LABEL = '导入';

// A broken app icon gives way to the card's icon-font glyph.
function swapForGlyph(event) {
  const img = event.currentTarget;
  const icon = document.createElement('i');
  icon.className = img.dataset.fallbackIcon || DEFAULT_ICON;
  icon.setAttribute('aria-hidden', 'true');
  img.replaceWith(icon);
}

function isMarketplaceApp(sourceApp) {
  return typeof sourceApp === 'string' && sourceApp.includes('/');
}

// Each segment encoded on its own: a marketplace name keeps its "/".
function appIconUrl(sourceApp) {
  const path = String(sourceApp).split('/').map(encodeURIComponent).join('/');
  return `/plugin/${path}/icon.png`;
}

function icon(card) {
  const fallback = typeof card.thumbnail === 'string' && card.thumbnail ? card.thumbnail : DEFAULT_ICON;
  if (card.sourceApp) {
    return html`<img class="im-share-card-icon-img" src="${appIconUrl(card.sourceApp)}" alt="" data-fallback-icon="${fallback}" onerror="${swapForGlyph}">`;
  }
  return html`<i class="${fallback}" aria-hidden="true"></i>`;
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

// `button` is the import button, which carries what an import reads.
function shareCardElement(card, button) {
  const kind = isMarketplaceApp(card.sourceApp) ? 'im-share-card--marketplace' : 'im-share-card--builtin';
  const subtitle = card.subtitle ? html`<div class="im-share-card-subtitle">${card.subtitle}</div>` : null;
  const description = card.description ? html`<div class="im-share-card-desc">${card.description}</div>` : null;
  const source = card.sourceAppDisplayName ? `来自 ${card.sourceAppDisplayName}` : '';
  return html`<div class="im-share-card ${kind}" data-card-type="${card.cardType ?? ''}" data-source-app="${card.sourceApp ?? ''}"><div class="im-share-card-head"><div class="im-share-card-icon">${icon(card)}</div><div class="im-share-card-text"><div class="im-share-card-title">${card.title ?? ''}</div>${subtitle}${description}</div></div><div class="im-share-card-footer"><span class="im-share-card-source">${source}</span>${button}</div></div>`.firstElementChild;
}

function asCard(card) {
  return card && typeof card === 'object' ? card : {};
}

/** A live share card whose import button carries everything needed to import it again. */
export function shareCard(card, cardId) {
  const c = asCard(card);
  const button = html`<button type="button" class="im-share-card-import" data-card-id="${cardId ?? ''}" data-card-payload="${payloadJson(c.payload)}" data-card-type="${c.cardType ?? ''}" data-source-app="${c.sourceApp ?? ''}">${buttonLabel(c)}</button>`;
  return shareCardElement(c, button);
}

/** A card part of a message: the card is looked up by the part's id, so the button carries only that. */
export function shareCardPart(card) {
  const c = asCard(card);
  return shareCardElement(c, html`<button type="button" class="im-share-card-import" data-card-id="${c.id ?? ''}">${DEFAULT_BUTTON_LABEL}</button>`);
}
