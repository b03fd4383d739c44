// Live agent turns drawn in real Chromium with the real renderer: part
// updates and completions, catch-ups after a drop, the drawing pace of a
// growing answer, and the actions under an answer (suggestions, rating,
// copy). AgentTurns runs on the harness of tests/lib/agent-turns-harness.mjs;
// history and its pages are in agent-turns-history.test.mjs, the same turns
// against the service's scripted agent in agent-turns-scripted.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  ACTIONS_ROW, agentTurnsHarness, ANSWER, answerMessage, answerPart, C, stepMessage, stepParts,
  streamAnswer, streamStep, suggest, T0, USER_ROW, userMessage,
} from '../lib/agent-turns-harness.mjs';
import { useServiceAndBrowser, waitInPage } from '../lib/browser.mjs';

const TIMEOUT = 90_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const { harness, withPausedHarness } = agentTurnsHarness(web);

// ---- live turns ------------------------------------------------------------------------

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
