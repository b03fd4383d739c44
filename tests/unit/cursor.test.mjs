// Cursor store (module cursor), in node. Node has no localStorage, so each
// test installs an in-memory stand-in with the same interface, which the
// module reads at every call.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { Cursor } from '../../frontend/src/js/cursor.js';

class MemoryStorage {
  #items = new Map();
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
  keys() {
    return [...this.#items.keys()];
  }
}

const ORDER_KEY = 'uvra:cursor:__order__';
let storage;

beforeEach(() => {
  storage = new MemoryStorage();
  globalThis.localStorage = storage;
});

const order = () => JSON.parse(storage.getItem(ORDER_KEY));
const ids = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `c${from + i}`);

describe('Cursor', () => {
  test('get answers the last written message id, or null for an unknown conversation', () => {
    Cursor.set('c1', '01A');
    Cursor.set('c1', '01B');
    assert.equal(Cursor.get('c1'), '01B');
    assert.equal(storage.getItem('uvra:cursor:c1'), '01B');
    assert.equal(Cursor.get('c2'), null);
  });

  test('the 51st conversation evicts the least recently written one', () => {
    for (const id of ids(1, 50)) Cursor.set(id, `m-${id}`);
    Cursor.set('c1', 'm-c1-newer'); // now the most recently written
    Cursor.set('c51', 'm-c51');

    assert.equal(Cursor.get('c2'), null, 'c2 was written least recently');
    assert.equal(storage.getItem('uvra:cursor:c2'), null);
    assert.equal(Cursor.get('c1'), 'm-c1-newer');
    assert.equal(Cursor.get('c51'), 'm-c51');
    assert.deepEqual(order(), [...ids(3, 50), 'c1', 'c51']);
    assert.equal(storage.keys().length, 51, '50 cursors and the order');
  });

  test('an order that is not a JSON array reads as empty', async (t) => {
    for (const [label, stored] of [
      ['unparsable', 'not json'],
      ['an object', '{"c9":1}'],
      ['null', 'null'],
    ]) {
      await t.test(label, () => {
        storage = new MemoryStorage();
        globalThis.localStorage = storage;
        storage.setItem(ORDER_KEY, stored);
        Cursor.set('c1', 'm1');
        assert.deepEqual(order(), ['c1']);
      });
    }
  });

  test('clear removes every listed cursor and the order, nothing else', () => {
    storage.setItem('uvra_access_token', 'tok');
    storage.setItem('uvra:appstate:t:u:app:ui', '{}');
    Cursor.set('c1', 'm1');
    Cursor.set('c2', 'm2');
    Cursor.clear();
    assert.deepEqual(storage.keys().sort(), ['uvra:appstate:t:u:app:ui', 'uvra_access_token']);
    assert.equal(Cursor.get('c1'), null);
  });
});
