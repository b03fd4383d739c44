// The one list of built-in apps (module builtin-apps), in node: who sees an
// app, and the dock configuration its owner registers. What the page builds
// from the list is tested in tests/web/function-panel.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { BUILTIN_APPS, BUILTIN_BY_KEY, BUILTIN_BY_WINID, isShownTo, windowConfig } from '../../frontend/src/js/builtin-apps.js';

describe('the list', () => {
  test('keys and window ids name one app each, so the lookups lose none', () => {
    assert.equal(Object.keys(BUILTIN_BY_KEY).length, BUILTIN_APPS.length);
    assert.equal(Object.keys(BUILTIN_BY_WINID).length, BUILTIN_APPS.length);
  });

  test('entries and their geometry cannot be changed by a caller', () => {
    const entry = BUILTIN_BY_KEY.user;
    assert.throws(() => { entry.label = 'x'; }, TypeError);
    assert.throws(() => { entry.geometry.left = 0; }, TypeError);
  });
});

describe('isShownTo', () => {
  const cases = [
    { key: 'workspace', administrator: false, shown: true },
    { key: 'workspace', administrator: true, shown: true },
    { key: 'admin', administrator: false, shown: false },
    { key: 'admin', administrator: true, shown: true },
    { key: 'admin', administrator: undefined, shown: false },
  ];
  for (const { key, administrator, shown } of cases) {
    test(`${key} to ${administrator ? 'an administrator' : `a member (${administrator})`}: ${shown ? 'shown' : 'hidden'}`, () => {
      assert.equal(isShownTo(BUILTIN_BY_KEY[key], administrator), shown);
    });
  }

  test('an entry kept for a role nobody knows is shown to nobody', () => {
    assert.equal(isShownTo({ ...BUILTIN_BY_KEY.admin, role: 'auditor' }, true), false);
  });
});

describe('windowConfig', () => {
  test('the dock fields come from the list; the owner adds its own', () => {
    const onOpen = () => {};
    assert.deepEqual(windowConfig('user'), { id: 'win-user', title: '账户', dockIcon: 'ri-user-3-line', dockClass: 'dock-user' });
    assert.deepEqual(windowConfig('setup', { onOpen }), {
      id: 'win-setup', title: '设置', dockIcon: 'ri-settings-3-line', dockClass: 'dock-setup', onOpen,
    });
  });

  const refused = [
    { key: 'mail', why: 'a window never registered' },
    { key: 'nope', why: 'no such app' },
    { key: 'toString', why: 'a name every object answers' },
  ];
  for (const { key, why } of refused) {
    test(`${key} (${why}) is refused with the exact message`, () => {
      assert.throws(() => windowConfig(key), { message: `[Apps] ${key} 不是注册到程序坞的内置应用` });
    });
  }
});
