// Service registry and event bus of the page (module os-core), in node: the
// module touches no DOM. Each test imports its own instance (the query string
// makes a new module), so registrations and subscriptions never leak between tests.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

let instance = 0;
function freshOsCore() {
  instance += 1;
  return import(`../../frontend/src/js/os-core.js?instance=${instance}`);
}

function recorder() {
  const calls = [];
  const make = (name) => (...args) => calls.push([name, ...args]);
  return { calls, make };
}

describe('event bus', () => {
  test('a three-part name reaches its exact key and both prefix patterns, in that order', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    bus.onSSEEvent('plugin.todo.*', make('two parts'));
    bus.onSSEEvent('plugin.todo.notify', make('exact'));
    bus.onSSEEvent('plugin.*', make('one part'));
    bus.onSSEEvent('plugin.todo', make('two parts without .*'));
    bus.onSSEEvent('plugin.todo.notify.*', make('the name itself as a prefix'));
    bus.onSSEEvent('plug.*', make('a shorter word'));
    bus.onSSEEvent('plugin.todox.*', make('a longer word'));

    const data = { count: 3 };
    bus.emitSSEEvent('plugin.todo.notify', data);

    // Exact subscribers get the data only; patterns get the data and the name,
    // in the order the patterns were subscribed.
    assert.deepEqual(calls, [
      ['exact', data],
      ['two parts', data, 'plugin.todo.notify'],
      ['one part', data, 'plugin.todo.notify'],
    ]);
    assert.equal(calls[0][1], data, 'handlers receive the emitted object itself');
  });

  test('names that only look alike reach nobody', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    bus.onSSEEvent('workspace.changed', make('exact'));
    bus.onSSEEvent('workspace.*', make('pattern'));

    for (const name of ['workspace', 'workspace.changedx', 'workspaces.changed', 'Workspace.changed', 'x.workspace.changed']) {
      bus.emitSSEEvent(name, {});
    }
    assert.deepEqual(calls.map(([who]) => who), ['pattern']); // only "workspace.changedx"
  });

  test('a handler subscribed twice runs once, and off removes it by reference', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    const handler = make('h');
    const other = make('other');
    bus.onSSEEvent('mcp.status', handler);
    bus.onSSEEvent('mcp.status', handler);
    bus.onSSEEvent('mcp.status', other);
    bus.emitSSEEvent('mcp.status', 1);
    assert.deepEqual(calls, [['h', 1], ['other', 1]]);

    bus.offSSEEvent('mcp.status', make('h')); // an equal-looking function is another handler
    bus.offSSEEvent('mcp.status', handler);
    bus.offSSEEvent('never.subscribed', handler);
    bus.emitSSEEvent('mcp.status', 2);
    assert.deepEqual(calls.slice(2), [['other', 2]]);

    bus.offSSEEvent('mcp.status', other);
    bus.emitSSEEvent('mcp.status', 3);
    assert.equal(calls.length, 3);

    // After the set emptied, subscribing again starts a fresh one.
    bus.onSSEEvent('mcp.status', handler);
    bus.emitSSEEvent('mcp.status', 4);
    assert.deepEqual(calls.at(-1), ['h', 4]);
  });

  test('a subscription ends with its disposer or its signal, and one made on an aborted signal never starts', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    const disposeExact = bus.onSSEEvent('workspace.changed', make('disposer'));
    const lifetime = new AbortController();
    bus.onSSEEvent('workspace.*', make('signal'), { signal: lifetime.signal });
    const ended = new AbortController();
    ended.abort();
    bus.onSSEEvent('workspace.changed', make('too late'), { signal: ended.signal });
    bus.emitSSEEvent('workspace.changed', 1);
    assert.deepEqual(calls, [['disposer', 1], ['signal', 1, 'workspace.changed']]);
    disposeExact();
    lifetime.abort();
    bus.emitSSEEvent('workspace.changed', 2);
    assert.equal(calls.length, 2);
  });

  test('a throwing handler stops the fan-out and its error reaches the emitter', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    const failure = new Error('handler broke');
    bus.onSSEEvent('sync.file-changed', make('before'));
    bus.onSSEEvent('sync.file-changed', () => {
      throw failure;
    });
    bus.onSSEEvent('sync.file-changed', make('after, same key'));
    bus.onSSEEvent('sync.*', make('pattern'));

    assert.throws(() => bus.emitSSEEvent('sync.file-changed', 'd'), (err) => err === failure);
    assert.deepEqual(calls, [['before', 'd']]);
  });

  test('a handler that unsubscribes itself does not keep the next one from running', async () => {
    const bus = await freshOsCore();
    const { calls, make } = recorder();
    const once = (data) => {
      calls.push(['once', data]);
      bus.offSSEEvent('todo.updated', once);
    };
    bus.onSSEEvent('todo.updated', once);
    bus.onSSEEvent('todo.updated', make('steady'));
    bus.emitSSEEvent('todo.updated', 1);
    bus.emitSSEEvent('todo.updated', 2);
    assert.deepEqual(calls, [['once', 1], ['steady', 1], ['steady', 2]]);
  });
});

describe('registry', () => {
  const getters = [
    ['fetchWithAuth', (core) => core.fetchWithAuth('/x', {})],
    ['getAuth', (core) => core.getAuth()],
    ['getApiUrl', (core) => core.getApiUrl()],
    ['getRenderer', (core) => core.getRenderer()],
    ['getNotification', (core) => core.getNotification()],
    ['getCurrentSessionId', (core) => core.getCurrentSessionId()],
    ['copyToClipboard', (core) => core.copyToClipboard('t')],
    ['switchSession', (core) => core.switchSession('s')],
  ];

  test('every getter throws the exact message before the first registration', async () => {
    const core = await freshOsCore();
    for (const [name, call] of getters) {
      assert.throws(() => call(core), { message: '[os-core] registerOsCore() 尚未调用' }, name);
    }
  });

  function recordFor(label, calls) {
    return {
      fetchWithAuth: (url, options) => {
        calls.push([label, 'fetchWithAuth', url, options]);
        return `${label}-response`;
      },
      auth: { label },
      API_URL: `https://${label}.test`,
      renderer: { label },
      notification: { label },
      getCurrentSessionId: () => `${label}-session`,
      copyToClipboard: (text) => {
        calls.push([label, 'copyToClipboard', text]);
        return `${label}-copied`;
      },
      switchSession: (id) => {
        calls.push([label, 'switchSession', id]);
      },
    };
  }

  test('getters forward to the latest record; readiness settles at the first registration only', async () => {
    const core = await freshOsCore();
    let readyCount = 0;
    const readyBefore = core.whenReady().then(() => {
      readyCount += 1;
    });

    const calls = [];
    core.registerOsCore(recordFor('first', calls));
    await readyBefore;
    assert.equal(readyCount, 1);
    assert.equal(core.getApiUrl(), 'https://first.test');

    // A new sign-in replaces the record; whenReady stays the same settled promise.
    const second = recordFor('second', calls);
    core.registerOsCore(second);
    assert.equal(core.whenReady(), core.whenReady());
    await core.whenReady();

    const options = { method: 'PUT' };
    assert.equal(core.fetchWithAuth('/a', options), 'second-response');
    assert.equal(core.getAuth(), second.auth);
    assert.equal(core.getApiUrl(), 'https://second.test');
    assert.equal(core.getRenderer(), second.renderer);
    assert.equal(core.getNotification(), second.notification);
    assert.equal(core.getCurrentSessionId(), 'second-session');
    assert.equal(core.copyToClipboard('hello'), 'second-copied');
    core.switchSession('s-9');
    assert.deepEqual(calls, [
      ['second', 'fetchWithAuth', '/a', options],
      ['second', 'copyToClipboard', 'hello'],
      ['second', 'switchSession', 's-9'],
    ]);
  });

  test('registering does not touch the event bus', async () => {
    const core = await freshOsCore();
    const seen = [];
    core.onSSEEvent('plugin.changed', (data) => seen.push(data));
    core.registerOsCore(recordFor('only', []));
    core.emitSSEEvent('plugin.changed', 'still subscribed');
    assert.deepEqual(seen, ['still subscribed']);
  });
});
