// Keeps the open conversation's messages whole across a lossy stream: the
// per-conversation contexts, the catch-up that fetches what the stream may
// have lost, and the hold that keeps the open conversation's events back
// while it catches up, so they never stand above what the catch-up brings.
// DOM-free: the manager hands in the service, the cursors and the view.

import { flattenMessage, laterRecord } from './message-shape.js';
import { isMessageEvent } from '../stream-event.js';

const MAX_CONTEXTS = 20;
const CATCHUP_ATTEMPTS = 5;
const CATCHUP_FIRST_WAIT_MS = 500;
const CATCHUP_MAX_WAIT_MS = 16_000;

/** What the manager keeps per conversation it has taken messages in for. */
export class ConversationContext {
  constructor(conversationID) {
    this.conversationID = conversationID;
    this.messageMap = new Map();
    this.isCatchingUp = false;
    // Decoded stream events held while this conversation, open, catches up.
    this.sseBuffer = [];
    this.lastTokens = null;
    // True once the messages held here reach back to the history the chat
    // view would load: until then a live message or two must not stand in
    // for the conversation when it is opened.
    this.historyLoaded = false;
    this.hasOlderMessages = false;
    this.oldestTurnId = '';
    this.isLoadingOlder = false;
    // Catch-ups of this context still running: a reconnect during a
    // catch-up starts another, and events stay held until the last ends.
    this.catchupsRunning = 0;
  }
}

/** Thrown when the user signed out while a catch-up ran. */
export class SessionEnded extends Error {}

/**
 * @param {object} deps
 * @param {(conversationId: string, cursor: string) => Promise<Response>} deps.fetchMessages
 *   one request for the messages after `cursor`
 * @param {{ get: (id: string) => string|null, advance: (id: string, messageId: string) => void }} deps.cursors
 * @param {() => number} deps.generation changes when the user signs in or out
 * @param {() => object|null} deps.view the chat view, if mounted
 * @param {(event: object) => void} deps.dispatch handles one decoded event
 * @param {(active: boolean) => void} deps.showCatchingUp whether the open conversation catches up
 * @param {() => void} deps.catchupFailed the open conversation could not catch up
 * @param {(item: object) => void} deps.questionAsked a pending question the catch-up found
 * @param {(ms: number) => Promise<void>} [deps.wait]
 * @param {{ error: Function }} [deps.logger]
 */
export class ConversationSync {
  openId = null;
  #contexts = new Map();
  #deps;

  constructor(deps) {
    this.#deps = {
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      logger: console,
      ...deps,
    };
  }

  // ---- contexts ---------------------------------------------------------------

  context(conversationId) {
    if (typeof conversationId !== 'string' || conversationId === '') return null;
    let context = this.#contexts.get(conversationId);
    if (!context) {
      context = new ConversationContext(conversationId);
      this.#contexts.set(conversationId, context);
    }
    return context;
  }

  has(conversationId) {
    return this.#contexts.has(conversationId);
  }

  /** Forgets the oldest contexts beyond the limit, never `keepId` nor the open one. */
  prune(keepId) {
    for (const id of [...this.#contexts.keys()]) {
      if (this.#contexts.size <= MAX_CONTEXTS) break;
      if (id === keepId || id === this.openId) continue;
      this.#contexts.delete(id);
    }
  }

  clear() {
    this.#contexts.clear();
    this.openId = null;
  }

  /** Whether the open conversation is catching up. */
  openIsCatchingUp() {
    return Boolean(this.openId && this.#contexts.get(this.openId)?.isCatchingUp);
  }

  // ---- live events --------------------------------------------------------------

  /** Every decoded event enters here; held while the open conversation catches up. */
  route(event) {
    const context = this.openId ? this.#contexts.get(this.openId) : null;
    if (context?.isCatchingUp) {
      context.sseBuffer.push(event);
      return;
    }
    this.#dispatchSafely(event);
  }

  // One failing handler must not stop the events behind it in a replay.
  #dispatchSafely(event) {
    try {
      this.#deps.dispatch(event);
    } catch (err) {
      this.#deps.logger.error(`[SSE] Error handling ${event.type}:`, err);
    }
  }

  // ---- catch-up -------------------------------------------------------------------

  #viewShows(conversationId) {
    return Boolean(conversationId) && this.#deps.view()?.conversationID === conversationId;
  }

  async #fetchAfter(conversationId, cursor, generation) {
    let pause = CATCHUP_FIRST_WAIT_MS;
    for (let attempt = 1; attempt <= CATCHUP_ATTEMPTS; attempt += 1) {
      if (this.#deps.generation() !== generation) throw new SessionEnded();
      try {
        const response = await this.#deps.fetchMessages(conversationId, cursor);
        if (response.ok) {
          const items = await response.json();
          return Array.isArray(items) ? items : [];
        }
      } catch {
        // Counted as a failed attempt like a bad status.
      }
      if (attempt < CATCHUP_ATTEMPTS) {
        await this.#deps.wait(pause);
        pause = Math.min(pause * 2, CATCHUP_MAX_WAIT_MS);
      }
    }
    this.#deps.logger.error('[Catchup] All retries exhausted, some messages may be missing');
    throw new Error('catch-up failed');
  }

  #handCaughtUpItem(conversationId, item) {
    if (conversationId !== this.openId) return;
    if (item._type === 'question') {
      if (item.status === 'pending') this.#deps.questionAsked(item);
      return;
    }
    if (item._type && item._type !== 'message') return;
    if (!this.#viewShows(conversationId)) return;
    this.#deps.view().drawCaughtUp(item);
  }

  /** Takes in every message of the conversation newer than its cursor, oldest first. */
  async catchup(conversationId, context, fromStart = false) {
    const { generation: currentGeneration, cursors } = this.#deps;
    const generation = currentGeneration();
    // The view's first history sets the cursor; read before it, the cursor
    // would be empty or stale and bring back older messages than that history.
    if (!fromStart && this.#viewShows(conversationId)) await this.#deps.view().historyReady(conversationId);
    if (currentGeneration() !== generation) throw new SessionEnded();
    let cursor = fromStart ? '' : cursors.get(conversationId) ?? '';
    // A turn drawn live may have changed after its first messages were taken in.
    if (this.#viewShows(conversationId)) cursor = this.#deps.view().catchupFrom(cursor) ?? cursor;
    const items = await this.#fetchAfter(conversationId, cursor, generation);
    // A sign-out while the request travelled: the cursors belong to nobody now.
    if (currentGeneration() !== generation) throw new SessionEnded();
    // From the start, the context now holds the whole history.
    if (cursor === '') context.historyLoaded = true;
    for (const raw of items) {
      const item = flattenMessage(raw);
      if (!item?.id) continue;
      // Already held (drawn by the history load, say): taken in all the same.
      cursors.advance(conversationId, item.id);
      // A message held already may still be missing from the view: a live one
      // that arrived before its conversation was open (the first message of a
      // new session). The view draws each id once, so handing it over is safe.
      if (item._type === 'question' && context.messageMap.has(item.id)) continue;
      // A message of a running turn may have grown since it was first taken in.
      context.messageMap.set(item.id, laterRecord(context.messageMap.get(item.id), item));
      this.#handCaughtUpItem(conversationId, item);
      if (item.role === 'assistant' && item.tokens?.total != null) context.lastTokens = item.tokens.total;
    }
    if (conversationId === this.openId && this.#viewShows(conversationId)) this.#deps.view().caughtUp();
  }

  /**
   * Catches the conversation up, holding the open conversation's events
   * meanwhile, then hands the held events on in their order.
   */
  async run(conversationId, fromStart) {
    const generation = this.#deps.generation();
    const context = this.context(conversationId);
    context.catchupsRunning += 1;
    context.isCatchingUp = true;
    if (conversationId === this.openId) this.#deps.showCatchingUp(true);
    try {
      await this.catchup(conversationId, context, fromStart);
    } catch (err) {
      if (!(err instanceof SessionEnded) && conversationId === this.openId) this.#deps.catchupFailed();
    } finally {
      context.catchupsRunning -= 1;
    }
    // After a sign-out the contexts were cleared; nothing here is anyone's.
    if (this.#deps.generation() !== generation) return;
    if (context.catchupsRunning > 0) return;
    context.isCatchingUp = false;
    this.#deps.showCatchingUp(this.openIsCatchingUp());
    const held = context.sseBuffer.splice(0);
    if (conversationId === this.openId) {
      for (const event of held) this.#dispatchSafely(event);
      return;
    }
    // The user moved on meanwhile: this conversation's messages come back with
    // its next catch-up; everything else is handled now (or held by the
    // catch-up of the conversation open now).
    for (const event of held) {
      if (!(isMessageEvent(event) && event.conversationId === conversationId)) this.route(event);
    }
  }
}
