// The sidebar's conversation list in the signed-in page against the real
// service: the grouped load and paging, live updates, the read cursor and
// deleting. Each case builds a list of its own (tests/lib/conversation-list-page.mjs).
// A few answers the service cannot be made to give (unknown counts, counts
// above 99, failures) are fulfilled by route interception; each such case
// says so. What the list holds is tested without a browser in
// tests/unit/conversation-list-model.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { holdRequests, useServiceAndBrowser } from '../lib/browser.mjs';
import {
  conversationListFixture, DAY_MS, groupOf, header, item, listRequests, loadMore, readTree,
} from '../lib/conversation-list-page.mjs';
import { createTestUser } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 90_000;
const READ_CURSOR_DEBOUNCE_MS = 2_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const { seedConversation, seedAt, withList } = conversationListFixture(web);

// ---- Loading ------------------------------------------------------------------

describe('grouped load and paging', { timeout: TIMEOUT * 4 }, () => {
  test('the first load shows today and yesterday newest first, with their counts; older groups start collapsed', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [today1, today2, today3] = await seedAt(user, [1_000, 2_000, 3_000]);
    const [yesterday1] = await seedAt(user, [DAY_MS]);
    await seedAt(user, [30 * DAY_MS]);

    await withList(user, {}, async (page) => {
      const tree = await page.evaluate(readTree);
      assert.equal(tree.empty, null);
      assert.deepEqual(tree.groups.map(({ key, label, collapsed, hidden }) => ({ key, label, collapsed, hidden })), [
        { key: 'today', label: '今天', collapsed: false, hidden: false },
        { key: 'yesterday', label: '昨天', collapsed: false, hidden: false },
        { key: 'week', label: '本周', collapsed: true, hidden: true },
        { key: 'earlier', label: '更早', collapsed: true, hidden: true },
      ]);
      assert.deepEqual(groupOf(tree, 'today').ids, [today1.id, today2.id, today3.id]);
      assert.equal(groupOf(tree, 'today').count, '3');
      assert.deepEqual(groupOf(tree, 'yesterday').ids, [yesterday1.id]);
      assert.equal(groupOf(tree, 'yesterday').count, '1');
      assert.deepEqual(tree.loaded, [today1.id, today2.id, today3.id, yesterday1.id]);
      assert.deepEqual(await page.evaluate(() => window.__t.list.firstRecord()?.id), today1.id);

      const [request] = await listRequests(page, (url) => url.searchParams.get('grouped') === '1');
      const query = request.url.searchParams;
      assert.equal(query.get('limit'), '20');
      assert.equal(query.get('tzOffset'), String(await page.evaluate(() => new Date().getTimezoneOffset())));

      await page.click(item(today2.id));
      assert.deepEqual(await page.evaluate(() => window.__t.switched), [today2.id]);
    });
  });

  // Fulfilled answers: the service never reports unknown counts for the
  // recent groups nor lets a test fill a group with 150 conversations cheaply.
  const COUNT_CASES = [
    {
      name: 'unknown older counts show four headers, not the empty text',
      answer: { groups: {}, counts: { today: 0, yesterday: 0, week: null, earlier: null }, cursors: {} },
      empty: null,
      counts: ['0', '0', '', ''],
    },
    {
      name: 'every count exactly 0 shows only the empty text',
      answer: { groups: {}, counts: { today: 0, yesterday: 0, week: 0, earlier: 0 }, cursors: {} },
      empty: '暂无会话',
      counts: [],
    },
    {
      name: 'counts of 100 and more are capped',
      answer: { groups: {}, counts: { today: 150, yesterday: 99, week: 100, earlier: null }, cursors: {} },
      empty: null,
      counts: ['99+', '99', '99+', ''],
    },
    {
      name: 'an answer without its parts falls back to the initial counts',
      answer: {},
      empty: null,
      counts: ['0', '0', '', ''],
    },
  ];

  test('counts: null shows nothing, 0 shows 0, 100 and more show 99+', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withList(user, { load: false }, async (page) => {
      for (const { name, answer, empty, counts } of COUNT_CASES) {
        await page.route(/\/conversations\?grouped=1/, (route) => route.fulfill({ json: answer }));
        await page.evaluate(async () => {
          window.__t.list.reset();
          await window.__t.list.loadGrouped();
        });
        await page.unroute(/\/conversations\?grouped=1/);
        const tree = await page.evaluate(readTree);
        assert.equal(tree.empty, empty, name);
        assert.deepEqual(tree.groups.map((group) => group.count), counts, name);
      }

      // The last case left week's count unknown: opening it asks the service for its first page.
      const weekPage = page.waitForResponse((response) => new URL(response.url()).searchParams.get('group') === 'week');
      await page.click(header('week'));
      await weekPage;
      assert.equal(groupOf(await page.evaluate(readTree), 'week').hidden, false);
      const [request] = await listRequests(page, (url) => url.searchParams.get('group') === 'week');
      const query = request.url.searchParams;
      assert.equal(query.get('limit'), '20');
      assert.equal(query.has('before'), false);
    });
  });

  test('opening "earlier" loads its first page; load-more continues after a failure without repeats', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const agos = Array.from({ length: 25 }, (_, i) => (30 + i) * DAY_MS);
    const seeded = await seedAt(user, agos);

    await withList(user, {}, async (page) => {
      await page.click(header('earlier'));
      await page.waitForSelector(loadMore('earlier'));
      let tree = await page.evaluate(readTree);
      const earlier = groupOf(tree, 'earlier');
      assert.equal(earlier.collapsed, false);
      assert.deepEqual(earlier.ids, seeded.slice(0, 20).map((conv) => conv.id));
      assert.equal(earlier.loadMore, '加载更多');

      // The next page is held, then fails: the button offers a retry.
      const held = await holdRequests(page, (url) => url.searchParams.get('group') === 'earlier' && url.searchParams.has('before'));
      await page.click(loadMore('earlier'));
      await held.arrived;
      assert.deepEqual(
        await page.$eval(loadMore('earlier'), (button) => [button.textContent, button.disabled]),
        ['加载中...', true],
      );
      await held.held[0].abort();
      await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '加载失败，点击重试', loadMore('earlier'));
      assert.equal(await page.$eval(loadMore('earlier'), (button) => button.disabled), false);
      await page.unrouteAll();

      await page.click(loadMore('earlier'));
      await page.waitForFunction(() => !document.querySelector('#test-list .conversation-load-more'));
      tree = await page.evaluate(readTree);
      assert.deepEqual(groupOf(tree, 'earlier').ids, seeded.map((conv) => conv.id));
      assert.equal(new Set(tree.loaded).size, tree.loaded.length);
      for (const conv of seeded) assert.ok(tree.loaded.includes(conv.id));

      const continued = await listRequests(page, (url) => url.searchParams.get('group') === 'earlier' && url.searchParams.has('before'));
      const query = continued.at(-1).url.searchParams;
      assert.equal(query.get('beforeId'), seeded[19].id);
      assert.equal(query.get('limit'), '20');
    });
  });
});

// ---- Live updates --------------------------------------------------------------

describe('live updates', { timeout: TIMEOUT * 5 }, () => {
  test('activity in "earlier" moves the conversation to the top of "today", unread, with both counts', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [recent] = await seedAt(user, [1_000]);
    const [yesterday] = await seedAt(user, [DAY_MS]);
    const [old, older] = await seedAt(user, [40 * DAY_MS, 41 * DAY_MS]);

    await withList(user, {}, async (page) => {
      await page.click(header('earlier'));
      await page.waitForSelector(item(old.id));
      const before = await page.evaluate(readTree);

      const message = await web.hooks.addMessage(old.id, { role: 'assistant', text: 'hi', announce: 'none' });
      await page.evaluate((payload) => window.__t.list.bubble(payload), { data: { message: message.message ?? message } });

      const after = await page.evaluate(readTree);
      assert.deepEqual(groupOf(after, 'today').ids, [old.id, recent.id]);
      assert.equal(groupOf(after, 'today').count, String(Number(groupOf(before, 'today').count) + 1));
      assert.deepEqual(groupOf(after, 'earlier').ids, [older.id]);
      const earlierBefore = groupOf(before, 'earlier').count;
      assert.equal(groupOf(after, 'earlier').count, earlierBefore === '' ? '' : String(Number(earlierBefore) - 1));
      assert.equal(await page.locator(`${item(old.id)} .conversation-unread-dot`).count(), 1);
      assert.equal(await page.locator(`${item(recent.id)} .conversation-unread-dot`).count(), 0);

      await page.click(item(old.id));
      assert.deepEqual(await page.evaluate(() => window.__t.switched), [old.id]);

      // "yesterday" has a known count, which drops by one.
      await page.evaluate((id) => window.__t.list.bubble({ message: { sessionID: id } }), yesterday.id);
      const last = await page.evaluate(readTree);
      assert.deepEqual(groupOf(last, 'today').ids, [yesterday.id, old.id, recent.id]);
      assert.deepEqual([groupOf(last, 'today').count, groupOf(last, 'yesterday').count], ['3', '0']);
      assert.equal(groupOf(last, 'earlier').collapsed, false);
    });
  });

  test('activity in a conversation not listed yet fetches it and puts it first in "today"', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [recent] = await seedAt(user, [1_000]);

    await withList(user, {}, async (page) => {
      const fresh = await seedConversation(user, { kind: 'ai', title: '新来的' });
      await page.evaluate((id) => window.__t.list.bubble({ message: { id: 'm1', sessionID: id, role: 'user' } }), fresh.id);
      const tree = await page.evaluate(readTree);
      assert.deepEqual(groupOf(tree, 'today').ids, [fresh.id, recent.id]);
      assert.equal(groupOf(tree, 'today').count, '2');
      assert.ok(tree.loaded.includes(fresh.id));
      assert.equal(await page.locator(`${item(fresh.id)} .conversation-unread-dot`).count(), 1);
    });
  });

  test('activity that must not reach the list changes nothing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const stranger = await createTestUser(web.service);
    const [recent, open] = await seedAt(user, [1_000, 2_000]);
    const [yesterday] = await seedAt(user, [DAY_MS]);
    const child = await seedConversation(user, { parentID: recent.id });
    const foreign = await seedConversation(stranger);

    const CASES = [
      { name: 'a message of a child conversation', message: { sessionID: yesterday.id, parentID: 'parent-message' } },
      { name: 'a child conversation not listed', message: { sessionID: child.id } },
      { name: 'the open conversation', message: { sessionID: open.id } },
      { name: 'a conversation of another user', message: { sessionID: foreign.id } },
      { name: 'a conversation that does not exist', message: { sessionID: 'no-such-conversation' } },
    ];

    await withList(user, {}, async (page) => {
      await page.evaluate((id) => {
        window.__t.openId = id;
      }, open.id);
      const before = await page.evaluate(readTree);
      for (const { name, message } of CASES) {
        await page.evaluate((payload) => window.__t.list.bubble(payload), { message: { id: 'm', role: 'assistant', ...message } });
        assert.deepEqual(await page.evaluate(readTree), before, name);
        assert.equal(await page.locator('#test-list .conversation-unread-dot').count(), 0, name);
      }
    });
  });

  test('status dots: one per item with the last status, none for idle and paused, kept by a re-render', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [conv] = await seedAt(user, [1_000]);
    const STATUS_CASES = [
      ['busy', 'busy'],
      ['retry', 'busy'],
      ['waiting-user', 'waiting'],
      ['completed', 'completed'],
      ['failed', 'completed'],
      ['paused', null],
      ['idle', null],
      ['no-such-status', null],
    ];
    const dots = (page) => page.$$eval(`${item(conv.id)} .conversation-status-dot`, (els) => els.map((el) => el.className));

    await withList(user, {}, async (page) => {
      for (const [status, modifier] of STATUS_CASES) {
        await page.evaluate(([id, type]) => window.__t.list.setStatus(id, type), [conv.id, status]);
        assert.deepEqual(await dots(page), modifier ? [`conversation-status-dot ${modifier}`] : [], status);
      }

      for (const status of ['busy', 'retry', 'busy', 'waiting-user', 'completed']) {
        await page.evaluate(([id, type]) => window.__t.list.setStatus(id, type), [conv.id, status]);
      }
      assert.deepEqual(await dots(page), ['conversation-status-dot completed']);
      await page.evaluate(() => window.__t.list.render());
      assert.deepEqual(await dots(page), ['conversation-status-dot completed']);
      await page.evaluate((id) => window.__t.list.setStatus(id, 'idle'), conv.id);
      assert.deepEqual(await dots(page), []);
    });
  });

  test('titles and app names change in place, as text', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [conv] = await seedAt(user, [1_000]);
    const hostile = '<img src=x onerror=__pwned=1>';

    await withList(user, {}, async (page) => {
      const read = () => page.$eval(item(conv.id), (el) => ({
        title: el.querySelector('.conversation-item-title').textContent,
        apps: el.querySelector('.conversation-app-names')?.textContent ?? null,
        firstInSubtitle: el.querySelector('.conversation-item-subtitle').firstElementChild?.className ?? null,
        images: el.querySelectorAll('img').length,
      }));

      await page.evaluate(([id, title]) => window.__t.list.setTitle(id, title), [conv.id, hostile]);
      await page.evaluate(([id, apps]) => window.__t.list.setActiveApps(id, apps), [conv.id, ['email', 'schedule', 'quillworks', '<b>x</b>']]);
      assert.deepEqual(await read(), {
        title: hostile,
        apps: '邮件、日程、工坊、<b>x</b>',
        firstInSubtitle: 'conversation-app-names',
        images: 0,
      });
      assert.equal(await page.evaluate(() => window.__t.list.find(window.__t.list.loaded[0].id).title), hostile);

      await page.evaluate((id) => window.__t.list.setActiveApps(id, []), conv.id);
      assert.equal((await read()).apps, null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('a conversation created in the chat view is put first in "today", read; failures change nothing or reload', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const stranger = await createTestUser(web.service);
    const [recent] = await seedAt(user, [1_000]);
    const foreign = await seedConversation(stranger);

    await withList(user, {}, async (page) => {
      const created = await seedConversation(user);
      await page.evaluate((id) => window.__t.list.prependNewConversation(id, 'first words'), created.id);
      let tree = await page.evaluate(readTree);
      assert.deepEqual(groupOf(tree, 'today').ids, [created.id, recent.id]);
      assert.equal(groupOf(tree, 'today').count, '2');
      assert.equal(tree.loaded[0], created.id);
      assert.equal(await page.locator(`${item(created.id)} .conversation-unread-dot`).count(), 0);

      for (const id of [created.id, foreign.id, 'no-such-conversation']) {
        await page.evaluate((target) => window.__t.list.prependNewConversation(target, ''), id);
        assert.deepEqual(await page.evaluate(readTree), tree, id);
      }

      // A request that throws falls back to a fresh grouped load.
      const grouped = async () => (await listRequests(page, (url) => url.searchParams.get('grouped') === '1')).length;
      const loadsBefore = await grouped();
      await page.route(/\/conversations\/[^/?]+$/, (route) => route.abort());
      await page.evaluate((id) => window.__t.list.prependNewConversation(id, ''), created.id);
      await page.unrouteAll();
      assert.equal(await grouped(), loadsBefore + 1);
      tree = await page.evaluate(readTree);
      assert.deepEqual(groupOf(tree, 'today').ids, [created.id, recent.id]);
    });
  });
});

// ---- Read cursor ---------------------------------------------------------------

describe('read cursor', { timeout: TIMEOUT * 2 }, () => {
  test('the debounce posts once, 2 s after the last call, for the conversation it named', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [first, second] = await seedAt(user, [1_000, 2_000]);
    const readPosts = (page) => listRequests(page, (url) => url.pathname.endsWith('/read'));

    await withList(user, { clock: true }, async (page) => {
      for (const conv of [first, second]) {
        await page.evaluate((id) => window.__t.list.bubble({ message: { sessionID: id } }), conv.id);
      }
      assert.equal(await page.locator('#test-list .conversation-unread-dot').count(), 2);

      await page.evaluate((id) => window.__t.list.scheduleReadCursor(id), first.id);
      await page.clock.runFor(1_500);
      await page.evaluate((id) => {
        window.__t.list.scheduleReadCursor(id);
        window.__t.list.scheduleReadCursor(id);
      }, second.id);
      await page.clock.runFor(READ_CURSOR_DEBOUNCE_MS - 1);
      assert.equal((await readPosts(page)).length, 0);

      const posted = page.waitForResponse((response) => new URL(response.url()).pathname.endsWith('/read'));
      await page.clock.runFor(1);
      await posted;
      await page.waitForFunction((selector) => !document.querySelector(`${selector} .conversation-unread-dot`), item(second.id));
      const posts = await readPosts(page);
      assert.deepEqual(posts.map(({ method, url }) => [method, url.pathname]), [['POST', `/conversations/${second.id}/read`]]);
      assert.equal(await page.locator(`${item(first.id)} .conversation-unread-dot`).count(), 1);

      // Disposing the list drops a pending update.
      await page.evaluate((id) => {
        window.__t.list.scheduleReadCursor(id);
        window.__t.list.dispose();
      }, first.id);
      await page.clock.runFor(READ_CURSOR_DEBOUNCE_MS * 2);
      assert.equal((await readPosts(page)).length, 1);
    });
  });

  test('the unread mark goes even when the update fails', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [conv] = await seedAt(user, [1_000]);
    const FAILURES = [
      ['a failing status', (route) => route.fulfill({ status: 500, json: { error: 'boom' } })],
      ['a network failure', (route) => route.abort()],
    ];

    await withList(user, {}, async (page) => {
      for (const [name, answer] of FAILURES) {
        await page.evaluate((id) => window.__t.list.bubble({ message: { sessionID: id } }), conv.id);
        assert.equal(await page.locator(`${item(conv.id)} .conversation-unread-dot`).count(), 1, name);
        await page.route(/\/read$/, answer);
        await page.evaluate((id) => window.__t.list.patchReadCursor(id), conv.id);
        await page.unrouteAll();
        assert.equal(await page.locator(`${item(conv.id)} .conversation-unread-dot`).count(), 0, name);
        assert.equal(await page.evaluate((id) => window.__t.list.find(id).hasUnread, conv.id), false, name);
      }
    });
  });
});

// ---- Deleting ------------------------------------------------------------------

describe('deleting', { timeout: TIMEOUT * 2 }, () => {
  test('the context menu deletes after confirmation and lowers only its own group', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [today1, today2] = await seedAt(user, [1_000, 2_000]);
    const [yesterday] = await seedAt(user, [DAY_MS]);

    await withList(user, {}, async (page) => {
      const menu = '.conversation-ctx-menu.open';
      await page.click(item(yesterday.id), { button: 'right' });
      assert.deepEqual(await page.$eval(menu, (el) => {
        const entry = el.querySelector('.conversation-ctx-item');
        return [entry.className, entry.textContent, Boolean(entry.querySelector('i.ri-delete-bin-line'))];
      }), ['conversation-ctx-item conversation-ctx-item--danger', '删除会话', true]);
      await page.mouse.click(600, 300);
      assert.equal(await page.locator(menu).count(), 0);

      // Declined: nothing is asked of the service.
      await page.evaluate(() => {
        window.__t.confirmAnswer = false;
      });
      await page.click(item(yesterday.id), { button: 'right' });
      await page.click(`${menu} .conversation-ctx-item`);
      await page.waitForFunction(() => window.__t.confirms.length === 1);
      assert.equal((await listRequests(page)).filter(({ method }) => method === 'DELETE').length, 0);

      await page.evaluate(() => {
        window.__t.confirmAnswer = true;
      });
      await page.click(item(yesterday.id), { button: 'right' });
      const deleted = page.waitForResponse((response) => response.request().method() === 'DELETE');
      await page.click(`${menu} .conversation-ctx-item`);
      await deleted;
      await page.waitForFunction((selector) => !document.querySelector(selector), item(yesterday.id));
      const tree = await page.evaluate(readTree);
      assert.deepEqual(await page.evaluate(() => window.__t.confirms), ['确定要删除此会话吗？', '确定要删除此会话吗？']);
      assert.equal(groupOf(tree, 'yesterday').count, '0');
      assert.equal(groupOf(tree, 'today').count, '2');
      assert.deepEqual(tree.loaded, [today1.id, today2.id]);
      assert.equal(await page.locator(menu).count(), 0);

      // The service no longer lists it.
      await page.evaluate(async () => {
        window.__t.list.reset();
        await window.__t.list.loadGrouped();
      });
      assert.deepEqual((await page.evaluate(readTree)).loaded, [today1.id, today2.id]);
    });
  });

  test('a failed delete alerts with the status; deleting the open conversation opens the first one left', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const [first, second] = await seedAt(user, [1_000, 2_000]);

    await withList(user, {}, async (page) => {
      const deleteThroughMenu = async (id) => {
        await page.click(item(id), { button: 'right' });
        await page.click('.conversation-ctx-menu.open .conversation-ctx-item');
      };

      for (const status of [403, 500]) {
        await page.route(/\/conversations\/[^/?]+$/, (route) => (route.request().method() === 'DELETE'
          ? route.fulfill({ status, json: { error: 'refused' } })
          : route.continue()));
        await deleteThroughMenu(second.id);
        await page.waitForFunction((n) => window.__t.alerts.length === n, status === 403 ? 1 : 2);
        await page.unrouteAll();
      }
      assert.deepEqual(await page.evaluate(() => window.__t.alerts), ['删除失败: HTTP 403', '删除失败: HTTP 500']);
      assert.deepEqual(groupOf(await page.evaluate(readTree), 'today').ids, [first.id, second.id]);

      await page.evaluate((id) => {
        window.__t.openId = id;
      }, second.id);
      await deleteThroughMenu(second.id);
      await page.waitForFunction(() => window.__t.switched.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__t.switched), [first.id]);

      await page.evaluate((id) => {
        window.__t.openId = id;
      }, first.id);
      await deleteThroughMenu(first.id);
      await page.waitForFunction(() => window.__t.openDeleted === 1);
      const tree = await page.evaluate(readTree);
      assert.deepEqual(tree.ids, []);
      assert.deepEqual(tree.loaded, []);
      assert.equal(await page.evaluate(() => window.__t.list.firstRecord()), undefined);
    });
  });
});
