// The conversation core's event path in node: stream envelopes decoded once,
// the open conversation's events held while it catches up and handed on
// after what the catch-up brings, retries, sign-outs mid-way. The service,
// the cursors and the chat view are stand-ins that record what reaches them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ConversationSync } from '../../frontend/src/js/im/conversation-sync.js';
import { decodeStreamEvent } from '../../frontend/src/js/stream-event.js';

function deferred() {
  let resolve;
  const promise = new Promise((settle) => {
    resolve = settle;
  });
  return { promise, resolve };
}

const answer = (items, ok = true) => ({ ok, json: async () => items });
const created = (id, conversationId, text = id) => decodeStreamEvent('message-created', {
  data: { message: { id, sessionID: conversationId, role: 'user' }, text },
});

// A world of stand-ins: `log` tells, in order, what the view drew and what
// the dispatcher was handed; `fetches` holds each request until answered.
function world({ viewShows = 'c1' } = {}) {
  const log = [];
  const fetches = [];
  const waits = [];
  const cursors = new Map();
  let generation = 1;
  const history = deferred();
  history.resolve();
  const view = {
    conversationID: viewShows,
    historyDone: history.promise,
    historyReady() {
      log.push('history-ready');
      return this.historyDone;
    },
    catchupFrom: (cursor) => cursor,
    drawCaughtUp: (item) => log.push(`drawn ${item.id}`),
    caughtUp: () => log.push('caught-up'),
  };
  const alerts = [];
  const catchingUp = [];
  const sync = new ConversationSync({
    fetchMessages: (id, cursor) => {
      const request = deferred();
      fetches.push({ id, cursor, answer: request.resolve });
      return request.promise;
    },
    cursors: { get: (id) => cursors.get(id) ?? null, advance: (id, messageId) => cursors.set(id, messageId) },
    generation: () => generation,
    view: () => view,
    dispatch: (event) => {
      if (event.payload?.explode) throw new Error('handler failed');
      log.push(`${event.type} ${event.message?.id ?? event.payload?.id ?? ''}`.trim());
    },
    showCatchingUp: (active) => catchingUp.push(active),
    catchupFailed: () => alerts.push('failed'),
    questionAsked: (item) => log.push(`question ${item.id}`),
    wait: (ms) => {
      waits.push(ms);
      return Promise.resolve();
    },
    logger: { error: () => {} },
  });
  const nextFetch = async () => {
    for (let i = 0; i < 50 && fetches.length === 0; i += 1) await new Promise((resolve) => setImmediate(resolve));
    assert.ok(fetches.length > 0, 'no catch-up request was made');
    return fetches.shift();
  };
  return {
    sync, view, log, cursors, alerts, catchingUp, waits, nextFetch,
    signOut: () => {
      generation += 1;
    },
  };
}

describe('decoding a stream envelope', () => {
  const cases = [
    ['message-created', { data: { message: { info: { id: 'm1', sessionID: 'c1' }, parts: [{ type: 'text', text: 'hi' }] } } },
      { conversationId: 'c1', message: { id: 'm1', sessionID: 'c1', parts: [{ type: 'text', text: 'hi' }] }, part: null }],
    ['message-completed', { message: { id: 'm2', conversationID: 'c2' } },
      { conversationId: 'c2', message: { id: 'm2', conversationID: 'c2' }, part: null }],
    ['part-updated', { data: { id: 'p1', messageID: 'm1', sessionID: 'c3', type: 'text' } },
      { conversationId: 'c3', message: null, part: { id: 'p1', messageID: 'm1', sessionID: 'c3', type: 'text' } }],
    ['session-status', { sessionID: 'c4', status: { type: 'busy' } }, { conversationId: 'c4', message: null, part: null }],
    ['im.typing', { data: { conversationID: 'c5', userID: 'u' } }, { conversationId: 'c5', message: null, part: null }],
    ['system.alert', { data: { id: 'a' } }, { conversationId: null, message: null, part: null }],
    ['message-created', null, { conversationId: null, message: null, part: null }],
    ['heartbeat', 'text', { conversationId: null, message: null, part: null }],
  ];
  for (const [type, data, expected] of cases) {
    test(`${type} ${JSON.stringify(data)?.slice(0, 40)}`, () => {
      const event = decodeStreamEvent(type, data);
      assert.equal(event.type, type);
      assert.equal(event.data, data);
      assert.deepEqual({ conversationId: event.conversationId, message: event.message, part: event.part }, expected);
      assert.ok(Object.isFrozen(event));
    });
  }
});

describe('the hold while the open conversation catches up', () => {
  test('events that come meanwhile reach their owners after what the catch-up brings, in their order', async () => {
    const { sync, log, cursors, catchingUp, nextFetch } = world();
    sync.openId = 'c1';
    cursors.set('c1', 'm1');
    const running = sync.run('c1', false);
    sync.route(created('m3', 'c1'));
    sync.route(decodeStreamEvent('system.alert', { data: { id: 'a1' } }));
    sync.route(created('m9', 'c2'));
    assert.deepEqual(log, ['history-ready'], 'nothing passes the hold');
    const fetch = await nextFetch();
    assert.deepEqual([fetch.id, fetch.cursor], ['c1', 'm1']);
    fetch.answer(answer([{ id: 'm2', sessionID: 'c1' }, { info: { id: 'm3', sessionID: 'c1' }, parts: [] }]));
    await running;
    assert.deepEqual(log, [
      'history-ready', 'drawn m2', 'drawn m3', 'caught-up',
      'message-created m3', 'system.alert a1', 'message-created m9',
    ]);
    assert.equal(cursors.get('c1'), 'm3');
    assert.deepEqual(catchingUp, [true, false]);
    assert.equal(sync.context('c1').sseBuffer.length, 0);
    sync.route(created('m4', 'c1'));
    assert.equal(log.at(-1), 'message-created m4', 'after the catch-up events pass at once');
  });

  test('a conversation left during its catch-up drops its own message events (its next catch-up brings them) and hands on the rest', async () => {
    const { sync, log, nextFetch } = world({ viewShows: 'c1' });
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    sync.route(created('m3', 'c1'));
    sync.route(decodeStreamEvent('part-updated', { data: { id: 'p', sessionID: 'c1' } }));
    sync.route(created('m7', 'c2'));
    sync.route(decodeStreamEvent('session-status', { data: { id: 's', sessionID: 'c1' } }));
    sync.openId = 'c2';
    (await nextFetch()).answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await running;
    assert.deepEqual(log, ['history-ready', 'message-created m7', 'session-status s']);
  });

  test('a failing handler does not stop the held events behind it', async () => {
    const { sync, log, nextFetch } = world();
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    sync.route(decodeStreamEvent('system.alert', { data: { id: 'bad', explode: true } }));
    sync.route(decodeStreamEvent('system.alert', { data: { id: 'good' } }));
    (await nextFetch()).answer(answer([]));
    await running;
    assert.deepEqual(log.slice(-1), ['system.alert good']);
  });

  test('with two catch-ups running (a reconnect during one), events stay held until the last ends', async () => {
    const { sync, log, nextFetch } = world();
    sync.openId = 'c1';
    const first = sync.run('c1', false);
    const second = sync.run('c1', false);
    sync.route(created('m5', 'c1'));
    const a = await nextFetch();
    const b = await nextFetch();
    a.answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await first;
    assert.ok(!log.includes('message-created m5'), 'released while a catch-up still ran');
    b.answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await second;
    assert.equal(log.at(-1), 'message-created m5');
  });
});

describe('the catch-up', () => {
  test('waits for the view\'s first history before it reads the cursor that history sets', async () => {
    const { sync, view, cursors, nextFetch } = world();
    sync.openId = 'c1';
    const history = deferred();
    view.historyDone = history.promise;
    const running = sync.run('c1', false);
    await new Promise((resolve) => setImmediate(resolve));
    cursors.set('c1', 'm8');
    history.resolve();
    const fetch = await nextFetch();
    assert.equal(fetch.cursor, 'm8');
    fetch.answer(answer([]));
    await running;
  });

  test('starts before a turn the view drew live when that turn began earlier than the cursor', async () => {
    const { sync, view, cursors, nextFetch } = world();
    sync.openId = 'c1';
    cursors.set('c1', 'm8');
    view.catchupFrom = (cursor) => (cursor === 'm8' ? 'm5' : cursor);
    const running = sync.run('c1', false);
    const fetch = await nextFetch();
    assert.equal(fetch.cursor, 'm5');
    fetch.answer(answer([]));
    await running;
  });

  test('keeps a finished copy of a message over a copy read while it still grew, and hands pending questions on', async () => {
    const { sync, log, nextFetch } = world();
    sync.openId = 'c1';
    const context = sync.context('c1');
    context.messageMap.set('m2', { id: 'm2', finish: 'stop', parts: ['whole'] });
    const running = sync.run('c1', true);
    const fetch = await nextFetch();
    assert.equal(fetch.cursor, '', 'from the start');
    fetch.answer(answer([
      { id: 'm2', sessionID: 'c1', parts: ['half'] },
      { id: 'q1', _type: 'question', status: 'pending' },
      { id: 'q2', _type: 'question', status: 'answered' },
      { id: 'm3', role: 'assistant', sessionID: 'c1', tokens: { total: 1234 } },
    ]));
    await running;
    assert.deepEqual(context.messageMap.get('m2').parts, ['whole']);
    assert.equal(context.historyLoaded, true);
    assert.equal(context.lastTokens, 1234);
    assert.deepEqual(log.filter((line) => line.startsWith('question') || line.startsWith('drawn')),
      ['drawn m2', 'question q1', 'drawn m3']);
  });

  test('retries a failing request with growing pauses, then raises the alert once and still releases the held events', async () => {
    const { sync, log, alerts, waits, nextFetch } = world();
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    sync.route(created('m4', 'c1'));
    for (let attempt = 0; attempt < 5; attempt += 1) (await nextFetch()).answer(answer(null, false));
    await running;
    assert.deepEqual(waits, [500, 1000, 2000, 4000]);
    assert.deepEqual(alerts, ['failed']);
    assert.equal(log.at(-1), 'message-created m4');
  });

  test('a request that fails once is repeated and its messages arrive', async () => {
    const { sync, log, alerts, nextFetch } = world();
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    (await nextFetch()).answer(answer(null, false));
    (await nextFetch()).answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await running;
    assert.deepEqual(alerts, []);
    assert.ok(log.includes('drawn m2'));
  });

  test('a sign-out while the request travels takes nothing in and raises no alert', async () => {
    const { sync, log, alerts, cursors, signOut, nextFetch } = world();
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    sync.route(created('m4', 'c1'));
    const fetch = await nextFetch();
    signOut();
    fetch.answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await running;
    assert.deepEqual(alerts, []);
    assert.equal(cursors.get('c1'), undefined);
    assert.ok(!log.some((line) => line.startsWith('drawn') || line.startsWith('message-created')));
  });

  test('draws nothing for a conversation the view does not show', async () => {
    const { sync, log, nextFetch } = world({ viewShows: 'other' });
    sync.openId = 'c1';
    const running = sync.run('c1', false);
    (await nextFetch()).answer(answer([{ id: 'm2', sessionID: 'c1' }]));
    await running;
    assert.deepEqual(log, []);
    assert.ok(sync.context('c1').messageMap.has('m2'));
  });
});

test('pruning keeps the open conversation and the one asked for', () => {
  const { sync } = world();
  for (let i = 0; i < 25; i += 1) sync.context(`c${i}`);
  sync.openId = 'c0';
  sync.prune('c1');
  assert.ok(sync.has('c0') && sync.has('c1'));
  assert.ok(!sync.has('c2'));
  assert.ok(sync.has('c24'));
  for (let i = 0; i < 30; i += 1) if (sync.has(`c${i}`)) sync.context(`c${i}`);
  assert.equal([...Array(30).keys()].filter((i) => sync.has(`c${i}`)).length, 20);
});
