// Event-stream client (module sse-client), in node. There is no event source
// in node, so each test hands the client a scripted stand-in that dispatches
// like the browser's (its own failure notice and a server-sent event named
// `error` reach the same `error` listeners), a manual clock whose pending
// timers can be inspected, and plain event targets for window and document.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { EVENT_CATALOGUE, SSEClient, eventMessage, eventPayload } from '../../frontend/src/js/sse-client.js';

class ManualClock {
  now = 0;
  #timers = new Map();
  #nextId = 1;

  setTimeout = (fn, ms) => {
    const id = this.#nextId++;
    this.#timers.set(id, { at: this.now + ms, fn });
    return id;
  };

  clearTimeout = (id) => {
    this.#timers.delete(id);
  };

  // Remaining delays of the pending timers, soonest first.
  pending() {
    return [...this.#timers.values()].map(({ at }) => at - this.now).sort((a, b) => a - b);
  }

  async advance(ms) {
    const target = this.now + ms;
    for (;;) {
      const due = [...this.#timers.entries()]
        .filter(([, timer]) => timer.at <= target)
        .sort(([, a], [, b]) => a.at - b.at)[0];
      if (!due) break;
      const [id, timer] = due;
      this.#timers.delete(id);
      this.now = timer.at;
      timer.fn();
      await settle();
    }
    this.now = target;
  }
}

// Lets promise continuations (the token refresher's answer) run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function eventSourceClass() {
  return class ScriptedEventSource {
    static instances = [];
    readyState = 0;
    closed = false;
    #listeners = new Map();

    constructor(url) {
      this.url = url;
      ScriptedEventSource.instances.push(this);
    }
    addEventListener(type, fn) {
      if (!this.#listeners.has(type)) this.#listeners.set(type, []);
      this.#listeners.get(type).push(fn);
    }
    listenedTypes() {
      return [...this.#listeners.keys()];
    }
    close() {
      this.readyState = 2;
      this.closed = true;
    }
    #dispatch(type, event) {
      for (const fn of this.#listeners.get(type) ?? []) fn(event);
    }
    open() {
      this.readyState = 1;
      this.#dispatch('open', { type: 'open' });
    }
    fail() {
      this.readyState = 0;
      this.#dispatch('error', { type: 'error' });
    }
    send(type, data) {
      this.#dispatch(type, { type, data });
    }
  };
}

class CountingTarget extends EventTarget {
  visibilityState = 'visible';
  #counts = new Map();
  addEventListener(type, fn) {
    this.#counts.set(type, (this.#counts.get(type) ?? 0) + 1);
    super.addEventListener(type, fn);
  }
  removeEventListener(type, fn) {
    this.#counts.set(type, (this.#counts.get(type) ?? 0) - 1);
    super.removeEventListener(type, fn);
  }
  count(type) {
    return this.#counts.get(type) ?? 0;
  }
  fire(type) {
    this.dispatchEvent(new Event(type));
  }
}

const PSEUDO_EVENTS = ['connected', 'disconnected', 'error', 'auth-required'];

function setup({ tokenRefresher } = {}) {
  const clock = new ManualClock();
  const EventSource = eventSourceClass();
  const win = new CountingTarget();
  const doc = new CountingTarget();
  const logs = { log: [], error: [] };
  const logger = {
    log: (...args) => logs.log.push(args.join(' ')),
    error: (...args) => logs.error.push(String(args[0])),
  };
  const client = new SSEClient('https://svc.test/events', {
    tokenRefresher,
    EventSource,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    window: win,
    document: doc,
    logger,
  });
  const events = [];
  for (const type of PSEUDO_EVENTS) client.on(type, (data) => events.push([type, data]));
  const sources = EventSource.instances;
  const latest = () => sources.at(-1);
  const reasons = () => events.filter(([type]) => type === 'disconnected').map(([, data]) => data.reason);
  const delays = () => events.filter(([type]) => type === 'error').map(([, data]) => data.reconnectIn);
  return { client, clock, sources, latest, win, doc, logs, events, reasons, delays };
}

// Connected, then the stream drops: the client waits for its first attempt.
function droppedAfterOpen(options) {
  const h = setup(options);
  h.client.connect({ sessionID: 's1', token: 'tok-1' });
  h.latest().open();
  h.latest().fail();
  return h;
}

describe('reconnection', () => {
  test('delays grow 2, 4 … 64 s; the 30th failed attempt reports max-retries-exceeded and sets no timer', async () => {
    const h = droppedAfterOpen();
    const expected = Array.from({ length: 30 }, (_, i) => Math.min(2 ** Math.min(i + 1, 6), 64) * 1000);
    assert.deepEqual(expected.slice(0, 8), [2000, 4000, 8000, 16000, 32000, 64000, 64000, 64000]);

    for (const delay of expected) {
      assert.deepEqual(h.clock.pending(), [delay]);
      const before = h.sources.length;
      await h.clock.advance(delay);
      assert.equal(h.sources.length, before + 1, 'the timer opens a new source');
      h.latest().fail();
    }

    assert.deepEqual(h.delays(), expected);
    assert.deepEqual(h.reasons(), ['connection-lost', 'max-retries-exceeded']);
    assert.deepEqual(h.clock.pending(), []);
    assert.ok(h.sources.every((source) => source.closed));
  });

  test('a series of failures reports disconnected once', async (t) => {
    for (const [label, start] of [
      ['after having been connected', (h) => h.latest().open()],
      ['when the very first open fails', () => {}],
    ]) {
      await t.test(label, async () => {
        const h = setup();
        h.client.connect({ token: 't' });
        start(h);
        h.latest().fail();
        for (const delay of [2000, 4000, 8000]) {
          await h.clock.advance(delay);
          h.latest().fail();
        }
        assert.deepEqual(h.reasons(), ['connection-lost']);
        assert.deepEqual(h.delays(), [2000, 4000, 8000, 16000]);
      });
    }
  });

  test('a successful open resets the count', async () => {
    const h = droppedAfterOpen();
    await h.clock.advance(2000);
    h.latest().fail();
    await h.clock.advance(4000);
    h.latest().open();
    h.latest().fail();
    assert.deepEqual(h.delays(), [2000, 4000, 2000]);
    assert.deepEqual(h.reasons(), ['connection-lost', 'connection-lost']);
  });

  test('the token refresher runs before every reconnect', async (t) => {
    const cases = [
      {
        label: 'ok: the new token replaces the old one in place',
        answer: async () => ({ ok: true, token: 'tok-2' }),
        url: 'https://svc.test/events?sessionID=s1&token=tok-2',
        pending: [90000],
      },
      {
        label: 'network error: waits again without opening',
        answer: async () => ({ ok: false, reason: 'network-error' }),
        delays: [2000, 4000],
        pending: [4000],
      },
      ...['auth-expired', 'rate-limited'].map((reason) => ({
        label: `${reason}: auth-required and stop`,
        answer: async () => ({ ok: false, reason }),
        authRequired: { reason },
      })),
      { label: 'no answer: auth-required and stop', answer: async () => undefined, authRequired: { reason: undefined } },
      {
        label: 'a refresher that throws counts as no answer',
        answer: async () => {
          throw new Error('boom');
        },
        authRequired: { reason: undefined },
      },
    ];
    for (const { label, answer, url, delays = [2000], pending = [], authRequired } of cases) {
      await t.test(label, async () => {
        let calls = 0;
        const h = droppedAfterOpen({ tokenRefresher: () => (calls++, answer()) });
        await h.clock.advance(2000);
        if (url) h.latest().open();

        assert.equal(calls, 1);
        assert.equal(h.sources.length, url ? 2 : 1);
        if (url) assert.equal(h.latest().url, url);
        assert.deepEqual(h.delays(), delays);
        assert.deepEqual(h.clock.pending(), pending);
        assert.deepEqual(h.events.filter(([type]) => type === 'auth-required').map(([, data]) => data),
          authRequired ? [authRequired] : []);
      });
    }
  });

  test('a refusal is final: neither online nor foreground restart it, connect does', async () => {
    const h = droppedAfterOpen({ tokenRefresher: async () => ({ ok: false, reason: 'auth-expired' }) });
    await h.clock.advance(2000);
    h.win.fire('online');
    h.doc.fire('visibilitychange');
    assert.deepEqual(h.clock.pending(), []);
    h.client.connect({ sessionID: 's1', token: 'tok-3' });
    assert.equal(h.sources.length, 2);
  });
});

describe('network and foreground recovery', () => {
  const waitingAtAttempt3 = async () => {
    const h = droppedAfterOpen();
    for (const delay of [2000, 4000]) {
      await h.clock.advance(delay);
      h.latest().fail();
    }
    assert.deepEqual(h.clock.pending(), [8000]);
    return h;
  };
  const recoveries = [
    ['online', (h) => h.win.fire('online')],
    ['back in the foreground', (h) => h.doc.fire('visibilitychange')],
  ];

  for (const [label, recover] of recoveries) {
    test(`${label} while waiting resets the count and retries after 2 s`, async () => {
      const h = await waitingAtAttempt3();
      recover(h);
      assert.deepEqual(h.clock.pending(), [2000]);
      await h.clock.advance(2000);
      assert.equal(h.sources.length, 4);
      h.latest().fail();
      assert.deepEqual(h.clock.pending(), [4000], 'counting starts again from 1');
    });

    test(`${label} while an attempt connects: once that source opens it stays, and the wait it started is dropped`, async () => {
      let refreshes = 0;
      const h = droppedAfterOpen({
        tokenRefresher: async () => {
          refreshes += 1;
          return { ok: true, token: `tok-${refreshes + 1}` };
        },
      });
      await h.clock.advance(2000);
      const attempt = h.latest();
      recover(h);
      attempt.open();
      assert.deepEqual(h.clock.pending(), [90000], 'only the heartbeat watchdog is left');
      await h.clock.advance(60_000);
      assert.deepEqual({ sources: h.sources.length, closed: attempt.closed, refreshes }, { sources: 2, closed: false, refreshes: 1 });
    });

    test(`${label} after max-retries-exceeded tries again`, async () => {
      const h = droppedAfterOpen();
      for (let attempt = 1; attempt <= 30; attempt++) {
        await h.clock.advance(h.clock.pending()[0]);
        h.latest().fail();
      }
      assert.deepEqual(h.clock.pending(), []);
      recover(h);
      assert.deepEqual(h.clock.pending(), [2000]);
    });
  }

  test('online while connected is ignored', () => {
    const h = setup();
    h.client.connect({ token: 't' });
    h.latest().open();
    h.win.fire('online');
    assert.deepEqual(h.clock.pending(), [90000]);
    assert.equal(h.sources.length, 1);
  });

  test('foreground while connected re-arms the watchdog; hiding changes nothing', async () => {
    const h = setup();
    h.client.connect({ token: 't' });
    h.latest().open();
    h.latest().readyState = 0;
    await h.clock.advance(60000);
    h.doc.visibilityState = 'hidden';
    h.doc.fire('visibilitychange');
    assert.deepEqual(h.clock.pending(), [30000]);
    h.doc.visibilityState = 'visible';
    h.doc.fire('visibilitychange');
    assert.deepEqual(h.clock.pending(), [90000]);
    await h.clock.advance(89999);
    assert.deepEqual(h.reasons(), []);
  });
});

describe('heartbeat watchdog', () => {
  for (const [readyState, staysOpen] of [[1, true], [0, false], [2, false]]) {
    test(`90 s without events at ready state ${readyState} ${staysOpen ? 'keeps the source' : 'reconnects'}`, async () => {
      const h = setup();
      h.client.connect({ token: 't' });
      const source = h.latest();
      source.open();
      source.readyState = readyState;
      await h.clock.advance(90000);
      if (staysOpen) {
        assert.deepEqual(h.reasons(), []);
        assert.equal(source.closed, false);
        assert.deepEqual(h.clock.pending(), [90000], 're-armed');
      } else {
        assert.deepEqual(h.reasons(), ['heartbeat-timeout']);
        assert.equal(source.closed, true);
        assert.deepEqual(h.clock.pending(), [2000], 'only the reconnect is pending');
        await h.clock.advance(2000);
        assert.equal(h.sources.length, 2);
      }
    });
  }

  test('every event re-arms it', async () => {
    const h = setup();
    h.client.connect({ token: 't' });
    h.latest().open();
    h.latest().readyState = 0;
    await h.clock.advance(60000);
    h.latest().send('heartbeat', '{"ts":1}');
    await h.clock.advance(60000);
    h.latest().send('message', '{"x":1}');
    await h.clock.advance(89999);
    assert.deepEqual(h.reasons(), []);
    await h.clock.advance(1);
    assert.deepEqual(h.reasons(), ['heartbeat-timeout']);
  });
});

describe('framing', () => {
  const cases = [
    { label: 'named event', type: 'part-updated', data: '{"a":1}', emitted: [['part-updated', { a: 1 }]] },
    {
      label: 'named event in an envelope is passed on whole',
      type: 'part-updated',
      data: '{"data":{"a":1}}',
      emitted: [['part-updated', { data: { a: 1 } }]],
    },
    {
      label: 'unnamed event with type',
      type: 'message',
      data: '{"type":"session-status","busy":true}',
      emitted: [
        ['session-status', { type: 'session-status', busy: true }],
        ['message', { type: 'session-status', busy: true }],
      ],
    },
    { label: 'unnamed event without type', type: 'message', data: '{"x":1}', emitted: [['message', { x: 1 }]] },
    { label: 'empty data', type: 'part-updated', data: '', emitted: [] },
    { label: 'the text "undefined"', type: 'part-updated', data: 'undefined', emitted: [] },
    { label: 'unnamed "undefined"', type: 'message', data: 'undefined', emitted: [] },
    { label: 'bad JSON', type: 'part-updated', data: '{oops', emitted: [], logged: '[SSE] Error parsing part-updated:' },
    { label: 'unnamed bad JSON', type: 'message', data: '{oops', emitted: [], logged: '[SSE] Failed to parse message:' },
    {
      label: 'a server-sent `error` is an event, not a failure',
      type: 'error',
      data: '{"message":"quota"}',
      emitted: [['error', { message: 'quota' }]],
    },
    { label: 'a name outside the catalogue is not listened to', type: 'plugin.x.notify', data: '{}', emitted: [] },
  ];

  for (const { label, type, data, emitted, logged } of cases) {
    test(label, () => {
      const h = setup();
      const received = [];
      for (const name of ['part-updated', 'session-status', 'message', 'plugin.x.notify']) {
        h.client.on(name, (payload) => received.push([name, payload]));
      }
      h.client.on('error', (payload) => received.push(['error', payload]));
      h.client.connect({ token: 't' });
      h.latest().open();
      h.latest().send(type, data);

      assert.deepEqual(received, emitted);
      assert.deepEqual(h.logs.error, logged ? [logged] : []);
      assert.deepEqual(h.reasons(), [], 'the stream stays up');
      assert.deepEqual(h.clock.pending(), [90000]);
    });
  }

  test('every source listens to the catalogue and to names added at run time', () => {
    const h = setup();
    h.client.addEventType('plugin.a.notify');
    h.client.connect({ token: 't' });
    h.client.addEventType('plugin.b.event');
    h.client.addEventType('plugin.b.event');
    h.client.addEventType('heartbeat');
    const received = [];
    for (const name of ['plugin.a.notify', 'plugin.b.event', 'heartbeat']) {
      h.client.on(name, (payload) => received.push([name, payload]));
    }
    for (const name of ['plugin.a.notify', 'plugin.b.event', 'heartbeat']) h.latest().send(name, '{"n":1}');
    assert.deepEqual(received.map(([name]) => name), ['plugin.a.notify', 'plugin.b.event', 'heartbeat'],
      'each name once');

    h.client.connect({ token: 't2' });
    const listened = h.latest().listenedTypes();
    for (const name of [...EVENT_CATALOGUE, 'plugin.a.notify', 'plugin.b.event', 'message', 'open', 'error']) {
      assert.ok(listened.includes(name), name);
    }
  });

  test('the log line names the URL with the token masked', () => {
    const h = setup();
    h.client.connect({ sessionID: 'ses 1', token: 'secret-token' });
    assert.equal(h.latest().url, 'https://svc.test/events?sessionID=ses+1&token=secret-token');
    assert.deepEqual(h.logs.log, ['[SSE] Connecting to https://svc.test/events?sessionID=ses+1&token=***']);
  });

  test('envelope helpers read the inner object when present', () => {
    const message = { id: 'm1' };
    for (const [data, payload, msg] of [
      [{ data: { message } }, { message }, message],
      [{ message }, { message }, message],
      [{ data: { x: 1 }, message }, { x: 1 }, message],
      [{ data: 'text', id: 'm2' }, { data: 'text', id: 'm2' }, { data: 'text', id: 'm2' }],
    ]) {
      assert.deepEqual(eventPayload(data), payload);
      assert.deepEqual(eventMessage(data), msg);
    }
  });
});

describe('handlers', () => {
  test('the function returned by on removes exactly that subscription', () => {
    const h = setup();
    const calls = [];
    const a = () => calls.push('a');
    const offFirstA = h.client.on('x', a);
    h.client.on('x', () => calls.push('b'));
    h.client.on('x', a);
    offFirstA();
    offFirstA();
    h.client.emit('x', {});
    assert.deepEqual(calls, ['b', 'a']);
  });

  test('a throwing handler is logged as a parse error of its event; the others still run', () => {
    const h = setup();
    const calls = [];
    h.client.on('part-updated', () => {
      throw new Error('consumer bug');
    });
    h.client.on('part-updated', (data) => calls.push(data));
    h.client.connect({ token: 't' });
    h.latest().open();
    h.latest().send('part-updated', '{"a":1}');
    assert.deepEqual(calls, [{ a: 1 }]);
    assert.deepEqual(h.logs.error, ['[SSE] Error parsing part-updated:']);
  });
});

describe('sources and lifecycle', () => {
  test('re-targeting replaces the source; the replaced one is ignored; the reconnect callback runs only after not being connected', async () => {
    const h = setup();
    let reconnects = 0;
    h.client.setOnReconnect(() => reconnects++);
    const received = [];
    h.client.on('part-updated', (data) => received.push(data));

    h.client.connect({ sessionID: 's1', token: 't' });
    const first = h.latest();
    first.open();
    h.client.connect({ sessionID: 's2', token: 't' });
    const second = h.latest();
    assert.equal(first.closed, true);
    second.open();

    first.open();
    first.send('part-updated', '{"from":"old"}');
    first.fail();
    second.send('part-updated', '{"from":"new"}');

    assert.deepEqual(received, [{ from: 'new' }]);
    assert.equal(h.events.filter(([type]) => type === 'connected').length, 2);
    assert.ok(h.events.every(([type, data]) => type !== 'connected' || typeof data.timestamp === 'number'));
    assert.deepEqual(h.reasons(), []);
    assert.equal(reconnects, 1);

    second.fail();
    await h.clock.advance(2000);
    h.latest().open();
    assert.equal(reconnects, 2);
  });

  test('connect installs one online and one visibility listener; close removes them and every timer', async (t) => {
    for (const [label, prepare] of [
      ['while connected', (h) => h.latest().open()],
      ['while waiting', (h) => { h.latest().open(); h.latest().fail(); }],
    ]) {
      await t.test(label, () => {
        const h = setup();
        h.client.connect({ token: 't' });
        h.client.connect({ token: 't' });
        assert.equal(h.win.count('online'), 1);
        assert.equal(h.doc.count('visibilitychange'), 1);
        prepare(h);
        assert.equal(h.clock.pending().length, 1);

        h.client.close();
        assert.equal(h.win.count('online'), 0);
        assert.equal(h.doc.count('visibilitychange'), 0);
        assert.deepEqual(h.clock.pending(), []);
        assert.ok(h.sources.every((source) => source.closed));
      });
    }
  });

  test('a refresh still in flight at close opens nothing', async () => {
    let answer;
    const h = droppedAfterOpen({ tokenRefresher: () => new Promise((resolve) => { answer = resolve; }) });
    await h.clock.advance(2000);
    h.client.close();
    answer({ ok: true, token: 'late' });
    await settle();
    assert.equal(h.sources.length, 1);
    assert.deepEqual(h.clock.pending(), []);
  });
});
