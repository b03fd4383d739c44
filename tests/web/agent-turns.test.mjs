// Agent turns drawn in real Chromium with the real renderer: live turns from
// part updates and completions, AI history (batches, turns still running,
// older pages at the top), suggestions, rating and copy actions; then the
// same turns end to end in the signed-in page against the service's
// scripted agent.
//
// The first groups drive AgentTurns through a small host built in the page
// (a list, an input, the real Render); only the service's answers to its
// requests come from a table there, so that a page can be held back or fail.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  openPage,
  openSignedIn,
  useServiceAndBrowser,
  waitForLoginOverlay,
  waitInPage,
  withContext,
} from '../lib/browser.mjs';
import { callService, createTestUser } from '../lib/service.mjs';

const TIMEOUT = 90_000;
const C = 'c1';
const T0 = Date.UTC(2026, 11, 14, 8, 0);

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// ---- message and event builders ------------------------------------------------------

function stepParts(id, tool) {
  return [
    { id: `${id}-r`, type: 'reasoning', messageID: id, sessionID: C, text: `想一想 ${tool}`, time: { start: 1, end: 2 } },
    {
      id: `${id}-t`, type: 'tool', messageID: id, sessionID: C, tool, displayName: tool, icon: '🔧',
      state: { status: 'completed', input: { path: '' }, output: `${tool} 完成` },
    },
  ];
}

function stepMessage(id, tool) {
  return { id, sessionID: C, role: 'assistant', finish: 'tool-calls', parts: stepParts(id, tool), time: { created: T0 } };
}

// A step as it streams: thinking, then the tool running and completing.
function streamStep(id, tool) {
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

function answerPart(id, text) {
  return { id: `${id}-a`, type: 'text', messageID: id, sessionID: C, isFinishMessage: true, text };
}

function answerMessage(id, text, fields = {}) {
  return { id, sessionID: C, role: 'assistant', finish: 'stop', parts: [answerPart(id, text)], time: { created: T0 }, ...fields };
}

function streamAnswer(id, text) {
  const half = Math.ceil(text.length / 2);
  return [
    ['part', answerPart(id, text.slice(0, half))],
    ['frame'],
    ['part', answerPart(id, text)],
    ['done', answerMessage(id, text)],
  ];
}

function userMessage(id, text, minutes = 0) {
  return {
    id, sessionID: C, role: 'user', ownerID: 'me', source: { channel: 'web', externalUserID: 'me' },
    parts: [{ id: `${id}-p`, type: 'text', text }], time: { created: T0 + minutes * 60_000 },
  };
}

const suggest = (messageID, items) => ['suggest', { sessionID: C, messageID, items }];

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
    renderShareCardHTML: (card, cardId) => `<div class="share-card" data-card-id="${cardId}"></div>`,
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

// ---- live turns ------------------------------------------------------------------------

const ANSWER = '答案：可以开始了';
const ACTIONS_ROW = (id, group, body) => ({ id: `msg-${id}`, running: false, ...(group ? { group } : {}), body });
const USER_ROW = (id, text) => ({ id: `msg-${id}`, running: false, body: [`text:${text}`] });

const LIVE_CASES = [
  {
    name: 'three tool steps and a streamed answer end in one collapsed group above the answer',
    events: [...streamStep('m1', 'list'), ...streamStep('m2', 'write'), ...streamStep('m3', 'read'), ...streamAnswer('m4', ANSWER)],
    expected: [ACTIONS_ROW('m4', { status: '3 steps completed', open: false, steps: ['msg-m1', 'msg-m2', 'msg-m3'] },
      ['steps', `text:${ANSWER}`, 'actions'])],
  },
  {
    name: 'an answer not streamed as finish parts is the last step promoted, the count one less',
    events: [
      ...streamStep('m1', 'list'),
      ['part', { id: 'm2-x', type: 'text', messageID: 'm2', sessionID: C, text: '直接' }],
      ['frame'],
      ['part', { id: 'm2-x', type: 'text', messageID: 'm2', sessionID: C, text: '直接回答' }],
      ['done', { id: 'm2', sessionID: C, role: 'assistant', finish: 'stop', parts: [{ id: 'm2-x', type: 'text', text: '直接回答' }] }],
    ],
    expected: [ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', 'text:直接回答', 'actions'])],
  },
  {
    name: 'a turn without steps has no group',
    events: streamAnswer('m1', ANSWER),
    expected: [ACTIONS_ROW('m1', null, [`text:${ANSWER}`, 'actions'])],
  },
  {
    name: 'a stop that holds only thinking shows it as text and drops the empty group',
    events: [
      ['part', { id: 'm1-r', type: 'reasoning', messageID: 'm1', sessionID: C, text: '只想了想', time: { start: 1 } }],
      ['done', { id: 'm1', sessionID: C, role: 'assistant', finish: 'stop', parts: [{ id: 'm1-r', type: 'reasoning', text: '只想了想', time: { start: 1, end: 2 } }] }],
    ],
    expected: [ACTIONS_ROW('m1', null, ['text:只想了想', 'actions'])],
  },
  {
    name: 'an error without parts shows the service message',
    events: [['done', { id: 'm1', sessionID: C, role: 'assistant', finish: 'error', parts: [], error: { message: '模型超时' } }]],
    expected: [ACTIONS_ROW('m1', null, ['error:模型超时'])],
  },
  {
    name: 'an error without parts or message shows the general text',
    events: [['done', { id: 'm1', sessionID: C, role: 'assistant', finish: 'error', parts: [] }]],
    expected: [ACTIONS_ROW('m1', null, ['error:An error occurred'])],
  },
  {
    name: 'an error after steps ends the running turn below its group',
    events: [...streamStep('m1', 'list'), ['done', { id: 'm2', sessionID: C, role: 'assistant', finish: 'error', parts: [], error: { message: '中断' } }]],
    expected: [ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', 'error:中断', 'actions'])],
  },
  {
    name: 'a suggestion that arrives before completion is shown under the answer, before the actions',
    events: [['part', answerPart('m1', ANSWER)], suggest('m1', ['再详细一点', '换个角度']), ['done', answerMessage('m1', ANSWER)]],
    expected: [ACTIONS_ROW('m1', null, [`text:${ANSWER}`, 'suggestions:再详细一点|换个角度', 'actions'])],
  },
  {
    name: 'a suggestion for an answer whose thinking was drawn as a step waits for the completion',
    events: [
      ['part', { id: 'm1-r', type: 'reasoning', messageID: 'm1', sessionID: C, text: '想', time: { start: 1 } }],
      ['frame'],
      suggest('m1', ['再详细一点']),
      ['done', { id: 'm1', sessionID: C, role: 'assistant', finish: 'stop', parts: [
        { id: 'm1-r', type: 'reasoning', text: '想', time: { start: 1, end: 2 } }, { id: 'm1-t', type: 'text', text: '答案' }] }],
    ],
    expected: [ACTIONS_ROW('m1', null, ['text:答案', 'suggestions:再详细一点', 'actions'])],
  },
  {
    name: 'a suggestion after completion is shown at once, and only one list per answer',
    events: [...streamAnswer('m1', ANSWER), suggest('m1', ['再详细一点']), suggest('m1', ['又一个'])],
    expected: [ACTIONS_ROW('m1', null, [`text:${ANSWER}`, 'suggestions:再详细一点', 'actions'])],
  },
  {
    name: 'a summary completion becomes the compaction block of its message',
    events: [
      ['part', { id: 's1-t', type: 'text', messageID: 's1', sessionID: C, text: '摘要' }],
      ['done', { id: 's1', sessionID: C, role: 'assistant', summary: true, finish: 'stop', parts: [{ id: 's1-t', type: 'text', text: '摘要' }] }],
    ],
    // The step stays where it was drawn; the turn itself goes on.
    expected: [{ id: 'streaming-', running: true, group: { status: '摘要', open: false, steps: ['msg-s1'] }, body: ['steps'] }],
    wrapperPrefix: true,
  },
];

describe('a live turn', { timeout: TIMEOUT * 3 }, () => {
  for (const { name, events, expected, wrapperPrefix } of LIVE_CASES) {
    test(name, { timeout: TIMEOUT }, async () => {
      const page = await harness();
      await page.evaluate((list) => window.play(list), events);
      const shown = await page.evaluate(() => window.snapshot());
      if (wrapperPrefix) {
        assert.match(shown[0].id, /^streaming-grp-\d+$/);
        shown[0].id = 'streaming-';
        const body = await page.evaluate(() => document.querySelector('#msg-s1 .message-body').firstElementChild.className);
        assert.equal(body, 'part compaction-part');
      }
      assert.deepEqual(shown, expected);
      assert.equal(await page.evaluate(() => window.__turns.turns.isStreaming()), Boolean(wrapperPrefix));
    });
  }

  test('a user message caught up during a live turn leaves the turn in one group', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    await page.evaluate((list) => window.play(list), [
      ...streamStep('m1', 'list'),
      ['catch-up', userMessage('u1', '另一台设备上发的')],
      ...streamStep('m2', 'read'),
      ...streamAnswer('m3', ANSWER),
    ]);
    const shown = await page.evaluate(() => ({
      groups: [...document.querySelectorAll('.steps-group .steps-group-status')].map((el) => el.textContent),
      wrappers: document.querySelectorAll('[id^="streaming-"]').length,
      rows: [...document.querySelectorAll('[id^="msg-"]:not(.turn-step)')].map((el) => el.id),
    }));
    assert.deepEqual(shown, { groups: ['2 steps completed'], wrappers: 0, rows: ['msg-m3', 'msg-u1'] });
  });

  // The stream dropped during the turn and the reconnect's catch-up brings
  // the turn's messages as stored (some of them half drawn, some missed).
  const runningStep = (id, tool) => ({ id, sessionID: C, role: 'assistant', parts: [stepParts(id, tool)[0]], time: { created: T0 } });
  const CAUGHT_UP_CASES = [
    {
      name: 'lost in the middle of a step: the rest of the turn is drawn and it completes',
      events: [
        ['part', { ...stepParts('m1', 'list')[0], text: '想', time: { start: 1 } }],
        ['frame'],
        ['catch-up', stepMessage('m1', 'list')], ['catch-up', stepMessage('m2', 'write')], ['catch-up', answerMessage('m3', ANSWER)],
      ],
      expected: [ACTIONS_ROW('m3', { status: '2 steps completed', open: false, steps: ['msg-m1', 'msg-m2'] }, ['steps', `text:${ANSWER}`, 'actions'])],
    },
    {
      name: 'lost halfway through the answer: the stored answer replaces the streamed half',
      events: [
        ...streamStep('m1', 'list'),
        ['part', answerPart('m2', ANSWER.slice(0, 3))],
        ['frame'],
        ['catch-up', stepMessage('m1', 'list')], ['catch-up', answerMessage('m2', ANSWER)],
      ],
      expected: [ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', `text:${ANSWER}`, 'actions'])],
    },
    {
      name: 'failed while the stream was down: what came stays and the reason follows',
      events: [
        ['part', answerPart('m1', '答')],
        ['frame'],
        ['catch-up', answerMessage('m1', '答案的前一半', { finish: 'error', error: { message: 'interrupted' } })],
      ],
      expected: [ACTIONS_ROW('m1', null, ['text:答案的前一半', 'error:interrupted', 'actions'])],
    },
    {
      name: 'still running: caught up twice, drawn once, and the live events go on in the same group',
      events: [
        ['part', { ...stepParts('m1', 'list')[0], text: '想', time: { start: 1 } }],
        ['frame'],
        ['catch-up', stepMessage('m1', 'list')], ['catch-up', runningStep('m2', 'write')],
        ['catch-up', stepMessage('m1', 'list')], ['catch-up', runningStep('m2', 'write')],
        ['part', stepParts('m2', 'write')[1]],
        ['done', stepMessage('m2', 'write')],
        ...streamAnswer('m3', ANSWER),
        ['catch-up', answerMessage('m3', ANSWER)],
      ],
      expected: [ACTIONS_ROW('m3', { status: '2 steps completed', open: false, steps: ['msg-m1', 'msg-m2'] }, ['steps', `text:${ANSWER}`, 'actions'])],
    },
    {
      name: 'steps missed while the answer streamed go above it, in the one running row',
      events: [
        ['part', answerPart('m3', ANSWER.slice(0, 3))],
        ['frame'],
        ['catch-up', stepMessage('m1', 'list')], ['catch-up', stepMessage('m2', 'write')], ['catch-up', answerMessage('m3', ANSWER)],
      ],
      expected: [ACTIONS_ROW('m3', { status: '2 steps completed', open: false, steps: ['msg-m1', 'msg-m2'] }, ['steps', `text:${ANSWER}`, 'actions'])],
    },
    {
      name: 'completed by the catch-up and then by its own event: the group stays',
      events: [
        ...streamStep('m1', 'list'),
        ['part', answerPart('m2', ANSWER.slice(0, 3))],
        ['catch-up', answerMessage('m2', ANSWER)],
        ['done', answerMessage('m2', ANSWER)],
      ],
      expected: [ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', `text:${ANSWER}`, 'actions'])],
    },
    {
      name: 'a stored copy older than the events drawn does not take the turn back',
      events: [
        ...streamStep('m1', 'list'),
        ['catch-up', runningStep('m1', 'list')],
        ['catch-up', { ...runningStep('m1', 'list'), parts: [stepParts('m1', 'list')[0], { ...stepParts('m1', 'list')[1], state: { status: 'running' } }] }],
        ...streamAnswer('m2', ANSWER),
      ],
      expected: [ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', `text:${ANSWER}`, 'actions'])],
      tool: 'completed',
    },
    {
      name: 'a catch-up that ends inside the turn keeps it running for the next one',
      events: [
        ['catch-up', userMessage('a1', '问')],
        ['catch-up', { id: 'm1', sessionID: C, role: 'assistant', parts: [answerPart('m1', ANSWER.slice(0, 3))], time: { created: T0 } }],
        ['frame'],
        ['catch-up', answerMessage('m1', ANSWER)],
      ],
      expected: ['separator', USER_ROW('a1', '问'), ACTIONS_ROW('m1', null, [`text:${ANSWER}`, 'actions'])],
    },
  ];

  for (const { name, events, expected, tool } of CAUGHT_UP_CASES) {
    test(`caught up after a drop: ${name}`, { timeout: TIMEOUT }, async () => {
      const page = await harness();
      await page.evaluate((list) => window.play(list), events);
      assert.deepEqual(await page.evaluate(() => window.snapshot()), expected);
      const counts = await page.evaluate(() => ({
        streaming: window.__turns.turns.isStreaming(),
        parts: [...document.querySelectorAll('[data-part-id]')].map((el) => el.dataset.partId)
          .filter((id, i, all) => all.indexOf(id) !== i),
      }));
      assert.deepEqual(counts, { streaming: false, parts: [] }, 'the turn is over and no part is drawn twice');
      if (tool) {
        const shown = await page.evaluate(() => ({
          status: document.querySelector('[data-part-id="m1-t"] .tool-status')?.textContent,
          dots: document.querySelectorAll('.blinking-dot').length,
        }));
        assert.deepEqual(shown, { status: tool, dots: 0 });
      }
    });
  }

  test('a catch-up during a running turn starts before the turn, and after it ends from the cursor again', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    const floors = await page.evaluate(async ({ question, step, answer }) => {
      const { turns, host } = window.__turns;
      host.messageMap.set(question.id, question);
      const seen = [turns.catchupFrom('k1')];
      await window.play(step);
      // The step's completion moved the cursor into the turn.
      seen.push(turns.catchupFrom('m1'));
      await window.play(answer);
      seen.push(turns.catchupFrom('m2'));
      return seen;
    }, { question: userMessage('k1', '问'), step: streamStep('m1', 'list'), answer: streamAnswer('m2', ANSWER) });
    assert.deepEqual(floors, ['k1', 'k1', 'm2']);

    // Reloaded in the middle of a turn: it began after the user's message,
    // and a compaction summary inside it does not end it.
    const reloaded = await page.evaluate(async (history) => {
      window.__turns.host.messageMap.clear();
      window.__turns.list.replaceChildren();
      await window.drawHistory(history);
      return window.__turns.turns.catchupFrom('q3');
    }, [userMessage('a1', '问'), answerMessage('a2', ANSWER), userMessage('p1', '再问'), stepMessage('q1', 'list'),
      { id: 'q2', sessionID: C, role: 'assistant', summary: true, finish: 'stop', parts: [{ id: 'q2-t', type: 'text', text: '摘要' }] },
      { id: 'q3', sessionID: C, role: 'assistant', parts: [stepParts('q3', 'write')[0]], time: { created: T0 } }]);
    assert.equal(reloaded, 'p1');
  });

  test('a new part is drawn at the next frame, growth of a drawn text at most every 50 ms (a large one at once), in its element, and completion keeps it', { timeout: TIMEOUT }, async () => {
    await withPausedHarness(async (page) => {
      const text = '第一段\n\n```js\nlet a = 1;\n```\n\n第二段';
      const answer = (upTo) => ({ id: 'a1', type: 'text', messageID: 'm1', sessionID: 'c1', isFinishMessage: true, text: upTo });
      const send = (parts) => page.evaluate((list) => {
        for (const part of list) window.__turns.turns.onPartUpdated(part);
      }, parts);
      const shown = () => page.evaluate(() => {
        const { calls, list } = window.__turns;
        const el = list.querySelector('[data-part-id="a1"]');
        if (el && !window.__first) window.__first = el;
        return {
          text: el?.textContent.trim() ?? null,
          renderPart: calls.renderPart,
          same: el === window.__first,
          thinking: list.querySelector('[data-part-id="r1"]') !== null,
        };
      });

      await send([...text].map((_, i) => answer(text.slice(0, i + 1))));
      assert.equal((await shown()).text, null, 'nothing is drawn before the frame');
      await page.clock.runFor(16);
      const first = await shown();
      assert.match(first.text, /第二段$/, 'the frame draws the newest text');
      assert.equal(first.renderPart, 1);

      // Growth only: the next frames pass it by until the interval is over.
      await send([answer(`${text}\n\n第三`)]);
      await page.clock.runFor(17);
      assert.match((await shown()).text, /第二段$/);
      // 50 ms after the draw, then the frame after that (16 ms at most).
      await page.clock.runFor(50);
      assert.match((await shown()).text, /第三$/);

      // Text that came faster than it is read is not left to pile up.
      const large = `${text}\n\n第三段${'长'.repeat(1000)}`;
      await send([answer(large)]);
      await page.clock.runFor(17);
      assert.match((await shown()).text, /长$/);

      // A new part does not wait, and takes the queued growth with it.
      await send([answer(`${large}\n\n第三段`)]);
      await page.clock.runFor(1);
      await send([{ id: 'r1', type: 'reasoning', messageID: 'm1', sessionID: 'c1', text: '想一想' }]);
      await page.clock.runFor(16);
      const withThinking = await shown();
      assert.match(withThinking.text, /第三段$/);
      assert.deepEqual({ ...withThinking, text: undefined }, { text: undefined, renderPart: 2, same: true, thinking: true });

      // The completion, with growth still queued, keeps the element.
      await send([answer(`${large}\n\n第三段\n\n第四段`)]);
      const done = await page.evaluate((finalText) => {
        const { turns, list } = window.__turns;
        turns.onMessageCompleted({
          id: 'm1', sessionID: 'c1', role: 'assistant', finish: 'stop',
          parts: [{ id: 'a1', type: 'text', isFinishMessage: true, text: finalText }],
        });
        const el = list.querySelector('[data-part-id="a1"]');
        return { same: el === window.__first, highlighted: el.querySelector('pre code.hljs') !== null, text: el.textContent.trim() };
      }, `${large}\n\n第三段\n\n第四段`);
      assert.deepEqual(done, { same: true, highlighted: true, text: done.text });
      assert.match(done.text, /第四段$/);
      assert.equal((await shown()).renderPart, 2, 'the answer is never drawn whole again');
    });
  });

  test('a tool block the user opened stays open when the tool part is redrawn', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    const tool = stepParts('m1', 'list')[1];
    await page.evaluate((part) => window.play([['part', { ...part, state: { status: 'running', input: { path: '' } } }]]), tool);
    await page.click('.steps-group-summary');
    await page.click('[data-part-id="m1-t"] summary');
    await page.evaluate((part) => window.play([['part', part]]), tool);
    await waitInPage(page, () => document.querySelector('[data-part-id="m1-t"] .collapsible-content')?.textContent.includes('list 完成'));
    const shown = await page.evaluate(() => ({
      open: document.querySelector('[data-part-id="m1-t"] details').open,
      status: document.querySelector('[data-part-id="m1-t"] .tool-status').textContent,
      copies: document.querySelectorAll('[data-part-id="m1-t"]').length,
    }));
    assert.deepEqual(shown, { open: true, status: 'completed', copies: 1 });
  });
});

// ---- history -------------------------------------------------------------------------------

const FULL_TURN = [userMessage('u1', '请列出文件'), stepMessage('m1', 'list'), stepMessage('m2', 'write'), stepMessage('m3', 'read'), answerMessage('m4', ANSWER)];
const RUNNING = (steps, status = 'Thinking...') => ({ status, open: false, steps });

const HISTORY_CASES = [
  {
    name: 'a finished turn reloads as one collapsed group above the answer',
    history: FULL_TURN,
    expected: ['separator', USER_ROW('u1', '请列出文件'),
      ACTIONS_ROW('m4', { status: '3 steps completed', open: false, steps: ['msg-m1', 'msg-m2', 'msg-m3'] }, ['steps', `text:${ANSWER}`, 'actions'])],
  },
  {
    name: 'a reload in the middle of the steps keeps the group open and the next parts continue it',
    history: [userMessage('u1', '慢慢来'), stepMessage('m1', 'list'),
      { id: 'm2', sessionID: C, role: 'assistant', parts: [stepParts('m2', 'write')[0]], time: { created: T0 } }],
    expected: ['separator', USER_ROW('u1', '慢慢来'), { id: 'streaming-', running: true, group: RUNNING(['msg-m1', 'msg-m2']), body: ['steps'] }],
    then: [
      ['part', stepParts('m2', 'write')[1]],
      ['done', stepMessage('m2', 'write')],
      ...streamStep('m3', 'read'),
      ...streamAnswer('m4', ANSWER),
    ],
    after: ['separator', USER_ROW('u1', '慢慢来'),
      ACTIONS_ROW('m4', { status: '3 steps completed', open: false, steps: ['msg-m1', 'msg-m2', 'msg-m3'] }, ['steps', `text:${ANSWER}`, 'actions'])],
  },
  {
    name: 'a reload while the answer streams counts only the real steps once it completes',
    history: [userMessage('u1', '问'), stepMessage('m1', 'list'),
      { id: 'm2', sessionID: C, role: 'assistant', parts: [answerPart('m2', '答案：')], time: { created: T0 } }],
    expected: ['separator', USER_ROW('u1', '问'), { id: 'streaming-', running: true, group: RUNNING(['msg-m1', 'msg-m2'], '答案：'), body: ['steps'] }],
    then: streamAnswer('m2', ANSWER),
    after: ['separator', USER_ROW('u1', '问'),
      ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', `text:${ANSWER}`, 'actions'])],
  },
  {
    name: 'a stored stop that holds only thinking shows it as text',
    history: [userMessage('u1', '想'), { id: 'm1', sessionID: C, role: 'assistant', finish: 'stop', parts: [stepParts('m1', 'x')[0]], time: { created: T0 } }],
    expected: ['separator', USER_ROW('u1', '想'), ACTIONS_ROW('m1', null, ['text:想一想 x', 'actions'])],
  },
  {
    name: 'a stored failure without parts says what failed',
    history: [userMessage('u1', '出错'), { id: 'm1', sessionID: C, role: 'assistant', finish: 'error', parts: [], error: { message: '额度不足' } }],
    expected: ['separator', USER_ROW('u1', '出错'), ACTIONS_ROW('m1', null, ['error:额度不足', 'actions'])],
  },
  {
    name: 'a stored failure without parts or message says an error occurred',
    history: [userMessage('u1', '出错'), { id: 'm1', sessionID: C, role: 'assistant', finish: 'error', parts: [] }],
    expected: ['separator', USER_ROW('u1', '出错'), ACTIONS_ROW('m1', null, ['error:An error occurred', 'actions'])],
  },
  {
    name: 'a stored failure after part of its answer shows both',
    history: [userMessage('u1', '出错'), answerMessage('m1', '一半', { finish: 'error', error: { message: 'interrupted' } })],
    expected: ['separator', USER_ROW('u1', '出错'), ACTIONS_ROW('m1', null, ['text:一半', 'error:interrupted', 'actions'])],
  },
  {
    name: 'answer text streamed inside a step message is drawn as the answer',
    history: [userMessage('u1', '问'), { ...stepMessage('m1', 'list'), parts: [...stepParts('m1', 'list'), answerPart('m1', '先说结论')] },
      { id: 'm2', sessionID: C, role: 'assistant', finish: 'stop', parts: [], time: { created: T0 } }],
    expected: ['separator', USER_ROW('u1', '问'),
      ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', 'text:先说结论', 'actions'])],
  },
];

async function normalisedSnapshot(page) {
  const shown = await page.evaluate(() => window.snapshot());
  for (const row of shown) {
    if (row?.id?.startsWith('streaming-')) {
      assert.match(row.id, /^streaming-grp-\d+$/);
      row.id = 'streaming-';
    }
  }
  return shown;
}

describe('history', { timeout: TIMEOUT * 3 }, () => {
  for (const { name, history, expected, then, after } of HISTORY_CASES) {
    test(name, { timeout: TIMEOUT }, async () => {
      const page = await harness();
      await page.evaluate((messages) => window.drawHistory(messages), history);
      assert.deepEqual(await normalisedSnapshot(page), expected);
      if (!then) return;
      await page.evaluate((events) => window.play(events), then);
      assert.deepEqual(await normalisedSnapshot(page), after);
      const groups = await page.evaluate(() => document.querySelectorAll('.steps-group').length);
      assert.equal(groups, 1, 'the turn continues in the group history left open');
    });
  }

  test('history is drawn 20 messages per frame and reports completion after the last', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    const counts = await page.evaluate(async () => {
      const { turns, frame } = window.__turns;
      const messages = Array.from({ length: 45 }, (_, i) => ({
        id: `m${String(i).padStart(3, '0')}`, sessionID: 'c1', role: 'assistant', finish: 'stop',
        parts: [{ id: `p${i}`, type: 'text', text: `回答 ${i}` }],
      }));
      let completed = 0;
      turns.renderHistory(messages, () => {
        completed += 1;
      });
      const rows = () => document.querySelectorAll('#turns-test .im-message-row').length;
      const seen = [{ rows: rows(), busy: turns.batchRafId !== null }];
      for (let i = 0; i < 4; i += 1) {
        await frame();
        seen.push({ rows: rows(), busy: turns.batchRafId !== null, completed });
      }
      return seen;
    });
    // The first batch at once, one more in each frame after it.
    assert.deepEqual(counts, [
      { rows: 20, busy: true },
      { rows: 40, busy: true, completed: 0 },
      { rows: 45, busy: true, completed: 0 },
      { rows: 45, busy: false, completed: 1 },
      { rows: 45, busy: false, completed: 1 },
    ]);
  });

  // `shown`: what stands under the message's id afterwards — the confirmed
  // optimistic bubble, a row drawn from the message, or nothing.
  const CATCH_UP_CASES = [
    {
      name: 'the own user message confirms the oldest pending send instead of drawing a row',
      human: false, pending: true, message: userMessage('u9', '你好'), promoted: ['u9'], shown: 'optimistic',
    },
    {
      name: 'a colleague\'s message in a group chat is drawn although a send is pending',
      human: true, pending: true, message: { id: 'h9', conversationID: C, role: 'user', senderID: 'bob', parts: [{ type: 'text', text: '早' }] },
      promoted: [], shown: 'drawn',
    },
    {
      name: 'the own message in a group chat confirms the pending send',
      human: true, pending: true, message: { id: 'h9', conversationID: C, role: 'user', senderID: 'me', parts: [{ type: 'text', text: '早' }] },
      promoted: ['h9'], shown: 'optimistic',
    },
    {
      name: 'the own message without a pending send is drawn',
      human: false, pending: false, message: userMessage('u9', '你好'), promoted: [], shown: 'drawn',
    },
    {
      name: 'an answer while a turn streams completes that turn',
      human: false, pending: false, streaming: true, message: answerMessage('m9', ANSWER), promoted: [], shown: 'drawn',
    },
  ];

  for (const { name, human, pending, streaming, message, promoted, shown } of CATCH_UP_CASES) {
    test(`catch-up: ${name}`, { timeout: TIMEOUT }, async () => {
      const page = await harness({ human });
      const result = await page.evaluate(async ({ withPending, streamFirst, item }) => {
        const { turns, state, log, list, frame } = window.__turns;
        if (withPending) {
          const bubble = document.createElement('div');
          bubble.className = 'im-message-row optimistic';
          bubble.id = 'msg-optimistic-1';
          list.append(bubble);
          state.pending = ['optimistic-1'];
        }
        if (streamFirst) {
          turns.onPartUpdated({ id: 'x-t', type: 'tool', messageID: 'x', sessionID: 'c1', tool: 't', state: { status: 'running' } });
          await frame();
        }
        // Catch-up may deliver a message that is already on screen.
        turns.renderHistoryMessage(item, undefined, { confirms: true });
        turns.renderHistoryMessage(item, undefined, { confirms: true });
        const rows = [...list.querySelectorAll(`#${CSS.escape(`msg-${item.id}`)}`)];
        let what = 'nothing';
        if (rows.length > 0) what = rows[0].classList.contains('optimistic') ? 'optimistic' : 'drawn';
        return { promoted: log.promoted, shown: what, copies: rows.length };
      }, { withPending: pending, streamFirst: Boolean(streaming), item: message });
      assert.deepEqual(result, { promoted, shown, copies: shown === 'nothing' ? 0 : 1 });
    });
  }
});

// ---- pages -------------------------------------------------------------------------------

function turnPage(prefix, count, minutes) {
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const n = String(i).padStart(2, '0');
    items.push(userMessage(`${prefix}${n}u`, `问题 ${prefix}${n}`, minutes + i * 20));
    items.push(answerMessage(`${prefix}${n}v`, `回答 ${prefix}${n}\n\n第二段\n\n第三段`, { tokens: { total: 100 + i } }));
  }
  return items;
}

const FIRST = '/conversations/c1/messages?turns=5';
const OLDER = '/conversations/c1/messages?turns=5&beforeTurnId=t%2F1';

describe('pages of history', { timeout: TIMEOUT * 3 }, () => {
  test('the first page is drawn, moves the cursor, asks pending questions and sets the context circle', { timeout: TIMEOUT }, async () => {
    const items = [
      ...turnPage('b', 3, 100),
      { _type: 'question', id: 'b99q', status: 'pending', questions: [] },
      { _type: 'question', id: 'b00q', status: 'answered', questions: [] },
    ];
    const page = await harness({ answers: { [FIRST]: { items, hasMore: true, oldestTurnId: 't/1' } } });
    const result = await page.evaluate(async () => {
      const { turns, log, list, frame } = window.__turns;
      localStorage.removeItem('uvra:cursor:c1');
      const answer = await turns.loadFirstPage('c1');
      while (turns.batchRafId !== null) await frame();
      const { Cursor } = await import('/js/cursor.js');
      return {
        returned: { count: answer.items.length, hasMore: answer.hasMore, oldestTurnId: answer.oldestTurnId },
        rows: list.querySelectorAll('.im-message-row').length,
        // The page fills more than the list: the sentinel waits above it, unseen.
        firstChild: list.firstElementChild.className,
        atEnd: !window.__turns.host.isScrolledUp(),
        cursor: Cursor.get('c1'),
        questions: log.questions,
        circle: log.circle,
        requests: log.requests.map((r) => r.path),
      };
    });
    assert.deepEqual(result, {
      returned: { count: 8, hasMore: true, oldestTurnId: 't/1' },
      rows: 6,
      firstChild: 'top-sentinel',
      atEnd: true,
      cursor: 'b99q',
      questions: ['b99q'],
      circle: [102],
      requests: [FIRST],
    });
  });

  // An older page goes above the list a few turns at a time, newest first;
  // with no time for a slice, one turn each.
  for (const [name, budgetMs, slices] of [['in one slice', 1000, 1], ['a turn at a time', 0, 5]]) {
    test(`scrolling to the top loads the older turns above (${name}), and what was on screen never moves`, { timeout: TIMEOUT }, async () => {
      const page = await harness({
        answers: {
          [FIRST]: { items: turnPage('b', 5, 1000), hasMore: true, oldestTurnId: 't/1' },
          [OLDER]: { items: turnPage('a', 5, 0), hasMore: false, oldestTurnId: '' },
        },
      });
      const result = await page.evaluate(async (budget) => {
        const { SLICE_SETTINGS } = await import('/js/im/history-slices.js');
        SLICE_SETTINGS.budgetMs = budget;
        const { turns, list, log, host, frame } = window.__turns;
        await turns.loadFirstPage('c1');
        while (turns.batchRafId !== null) await frame();
        const anchor = document.getElementById('msg-b00u');
        const { rowIds } = window;
        const hidden = list.scrollTop > 0;
        list.scrollTop = 0;
        const topBefore = anchor.getBoundingClientRect().top;
        const scrolledTo = list.scrollTop;
        const moves = [];
        const insertions = [];
        const observer = new MutationObserver(() => {
          moves.push(anchor.getBoundingClientRect().top - topBefore);
          insertions.push({ rows: rowIds(), busy: list.getAttribute('aria-busy') });
        });
        observer.observe(list, { childList: true });
        while (!document.getElementById('msg-a00u')) await frame();
        // The rows drawn settle in the frames after, out of view skipped at their size.
        for (let i = 0; i < 4; i += 1) {
          await frame();
          moves.push(anchor.getBoundingClientRect().top - topBefore);
        }
        observer.disconnect();
        const ids = rowIds();
        return {
          hidden,
          scrolledTo,
          moved: Math.max(...moves.map(Math.abs)),
          // Every insertion shows the page's newest turns not yet drawn, right above the rows that were there.
          contiguous: insertions.filter((i) => i.rows.length > 10).every((i) => i.rows.join() === ids.slice(ids.length - i.rows.length).join()),
          slices: insertions.length,
          busyWhileDrawing: insertions.filter((i) => i.rows.length > 10 && i.rows.length < 20).every((i) => i.busy === 'true'),
          busyAfter: list.getAttribute('aria-busy'),
          order: ids.slice(0, 3),
          sorted: ids.join() === [...ids].sort().join(),
          separators: list.querySelectorAll('.time-separator').length,
          sentinel: list.querySelector('.top-sentinel') !== null,
          requests: log.requests.map((r) => r.path),
          stored: ['a00u', 'a04v'].map((id) => host.messageMap.has(id)),
        };
      }, budgetMs);
      assert.equal(result.hidden, true, 'the newest turns fill more than the list');
      assert.equal(result.scrolledTo, 0);
      assert.ok(result.moved < 1, `the first row moved by ${result.moved}px`);
      assert.equal(result.slices, slices);
      assert.deepEqual(
        { contiguous: result.contiguous, busyWhileDrawing: result.busyWhileDrawing, busyAfter: result.busyAfter },
        { contiguous: true, busyWhileDrawing: true, busyAfter: null },
      );
      assert.deepEqual(result.order, ['a00u', 'a00v', 'a01u']);
      assert.equal(result.sorted, true);
      assert.equal(result.separators, 10, 'each page has separators of its own, as if drawn in one go');
      assert.equal(result.sentinel, false, 'no more older turns');
      assert.deepEqual(result.requests, [FIRST, OLDER]);
      assert.deepEqual(result.stored, [true, true]);
    });
  }

  for (const [name, leave] of [
    ['another conversation is opened', 'reopen'],
    ['the conversation id changes without a reset', 'switch'],
  ]) {
    test(`an older page that arrives after ${name} is dropped`, { timeout: TIMEOUT }, async () => {
      const page = await harness({
        answers: {
          [FIRST]: { items: turnPage('b', 1, 1000), hasMore: true, oldestTurnId: 't/1' },
          [OLDER]: { items: turnPage('a', 1, 0), hasMore: true, oldestTurnId: 't/0' },
        },
      });
      const result = await page.evaluate(async (how) => {
        const { turns, state, held, host, list, frame } = window.__turns;
        // The short page shows the sentinel at once; its request is held.
        state.hold = '/conversations/c1/messages?turns=5&beforeTurnId=t%2F1';
        await turns.loadFirstPage('c1');
        while (!held.has(state.hold)) await frame();
        state.conversationId = 'c2';
        if (how === 'reopen') turns.reset();
        held.get(state.hold)({ items: [{ id: 'a00u', role: 'user', parts: [] }], hasMore: true, oldestTurnId: 't/0' });
        for (let i = 0; i < 3; i += 1) await frame();
        return {
          older: list.querySelector('#msg-a00u') !== null,
          stored: host.messageMap.has('a00u'),
          sentinel: list.querySelector('.top-sentinel') !== null,
        };
      }, leave);
      assert.deepEqual(result, { older: false, stored: false, sentinel: false });
    });
  }

  for (const [name, leave] of [
    ['another conversation is opened', 'reopen'],
    ['the conversation id changes without a reset', 'switch'],
  ]) {
    test(`an older page being drawn stops when ${name}`, { timeout: TIMEOUT }, async () => {
      const page = await harness({
        answers: {
          [FIRST]: { items: turnPage('b', 5, 1000), hasMore: true, oldestTurnId: 't/1' },
          [OLDER]: { items: turnPage('a', 5, 0), hasMore: true, oldestTurnId: 't/0' },
        },
      });
      const result = await page.evaluate(async (how) => {
        await window.untilOlderPageMidway();
        const { turns, state, list, log, frame } = window.__turns;
        const rows = window.rowIds;
        const drawnBefore = rows().filter((id) => id.startsWith('a')).length;
        state.conversationId = 'c2';
        if (how === 'reopen') {
          list.replaceChildren();
          turns.reset();
        }
        for (let i = 0; i < 8; i += 1) await frame();
        return {
          midway: drawnBefore > 0 && drawnBefore < 10,
          olderAfter: rows().filter((id) => id.startsWith('a')).length - (how === 'reopen' ? 0 : drawnBefore),
          busy: list.getAttribute('aria-busy'),
          sentinel: list.querySelector('.top-sentinel') !== null,
          requests: log.requests.length,
        };
      }, leave);
      assert.deepEqual(result, { midway: true, olderAfter: 0, busy: null, sentinel: false, requests: 2 });
    });
  }

  test('while an older page is drawn, live rows go below, and another page waits for it and goes above', { timeout: TIMEOUT }, async () => {
    const page = await harness({
      answers: {
        [FIRST]: { items: turnPage('b', 5, 1000), hasMore: true, oldestTurnId: 't/1' },
        [OLDER]: { items: turnPage('a', 5, 0), hasMore: true, oldestTurnId: 't/0' },
      },
    });
    const result = await page.evaluate(async ({ live, oldest }) => {
      await window.untilOlderPageMidway();
      const { turns, list, log, frame } = window.__turns;
      const rows = window.rowIds;
      const midway = rows().filter((id) => id.startsWith('a')).length;
      // The sentinel is not back until the page is drawn: scrolling asks for nothing.
      await turns.loadOlder();
      await window.play(live.map((message) => ['catch-up', message]));
      const more = turns.prependHistory(oldest);
      while (list.getAttribute('aria-busy') === 'true') await frame();
      const drawnWhole = await more;
      const ids = rows();
      // A page of rows already drawn adds nothing, not even an empty slice.
      const children = list.childElementCount;
      await turns.prependHistory(oldest);
      return {
        again: list.childElementCount - children,
        midway: midway > 0 && midway < 10,
        drawnWhole,
        sorted: ids.join() === [...ids].sort().join(),
        unique: new Set(ids).size === ids.length,
        count: ids.length,
        first: ids.slice(0, 2),
        last: ids.slice(-2),
        sentinelFirst: list.firstElementChild.classList.contains('top-sentinel'),
        requests: log.requests.map((r) => r.path),
      };
    }, { live: turnPage('c', 1, 2000), oldest: turnPage('0', 2, -100) });
    assert.deepEqual(result, {
      again: 0,
      midway: true,
      drawnWhole: true,
      sorted: true,
      unique: true,
      count: 26,
      first: ['000u', '000v'],
      last: ['c00u', 'c00v'],
      sentinelFirst: false,
      requests: [FIRST, OLDER],
    });
  });

  // The stream goes on while the first page loads: what came meanwhile
  // continues the turn the page shows, below it, once it is drawn.
  const DURING_LOAD_CASES = [
    { name: 'part updates', during: [['part', answerPart('m2', '答案：可')], ['part', answerPart('m2', ANSWER)]], after: [['done', answerMessage('m2', ANSWER)]] },
    { name: 'part updates and the completion', during: [['part', answerPart('m2', ANSWER)], ['done', answerMessage('m2', ANSWER)]], after: [] },
    {
      name: 'catch-up of the same turn and part updates',
      during: [['catch-up', userMessage('u1', '问')], ['catch-up', stepMessage('m1', 'list')], ['part', answerPart('m2', ANSWER)]],
      after: [['done', answerMessage('m2', ANSWER)]],
    },
  ];

  for (const { name, during, after } of DURING_LOAD_CASES) {
    test(`${name} that arrive while the first page loads continue its turn`, { timeout: TIMEOUT }, async () => {
      const history = [userMessage('u1', '问'), stepMessage('m1', 'list'),
        { id: 'm2', sessionID: C, role: 'assistant', parts: [answerPart('m2', '答案')], time: { created: T0 } }];
      const page = await harness({ answers: { [FIRST]: { items: history, hasMore: false, oldestTurnId: '' } } });
      const drawnEarly = await page.evaluate(async ({ path, events }) => {
        const { turns, state, held, list, frame } = window.__turns;
        state.hold = path;
        window.__loading = turns.loadFirstPage('c1');
        while (!held.has(path)) await frame();
        await window.play(events);
        return list.children.length;
      }, { path: FIRST, events: during });
      assert.equal(drawnEarly, 0, 'nothing is drawn before the history');
      await page.evaluate(async (path) => {
        const { turns, held, frame } = window.__turns;
        held.get(path)();
        await window.__loading;
        while (turns.batchRafId !== null) await frame();
      }, FIRST);
      await page.evaluate((events) => window.play(events), after);
      assert.deepEqual(await normalisedSnapshot(page), ['separator', USER_ROW('u1', '问'),
        ACTIONS_ROW('m2', { status: '1 step completed', open: false, steps: ['msg-m1'] }, ['steps', `text:${ANSWER}`, 'actions'])]);
    });
  }

  test('a first page that fails leaves the list as it was', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    const result = await page.evaluate(async () => {
      const { turns, state, list } = window.__turns;
      state.failRequests = true;
      const answer = await turns.loadFirstPage('c1');
      return { answer, children: list.children.length };
    });
    assert.deepEqual(result, { answer: null, children: 0 });
  });
});

// ---- actions -----------------------------------------------------------------------------

const FEEDBACK_CASES = [
  { name: 'like on an unrated answer', initial: null, clicks: ['like'], sent: [['POST', 'like']], marks: ['like'] },
  { name: 'like again clears the rating', initial: null, clicks: ['like', 'like'], sent: [['POST', 'like'], ['DELETE', null]], marks: [] },
  { name: 'dislike on a liked answer', initial: 'like', clicks: ['dislike'], sent: [['POST', 'dislike']], marks: ['dislike'] },
  { name: 'the stored rating clicked again', initial: 'dislike', clicks: ['dislike'], sent: [['DELETE', null]], marks: [] },
  { name: 'a failing request still moves the marks', initial: null, clicks: ['dislike'], sent: [['POST', 'dislike']], marks: ['dislike'], fail: true },
];

describe('actions under an answer', { timeout: TIMEOUT * 3 }, () => {
  for (const { name, initial, clicks, sent, marks, fail } of FEEDBACK_CASES) {
    test(`rating: ${name}`, { timeout: TIMEOUT }, async () => {
      const page = await harness();
      const feedback = initial ? { value: initial } : undefined;
      await page.evaluate((message) => window.drawHistory([message]), answerMessage('m1', ANSWER, { feedback }));
      await page.evaluate((failing) => {
        window.__turns.state.failRequests = failing;
      }, Boolean(fail));
      for (const value of clicks) await page.click(`#msg-m1 .message-feedback-btn.${value}`);
      const result = await page.evaluate(() => ({
        requests: window.__turns.log.requests.map((r) => [r.method, r.path, r.body?.value ?? null]),
        marks: [...document.querySelectorAll('#msg-m1 .message-feedback-btn.active')].map((b) => (b.classList.contains('like') ? 'like' : 'dislike')),
        titles: [...document.querySelectorAll('#msg-m1 .message-actions button')].map((b) => b.title),
      }));
      assert.deepEqual(result.requests, sent.map(([method, value]) => [method, '/conversations/c1/messages/m1/feedback', value]));
      assert.deepEqual(result.marks, marks);
      assert.deepEqual(result.titles, ['Like', 'Dislike', 'Copy message']);
    });
  }

  test('a suggestion puts its text into the input and asks the view to send it', { timeout: TIMEOUT }, async () => {
    const page = await harness();
    await page.evaluate((events) => window.play(events), [...streamAnswer('m1', ANSWER), suggest('m1', ['再详细一点', '换个角度'])]);
    await page.click('#msg-m1 .suggestion-item:nth-child(2)');
    const result = await page.evaluate(() => ({ input: window.__turns.input.value, submitted: window.__turns.log.submitted }));
    assert.deepEqual(result, { input: '换个角度', submitted: ['换个角度'] });
  });

  test('copy writes the answer as HTML and text, leaves the steps out, and reads "Copied" for 2 s', { timeout: TIMEOUT }, async () => {
    await withPausedHarness(async (page) => {
      await page.evaluate(() => {
        const { turns } = window.__turns;
        turns.onPartUpdated({ id: 's-x', type: 'text', messageID: 's', sessionID: 'c1', text: '中间的话' });
        turns.onPartUpdated({ id: 's-t', type: 'tool', messageID: 's', sessionID: 'c1', tool: 't', state: { status: 'completed' } });
        turns.onMessageCompleted({ id: 's', sessionID: 'c1', role: 'assistant', finish: 'tool-calls' });
        turns.onPartUpdated({ id: 'a', type: 'text', messageID: 'm1', sessionID: 'c1', isFinishMessage: true, text: '**第一段**' });
        turns.onPartUpdated({ id: 'b', type: 'text', messageID: 'm1', sessionID: 'c1', isFinishMessage: true, text: '第二段' });
        turns.onMessageCompleted({
          id: 'm1', sessionID: 'c1', role: 'assistant', finish: 'stop',
          parts: [
            { id: 'a', type: 'text', isFinishMessage: true, text: '**第一段**' },
            { id: 'b', type: 'text', isFinishMessage: true, text: '第二段' },
          ],
        });
      });
      const label = () => page.evaluate(() => {
        const button = document.querySelector('#msg-m1 .message-copy-btn');
        return { text: button.textContent, copied: button.classList.contains('copied') };
      });
      assert.deepEqual(await label(), { text: 'Copy', copied: false });
      await page.click('#msg-m1 .message-copy-btn');
      await waitInPage(page, () => window.__turns.log.clipboard.length === 1);
      const written = await page.evaluate(() => window.__turns.log.clipboard[0]);
      assert.deepEqual(written, { html: '<p><strong>第一段</strong></p>\n<p>第二段</p>\n', text: '第一段\n\n第二段' });
      assert.deepEqual(await label(), { text: 'Copied', copied: true });
      await page.clock.runFor(1_999);
      assert.deepEqual(await label(), { text: 'Copied', copied: true });
      await page.clock.runFor(1);
      assert.deepEqual(await label(), { text: 'Copy', copied: false });
    });
  });
});

// ---- end to end ------------------------------------------------------------------------------

describe('against the scripted agent', { timeout: TIMEOUT * 3 }, () => {
  async function openAiConversation(page, id) {
    await page.locator(`.conversation-item[data-conversation-id="${id}"]`).click();
    await waitInPage(page, (cid) => document.querySelector('.im-chat-view')?.style.display === 'flex'
      && window.__chatViewModule?.chatView?.conversationID === cid, id);
  }

  async function signedInWithConversation({ init } = {}) {
    const user = await createTestUser(web.service);
    const conversation = await web.hooks.createConversation({ username: user.username });
    const opened = await openSignedIn(web.browser, web.service, user, { init });
    await openAiConversation(opened.page, conversation.id);
    return { ...opened, user, conversation };
  }

  const finishedTurn = (page) => page.evaluate(() => {
    const rows = [...document.querySelectorAll('.im-message-list .im-message-row')];
    const answer = rows.at(-1);
    const group = answer?.querySelector('.message-body > .steps-group');
    return {
      rows: rows.length,
      groups: document.querySelectorAll('.im-message-list .steps-group').length,
      status: group?.querySelector('.steps-group-status').textContent ?? null,
      open: group?.querySelector('details').open ?? null,
      steps: group?.querySelectorAll('.turn-step').length ?? 0,
      answer: answer?.querySelector('.message-body > .text-part')?.textContent.includes('结论：可以开始了') ?? false,
      running: document.querySelectorAll('.im-message-list .is-running').length,
      streaming: document.querySelectorAll('.im-message-list [id^="streaming-"]').length,
    };
  });

  const STEPS = 3; // the script makes one step message per tool call: list, write, read
  const FINISHED = {
    rows: 2, groups: 1, status: `${STEPS} steps completed`, open: false, steps: STEPS, answer: true, running: 0, streaming: 0,
  };

  test('a turn with tool steps ends in one collapsed group above the answer, live and after a reload', { timeout: TIMEOUT }, async () => {
    await withContext(signedInWithConversation(), async ({ page, conversation }) => {
      await page.fill('.im-input', '请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
      await page.reload();
      await openAiConversation(page, conversation.id);
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
    });
  });

  test('a turn that finishes while the stream is down is shown complete after the reconnect', { timeout: TIMEOUT }, async () => {
    const { context, page, conversation, tokens } = await signedInWithConversation();
    try {
      await web.hooks.setAgentPace({ chunkDelayMs: 20, stepDelayMs: 300 });
      await page.fill('.im-input', '请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .turn-step').length >= 1);

      // The stream drops and cannot come back until the turn is over.
      const streams = (url) => url.pathname === '/events';
      await page.route(streams, (route) => route.abort());
      await web.hooks.dropAllStreams();
      // Asked of the service, as the page cannot hear it now.
      const turnOver = async () => {
        const { body } = await callService(web.service, 'GET', `/conversations/${conversation.id}`, { token: tokens.accessToken });
        return body?.status === 'idle';
      };
      for (const deadline = Date.now() + 30_000; !(await turnOver());) {
        assert.ok(Date.now() < deadline, 'the turn ended on the service');
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(await page.locator('.im-message-list .message-actions').count(), 0, 'the page has not seen the end yet');
      await page.unroute(streams);
      // The network "comes back", so the reconnect does not wait out its back-off.
      await page.evaluate(() => window.dispatchEvent(new Event('online')));

      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
      assert.equal(await page.locator('.im-stop-btn').isVisible(), false, 'the stop button left with the turn');
    } finally {
      await web.hooks.setAgentPace({});
      await context.close();
    }
  });

  // As on an origin that is not secure: no clipboard API, only the copy command,
  // which the test lets work or fail.
  function withoutClipboardApi() {
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
    window.__copy = { works: true, copied: [] };
    const { execCommand } = Document.prototype;
    Document.prototype.execCommand = function copyCommand(name, ...rest) {
      if (name !== 'copy') return execCommand.call(this, name, ...rest);
      if (window.__copy.works) window.__copy.copied.push(document.querySelector('body > textarea[readonly]')?.value ?? null);
      return window.__copy.works;
    };
  }

  test('without a clipboard API copy falls back to the copy command, and says so when nothing was copied', { timeout: TIMEOUT }, async () => {
    await withContext(signedInWithConversation({ init: [withoutClipboardApi] }), async ({ page }) => {
      await page.fill('.im-input', '不用工具 简单说说');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-copy-btn') !== null);
      const label = () => page.evaluate(() => {
        const button = document.querySelector('.im-message-list .message-copy-btn');
        return { text: button.textContent, classes: ['copied', 'copy-failed'].filter((name) => button.classList.contains(name)) };
      });
      await page.click('.im-message-list .message-copy-btn');
      await waitInPage(page, () => window.__copy.copied.length === 1);
      assert.deepEqual(await label(), { text: 'Copied', classes: ['copied'] });
      assert.match(await page.evaluate(() => window.__copy.copied[0]), /\S/, 'the answer\'s text was copied');

      await page.evaluate(() => {
        window.__copy.works = false;
      });
      await page.click('.im-message-list .message-copy-btn');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-copy-btn').classList.contains('copy-failed'));
      assert.deepEqual(await label(), { text: 'Copy failed', classes: ['copy-failed'] });
    });
  });

  test('a reload in the middle of a slow turn continues its group', { timeout: TIMEOUT }, async () => {
    // Slow enough that the reloaded page, however loaded the machine, opens
    // the conversation before the turn is over.
    await web.hooks.setAgentPace({ chunkDelayMs: 400, stepDelayMs: 4_000 });
    await withContext(signedInWithConversation(), async ({ page, conversation }) => {
      await page.fill('.im-input', '慢慢 请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .turn-step').length >= 1);
      await page.reload();
      await openAiConversation(page, conversation.id);
      await waitInPage(page, () => document.querySelector('.im-message-list .steps-group') !== null);
      const midway = await page.evaluate(() => ({
        wrapper: document.querySelector('.im-message-list .steps-group')?.closest('[id^="streaming-"]') !== null,
        running: document.querySelectorAll('.im-message-list .is-running').length,
      }));
      assert.deepEqual(midway, { wrapper: true, running: 1 });
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
    }).finally(() => web.hooks.setAgentPace({}));
  });
});
