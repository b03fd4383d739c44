// Agent turns in the chat view: a turn streamed live as part updates (its
// intermediate steps gathered into one collapsible steps group above the
// answer), closed when the service reports the message completed; AI history
// drawn with the same look (first page, catch-up, older pages at the top);
// the suggestion chips after a reply and the rating and copy actions under it.
//
// The view owns the list and the message store; it hands them over through a
// `host` object and forwards its events here.

import { advanceCursor } from '../cursor.js';
import { AnswerActions } from './answer-actions.js';
import { SliceQueue, sliceElement, splitTurns } from './history-slices.js';
import { plainText } from './message-quotes.js';
import { filePartsOf, flattenMessage } from './message-shape.js';
import { HISTORY_TURNS, OlderTurns } from './older-turns.js';
import { assistantRow, bodyOf, childPart, collapsibleOf, errorLine, isDrawnAnswer, keepingPlace } from './turn-dom.js';
import {
  answerParts, createdAt, endsTurn, endsTurnOf, isDrawable, isFinishText, isMessageItem, isStepMessage,
  nonBlankParts, partsOf, progressOf, separatorMemories, withReasoningEnded,
} from './turn-shape.js';

const HISTORY_BATCH = 20;
// After a history draw, late images and fonts still grow the list for a while.
const SETTLE_MS = 500;
const SETTLE_DELAY_MS = 16;
// Text that grows in a part already on screen is drawn about twenty times a
// second at most. Drawn on every frame, a long answer spends each frame
// parsing, laying out and painting its newest lines again, faster than
// anyone reads them; new parts and the completion are drawn at once. So is
// growth that came faster than it is read: parsing and laying out the text
// of a whole interval at once would then take longer than a frame.
const GROWTH_INTERVAL_MS = 50;
const GROWTH_DRAWN_AT_ONCE = 1000;
const GROWING_KINDS = new Set(['text', 'reasoning']);

function newContext(container, render) {
  return { container, render, stepCount: 0, group: null, groupId: null, historyFinishParts: [], messageStates: new Map() };
}

export class AgentTurns {
  #host;
  // The view's own drawing state; an older page is drawn with a context of its own.
  #live;
  #wrapper = null;
  #replyBody = null;
  #finishParts = [];
  #pendingSuggestion = null;
  // The messages of this conversation known finished, and how far each part
  // of the running turn on screen has come (see progressOf): an event held
  // through a catch-up, or the catch-up's stored copy, may be older than
  // either; and text that only grew a little waits for the growth interval.
  #finished = new Set();
  #drawnProgress = new Map();

  // Streamed updates wait here for their draw, the latest of each part only:
  // at the next frame, or for a part that only grew, after the growth interval.
  #queuedParts = new Map();
  #partsFrame = null;
  #partsTimer = null;
  #queuedUrgent = false;
  #lastPartsDraw = -Infinity;
  // Live events and catch-up held while history loads or is drawn: maps of
  // part updates by part id and the rest as functions, in arrival order.
  #holding = false;
  #held = [];

  #batchFrame = null;
  #settle = null;

  #older;
  #olderSlices = new SliceQueue({
    onBusy: () => this.#host.list()?.setAttribute('aria-busy', 'true'),
    onIdle: () => this.#host.list()?.removeAttribute('aria-busy'),
  });
  // Bumped by every reset, so that a page that arrives afterwards is dropped.
  #generation = 0;

  #actions;

  constructor(host) {
    this.#host = host;
    this.#actions = new AnswerActions(host);
    this.#older = new OlderTurns({
      list: () => host.list(),
      conversationId: () => host.conversationId(),
      requestJson: (path) => host.requestJson(path),
      store: (items) => {
        for (const item of items) if (item.id !== undefined && item.id !== null) host.messageMap.set(item.id, item);
      },
      prepend: (items, spent) => this.#prepend(items, spent),
    });
    this.#live = newContext(null, null);
    Object.defineProperties(this.#live, {
      container: { get: () => host.list() },
      render: { get: () => host.render },
    });
  }

  /** The pending frame of a history draw, or null when none is in progress. */
  get batchRafId() {
    return this.#batchFrame;
  }

  // ---- lifecycle ------------------------------------------------------------

  reset() {
    this.#holding = false;
    this.#held = [];
    this.#dropQueuedParts();
    this.#cancelHistoryDraw();
    this.#stopSettling();
    this.#resetStreaming();
    this.#finished.clear();
    this.#host.render?.resetTimeSeparator?.();
    this.#generation += 1;
    this.#olderSlices.cancel();
    this.#older.reset();
  }

  destroy() {
    this.reset();
    this.#actions.dispose();
  }

  /** Whether an agent turn is being drawn live (its completion draws the message). */
  isStreaming() {
    this.#flushParts();
    return this.#wrapper !== null;
  }

  closeRunningGroup() {
    this.#flushParts();
    // A turn drawn live keeps its group until its completion.
    if (this.#wrapper === null) this.#closeGroup(this.#live);
  }

  /**
   * Where a catch-up that would start after `cursor` must start. A running
   * turn's messages are stored as they grow, so one taken in half-drawn may
   * have gained parts and its completion since: the catch-up then starts
   * after the newest message before that turn.
   */
  catchupFrom(cursor) {
    if (typeof cursor !== 'string') return cursor;
    let newest = null;
    let beforeTurn = '';
    for (const message of this.#host.messageMap.values()) {
      if (!isMessageItem(message) || typeof message.id !== 'string' || message.pending) continue;
      if (newest === null || message.id > newest.id) newest = message;
      if (endsTurnOf(message) && message.id > beforeTurn) beforeTurn = message.id;
    }
    const running = this.#wrapper !== null || (newest !== null && !endsTurnOf(newest));
    if (!running) return cursor;
    return beforeTurn < cursor ? beforeTurn : cursor;
  }

  // ---- live turn --------------------------------------------------------------

  onPartUpdated(part) {
    if (!isDrawable(part)) return;
    const key = part.id ?? Symbol('part');
    if (this.#holding) {
      let batch = this.#held.at(-1);
      if (!(batch instanceof Map)) this.#held.push((batch = new Map()));
      batch.set(key, part);
      return;
    }
    this.#queuedParts.set(key, part);
    if (!this.#isSmallGrowth(part)) this.#queuedUrgent = true;
    this.#scheduleParts();
  }

  #scheduleParts() {
    if (this.#partsFrame !== null) return;
    const wait = this.#queuedUrgent ? 0 : this.#lastPartsDraw + GROWTH_INTERVAL_MS - performance.now();
    if (wait <= 0) {
      clearTimeout(this.#partsTimer);
      this.#partsTimer = null;
      this.#partsFrame = requestAnimationFrame(() => this.#flushParts());
      return;
    }
    this.#partsTimer ??= setTimeout(() => {
      this.#partsTimer = null;
      this.#partsFrame ??= requestAnimationFrame(() => this.#flushParts());
    }, wait);
  }

  #isSmallGrowth(part) {
    if (!GROWING_KINDS.has(part.type)) return false;
    const drawn = this.#drawnProgress.get(part.id);
    return drawn !== undefined && progressOf(part) - drawn < GROWTH_DRAWN_AT_ONCE;
  }

  onMessageCompleted(raw) {
    if (this.#holding) {
      this.#held.push(() => this.onMessageCompleted(raw));
      return;
    }
    this.#flushParts();
    const message = flattenMessage(raw);
    const list = this.#host.list();
    if (!message?.id || !list) return;
    const { render } = this.#host;
    const id = message.id;
    const row = this.#rowOf(id);

    if (message.finish) this.#finished.add(id);
    if (message.summary) {
      if (row) {
        this.#removeBlinkingDots(row);
        bodyOf(row)?.replaceChildren(render.renderCompactionSummary(plainText(message, '\n')));
      }
      this.#host.scrollToBottom(false);
      return;
    }
    if (row) this.#removeBlinkingDots(row);
    if (!endsTurn(message.finish)) return;
    // Completed twice (by catch-up and live, or by history and a held
    // event): the answer is drawn already, and another turn may be running.
    if (isDrawnAnswer(row)) return;

    const live = this.#live;
    if (!this.#wrapper && !row) {
      if (message.finish === 'error') {
        const { el, bodyEl } = assistantRow(render, id, false);
        bodyEl.append(errorLine(message));
        this.#host.appendRow(el, id);
        live.messageStates.set(id, { isStep: false, element: el });
      }
      this.#closeGroup(live);
      this.#endTurn();
      return;
    }

    const group = live.group;
    const drawnAsStep = row?.classList.contains('turn-step') === true;
    let finalRow = row;

    if (this.#replyBody) {
      // A step drawn for the answer's own message holds nothing the answer does not.
      let count = live.stepCount;
      if (drawnAsStep && group?.contains(row)) {
        row.remove();
        count -= 1;
      }
      finalRow = this.#adoptWrapper(id);
      this.#settleGroup(group, count);
      this.#replaceAnswer(this.#replyBody, message);
      this.#markFailed(this.#replyBody, message);
      this.#addSuggestion(this.#replyBody);
      this.#actions.add(this.#replyBody, message);
      this.#finishParts = [];
    } else if (this.#wrapper && (drawnAsStep || !row)) {
      if (drawnAsStep && group) row.remove();
      finalRow = this.#adoptWrapper(id);
      this.#settleGroup(group, drawnAsStep ? live.stepCount - 1 : live.stepCount);
      this.#fillFinalBody(bodyOf(finalRow), message);
    } else {
      if (drawnAsStep) {
        list.append(row);
        finalRow = this.#promote(id) ?? row;
      }
      // A group left open by catch-up ends with the turn instead of running on.
      if (group) this.#settleGroup(group, drawnAsStep ? live.stepCount - 1 : live.stepCount);
      const body = bodyOf(finalRow);
      body?.replaceChildren();
      this.#fillFinalBody(body, message);
    }

    live.messageStates.set(id, { isStep: false, element: finalRow });
    live.group = null;
    live.groupId = null;
    this.#endTurn();
  }

  onSuggestionReady(payload) {
    if (this.#holding) {
      this.#held.push(() => this.onSuggestionReady(payload));
      return;
    }
    this.#flushParts();
    if (!payload || typeof payload !== 'object') return;
    this.#pendingSuggestion = payload;
    // A step of the answer's message is replaced at completion: the chips wait for it.
    const row = this.#rowOf(payload.messageID);
    if (row?.classList.contains('turn-step')) return;
    const body = bodyOf(row);
    if (body && !body.querySelector(':scope > .suggestion-list')) this.#addSuggestion(body);
  }

  #flushParts() {
    this.#cancelScheduledDraw();
    if (this.#queuedParts.size === 0) return;
    const parts = [...this.#queuedParts.values()];
    this.#queuedParts.clear();
    if (!this.#host.list()) return;
    this.#lastPartsDraw = performance.now();
    for (const part of parts) this.#drawPart(part);
    this.#followGrowth();
  }

  /**
   * Runs `action` now, or after the history that is loading or being drawn,
   * in arrival order with the events held meanwhile. Answers whether it was held.
   */
  deferWhileLoading(action) {
    if (!this.#holding) return false;
    this.#held.push(action);
    return true;
  }

  // Replays, in their order, the events that came while history was loading
  // or being drawn: drawn earlier, they would have started a turn of their
  // own above the history, which then forgets it.
  #releaseHeld() {
    this.#holding = false;
    const held = this.#held;
    this.#held = [];
    for (const entry of held) {
      if (typeof entry === 'function') {
        entry();
        continue;
      }
      if (!this.#host.list()) continue;
      for (const part of entry.values()) this.#drawPart(part);
      this.#followGrowth();
    }
  }

  #cancelScheduledDraw() {
    if (this.#partsFrame !== null) cancelAnimationFrame(this.#partsFrame);
    this.#partsFrame = null;
    clearTimeout(this.#partsTimer);
    this.#partsTimer = null;
    this.#queuedUrgent = false;
  }

  #dropQueuedParts() {
    this.#cancelScheduledDraw();
    this.#queuedParts.clear();
  }

  #drawPart(part) {
    // Copies older than what is drawn: a part of a finished message, or one
    // that has come less far than the part on screen.
    if (this.#finished.has(part.messageID)) return;
    if (part.id != null && progressOf(part) < (this.#drawnProgress.get(part.id) ?? -1)) return;
    const { render } = this.#host;
    const live = this.#live;
    if (isFinishText(part)) {
      const index = this.#finishParts.findIndex((known) => known.id === part.id);
      if (index >= 0) this.#finishParts[index] = part;
      else this.#finishParts.push(part);
      if (!this.#replyBody) {
        if (!this.#wrapper) this.#openWrapper(`streaming-reply-${Date.now()}`);
        this.#replyBody = bodyOf(this.#wrapper);
      }
      this.#putPart(this.#replyBody, part);
      return;
    }

    let row = this.#rowOf(part.messageID);
    if (!row) {
      live.stepCount += 1;
      row = render.createStepContainer(part.messageID, live.stepCount);
      this.#ensureGroup();
      live.group.querySelector('.steps-group-body').append(row);
      live.messageStates.set(part.messageID, { isStep: true, element: row });
    }
    const body = bodyOf(row);
    if (body) this.#putPart(body, part);
    if (live.group) render.updateStepsGroupSummary(live.group, part);
  }

  // Text grows in place; other parts are redrawn whole, an opened block staying open.
  #putPart(body, part) {
    const { render } = this.#host;
    if (part.id != null) this.#drawnProgress.set(part.id, Math.max(progressOf(part), this.#drawnProgress.get(part.id) ?? 0));
    const existing = childPart(body, part.id);
    if (existing && part.type === 'text' && existing.classList.contains('text-part')) {
      render.updateTextPart(existing, part);
      return existing;
    }
    const el = render.renderPart(part);
    if (existing) {
      if (collapsibleOf(existing)?.open) {
        const opened = collapsibleOf(el);
        if (opened) opened.open = true;
      }
      existing.replaceWith(el);
    } else {
      body.append(el);
    }
    return el;
  }

  #ensureGroup() {
    const live = this.#live;
    if (live.group) {
      if (!this.#wrapper) this.#openWrapper(`streaming-${live.groupId}`);
      return;
    }
    live.groupId = `grp-${Date.now()}`;
    live.group = this.#host.render.createStepsGroup(live.groupId);
    // Steps that come after answer text (missed ones brought by a catch-up)
    // still go above the answer of the one running row.
    if (this.#wrapper) bodyOf(this.#wrapper).prepend(live.group);
    else this.#openWrapper(`streaming-${live.groupId}`);
  }

  // The running turn's assistant row; it takes the running group into its steps slot.
  #openWrapper(elementId) {
    const { el, bodyEl } = assistantRow(this.#host.render, elementId, true);
    el.id = elementId;
    el.dataset.messageId = elementId;
    if (this.#live.group) bodyEl.append(this.#live.group);
    this.#host.appendRow(el, null);
    this.#wrapper = el;
    return el;
  }

  #adoptWrapper(id) {
    const wrapper = this.#wrapper;
    wrapper.id = `msg-${id}`;
    wrapper.dataset.messageId = id;
    return wrapper;
  }

  #settleGroup(group, count) {
    if (!group) return;
    if (count > 0) this.#host.render.finalizeStepsGroup(group, count);
    else group.remove();
  }

  // The streamed answer gives way to the completed one; an element whose
  // text did not change is kept, so a long answer is not drawn again.
  #replaceAnswer(body, message) {
    const finals = nonBlankParts(partsOf(message).filter(isFinishText));
    if (finals.length === 0) return;
    const { render } = this.#host;
    const streamed = new Map(this.#finishParts.map((part) => [String(part.id), part]));
    const kept = new Set();
    const answer = finals.map((part) => {
      const existing = childPart(body, part.id);
      if (existing && streamed.get(String(part.id))?.text === part.text) {
        kept.add(existing);
        // Only the tail is drawn again, now with its code highlighted.
        if (existing.classList.contains('text-part')) render.updateTextPart(existing, part, { final: true });
        return existing;
      }
      return render.renderPart(part);
    });
    for (const child of [...body.children]) {
      if (child.dataset.partId !== undefined && !kept.has(child)) child.remove();
    }
    // Moving a long answer that already stands in order would restyle and
    // lay out all of it again for nothing.
    const inPlace = answer.every((el, i) => el.parentNode === body && (i === 0 || answer[i - 1].nextElementSibling === el));
    if (!inPlace) body.append(...answer);
  }

  #fillFinalBody(body, message) {
    if (!body) return;
    const { render } = this.#host;
    const streamed = nonBlankParts(this.#finishParts);
    if (message.finish === 'error' && !partsOf(message).some(isDrawable)) body.append(errorLine(message));
    else if (streamed.length > 0) body.append(...streamed.map((part) => render.renderPart(part)));
    else body.append(...answerParts(message).map((part) => render.renderPart(part)));
    this.#markFailed(body, message);
    this.#finishParts = [];
    this.#addSuggestion(body);
    this.#actions.add(body, message);
  }

  // A failure that left part of an answer is still a failure: what came
  // stays, and the reason follows it.
  #markFailed(body, message) {
    if (message.finish !== 'error' || body.querySelector(':scope > .error-message')) return;
    body.append(errorLine(message));
  }

  #promote(id) {
    return this.#host.render.promoteToResponse(id) ?? this.#rowOf(id);
  }

  #endTurn() {
    const live = this.#live;
    live.stepCount = 0;
    live.group = null;
    live.groupId = null;
    this.#wrapper = null;
    this.#replyBody = null;
    this.#pendingSuggestion = null;
    this.#finishParts = [];
    this.#drawnProgress.clear();
    const list = this.#host.list();
    for (const avatar of list?.querySelectorAll('.im-avatar--theirs.is-running') ?? []) {
      avatar.classList.remove('is-running');
    }
    this.#host.scrollToBottom(true);
  }

  #resetStreaming() {
    const live = this.#live;
    live.stepCount = 0;
    live.group = null;
    live.groupId = null;
    live.historyFinishParts = [];
    live.messageStates = new Map();
    this.#wrapper = null;
    this.#drawnProgress.clear();
    this.#replyBody = null;
    this.#finishParts = [];
    this.#pendingSuggestion = null;
  }

  #closeGroup(ctx) {
    const { group, stepCount } = ctx;
    if (group && stepCount > 0) this.#host.render.finalizeStepsGroup(group, stepCount);
    ctx.group = null;
    ctx.groupId = null;
    ctx.stepCount = 0;
    return { group, stepCount };
  }

  #removeBlinkingDots(row) {
    for (const dot of row.querySelectorAll('.blinking-dot')) dot.remove();
  }

  #rowOf(messageId) {
    if (messageId === undefined || messageId === null) return null;
    return this.#host.list()?.querySelector(`#${CSS.escape(`msg-${messageId}`)}`) ?? null;
  }

  // ---- suggestions and actions ------------------------------------------------

  #addSuggestion(body) {
    const payload = this.#pendingSuggestion;
    if (!payload || !body) return;
    this.#pendingSuggestion = null;
    if (body.querySelector(':scope > .suggestion-list')) return;
    const items = Array.isArray(payload.items) ? payload.items.filter((item) => typeof item === 'string') : [];
    const listEl = this.#host.render.renderSuggestionPart({ items });
    for (const button of listEl.querySelectorAll('.suggestion-item')) {
      button.addEventListener('click', () => this.#submitSuggestion(button.textContent));
    }
    const actions = body.querySelector(':scope > .message-actions');
    if (actions) body.insertBefore(listEl, actions);
    else body.append(listEl);
  }

  #submitSuggestion(text) {
    const input = this.#host.input();
    if (!input) return;
    input.value = text;
    input.dispatchEvent(new CustomEvent('suggestion-submit', { bubbles: true }));
  }

  // A smooth scroll restarted on every frame never catches up with an answer
  // that grows on every frame: the list would stay behind, near where the
  // answer began. Growth is followed at once.
  #followGrowth() {
    this.#host.scrollToBottom(false, 'instant');
  }

  // ---- history ------------------------------------------------------------------

  renderHistory(messages, onComplete) {
    this.#flushParts();
    this.#cancelHistoryDraw();
    this.#stopSettling();
    this.#resetStreaming();
    this.#host.render.resetTimeSeparator();
    const items = (Array.isArray(messages) ? messages : []).map(flattenMessage).filter(isMessageItem);
    if (items.length === 0) {
      this.#releaseHeld();
      onComplete?.();
      return;
    }
    this.#holding = true;
    let next = 0;
    const drawBatch = () => {
      this.#batchFrame = null;
      if (!this.#host.list()) return;
      const end = Math.min(next + HISTORY_BATCH, items.length);
      for (; next < end; next += 1) this.#drawHistoryMessage(items[next]);
      if (next < items.length) {
        this.#batchFrame = requestAnimationFrame(drawBatch);
        return;
      }
      this.#endHistory(items[items.length - 1]);
      this.#host.historyDrawn?.();
      this.#releaseHeld();
      // At the end at once, so the frame that paints the last batch shows the
      // newest messages; again in the next frame, after late layout.
      this.#host.scrollToBottom(true, 'instant');
      this.#batchFrame = requestAnimationFrame(() => {
        this.#batchFrame = null;
        this.#host.scrollToBottom(true, 'instant');
        onComplete?.();
        this.#settleScroll();
      });
    };
    // The first batch goes into the frame that is coming anyway: waiting for
    // the next one would only delay the newest messages by a frame.
    drawBatch();
  }

  // A turn still running at the end of history goes on live in the same group.
  #endHistory(last) {
    const live = this.#live;
    const running = last.role === 'assistant' && !endsTurn(last.finish);
    if (running) this.#continueRunningTurn();
    else this.#closeGroup(live);
  }

  // History or a catch-up that ends in the middle of a turn leaves its group
  // open: the running row takes it, so that live events and the next
  // catch-up go on with that turn.
  #continueRunningTurn() {
    const live = this.#live;
    if (live.group && !this.#wrapper) this.#openWrapper(`streaming-${live.groupId}`);
  }

  /**
   * Draws one message with the history rules; `ctx` draws off-screen instead
   * of into the list. Catch-up that comes while the first page loads waits for
   * it, so the page's turn is not drawn a second time around it.
   */
  renderHistoryMessage(raw, ctx, { confirms = false } = {}) {
    if (!ctx && this.#holding) {
      this.#held.push(() => this.renderHistoryMessage(raw, undefined, { confirms }));
      return;
    }
    this.#drawHistoryMessage(raw, ctx, confirms);
    const message = flattenMessage(raw);
    if (!ctx && message?.role === 'assistant' && !endsTurn(message.finish)) this.#continueRunningTurn();
  }

  // Only messages that arrive after a send (catch-up) may confirm it: an own
  // message of the history is older than any send still pending.
  #drawHistoryMessage(raw, ctx, confirms = false) {
    const message = flattenMessage(raw);
    if (!message?.id || !isMessageItem(message)) return;
    const intoList = !ctx;
    if (intoList) this.#flushParts();
    const context = ctx ?? this.#live;
    const container = context.container;
    if (!container) return;
    if (intoList && message.role === 'assistant' && this.#wrapper) {
      this.#catchUpRunningTurn(message);
      return;
    }
    if (intoList && message.finish) this.#finished.add(message.id);
    // Older pages may repeat what a catch-up already put in the list.
    if (this.#rowOf(message.id)) return;
    if (message.role === 'user') this.#drawUserMessage(message, context, intoList, confirms);
    else if (message.summary) this.#drawSummaryStep(message, context);
    else if (isStepMessage(message)) this.#drawHistoryStep(message, context);
    else this.#drawHistoryAnswer(message, context, intoList);
  }

  // A stream that dropped during a turn drawn live lost some of its events.
  // Catch-up brings the turn's messages as stored; each is drawn as its
  // events would have drawn it: parts on screen are redrawn in place, missed
  // steps join the running group, and a finished message completes the turn.
  // The stored copy may have been read before events drawn since: what the
  // turn completed already, and parts drawn further, are left as they are.
  #catchUpRunningTurn(message) {
    if (this.#finished.has(message.id)) return;
    const row = this.#rowOf(message.id);
    if (row && !this.#wrapper.contains(row)) return;
    for (const part of partsOf(message)) {
      if (isDrawable(part)) this.#drawPart({ ...part, messageID: part.messageID ?? message.id });
    }
    this.#followGrowth();
    if (!message.finish) return;
    this.onMessageCompleted(message);
    // Its idle status went out while the stream was down.
    if (this.#wrapper === null) this.#host.turnEnded?.();
  }

  #isOwn(message) {
    if (!this.#host.isHumanConversation()) return true;
    const me = this.#host.myId;
    return message.senderID === me || message.source?.externalUserID === me;
  }

  #drawUserMessage(message, ctx, intoList, confirms) {
    const { render } = ctx;
    if (intoList && confirms && this.#isOwn(message) && this.#host.hasPendingSends()) {
      this.#host.promoteOldestPending(message.id, message);
      if (this.#wrapper === null) this.#closeGroup(ctx);
      ctx.historyFinishParts = [];
      return;
    }
    const created = createdAt(message);
    render.maybeInsertTimeSeparator(ctx.container, created);
    const files = filePartsOf(partsOf(message).filter((part) => part?.type === 'file'), message);
    let source = message.source;
    if (!source && message.senderID) source = { channel: 'web', externalUserID: message.senderID };
    const record = {
      ...message,
      source,
      time: { ...message.time, created },
      parts: [{ type: 'text', text: plainText(message, '\n') }, ...files],
    };
    const { el, bodyEl } = render.renderMessage(record, {
      myID: this.#host.myId,
      getSenderName: (id) => this.#host.getSenderName(id),
      getReplyPreview: (id) => this.#host.getReplyPreview(id),
    });
    this.#appendTo(ctx, el, message.id, intoList);
    for (const card of partsOf(message).filter((part) => part?.type === 'card')) {
      const holder = document.createElement('div');
      holder.className = 'message-card';
      holder.append(this.#host.shareCard(card, `sc-hist-${card.id ?? Date.now()}`));
      bodyEl.append(holder);
    }
    // A turn drawn live keeps its group until its completion.
    if (!intoList || this.#wrapper === null) this.#closeGroup(ctx);
    ctx.historyFinishParts = [];
    ctx.messageStates.set(message.id, { isStep: false, element: el });
  }

  #appendTo(ctx, el, messageId, intoList) {
    if (intoList) this.#host.appendRow(el, messageId);
    else ctx.container.append(el);
  }

  #newHistoryStep(message, ctx) {
    const { render } = ctx;
    ctx.stepCount += 1;
    const step = render.createStepContainer(message.id, ctx.stepCount);
    if (!ctx.group) {
      ctx.groupId = `grp-${Date.now()}`;
      ctx.group = render.createStepsGroup(ctx.groupId);
      ctx.container.append(ctx.group);
    }
    ctx.group.querySelector('.steps-group-body').append(step);
    ctx.messageStates.set(message.id, { isStep: true, element: step });
    return step;
  }

  #drawSummaryStep(message, ctx) {
    const { render } = ctx;
    const step = this.#newHistoryStep(message, ctx);
    bodyOf(step).replaceChildren(render.renderCompactionSummary(plainText(message, '\n')));
    render.updateStepsGroupSummary(ctx.group, { type: 'compaction' });
  }

  #drawHistoryStep(message, ctx) {
    const { render } = ctx;
    const step = this.#newHistoryStep(message, ctx);
    const parts = partsOf(message);
    const shown = parts.filter((part) => isDrawable(part) && !isFinishText(part));
    bodyOf(step).append(...shown.map((part) => render.renderPart(withReasoningEnded(part))));
    ctx.historyFinishParts.push(...parts.filter(isFinishText));
    const last = parts.filter(isDrawable).at(-1);
    if (last) render.updateStepsGroupSummary(ctx.group, last);
  }

  #drawHistoryAnswer(message, ctx, intoList) {
    const { render } = ctx;
    const closed = this.#closeGroup(ctx);
    const { el, bodyEl } = assistantRow(render, message.id, false);
    this.#appendTo(ctx, el, message.id, intoList);
    if (closed.group && closed.stepCount > 0) bodyEl.append(closed.group);

    const parts = partsOf(message);
    const gathered = nonBlankParts(ctx.historyFinishParts);
    const own = nonBlankParts(parts.filter(isFinishText));
    let shown;
    if (message.finish === 'error' && !parts.some(isDrawable)) {
      bodyEl.append(errorLine(message));
      shown = [];
    } else if (gathered.length > 0) {
      shown = gathered;
    } else if (own.length > 0) {
      shown = own;
    } else {
      shown = answerParts(message).map(withReasoningEnded);
    }
    bodyEl.append(...shown.map((part) => render.renderPart(part)));
    this.#markFailed(bodyEl, message);
    this.#actions.add(bodyEl, message);
    ctx.historyFinishParts = [];
    ctx.messageStates.set(message.id, { isStep: false, element: el });
  }

  #cancelHistoryDraw() {
    if (this.#batchFrame !== null) cancelAnimationFrame(this.#batchFrame);
    this.#batchFrame = null;
  }

  // For a short while after a history draw, keeps the end in view while late
  // images and fonts change the rows' sizes, unless the user scrolls up.
  #settleScroll() {
    this.#stopSettling();
    const list = this.#host.list();
    if (!list || typeof ResizeObserver !== 'function') return;
    const settle = { observer: null, delay: null, end: null };
    settle.observer = new ResizeObserver(() => {
      clearTimeout(settle.delay);
      settle.delay = setTimeout(() => {
        if (!this.#host.isScrolledUp()) this.#host.scrollToBottom(true, 'instant');
      }, SETTLE_DELAY_MS);
    });
    settle.observer.observe(list);
    for (const row of list.children) settle.observer.observe(row);
    settle.end = setTimeout(() => this.#stopSettling(), SETTLE_MS);
    this.#settle = settle;
  }

  #stopSettling() {
    const settle = this.#settle;
    if (!settle) return;
    this.#settle = null;
    settle.observer.disconnect();
    clearTimeout(settle.delay);
    clearTimeout(settle.end);
  }

  // ---- pages --------------------------------------------------------------------

  /**
   * Loads and draws the newest turns of an AI conversation. Resolves with the
   * page, or null when it failed or the open conversation changed meanwhile.
   */
  async loadFirstPage(conversationId) {
    const generation = this.#generation;
    this.#holding = true;
    let page;
    try {
      page = await this.#host.requestJson(`/conversations/${encodeURIComponent(conversationId)}/messages?turns=${HISTORY_TURNS}`);
    } catch (err) {
      console.error('[ChatView] history load failed:', err);
      if (generation === this.#generation) this.#releaseHeld();
      return null;
    }
    if (generation !== this.#generation) return null;
    if (this.#host.conversationId() !== conversationId) {
      this.#held = [];
      this.#holding = false;
      return null;
    }
    const items = (Array.isArray(page?.items) ? page.items : []).map(flattenMessage).filter(Boolean);
    this.#older.follow(page);

    this.renderHistory(items.filter(isMessageItem), () => {
      if (this.#older.hasOlder) this.#older.arm();
    });
    let newest = null;
    let tokens = null;
    for (const item of items) {
      if (item._type === 'question' && item.status === 'pending') this.#host.onQuestionAsked(item);
      if (typeof item.id === 'string' && (newest === null || item.id > newest)) newest = item.id;
      if (item.role === 'assistant' && isMessageItem(item) && typeof item.tokens?.total === 'number') tokens = item.tokens.total;
    }
    // The next catch-up asks only for what is newer than this page.
    if (newest !== null) advanceCursor(conversationId, newest);
    if (tokens !== null) this.#host.updateContextCircle(tokens);
    return { items, hasMore: this.#older.hasOlder, oldestTurnId: this.#older.oldestTurnId };
  }

  /** Watches the top of the list for older turns; `oldestTurnId` resumes paging from a cached page. */
  armOlderLoader(oldestTurnId) {
    this.#older.arm(oldestTurnId);
  }

  loadOlder() {
    return this.#older.load();
  }

  /**
   * Draws older messages above what is shown, which stays in place; a turn
   * or a few a frame. Resolves true once all are drawn, false when the
   * conversation changed first.
   */
  prependHistory(messages) {
    return this.#prepend(messages, null);
  }

  #prepend(messages, spent) {
    const list = this.#host.list();
    const items = (Array.isArray(messages) ? messages : []).map(flattenMessage).filter(isMessageItem);
    if (!list || items.length === 0) return Promise.resolve(true);
    const conversationId = this.#host.conversationId();
    const turns = splitTurns(items);
    const memories = separatorMemories(turns);
    const units = turns.map((turn, i) => ({ turn, separatorMemory: memories[i] }));
    return this.#olderSlices.run(units, (take) => {
      if (this.#host.conversationId() !== conversationId) {
        this.#olderSlices.cancel();
        return;
      }
      // One element a slice: the list lays out its children again at every
      // insertion, and a thousand rows would cost that much more than a hundred slices.
      const slice = sliceElement();
      for (let unit = take(); unit !== null; unit = take()) slice.prepend(...this.#drawTurnApart(unit));
      // Turns a catch-up had drawn already leave nothing to put in.
      if (slice.childElementCount === 0) return [];
      keepingPlace(list, () => {
        if (spent && list.contains(spent)) spent.remove();
        list.prepend(slice);
      });
      return [slice];
    });
  }

  // One turn drawn off-screen with a drawing context of its own.
  #drawTurnApart({ turn, separatorMemory }) {
    const { render } = this.#host;
    const ctx = newContext(document.createElement('div'), render);
    render.withSeparatorsApart(() => {
      for (const message of turn) this.#drawHistoryMessage(message, ctx);
    }, separatorMemory);
    this.#closeGroup(ctx);
    return [...ctx.container.children];
  }
}
