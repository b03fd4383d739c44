// AI history drawn by AgentTurns in real Chromium with the real renderer:
// stored turns (finished, still running, failed), the batches of a first
// draw, and older pages loaded at the top while live rows go below. Runs on
// the harness of tests/lib/agent-turns-harness.mjs, whose requests are
// answered from a table in the page so that a page can be held back or fail.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  ACTIONS_ROW, agentTurnsHarness, ANSWER, answerMessage, answerPart, C, stepMessage, stepParts,
  streamAnswer, streamStep, T0, USER_ROW, userMessage,
} from '../lib/agent-turns-harness.mjs';
import { useServiceAndBrowser } from '../lib/browser.mjs';

const TIMEOUT = 90_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const { harness } = agentTurnsHarness(web);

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
