// What the sidebar's conversation list holds, in node: the grouped first
// load, pages of one group, activity moving records to "today", new and
// deleted conversations, the feedback view, and the counts through all of
// it. Drawing, fetching and the user's clicks are tested in the browser
// (tests/web/conversation-list*.test.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ConversationListModel, GROUP_KEYS } from '../../frontend/src/js/im/conversation-list-model.js';

const NOW = 1_760_000_000_000;

function model({ statuses = {} } = {}) {
  return new ConversationListModel({ statusOf: (id) => statuses[id], now: () => NOW });
}

const records = (...ids) => ids.map((id) => ({ id, title: id }));

/** The groups' ids, counts and cursors, and the loaded ids, as plain data. */
function snapshot(list) {
  return {
    groups: Object.fromEntries(GROUP_KEYS.map((key) => [key, list.records(key).map((record) => record.id)])),
    counts: Object.fromEntries(GROUP_KEYS.map((key) => [key, list.count(key)])),
    cursors: Object.fromEntries(GROUP_KEYS.map((key) => [key, list.cursor(key)])),
    loaded: list.loaded.map((record) => record.id),
  };
}

const ids = (list, key) => list.records(key).map((record) => record.id);
const counts = (list) => GROUP_KEYS.map((key) => list.count(key));

/** A list after a grouped load of these groups and counts (cursors none unless given). */
function loadedWith(groups, groupCounts, { cursors = {}, statuses } = {}) {
  const list = model({ statuses });
  const answer = Object.fromEntries(Object.entries(groups).map(([key, list_]) => [key, records(...list_)]));
  list.takeGrouped({ groups: answer, counts: groupCounts, cursors });
  return list;
}

describe('the grouped first load', () => {
  const EMPTY = { today: [], yesterday: [], week: [], earlier: [] };
  const NO_CURSORS = { today: null, yesterday: null, week: null, earlier: null };
  const CASES = [
    {
      name: 'groups, counts and cursors as answered; loaded in group order',
      answer: {
        groups: { today: records('t1', 't2'), yesterday: records('y1') },
        counts: { today: 2, yesterday: 1, week: null, earlier: null },
        cursors: { today: null, yesterday: { t: 5, id: 'y1', extra: 'dropped' } },
      },
      expected: {
        groups: { ...EMPTY, today: ['t1', 't2'], yesterday: ['y1'] },
        counts: { today: 2, yesterday: 1, week: null, earlier: null },
        cursors: { ...NO_CURSORS, yesterday: { t: 5, id: 'y1' } },
        loaded: ['t1', 't2', 'y1'],
      },
    },
    {
      name: 'an answer without its parts leaves the initial values',
      answer: {},
      expected: { groups: EMPTY, counts: { today: 0, yesterday: 0, week: null, earlier: null }, cursors: NO_CURSORS, loaded: [] },
    },
    {
      name: 'no answer at all is the same as an empty one',
      answer: null,
      expected: { groups: EMPTY, counts: { today: 0, yesterday: 0, week: null, earlier: null }, cursors: NO_CURSORS, loaded: [] },
    },
    {
      name: 'records without an id, groups that are no list, counts that are no number and half cursors are dropped',
      answer: {
        groups: { today: [null, { title: 'no id' }, ...records('t1')], yesterday: 'not a list', week: { id: 'w' } },
        counts: { today: '3', yesterday: null, week: 0, earlier: 7 },
        cursors: { today: { t: 1 }, yesterday: { id: 'x' }, week: 'w', earlier: { t: 0, id: '' } },
      },
      expected: {
        groups: { ...EMPTY, today: ['t1'] },
        counts: { today: 0, yesterday: null, week: 0, earlier: 7 },
        cursors: { ...NO_CURSORS, earlier: { t: 0, id: '' } },
        loaded: ['t1'],
      },
    },
    {
      name: 'a conversation sent in two groups is loaded once',
      answer: { groups: { today: records('a', 'b'), yesterday: records('a') } },
      expected: {
        groups: { ...EMPTY, today: ['a', 'b'], yesterday: ['a'] },
        counts: { today: 0, yesterday: 0, week: null, earlier: null },
        cursors: NO_CURSORS,
        loaded: ['b', 'a'],
      },
    },
  ];
  for (const { name, answer, expected } of CASES) {
    test(name, () => {
      const list = model();
      list.takeGrouped(answer);
      assert.deepEqual(snapshot(list), expected);
    });
  }

  test('records without a status take the known one or "idle"; a status sent stays', () => {
    const list = model({ statuses: { known: 'busy', sent: 'busy' } });
    list.takeGrouped({
      groups: {
        today: [{ id: 'known' }, { id: 'unknown' }, { id: 'blank', status: '' }, { id: 'nulled', status: null }, { id: 'sent', status: 'completed' }],
      },
    });
    assert.deepEqual(list.records('today').map((record) => [record.id, record.status]), [
      ['known', 'busy'], ['unknown', 'idle'], ['blank', 'idle'], ['nulled', 'idle'], ['sent', 'completed'],
    ]);
  });

  test('a second load replaces the first in the same loaded array', () => {
    const list = loadedWith({ today: ['old'] }, { today: 1 });
    const loaded = list.loaded;
    list.takeGrouped({ groups: { yesterday: records('new') }, counts: { yesterday: 1 } });
    assert.equal(list.loaded, loaded);
    assert.deepEqual(snapshot(list).loaded, ['new']);
    assert.deepEqual(ids(list, 'today'), []);
    assert.equal(list.find('old'), undefined);
  });
});

describe('pages of one group', () => {
  test('pages append after the records shown, move the cursor and load what they add', () => {
    const list = loadedWith({ today: ['t1'] }, { today: 1, week: null, earlier: 30 });
    const first = list.appendPage('earlier', { items: records('e1', 'e2'), nextCursor: { t: 9, id: 'e2' } });
    assert.deepEqual(first.map((record) => record.id), ['e1', 'e2']);
    assert.deepEqual(list.cursor('earlier'), { t: 9, id: 'e2' });
    const last = list.appendPage('earlier', { items: records('e3'), nextCursor: null });
    assert.deepEqual(last.map((record) => record.id), ['e3']);
    assert.deepEqual(snapshot(list), {
      groups: { today: ['t1'], yesterday: [], week: [], earlier: ['e1', 'e2', 'e3'] },
      counts: { today: 1, yesterday: 0, week: null, earlier: 30 },
      cursors: { today: null, yesterday: null, week: null, earlier: null },
      loaded: ['t1', 'e1', 'e2', 'e3'],
    });
    assert.equal(list.find('e2').status, 'idle');
  });

  test('an empty page changes nothing, not even the cursor', () => {
    for (const body of [{ items: [], nextCursor: null }, {}, null, { items: 'none' }]) {
      const list = loadedWith({ earlier: ['e1'] }, {}, { cursors: { earlier: { t: 1, id: 'e1' } } });
      const before = snapshot(list);
      assert.equal(list.appendPage('earlier', body), null, JSON.stringify(body));
      assert.deepEqual(snapshot(list), before, JSON.stringify(body));
    }
  });

  test('a conversation another group shows already (it bubbled up meanwhile) is not added twice', () => {
    const list = loadedWith({ today: ['t1'], earlier: ['e1', 'e2'] }, { today: 1, earlier: null });
    list.bubble('e2');
    const fresh = list.appendPage('earlier', { items: [...records('e1', 'e2', 'e3'), { title: 'no id' }], nextCursor: { t: 3, id: 'e3' } });
    assert.deepEqual(fresh.map((record) => record.id), ['e3']);
    assert.deepEqual(ids(list, 'today'), ['e2', 't1']);
    assert.deepEqual(ids(list, 'earlier'), ['e1', 'e3']);
    assert.deepEqual(snapshot(list).loaded, ['t1', 'e1', 'e2', 'e3']);

    // A page of nothing new still moves the cursor on.
    assert.deepEqual(list.appendPage('earlier', { items: records('e1'), nextCursor: { t: 1, id: 'e1' } }), []);
    assert.deepEqual(list.cursor('earlier'), { t: 1, id: 'e1' });
  });
});

describe('activity moves a conversation to the top of "today"', () => {
  const CASES = [
    {
      name: 'from "earlier", whose count is unknown: only today\'s rises',
      id: 'e1',
      expected: { today: ['e1', 't1', 't2'], earlier: ['e2'], counts: [3, 1, null, null] },
    },
    {
      name: 'from "yesterday": its count drops and today\'s rises',
      id: 'y1',
      expected: { today: ['y1', 't1', 't2'], earlier: ['e1', 'e2'], counts: [3, 0, null, null] },
    },
    {
      name: 'from further down "today": the count stays',
      id: 't2',
      expected: { today: ['t2', 't1'], earlier: ['e1', 'e2'], counts: [2, 1, null, null] },
    },
  ];
  for (const { name, id, expected } of CASES) {
    test(name, () => {
      const list = loadedWith({ today: ['t1', 't2'], yesterday: ['y1'], earlier: ['e1', 'e2'] }, { today: 2, yesterday: 1, week: null, earlier: null });
      assert.equal(list.bubble(id), true);
      assert.deepEqual({ today: ids(list, 'today'), earlier: ids(list, 'earlier'), counts: counts(list) }, expected);
      const record = list.records('today')[0];
      assert.deepEqual([record.hasUnread, record.time.updated], [true, NOW]);
      assert.equal(list.find(id), record, 'the loaded record is the one moved');
      assert.equal(list.recordsWithId(id).length, 1, 'and no group keeps a copy');
    });
  }

  test('the activity time is set on the record\'s time, or a new one', () => {
    const list = model();
    list.takeGrouped({ groups: { today: [{ id: 'a', time: { created: 1, updated: 2 } }, { id: 'b', time: 'bad' }, { id: 'c' }] } });
    for (const id of ['a', 'b', 'c']) list.bubble(id);
    assert.deepEqual(list.records('today').map((record) => [record.id, record.time]), [
      ['c', { updated: NOW }], ['b', { updated: NOW }], ['a', { created: 1, updated: NOW }],
    ]);
  });

  test('a count at 0 is not lowered below it, and an unknown one stays unknown', () => {
    const list = loadedWith({ yesterday: ['y1'] }, { today: 0, yesterday: 0 });
    list.bubble('y1');
    assert.deepEqual(counts(list), [1, 0, null, null]);

    const unknown = loadedWith({ today: ['t1'], earlier: ['e1'] }, { today: null, yesterday: 0 });
    unknown.bubble('e1');
    unknown.addActive({ id: 'n1' });
    assert.deepEqual(counts(unknown), [null, 0, null, null]);
  });

  test('a conversation no group holds is left to the caller', () => {
    const list = loadedWith({ today: ['t1'] }, { today: 1 });
    const before = snapshot(list);
    assert.equal(list.bubble('elsewhere'), false);
    assert.deepEqual(snapshot(list), before);
  });

  test('a fetched conversation with activity goes first in "today", unread, and last among the loaded', () => {
    const list = loadedWith({ today: ['t1'], yesterday: ['y1'] }, { today: 1, yesterday: 1 });
    assert.equal(list.addActive({ id: 'n1' }), true);
    assert.equal(list.addActive({ id: 'n2', status: 'busy' }), true);
    assert.deepEqual(ids(list, 'today'), ['n2', 'n1', 't1']);
    assert.deepEqual(snapshot(list).loaded, ['t1', 'y1', 'n1', 'n2']);
    assert.deepEqual(counts(list), [3, 1, null, null]);
    assert.deepEqual(list.records('today').slice(0, 2).map((record) => [record.hasUnread, record.status]), [[true, 'busy'], [true, 'idle']]);

    for (const record of [null, {}, { id: 'child', parentID: 'p' }, { id: 'y1' }, { id: 'n1' }]) {
      const before = snapshot(list);
      assert.equal(list.addActive(record), false, JSON.stringify(record));
      assert.deepEqual(snapshot(list), before, JSON.stringify(record));
    }
  });
});

describe('recent conversations after the stream was down', () => {
  const unread = (id, fields = {}) => ({ id, hasUnread: true, ...fields });

  test('those with unread messages come to the top, the newest first; the rest is left alone', () => {
    const list = loadedWith({ today: ['t1', 't2'], yesterday: ['y1'], earlier: ['e1'] }, { today: 2, yesterday: 1, week: null, earlier: null },
      { statuses: { n1: 'busy' } });
    list.bubble('t2');
    const before = list.find('t2').time;
    list.find('e1').time = { updated: 7 };
    const changed = list.syncRecent([
      unread('n1', { time: { updated: 30 } }),
      unread('y1', { time: { updated: 20 } }),
      unread('t2', { time: { updated: 15 } }),
      unread('e1'),
      { id: 't1', hasUnread: false },
      unread('child', { parentID: 'p' }),
      unread('open'),
      { hasUnread: true },
      null,
    ], 'open');
    assert.equal(changed, true);
    assert.deepEqual(ids(list, 'today'), ['n1', 'y1', 'e1', 't2', 't1']);
    assert.deepEqual(counts(list), [5, 0, null, null]);
    assert.deepEqual(snapshot(list).loaded, ['t1', 't2', 'y1', 'e1', 'n1']);
    assert.deepEqual(list.find('y1').time, { updated: 20 }, 'a moved record takes the time the service sent');
    assert.deepEqual(list.find('e1').time, { updated: 7 }, 'or keeps its own');
    assert.equal(list.find('t2').time, before, 'one already shown unread stays as it is');
    assert.deepEqual([list.find('n1').status, list.find('n1').hasUnread, list.find('y1').hasUnread], ['busy', true, true]);
  });

  test('nothing to bring up answers false and changes nothing', () => {
    const list = loadedWith({ today: ['t1'] }, { today: 1 });
    const before = snapshot(list);
    assert.equal(list.syncRecent([{ id: 't1' }, unread('open')], 'open'), false);
    assert.equal(list.syncRecent([], null), false);
    assert.deepEqual(snapshot(list), before);
  });
});

describe('new conversations', () => {
  test('one the chat view started goes first in "today" and among the loaded, read', () => {
    const list = loadedWith({ today: ['t1'] }, { today: 1 });
    assert.equal(list.addStarted({ id: 'n1', hasUnread: true }), true);
    assert.deepEqual([ids(list, 'today'), snapshot(list).loaded, list.count('today')], [['n1', 't1'], ['n1', 't1'], 2]);
    assert.deepEqual([list.find('n1').hasUnread, list.find('n1').status], [false, 'idle']);

    for (const record of [null, 'n2', {}, { id: 'n1' }, { id: 't1' }]) {
      const before = snapshot(list);
      assert.equal(list.addStarted(record), false, JSON.stringify(record));
      assert.deepEqual(snapshot(list), before, JSON.stringify(record));
    }
  });

  const ADOPT_CASES = [
    {
      name: 'a new one goes first in both',
      setup: (list) => list.takeGrouped({ groups: { today: records('t1') }, counts: { today: 1 } }),
      adopt: { id: 'n1' },
      expected: { today: ['n1', 't1'], loaded: ['n1', 't1'], todayCount: 2 },
    },
    {
      name: 'one already grouped (a direct chat started again) stays where it is',
      setup: (list) => list.takeGrouped({ groups: { today: records('t1'), yesterday: records('d1') }, counts: { today: 1, yesterday: 1 } }),
      adopt: { id: 'd1' },
      expected: { today: ['t1'], loaded: ['t1', 'd1'], todayCount: 1 },
    },
    {
      name: 'one loaded but in no group (the feedback view) joins "today" and is loaded once',
      setup: (list) => list.takeFeedback({ items: records('f1') }),
      adopt: { id: 'f1' },
      expected: { today: ['f1'], loaded: ['f1'], todayCount: 1 },
    },
  ];
  for (const { name, setup, adopt, expected } of ADOPT_CASES) {
    test(`created from the list: ${name}`, () => {
      const list = model();
      setup(list);
      list.adoptCreated(adopt);
      assert.deepEqual({ today: ids(list, 'today'), loaded: snapshot(list).loaded, todayCount: list.count('today') }, expected);
    });
  }
});

describe('deleting', () => {
  test('a deleted conversation leaves its group, lowering only that group\'s known count, and every other place', () => {
    const list = loadedWith({ today: ['t1'], yesterday: ['y1'], week: ['w1'], earlier: ['e1'] }, { today: 1, yesterday: 1, week: 0, earlier: null });
    for (const id of ['y1', 'w1', 'e1']) list.remove(id);
    assert.deepEqual(counts(list), [1, 0, 0, null]);
    assert.deepEqual(snapshot(list).loaded, ['t1']);
    list.remove('unknown');
    assert.deepEqual(counts(list), [1, 0, 0, null]);

    list.takeFeedback({ items: records('f1', 'f2') });
    list.remove('f1');
    assert.deepEqual([list.feedback.map((record) => record.id), snapshot(list).loaded], [['f2'], ['f2']]);
  });

  test('the first record left follows the group order', () => {
    const list = loadedWith({ yesterday: ['y1'], earlier: ['e1'] }, {});
    assert.equal(list.firstRecord().id, 'y1');
    list.remove('y1');
    assert.equal(list.firstRecord().id, 'e1');
    list.remove('e1');
    assert.equal(list.firstRecord(), undefined);
  });
});

describe('the feedback view and changes to one conversation', () => {
  test('the flat view becomes the loaded list, with statuses, and leaves the groups alone', () => {
    const list = loadedWith({ today: ['t1'] }, { today: 1 }, { statuses: { f2: 'waiting-user' } });
    list.takeFeedback({ items: [...records('f1', 'f2'), { title: 'no id' }, ...records('f1')] });
    assert.deepEqual(list.feedback.map((record) => [record.id, record.status]), [['f1', 'idle'], ['f2', 'waiting-user'], ['f1', 'idle']]);
    assert.deepEqual(snapshot(list).loaded, ['f2', 'f1']);
    assert.deepEqual(ids(list, 'today'), ['t1']);
    list.takeFeedback({});
    assert.deepEqual([list.feedback, snapshot(list).loaded], [[], []]);
  });

  test('a change reaches every copy of the conversation: in a group, among the loaded and in the feedback view', () => {
    // Started from the chat view while the feedback view shows it: the group
    // and the loaded list take the service's new record, the view keeps its own.
    const list = model();
    list.takeFeedback({ items: records('a') });
    list.addStarted({ id: 'a' });
    assert.equal(list.recordsWithId('a').length, 2);
    assert.equal(list.update('a', { title: 'new', status: 'busy' }), true);
    for (const record of [...list.records('today'), ...list.loaded, ...list.feedback]) {
      assert.deepEqual([record.title, record.status], ['new', 'busy']);
    }
    assert.equal(list.update('missing', { title: 'x' }), false);
  });
});

describe('open groups and the empty list', () => {
  test('today and yesterday start open; a toggle flips one group; clearing restores the defaults', () => {
    const list = model();
    const open = () => GROUP_KEYS.map((key) => list.isExpanded(key));
    assert.deepEqual(open(), [true, true, false, false]);
    assert.equal(list.toggle('week'), true);
    assert.equal(list.toggle('today'), false);
    assert.deepEqual(open(), [false, true, true, false]);
    list.clear();
    assert.deepEqual(open(), [true, true, false, false]);
  });

  const FIRST_PAGE_CASES = [
    ['an unknown count', { week: null }, [], true],
    ['a count above 0', { week: 4 }, [], true],
    ['a count of 0', { week: 0 }, [], false],
    ['records already there', { week: 4 }, ['w1'], false],
  ];
  for (const [name, groupCounts, week, wanted] of FIRST_PAGE_CASES) {
    test(`an opened group with ${name} ${wanted ? 'asks' : 'does not ask'} for its first page`, () => {
      const list = loadedWith({ week }, groupCounts);
      assert.equal(list.needsFirstPage('week'), wanted);
    });
  }

  const EMPTY_CASES = [
    ['every count 0', { today: 0, yesterday: 0, week: 0, earlier: 0 }, {}, true],
    ['older counts unknown', { today: 0, yesterday: 0, week: null, earlier: null }, {}, false],
    ['a count above 0 with nothing loaded', { today: 0, yesterday: 0, week: 3, earlier: 0 }, {}, false],
    ['a record with counts of 0', { today: 0, yesterday: 0, week: 0, earlier: 0 }, { today: ['t1'] }, false],
  ];
  for (const [name, groupCounts, groups, empty] of EMPTY_CASES) {
    test(`the list is ${empty ? '' : 'not '}empty with ${name}`, () => {
      assert.equal(loadedWith(groups, groupCounts).isEmpty(), empty);
    });
  }

  test('clearing empties every place and brings the initial counts back', () => {
    const list = loadedWith({ today: ['t1'], earlier: ['e1'] }, { today: 1, earlier: 1 }, { cursors: { earlier: { t: 1, id: 'e1' } } });
    list.takeFeedback({ items: records('f1') });
    const loaded = list.loaded;
    list.clear();
    assert.deepEqual(snapshot(list), {
      groups: { today: [], yesterday: [], week: [], earlier: [] },
      counts: { today: 0, yesterday: 0, week: null, earlier: null },
      cursors: { today: null, yesterday: null, week: null, earlier: null },
      loaded: [],
    });
    assert.equal(list.loaded, loaded);
    assert.deepEqual(list.feedback, []);
  });
});
