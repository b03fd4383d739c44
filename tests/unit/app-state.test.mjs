// Local layers of the per-app state store (module app-state), in node.
// Node has no localStorage, so each test installs a small in-memory stand-in
// with the same interface (getItem, setItem, removeItem, key, length) as
// globalThis.localStorage, which the module reads at every call. Each test
// also imports its own module instance, so identity and watchers start fresh.
// The business layer talks to the service and is tested end to end in tests/web.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(index) {
    return [...this.#items.keys()][index] ?? null;
  }
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
  snapshot() {
    return Object.fromEntries(this.#items);
  }
}

let instance = 0;
let storage;
let AppState;

beforeEach(async () => {
  storage = new MemoryStorage();
  globalThis.localStorage = storage;
  instance += 1;
  ({ AppState } = await import(`../../frontend/src/js/app-state.js?instance=${instance}`));
});

const stored = (key) => JSON.parse(storage.getItem(key));

describe('local layers', () => {
  test('each app and layer is one JSON object under a key made of tenant, user, app and layer', () => {
    AppState.init('t1', 'u1');
    const sidebar = AppState.for('conversation-sidebar');
    sidebar.workspace.set('openedSessionId', 's-1');
    sidebar.ui.merge({ width: 240, collapsed: false });
    AppState.for('win-setup').ui.set('activeTab', 'general');

    assert.deepEqual(storage.snapshot(), {
      'uvra:appstate:t1:u1:conversation-sidebar:workspace': '{"openedSessionId":"s-1"}',
      'uvra:appstate:t1:u1:conversation-sidebar:ui': '{"width":240,"collapsed":false}',
      'uvra:appstate:t1:u1:win-setup:ui': '{"activeTab":"general"}',
    });
    assert.equal(sidebar.workspace.get('openedSessionId'), 's-1');
    assert.equal(sidebar.ui.get('openedSessionId'), null, 'layers are separate');
    assert.equal(sidebar.workspace.get('never-written'), null);
    assert.equal(AppState.for('conversation-sidebar'), AppState.for('conversation-sidebar'), 'one instance per app id');
  });

  test('a user without a tenant is keyed with the user id in the tenant part', () => {
    // The boot passes tenantID || id.
    const user = { id: 'u-solo' };
    AppState.init(user.tenantID || user.id, user.id);
    AppState.for('wallpaper').ui.set('k', 1);
    assert.deepEqual(Object.keys(storage.snapshot()), ['uvra:appstate:u-solo:u-solo:wallpaper:ui']);
  });

  test('get, getAll, merge and clear', () => {
    AppState.init('t', 'u');
    const ui = AppState.for('app').ui;
    ui.set('a', 1);
    ui.merge({ b: { nested: true }, a: 2 });
    assert.deepEqual(ui.getAll(), { a: 2, b: { nested: true } });

    const copy = ui.getAll();
    copy.a = 99;
    assert.equal(ui.get('a'), 2, 'getAll hands out a copy');

    ui.set('gone', null);
    assert.equal(ui.get('gone'), null);

    const hostile = ui.getAll();
    ui.set('__proto__', { polluted: true });
    assert.equal({}.polluted, undefined, 'a "__proto__" key stays an ordinary member');
    assert.deepEqual(ui.get('__proto__'), { polluted: true });
    assert.deepEqual(Object.keys(hostile), ['a', 'b', 'gone']);

    ui.clear();
    assert.deepEqual(ui.getAll(), {});
    assert.equal(storage.getItem('uvra:appstate:t:u:app:ui'), '{}');
  });

  test('corrupt or non-object values read as empty, and the next write replaces them', () => {
    AppState.init('t', 'u');
    const cases = ['{not json', '42', '"text"', '[1,2]', 'null'];
    for (const [i, raw] of cases.entries()) {
      const appId = `app-${i}`;
      storage.setItem(`uvra:appstate:t:u:${appId}:workspace`, raw);
      const layer = AppState.for(appId).workspace;
      assert.deepEqual(layer.getAll(), {}, raw);
      assert.equal(layer.get('x'), null, raw);
      layer.set('x', 1);
      assert.deepEqual(stored(`uvra:appstate:t:u:${appId}:workspace`), { x: 1 }, raw);
    }
  });

  test('storage that throws on access reads as empty and fails no write', () => {
    globalThis.localStorage = {
      getItem() { throw new Error('SecurityError'); },
      setItem() { throw new Error('QuotaExceededError'); },
    };
    const errors = [];
    const original = console.error;
    console.error = (...args) => errors.push(args);
    try {
      AppState.init('t', 'u');
      const seen = [];
      const ui = AppState.for('app').ui;
      ui.watch('k', (v) => seen.push(v));
      ui.set('k', 'v');
      assert.equal(ui.get('k'), null);
      assert.deepEqual(seen, [null, 'v'], 'watchers still learn of the change');
      assert.equal(errors.length, 1, 'the failed write is logged once');
    } finally {
      console.error = original;
    }
  });
});

describe('watchers', () => {
  test('watch calls at once with the current value (null when never written) and returns a remover', () => {
    AppState.init('t', 'u');
    const layer = AppState.for('conversation-sidebar').workspace;
    layer.set('written', 'yes');
    const seen = [];
    const stopA = layer.watch('never', (v) => seen.push(['never', v]));
    layer.watch('written', (v) => seen.push(['written', v]));
    assert.deepEqual(seen, [['never', null], ['written', 'yes']]);

    layer.set('never', 1);
    stopA();
    stopA(); // removing twice is harmless
    layer.set('never', 2);
    assert.deepEqual(seen.slice(2), [['never', 1]]);
  });

  test('watchers run after the write, in subscription order, and merge notifies in the order of its object', () => {
    AppState.init('t', 'u');
    const layer = AppState.for('app').ui;
    const seen = [];
    layer.watch('b', (v) => seen.push(['b-first', v, layer.get('b')]));
    layer.watch('a', (v) => seen.push(['a', v, layer.get('a')]));
    layer.watch('b', (v) => seen.push(['b-second', v]));
    layer.watch('c', (v) => seen.push(['c', v]));
    seen.length = 0;

    layer.merge({ b: 2, a: 1 });
    assert.deepEqual(seen, [
      ['b-first', 2, 2], // the watcher already reads the new value
      ['b-second', 2],
      ['a', 1, 1],
    ]);

    seen.length = 0;
    layer.clear();
    assert.deepEqual(seen, [], 'clear calls no watcher');
  });

  test('watchers are per app, layer and key', () => {
    AppState.init('t', 'u');
    const seen = [];
    AppState.for('one').ui.watch('k', (v) => seen.push(v));
    seen.length = 0;
    AppState.for('two').ui.set('k', 'other app');
    AppState.for('one').workspace.set('k', 'other layer');
    AppState.for('one').ui.set('k2', 'other key');
    assert.deepEqual(seen, []);
  });

  test('before init writes are dropped but watchers are called; watchers survive init and clearLocal', () => {
    const layer = AppState.for('conversation-sidebar').workspace;
    const seen = [];
    layer.watch('openedSessionId', (v) => seen.push(v));

    assert.equal(AppState.isReady(), false);
    layer.set('openedSessionId', 'early');
    layer.merge({ openedSessionId: 'early-merge' });
    assert.deepEqual(storage.snapshot(), {}, 'nothing written before init');
    assert.equal(layer.get('openedSessionId'), null);

    AppState.init('t', 'u');
    AppState.for('conversation-sidebar').workspace.set('openedSessionId', 'after-init');
    AppState.clearLocal();
    AppState.for('conversation-sidebar').workspace.set('openedSessionId', 'after-logout');
    assert.deepEqual(seen, [null, 'early', 'early-merge', 'after-init', 'after-logout']);
    assert.deepEqual(storage.snapshot(), {});
  });

  test('a layer held across a sign-in follows the new identity', () => {
    const held = AppState.for('app').ui;
    AppState.init('t', 'u1');
    held.set('k', 'of u1');
    AppState.clearLocal();
    AppState.init('t', 'u2');
    assert.equal(held.get('k'), null);
    held.set('k', 'of u2');
    assert.deepEqual(Object.keys(storage.snapshot()), ['uvra:appstate:t:u2:app:ui']);
  });
});

describe('identity', () => {
  test('clearLocal removes exactly the signed-out user\'s keys and resets the identity', () => {
    const others = {
      'uvra:appstate:t1:u10:app:ui': '{"a":1}', // a user id that extends the signed-out one
      'uvra:appstate:t1:u2:app:ui': '{"a":2}',
      'uvra:appstate:t2:u1:app:ui': '{"a":3}', // the same user id in another tenant
      'uvra_access_token': 'tok',
      'uvra:cursor:c1': '5',
    };
    for (const [key, value] of Object.entries(others)) storage.setItem(key, value);

    AppState.init('t1', 'u1');
    const first = AppState.for('app');
    first.ui.set('a', 'mine');
    first.workspace.set('b', 'mine');
    AppState.for('wallpaper').ui.set('c', 'mine');

    AppState.clearLocal();
    assert.deepEqual(storage.snapshot(), others);
    assert.equal(AppState.isReady(), false);
    assert.notEqual(AppState.for('app'), first, 'instances are dropped');
  });

  test('init drops instances and runs queued ready callbacks once; onReady runs at once when identified', () => {
    const order = [];
    AppState.onReady(() => order.push('queued 1'));
    AppState.onReady(() => {
      throw new Error('one broken callback');
    });
    AppState.onReady(() => order.push(`queued 2 sees ready=${AppState.isReady()}`));
    const before = AppState.for('app');
    assert.deepEqual(order, []);

    const original = console.error;
    const errors = [];
    console.error = (...args) => errors.push(args);
    try {
      AppState.init('t', 'u');
    } finally {
      console.error = original;
    }
    assert.deepEqual(order, ['queued 1', 'queued 2 sees ready=true']);
    assert.equal(errors.length, 1, 'a throwing callback is logged and does not stop the others');
    assert.notEqual(AppState.for('app'), before);

    AppState.onReady(() => order.push('immediate'));
    assert.deepEqual(order.at(-1), 'immediate');

    AppState.init('t', 'u-next');
    assert.equal(order.length, 3, 'callbacks already run are forgotten');

    AppState.clearLocal();
    AppState.onReady(() => order.push('after logout'));
    assert.equal(order.length, 3);
    AppState.init('t', 'u');
    assert.equal(order.at(-1), 'after logout');
  });
});
