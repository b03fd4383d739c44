// Paging back through an AI conversation: a sentinel at the top of the list
// asks for the turns before the oldest one drawn when it scrolls into view,
// and the next sentinel goes up once that page is drawn whole.

import { flattenMessage } from './message-shape.js';
import { keepingPlace } from './turn-dom.js';

/** Turns asked for at a time, for the first page and every older one. */
export const HISTORY_TURNS = 5;

export class OlderTurns {
  #deps;
  #hasOlder = false;
  #oldestTurnId = '';
  #loading = false;
  #sentinel = null;
  #observer = null;
  // Bumped by every reset, so that a page that arrives afterwards is dropped.
  #generation = 0;

  /**
   * @param {object} deps
   * @param {() => HTMLElement|null} deps.list the message list
   * @param {() => string|null} deps.conversationId the conversation shown
   * @param {(path: string) => Promise<any>} deps.requestJson
   * @param {(items: object[]) => void} deps.store keeps a page's records
   * @param {(items: object[], spent: HTMLElement|null) => Promise<boolean>} deps.prepend
   *   draws a page above the list; false when the conversation changed first
   */
  constructor(deps) {
    this.#deps = deps;
  }

  get hasOlder() {
    return this.#hasOlder;
  }

  get oldestTurnId() {
    return this.#oldestTurnId;
  }

  /** Where paging stands after a page the service answered. */
  follow(page) {
    this.#hasOlder = page?.hasMore === true;
    this.#oldestTurnId = typeof page?.oldestTurnId === 'string' ? page.oldestTurnId : '';
  }

  reset() {
    this.#hasOlder = false;
    this.#oldestTurnId = '';
    this.#loading = false;
    this.#generation += 1;
    this.disarm();
  }

  /** Watches the top of the list for older turns; `oldestTurnId` resumes paging from a cached page. */
  arm(oldestTurnId) {
    if (typeof oldestTurnId === 'string' && oldestTurnId !== '') {
      this.#oldestTurnId = oldestTurnId;
      this.#hasOlder = true;
    }
    this.disarm();
    const list = this.#deps.list();
    if (!list || typeof IntersectionObserver !== 'function') return;
    const sentinel = document.createElement('div');
    sentinel.className = 'top-sentinel';
    sentinel.setAttribute('aria-hidden', 'true');
    sentinel.style.height = '1px';
    keepingPlace(list, () => list.prepend(sentinel));
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      // The spent sentinel leaves together with the page's arrival, so that
      // its own height does not shift the list while the page loads.
      observer.disconnect();
      this.#observer = null;
      this.#sentinel = null;
      this.#load(sentinel);
    }, { root: list, threshold: 0 });
    observer.observe(sentinel);
    this.#sentinel = sentinel;
    this.#observer = observer;
  }

  disarm() {
    this.#observer?.disconnect();
    this.#observer = null;
    const list = this.#deps.list();
    const sentinel = this.#sentinel;
    this.#sentinel = null;
    if (sentinel && list?.contains(sentinel)) keepingPlace(list, () => sentinel.remove());
    else sentinel?.remove();
  }

  load() {
    return this.#load(null);
  }

  async #load(spent) {
    const deps = this.#deps;
    try {
      if (this.#loading || !this.#hasOlder) return;
      const conversationId = deps.conversationId();
      if (!conversationId) return;
      const generation = this.#generation;
      this.#loading = true;
      try {
        const path = `/conversations/${encodeURIComponent(conversationId)}/messages`
          + `?turns=${HISTORY_TURNS}&beforeTurnId=${encodeURIComponent(this.#oldestTurnId)}`;
        const page = await deps.requestJson(path);
        if (generation !== this.#generation || deps.conversationId() !== conversationId) return;
        this.follow(page);
        const items = (Array.isArray(page?.items) ? page.items : []).map(flattenMessage).filter(Boolean);
        deps.store(items);
        // The next page is watched for once this one is drawn whole.
        const drawn = await deps.prepend(items, spent);
        if (drawn && generation === this.#generation && this.#hasOlder) this.arm();
      } catch (err) {
        console.error('[ChatView] older turns failed:', err);
      } finally {
        if (generation === this.#generation) this.#loading = false;
      }
    } finally {
      const list = deps.list();
      if (spent && list?.contains(spent)) keepingPlace(list, () => spent.remove());
    }
  }
}
