// A long agent answer streamed into the open chat view, in the signed-in
// page in Chromium against the real service: the main thread's cost per
// update of a growing text part (delivered as the stream delivers it, the
// whole text so far in every event), the longest task, and the same updates
// drawn the straightforward way, each one rendering the whole answer again.
//
// The events are handed to the page's own stream client in the page, not
// sent over the network: what is measured is the page's work alone.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn, waitInPage } from '../tests/lib/browser.mjs';
import { callService, createTestUser, startService } from '../tests/lib/service.mjs';
import { cutPoints, longAnswer } from './lib/long-answer.mjs';
import { pageProbe, runBench, verdict } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    events: { type: 'string', default: '2000' },
    bytes: { type: 'string', default: '100000' },
    'skip-naive': { type: 'boolean', default: false },
    viewport: { type: 'string', default: '1280x720' },
    json: { type: 'string' },
  },
});
const EVENTS = Number(options.events);
const BYTES = Number(options.bytes);
const [VIEW_WIDTH, VIEW_HEIGHT] = options.viewport.split('x').map(Number);

const MEAN_TARGET_MS = 2;
const LONG_TASK_MS = 50;
const RATIO_TARGET = 20;
// The last updates may cost this much more than the first before the cost
// counts as growing with the answer's length (the machine's noise is larger
// than a few tenths of a millisecond).
const GROWTH_TOLERANCE = 1.5;
const WINDOW = 200;

/**
 * In the page: delivers the updates of one answer through the stream
 * client's own dispatch (`emit`, what its event source listener calls after
 * parsing), then its completion, and times the page's work.
 *
 * Every update is serialised first (not timed) and parsed in the timed
 * delivery, as the listener parses the event's data. `paced`: one update
 * after each painted frame. `burst`: every update in a task of its own, each
 * posted as soon as the one before it was handled, so several arrive per
 * frame. `naive` draws the part itself instead of the view: each update
 * renders the whole part again and replaces the element.
 *
 * A frame's work is timed from an animation frame callback queued before the
 * view's (callbacks run in the order they were asked for) to a message
 * posted from one queued after it: that message runs once the frame's
 * style, layout and paint are done.
 */
async function streamAnswer({ mode, naive, floor = false, conversationId, messageId, partId, text, cuts }) {
  const { getSseClient } = await import('/js/conversation-manager.js');
  const { Render } = await import('/js/render.js');
  const client = getSseClient();
  const list = document.querySelector('.im-chat-view .im-message-list');
  const probe = window.__pageProbe;
  const partAt = (i) => ({
    id: partId,
    messageID: messageId,
    sessionID: conversationId,
    conversationID: conversationId,
    type: 'text',
    text: text.slice(0, cuts[i]),
    isFinishMessage: true,
  });

  // The straightforward drawing: a whole render of the part per update.
  let unsubscribeNaive = null;
  let naiveRow = null;
  if (naive) {
    const render = new Render();
    naiveRow = render.createAssistantMessage(`naive-${messageId}`);
    const body = naiveRow.querySelector('.message-body');
    list.append(naiveRow);
    let drawn = null;
    let queued = null;
    let frame = null;
    unsubscribeNaive = client.on('part-updated', (data) => {
      if (data?.sessionID !== conversationId) return;
      queued = data;
      frame ??= requestAnimationFrame(() => {
        frame = null;
        const el = render.renderPart(queued);
        if (drawn) drawn.replaceWith(el);
        else body.append(el);
        drawn = el;
        list.scrollTo({ top: list.scrollHeight, behavior: 'smooth' });
      });
    });
  }

  // End marks come back in the order they were asked for.
  const endChannel = new MessageChannel();
  const endWaiters = [];
  endChannel.port1.onmessage = () => endWaiters.shift()?.(performance.now());
  const afterPaint = () => new Promise((resolve) => {
    endWaiters.push(resolve);
    endChannel.port2.postMessage(null);
  });

  const updates = [];
  const frames = [];
  const tasks = []; // every delivery task, its untimed serialisation included
  const started = performance.now();

  // The floor: a frame of this page that changes one short line of the list
  // and nothing else. What a paced update costs above it is the answer's own.
  const floorLine = document.createElement('div');
  if (floor) list.append(floorLine);

  // The first update after a frame asks for that frame's marks around the view's callback.
  let frameOpen = null;
  const deliver = (index) => {
    const taskStart = performance.now();
    const serialised = JSON.stringify(partAt(index));
    const opening = frameOpen === null;
    if (opening) {
      const marks = { pre: null, post: null, end: null, updates: 0, done: null };
      frameOpen = marks;
      requestAnimationFrame(() => {
        marks.pre = performance.now();
      });
    }
    const frame = frameOpen;
    const t0 = performance.now();
    if (floor) floorLine.textContent = `${JSON.parse(serialised).text.length}`;
    else client.emit('part-updated', JSON.parse(serialised));
    const t1 = performance.now();
    frame.updates += 1;
    if (opening) {
      frame.done = new Promise((resolve) => {
        requestAnimationFrame(() => {
          frame.post = performance.now();
          frameOpen = null;
          afterPaint().then((end) => {
            frame.end = end;
            resolve(frame);
          });
        });
      });
      frames.push(frame);
    }
    updates.push({ delivery: t1 - t0, frame });
    tasks.push({ start: taskStart, end: t1 });
  };

  if (mode === 'paced') {
    for (let i = 0; i < cuts.length; i += 1) {
      deliver(i);
      await frames.at(-1).done;
    }
  } else {
    const feed = new MessageChannel();
    await new Promise((resolve) => {
      let next = 0;
      feed.port1.onmessage = () => {
        deliver(next);
        next += 1;
        if (next < cuts.length) feed.port2.postMessage(null);
        else resolve();
      };
      feed.port2.postMessage(null);
    });
    feed.port1.close();
    await Promise.all(frames.map((frame) => frame.done));
  }
  const streamed = performance.now();

  // The completion: the view keeps the streamed element and highlights its code.
  let completion = null;
  if (!naive && !floor) {
    const message = {
      id: messageId,
      sessionID: conversationId,
      conversationID: conversationId,
      role: 'assistant',
      finish: 'stop',
      parts: [{ ...partAt(cuts.length - 1) }],
      text,
      time: { created: Date.now() },
      tokens: { total: 40_000 },
    };
    const serialised = JSON.stringify({ message });
    const framePre = { pre: null };
    requestAnimationFrame(() => {
      framePre.pre = performance.now();
    });
    const t0 = performance.now();
    client.emit('message-completed', JSON.parse(serialised));
    const t1 = performance.now();
    const end = await new Promise((resolve) => {
      requestAnimationFrame(() => afterPaint().then(resolve));
    });
    completion = { delivery: t1 - t0, frame: end - framePre.pre };
  }
  unsubscribeNaive?.();
  const ended = performance.now();

  // A frame's own work: what ran between its first callback and the end
  // message, less any delivery task that slipped in before the message.
  const frameWork = frames.map((frame) => {
    const slipped = tasks
      .filter((task) => task.start >= frame.post && task.end <= frame.end)
      .reduce((sum, task) => sum + (task.end - task.start), 0);
    return { flush: frame.post - frame.pre, work: frame.end - frame.pre - slipped, updates: frame.updates, at: frame.pre };
  });
  const frameIndex = new Map(frames.map((frame, i) => [frame, i]));
  // How long the answer was when each frame drew it.
  for (const [i, update] of updates.entries()) frameWork[frameIndex.get(update.frame)].length = cuts[i];
  const answer = naive ? naiveRow : document.getElementById(`msg-${messageId}`);
  const textPart = answer?.querySelector('.text-part');
  return {
    updates: updates.map((update) => ({ delivery: update.delivery, frame: frameIndex.get(update.frame) })),
    frames: frameWork,
    completion,
    started,
    streamed,
    ended,
    longTasks: probe.longTasks.filter((task) => task.start + task.duration >= started && task.start <= ended),
    longFrames: probe.longFrames.filter((frame) => frame.start + frame.duration >= started && frame.start <= ended),
    shown: {
      rowFound: Boolean(answer),
      textLength: textPart?.textContent.length ?? 0,
      codeBlocks: textPart?.querySelectorAll('pre code').length ?? 0,
      highlighted: textPart?.querySelectorAll('pre code.hljs, pre code [class^="hljs-"]').length ?? 0,
      tables: textPart?.querySelectorAll('table').length ?? 0,
      streamingRows: list.querySelectorAll('[id^="streaming-"]').length,
      gapBelow: list.scrollHeight - list.scrollTop - list.clientHeight,
    },
  };
}

// --- statistics and report -----------------------------------------------------------

const sum = (values) => values.reduce((a, b) => a + b, 0);
const mean = (values) => (values.length ? sum(values) / values.length : NaN);
const fmt = (value, digits = 2) => (Number.isFinite(value) ? value.toFixed(digits) : '—');

/**
 * The cost of each update: its delivery, plus its frame's work shared among
 * the updates that frame drew (one each when paced).
 */
function summarise(run) {
  const perUpdate = run.updates.map((update) => {
    const frame = run.frames[update.frame];
    return { delivery: update.delivery, frame: frame.work / frame.updates, flush: frame.flush / frame.updates };
  });
  const cost = perUpdate.map((u) => u.delivery + u.frame);
  const first = perUpdate.slice(0, WINDOW);
  const last = perUpdate.slice(-WINDOW);
  const completion = run.completion ? run.completion.delivery + run.completion.frame : 0;
  const longestFrame = run.frames.reduce((a, b) => (b.work > a.work ? b : a));
  // Where each long task fell: while streaming (with the answer's length then) or at the completion.
  const longTasks = run.longTasks.map((task) => {
    if (task.start >= run.streamed) return { duration: task.duration, during: 'completion' };
    const frame = run.frames.filter((f) => f.at <= task.start + task.duration).at(-1);
    return { duration: task.duration, during: frame ? `stream, ${frame.length} chars` : 'stream start' };
  });
  return {
    updates: perUpdate.length,
    frames: run.frames.length,
    meanCost: mean(cost),
    meanDelivery: mean(perUpdate.map((u) => u.delivery)),
    meanFrame: mean(perUpdate.map((u) => u.frame)),
    meanFlush: mean(perUpdate.map((u) => u.flush)),
    firstCost: mean(first.map((u) => u.delivery + u.frame)),
    lastCost: mean(last.map((u) => u.delivery + u.frame)),
    firstDelivery: mean(first.map((u) => u.delivery)),
    lastDelivery: mean(last.map((u) => u.delivery)),
    firstFrame: mean(first.map((u) => u.frame)),
    lastFrame: mean(last.map((u) => u.frame)),
    maxFrame: longestFrame.work,
    maxFrameAt: longestFrame.length,
    maxFrameUpdates: longestFrame.updates,
    longTasks,
    completion: run.completion,
    total: sum(cost) + completion,
    wall: run.ended - run.started,
    longest: Math.max(0, ...run.longTasks.map((t) => t.duration)),
    overLimit: run.longTasks.filter((t) => t.duration > LONG_TASK_MS).length,
    longestFrame: Math.max(0, ...run.longFrames.map((f) => f.duration)),
    shown: run.shown,
  };
}

function report({ paced, burst, naive, floor }, { loadBefore, loadAfter, textLength, textBytes }) {
  const lines = [
    `${EVENTS} part updates of one text part growing to ${textLength} characters (${textBytes} bytes of UTF-8), then its completion`,
    `viewport ${VIEW_WIDTH}×${VIEW_HEIGHT}; load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`,
    '',
    '| ms | paced (an update per frame) | burst (as fast as they are handled) |' + (naive ? ' naive, paced |' : ''),
    '|---|---|---|' + (naive ? '---|' : ''),
  ];
  const row = (label, pick, digits = 2) => {
    const cells = [paced, burst, ...(naive ? [naive] : [])].map((s) => fmt(pick(s), digits));
    lines.push(`| ${label} | ${cells.join(' | ')} |`);
  };
  row('frames drawn', (s) => s.frames, 0);
  row('updates per frame', (s) => s.updates / s.frames, 1);
  row('**mean per update** (delivery + its share of the frame)', (s) => s.meanCost, 3);
  row('— delivery (parse + dispatch)', (s) => s.meanDelivery, 3);
  row('— frame (callbacks, style, layout, paint)', (s) => s.meanFrame, 3);
  row('— of which animation frame callbacks (the flush, with the style and layout it forces)', (s) => s.meanFlush, 3);
  row('— of which the rest of the frame (paint, commit)', (s) => s.meanFrame - s.meanFlush, 3);
  row(`mean per update, first ${WINDOW}`, (s) => s.firstCost, 3);
  row(`mean per update, last ${WINDOW}`, (s) => s.lastCost, 3);
  const pair = (label, from, to) => lines.push(`| ${label} | ${[paced, burst, ...(naive ? [naive] : [])]
    .map((s) => `${fmt(from(s), 3)} → ${fmt(to(s), 3)}`).join(' | ')} |`);
  pair(`— delivery, first → last ${WINDOW}`, (s) => s.firstDelivery, (s) => s.lastDelivery);
  pair(`— frame, first → last ${WINDOW}`, (s) => s.firstFrame, (s) => s.lastFrame);
  lines.push(`| longest frame (updates in it; answer length then) | ${[paced, burst, ...(naive ? [naive] : [])]
    .map((s) => `${fmt(s.maxFrame, 1)} (${s.maxFrameUpdates}; ${s.maxFrameAt} chars)`).join(' | ')} |`);
  row('completion: delivery + its frame', (s) => (s.completion ? s.completion.delivery + s.completion.frame : NaN), 1);
  row('**total main-thread time**', (s) => s.total, 0);
  row('wall time of the stream', (s) => s.wall, 0);
  row('longest task', (s) => s.longest, 1);
  row(`tasks over ${LONG_TASK_MS} ms`, (s) => s.overLimit, 0);
  row('longest animation frame reported (over 50 ms only)', (s) => s.longestFrame, 1);

  lines.push('', `frame floor (${floor.frames} frames that change one short line of the list and nothing else): `
    + `${fmt(floor.meanFrame, 3)} ms a frame (callbacks ${fmt(floor.meanFlush, 3)}, the rest ${fmt(floor.meanFrame - floor.meanFlush, 3)}); `
    + `paced updates cost ${fmt(paced.meanCost - floor.meanFrame, 3)} ms above it`);
  lines.push('');
  const targets = [];
  for (const [name, s] of [['paced', paced], ['burst', burst]]) {
    targets.push([`${name}: mean per update < ${MEAN_TARGET_MS} ms (${fmt(s.meanCost, 3)})`, s.meanCost < MEAN_TARGET_MS]);
    targets.push([`${name}: last ${WINDOW} ≤ ${GROWTH_TOLERANCE}× first ${WINDOW} (${fmt(s.lastCost, 3)} vs ${fmt(s.firstCost, 3)})`,
      s.lastCost <= GROWTH_TOLERANCE * s.firstCost]);
    targets.push([`${name}: no task over ${LONG_TASK_MS} ms (longest ${fmt(s.longest, 1)})`, s.overLimit === 0]);
  }
  if (naive) {
    for (const [name, s] of [['paced', paced], ['burst', burst]]) {
      const ratio = naive.total / s.total;
      targets.push([`naive / ${name} total ≥ ${RATIO_TARGET}× (${fmt(naive.total, 0)} / ${fmt(s.total, 0)} = ${fmt(ratio, 1)}×)`,
        ratio >= RATIO_TARGET]);
    }
  }
  for (const [label, ok] of targets) lines.push(`${verdict(ok)}  ${label}`);

  lines.push('', `tasks over ${LONG_TASK_MS} ms:`);
  for (const [name, s] of [['paced', paced], ['burst', burst], ...(naive ? [['naive', naive]] : [])]) {
    const over = s.longTasks.filter((t) => t.duration > LONG_TASK_MS);
    const shown = over.slice(0, 12).map((t) => `${fmt(t.duration, 0)} (${t.during})`).join(', ');
    lines.push(`  ${name}: ${shown || 'none'}${over.length > 12 ? `, … ${over.length - 12} more` : ''}`);
  }
  lines.push('', 'what the page shows at the end:');
  for (const [name, s] of [['paced', paced], ['burst', burst], ...(naive ? [['naive', naive]] : [])]) {
    lines.push(`  ${name}: row ${s.shown.rowFound ? 'found' : 'MISSING'}, ${s.shown.textLength} characters of text, `
      + `${s.shown.codeBlocks} code blocks (${s.shown.highlighted} highlighted), ${s.shown.tables} tables, `
      + `${s.shown.streamingRows} rows still streaming, ${fmt(s.shown.gapBelow, 0)} px below the visible end`);
  }
  console.log(lines.join('\n'));
}

async function main() {
  const loadBefore = loadavg();
  const text = longAnswer(BYTES);
  const cuts = cutPoints(text, EVENTS);
  const service = await startService({ args: ['--test-hooks'] });
  let browser;
  try {
    browser = await launchChromium();
    const user = await createTestUser(service);
    const hook = async (path, body) => {
      const { status, body: answer } = await callService(service, 'POST', path, { body });
      if (status !== 200) throw new Error(`${path} answered ${status}: ${JSON.stringify(answer)}`);
      return answer;
    };
    // A conversation per run, each opened fresh with one question in it.
    const conversations = [];
    for (const title of ['逐帧', '突发', '整体重绘', '基线']) {
      const conversation = await hook('/__test/conversations', { username: user.username, kind: 'ai', title });
      await hook(`/__test/conversations/${conversation.id}/messages`, {
        role: 'user', text: '请给出完整的分析和建议。', announce: 'none',
      });
      conversations.push(conversation);
    }
    const { context, page, record } = await openSignedIn(browser, service, user, { init: [pageProbe] });
    await page.setViewportSize({ width: VIEW_WIDTH, height: VIEW_HEIGHT });
    try {
      const open = async (id) => {
        await page.locator(`.conversation-item[data-conversation-id="${id}"]`).click();
        await waitInPage(page, (cid) => window.__chatViewModule?.chatView?.conversationID === cid
          && document.querySelector('.im-chat-view')?.style.display === 'flex'
          && document.querySelector('.im-chat-view .im-message-list .im-message-row') !== null
          && !window.__chatViewModule.chatView.isDrawingHistory, id);
        // Let the opening's own requests and settling pass.
        await page.waitForTimeout(1_000);
      };
      const run = async (mode, naive, conversation, label, { floor = false, events = cuts.length } = {}) => {
        await open(conversation.id);
        process.stderr.write(`${label}…\n`);
        const result = await page.evaluate(streamAnswer, {
          mode,
          naive,
          floor,
          // The naive drawing listens for a conversation the view does not show.
          conversationId: naive ? `naive-${conversation.id}` : conversation.id,
          messageId: `bench-answer-${mode}${naive ? '-naive' : ''}`,
          partId: `bench-part-${mode}${naive ? '-naive' : ''}`,
          text,
          cuts: cuts.slice(0, events),
        });
        const summary = summarise(result);
        process.stderr.write(`  mean ${fmt(summary.meanCost, 3)} ms per update, total ${fmt(summary.total, 0)} ms, `
          + `longest task ${fmt(summary.longest, 1)} ms\n`);
        return { result, summary };
      };
      const paced = await run('paced', false, conversations[0], 'paced');
      const burst = await run('burst', false, conversations[1], 'burst');
      const naive = options['skip-naive'] ? null : await run('paced', true, conversations[2], 'naive, paced');
      const floor = await run('paced', false, conversations[3], 'floor', { floor: true, events: Math.min(cuts.length, 500) });
      if (record.pageErrors.length > 0) console.error('page errors:', record.pageErrors.map(String));
      report({ paced: paced.summary, burst: burst.summary, naive: naive?.summary, floor: floor.summary }, {
        loadBefore, loadAfter: loadavg(), textLength: text.length, textBytes: Buffer.byteLength(text),
      });
      if (options.json) writeFileSync(options.json, JSON.stringify({ paced, burst, naive }, null, 2));
    } finally {
      await context.close();
    }
  } finally {
    await browser?.close();
    await service.stop();
  }
}

runBench(main);
