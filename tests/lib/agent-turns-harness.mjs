// The agent-turn suites' common ground: builders of stored messages and of
// the events a turn streams (conversation `c1`), and a harness page with
// AgentTurns on a small host of the shape the chat view provides (a list,
// an input, the real Render), whose requests are answered from a table in
// the page, so that a page of history can be held back or fail.
import { openPage, waitForLoginOverlay, withContext } from './browser.mjs';

export const C = 'c1';
export const T0 = Date.UTC(2026, 11, 14, 8, 0);

// ---- message and event builders ------------------------------------------------------

export function stepParts(id, tool) {
  return [
    { id: `${id}-r`, type: 'reasoning', messageID: id, sessionID: C, text: `想一想 ${tool}`, time: { start: 1, end: 2 } },
    {
      id: `${id}-t`, type: 'tool', messageID: id, sessionID: C, tool, displayName: tool, icon: '🔧',
      state: { status: 'completed', input: { path: '' }, output: `${tool} 完成` },
    },
  ];
}

export function stepMessage(id, tool) {
  return { id, sessionID: C, role: 'assistant', finish: 'tool-calls', parts: stepParts(id, tool), time: { created: T0 } };
}

// A step as it streams: thinking, then the tool running and completing.
export function streamStep(id, tool) {
  const [reasoning, done] = stepParts(id, tool);
  return [
    ['part', { ...reasoning, text: '想', time: { start: 1 } }],
    ['frame'],
    ['part', reasoning],
    ['part', { ...done, state: { status: 'running', input: done.state.input } }],
    ['frame'],
    ['part', done],
    ['done', stepMessage(id, tool)],
  ];
}

export function answerPart(id, text) {
  return { id: `${id}-a`, type: 'text', messageID: id, sessionID: C, isFinishMessage: true, text };
}

export function answerMessage(id, text, fields = {}) {
  return { id, sessionID: C, role: 'assistant', finish: 'stop', parts: [answerPart(id, text)], time: { created: T0 }, ...fields };
}

export function streamAnswer(id, text) {
  const half = Math.ceil(text.length / 2);
  return [
    ['part', answerPart(id, text.slice(0, half))],
    ['frame'],
    ['part', answerPart(id, text)],
    ['done', answerMessage(id, text)],
  ];
}

export function userMessage(id, text, minutes = 0) {
  return {
    id, sessionID: C, role: 'user', ownerID: 'me', source: { channel: 'web', externalUserID: 'me' },
    parts: [{ id: `${id}-p`, type: 'text', text }], time: { created: T0 + minutes * 60_000 },
  };
}

export const suggest = (messageID, items) => ['suggest', { sessionID: C, messageID, items }];

export const ANSWER = '答案：可以开始了';
export const ACTIONS_ROW = (id, group, body) => ({ id: `msg-${id}`, running: false, ...(group ? { group } : {}), body });
export const USER_ROW = (id, text) => ({ id: `msg-${id}`, running: false, body: [`text:${text}`] });

// ---- the page side ---------------------------------------------------------------------

// Runs in the page: a host of the shape the chat view provides, AgentTurns on
// it, and `snapshot()` that reads the list back as plain data.
async function installHarness({ human = false, answers = {} } = {}) {
  const { AgentTurns } = await import('/js/im/agent-turns.js');
  const { Render } = await import('/js/render.js');
  const { SLICE_SETTINGS } = await import('/js/im/history-slices.js');
  // Tests change the slices' time; each harness starts from the page's own.
  window.__sliceBudgetMs ??= SLICE_SETTINGS.budgetMs;
  SLICE_SETTINGS.budgetMs = window.__sliceBudgetMs;
  window.__turns?.turns.destroy();
  document.getElementById('turns-test')?.remove();
  // Each harness starts without a catch-up cursor of its conversation.
  localStorage.removeItem('uvra:cursor:c1');

  const root = document.createElement('div');
  root.id = 'turns-test';
  root.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;display:flex;flex-direction:column';
  const list = document.createElement('div');
  list.className = 'im-message-list';
  list.style.cssText = 'flex:1;overflow:auto';
  const input = document.createElement('textarea');
  input.className = 'im-input';
  root.append(list, input);
  document.body.append(root);

  const log = { requests: [], clipboard: [], questions: [], circle: [], promoted: [], submitted: [] };
  const state = { conversationId: 'c1', pending: [], failRequests: false, hold: null };
  const held = new Map();
  const render = new Render();
  const calls = { renderPart: 0, updateTextPart: 0 };
  for (const name of Object.keys(calls)) {
    const original = render[name].bind(render);
    render[name] = (...args) => {
      calls[name] += 1;
      return original(...args);
    };
  }
  input.addEventListener('suggestion-submit', () => log.submitted.push(input.value));

  const host = {
    render,
    list: () => list,
    conversationId: () => state.conversationId,
    isHumanConversation: () => human,
    myId: 'me',
    async requestJson(path, options = {}) {
      log.requests.push({ path, method: options.method ?? 'GET', body: options.body ? JSON.parse(options.body) : null });
      if (state.failRequests) throw new TypeError('Failed to fetch');
      // A held answer goes out when the test releases it, with the table's answer unless given another.
      if (state.hold === path) return new Promise((resolve) => held.set(path, (value) => resolve(value ?? structuredClone(answers[path] ?? {}))));
      return structuredClone(answers[path] ?? {});
    },
    messageMap: new Map(),
    scrollToBottom(force) {
      if (force || !host.isScrolledUp()) list.scrollTop = list.scrollHeight;
    },
    // As the view counts it: the end of the list more than 80 px away.
    isScrolledUp: () => list.scrollHeight - list.scrollTop - list.clientHeight > 80,
    hasPendingSends: () => state.pending.length > 0,
    // The view confirms its optimistic bubble in place: the row takes the real id.
    promoteOldestPending(id) {
      log.promoted.push(id);
      const bubble = document.getElementById(`msg-${state.pending.shift()}`);
      if (bubble) bubble.id = `msg-${id}`;
    },
    appendRow: (row) => list.append(row),
    updateContextCircle: (total) => log.circle.push(total),
    onQuestionAsked: (question) => log.questions.push(question.id),
    getSenderName: () => null,
    getReplyPreview: () => null,
    shareCard(card, cardId) {
      const el = document.createElement('div');
      el.className = 'share-card';
      el.dataset.cardId = cardId;
      return el;
    },
    input: () => input,
    async copyToClipboard(html, text) {
      log.clipboard.push({ html, text });
    },
  };
  const turns = new AgentTurns(host);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  const describeGroup = (group) => ({
    status: group.querySelector('.steps-group-status').textContent,
    open: group.querySelector('.steps-group-details').open,
    steps: [...group.querySelectorAll('.turn-step')].map((step) => step.id),
  });
  const describeChild = (child) => {
    const is = (name) => child.classList.contains(name);
    if (is('steps-group')) return 'steps';
    if (is('text-part')) return `text:${child.textContent.trim()}`;
    if (is('tool-part')) return 'tool';
    if (is('reasoning-part')) return 'reasoning';
    if (is('compaction-part')) return 'compaction';
    if (is('error-message')) return `error:${child.textContent}`;
    if (is('suggestion-list')) return `suggestions:${[...child.children].map((b) => b.textContent).join('|')}`;
    if (is('message-actions')) return 'actions';
    return child.className;
  };
  const describeRow = (el) => {
    if (el.classList.contains('time-separator')) return 'separator';
    if (el.classList.contains('top-sentinel')) return 'sentinel';
    if (el.classList.contains('steps-group')) return { looseGroup: describeGroup(el) };
    const body = el.querySelector('.message-body');
    const group = body?.querySelector(':scope > .steps-group');
    return {
      id: el.id,
      running: el.querySelector('.im-avatar--theirs.is-running') !== null,
      ...(group ? { group: describeGroup(group) } : {}),
      body: [...(body?.children ?? [])].map(describeChild),
    };
  };

  window.__turns = { turns, host, list, input, log, state, held, calls, render, frame };
  window.snapshot = () => [...list.children].map(describeRow);
  window.rowIds = () => [...list.querySelectorAll('.im-message-row')].map((row) => row.dataset.messageId);
  // With one turn a slice: loads the first page, scrolls to the top and
  // resolves once the older page's first slice (its newest turn, `a04`) is in.
  window.untilOlderPageMidway = async () => {
    SLICE_SETTINGS.budgetMs = 0;
    await turns.loadFirstPage('c1');
    while (turns.batchRafId !== null) await frame();
    list.scrollTop = 0;
    while (!document.getElementById('msg-a04u')) await frame();
  };
  // Plays events as the view forwards them, keeping its message store as the
  // view does; ['frame'] lets a frame pass.
  window.play = async (events) => {
    for (const [kind, data] of events) {
      if (kind === 'part') turns.onPartUpdated(data);
      else if (kind === 'suggest') turns.onSuggestionReady(data);
      else if (kind === 'frame') await frame();
      if (kind === 'done' || kind === 'catch-up') host.messageMap.set(data.id, data);
      if (kind === 'done') turns.onMessageCompleted(data);
      else if (kind === 'catch-up') turns.renderHistoryMessage(data, undefined, { confirms: true });
    }
    await frame();
  };
  window.drawHistory = (messages) => new Promise((resolve) => {
    for (const message of messages) host.messageMap.set(message.id, message);
    turns.renderHistory(messages, resolve);
  });
}

// ---- bound to a file's service and browser -------------------------------------------

/**
 * The harness pages of one file (`web` of useServiceAndBrowser): `harness`
 * builds a fresh harness on a page the file's tests share, and
 * `withPausedHarness` one on a page of its own with the page clock paused.
 */
export function agentTurnsHarness(web) {
  async function openHarnessPage({ clock = false } = {}) {
    const opened = await openPage(web.browser, { viewport: { width: 900, height: 700 } });
    if (clock) await opened.page.clock.install();
    await opened.page.goto(`${web.service.url}/index.html`);
    await waitForLoginOverlay(opened.page);
    return opened;
  }

  // A page of its own with the page clock installed and paused a second ahead.
  async function withPausedHarness(body) {
    await withContext(openHarnessPage({ clock: true }), async (opened) => {
      const { page } = opened;
      await page.evaluate(installHarness, {});
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      await body(page);
    });
  }

  // One page for the groups that do not need the page clock; each test builds a fresh harness.
  let shared = null;
  async function harness(options) {
    shared ??= await openHarnessPage();
    await shared.page.evaluate(installHarness, options);
    return shared.page;
  }

  return { harness, withPausedHarness };
}
