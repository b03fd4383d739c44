// Share cards in the chat view's list: the cards a live share brought (kept
// here by a generated id) and the card parts of stored messages. A click on
// either raises an import of the card for the page to carry out.

import { shareCard } from './share-card.js';

export class MessageCards {
  #live = new Map();
  #parts = new Map();
  #seq = 0;
  #raiseImport;

  /** @param {(detail: {cardType, sourceApp, payload, title?}) => void} raiseImport */
  constructor(raiseImport) {
    this.#raiseImport = raiseImport;
  }

  /** Card parts are drawn by the renderer; their clicks are answered from here. */
  register(message) {
    for (const part of Array.isArray(message?.parts) ? message.parts : []) {
      if (part?.type === 'card' && part.id) this.#parts.set(part.id, part);
    }
  }

  /** The element of a card a live share brought. */
  liveCard(card) {
    const cardId = `sc-${++this.#seq}-${Date.now()}`;
    this.#live.set(cardId, card);
    const holder = document.createElement('div');
    holder.className = 'message-card';
    holder.append(shareCard(card, cardId));
    return holder;
  }

  /** Answers a click inside `list`; true when it was on a card. */
  click(target, list) {
    const importButton = target.closest('.im-share-card [data-card-id], .im-share-card-import');
    if (importButton && importButton.closest('.message-card')) {
      this.#importLive(importButton);
      return true;
    }
    const cardPart = target.closest('[data-card-id]');
    if (!cardPart || !list.contains(cardPart)) return false;
    const card = this.#parts.get(cardPart.dataset.cardId);
    if (card?.cardType) this.#raiseImport({ cardType: card.cardType, sourceApp: card.sourceApp, payload: card.payload });
    return true;
  }

  clear() {
    this.#live.clear();
    this.#parts.clear();
  }

  // A card drawn from markup alone (not from this page's live share) carries
  // what an import needs in its button's data.
  #importLive(button) {
    let card = this.#live.get(button.dataset.cardId);
    if (!card) {
      let payload;
      try {
        payload = JSON.parse(button.dataset.cardPayload ?? 'null');
      } catch {
        return;
      }
      card = {
        cardType: button.dataset.cardType,
        sourceApp: button.dataset.sourceApp,
        payload,
        title: button.closest('.im-share-card')?.querySelector('.im-share-card-title')?.textContent ?? '',
      };
    }
    if (!card?.cardType) return;
    this.#raiseImport({ cardType: card.cardType, sourceApp: card.sourceApp, payload: card.payload, title: card.title });
  }
}
