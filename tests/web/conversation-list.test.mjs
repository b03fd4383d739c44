// The sidebar's conversation list in the signed-in page against the real
// service. Each case builds a list of its own from the page's module, over a
// container of its own, with a recording `switchTo` and recording dialogs, so
// it starts from a known state whatever the page's own list does meanwhile.
// A few answers the service cannot be made to give (unknown counts, counts
// above 99, chosen user ids for avatar colours, failures) are fulfilled by
// route interception; each such case says so.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { holdRequests, openSignedIn, useServiceAndBrowser } from '../lib/browser.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 90_000;
const DAY_MS = 86_400_000;
const READ_CURSOR_DEBOUNCE_MS = 2_000;
const SEARCH_DEBOUNCE_MS = 200;
const SEARCH_FOCUS_DELAY_MS = 100;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const PALETTE = ['#2b5ea7', '#c0392b', '#27864a', '#d4900a', '#6a4c93', '#0891b2', '#d97706', '#c0567a', '#636e72'];

// The palette colour of a user id, worked out here in 64-bit integers wrapped
// to signed 32 bits after every step, apart from the page's own arithmetic.
function expectedAvatarColor(id) {
  let hash = 0n;
  for (let i = 0; i < id.length; i += 1) hash = BigInt.asIntN(32, hash * 31n + BigInt(id.charCodeAt(i)));
  const magnitude = hash < 0n ? -hash : hash;
  return PALETTE[Number(magnitude % 9n)];
}

function rgb(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${value >> 16}, ${(value >> 8) & 255}, ${value & 255})`;
}

// ---- Service-side set-up ------------------------------------------------------

/** A conversation of `user` made through the test hooks; resolves with its record. */
async function seedConversation(user, fields = {}) {
  const answer = await web.hooks.createConversation({ username: user.username, ...fields });
  return answer.conversation ?? answer;
}

/** Several conversations last active `ago` milliseconds before now (one entry each), in that order. */
async function seedAt(user, agos, fields = {}) {
  const now = Date.now();
  const records = [];
  for (const ago of agos) records.push(await seedConversation(user, { updatedAt: now - ago, ...fields }));
  return records;
}

// ---- The page's side ----------------------------------------------------------

/**
 * In the page: a conversation list over a container of the test's own,
 * shown above the desktop, with recording dependencies in `window.__t`.
 */
async function mountList({ withPanel }) {
  const { createConversationList } = await import('/js/im/im-list.js');
  const { fetchWithAuth, auth } = await import('/js/session.js');
  const overlay = (css) => {
    const el = document.createElement('div');
    // Below the kit's popovers (the context menu), above the desktop.
    el.style.cssText = `position:fixed;top:0;height:100vh;z-index:250;background:#fff;${css}`;
    document.body.append(el);
    return el;
  };
  // The host holds the list and whatever the list puts before it (the feedback bar).
  const host = overlay('left:0;width:280px;display:flex;flex-direction:column');
  const container = document.createElement('div');
  container.id = 'test-list';
  container.style.cssText = 'flex:1 1 auto;min-height:0;overflow:auto';
  host.append(container);
  const panel = withPanel ? overlay('left:300px;width:480px') : null;
  const t = {
    host,
    container,
    panel,
    requests: [],
    // URLs whose JSON answer the list has read, in that order.
    answered: [],
    openId: null,
    role: null,
    switched: [],
    drafts: 0,
    openDeleted: 0,
    banners: [],
    confirms: [],
    alerts: [],
    confirmAnswer: true,
  };
  const tracked = async (url, options) => {
    t.requests.push({ method: options?.method ?? 'GET', url: new URL(url, location.href).href });
    const response = await fetchWithAuth(url, options);
    const json = response.json.bind(response);
    response.json = () => json().finally(() => t.answered.push(String(url)));
    return response;
  };
  t.list = createConversationList({
    container,
    fetchWithAuth: tracked,
    getUser: () => {
      const user = auth.getUser();
      return user && t.role ? { ...user, role: t.role } : user;
    },
    getOpenId: () => t.openId,
    getStatusType: () => undefined,
    switchTo: (id) => t.switched.push(id),
    startNewAiDraft: () => {
      t.drafts += 1;
    },
    onOpenDeleted: () => {
      t.openDeleted += 1;
    },
    showBanner: (options) => t.banners.push(options),
    confirm: async (text) => {
      t.confirms.push(text);
      return t.confirmAnswer;
    },
    alert: async (text) => {
      t.alerts.push(text);
    },
    chatPanel: panel,
  });
  t.unbind = t.list.bind();
  window.__t = t;
}

/** In the page: what the test's list shows. */
function readTree() {
  const { container, list } = window.__t;
  const ids = (root) => [...root.querySelectorAll('.conversation-item')].map((item) => item.dataset.conversationId);
  return {
    empty: container.querySelector('.conversation-list-empty')?.textContent ?? null,
    groups: [...container.querySelectorAll('.conversation-group')].map((group) => ({
      key: group.dataset.group,
      label: group.querySelector('.conversation-group-label').textContent,
      count: group.querySelector('.conversation-group-count').textContent,
      collapsed: group.querySelector('.conversation-group-header').classList.contains('collapsed'),
      hidden: group.querySelector('.conversation-group-items').hidden,
      ids: ids(group),
      loadMore: group.querySelector('.conversation-load-more')?.textContent ?? null,
    })),
    ids: ids(container),
    loaded: list.loaded.map((record) => record.id),
  };
}

function groupOf(tree, key) {
  return tree.groups.find((group) => group.key === key);
}

/**
 * Opens the signed-in page of `user` with the test's list mounted and its
 * first load done, runs `body`, and closes the page whatever happens.
 * `clock` pauses the page clock first (timers then run only when the test says).
 */
async function withList(user, { clock = false, panel = true, load = true, beforeLoad } = {}, body) {
  const opened = await openSignedIn(web.browser, web.service, user);
  const { page } = opened;
  try {
    if (clock) {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1_000);
    }
    await page.evaluate(mountList, { withPanel: panel });
    await beforeLoad?.(page);
    if (load) await page.evaluate(() => window.__t.list.loadGrouped());
    await body(page, opened);
  } finally {
    await opened.context.close();
  }
}

const item = (id) => `#test-list .conversation-item[data-conversation-id="${id}"]`;
const header = (key) => `#test-list .conversation-group[data-group="${key}"] .conversation-group-header`;
const loadMore = (key) => `#test-list .conversation-group[data-group="${key}"] .conversation-load-more`;

/** The requests the test's list made (the page's own list makes its own), as `{ method, url }` with URL objects. */
async function listRequests(page, predicate = () => true) {
  const requests = await page.evaluate(() => window.__t.requests);
  return requests.map(({ method, url }) => ({ method, url: new URL(url) })).filter(({ url }) => predicate(url));
}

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

// ---- Items: avatars, titles, owner tags -------------------------------------------

describe('items', { timeout: TIMEOUT * 2 }, () => {
  test('avatars: palette colour by user id, one peer, 2 × 2 and 3 × 3 grids, the AI letter', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const me = { userId: user.id, displayName: 'me', kind: 'human' };
    const human = (userId, displayName) => ({ userId, displayName, kind: 'human' });
    const COLOUR_IDS = ['', 'a', 'user-42', 'zz', '用户甲', '😀-emoji', 'x'.repeat(40), '01HZYQ3N6V8K2J'];
    const others = (n) => Array.from({ length: n }, (_, i) => human(`peer-${i}`, `p${i}`));
    const AVATAR_CASES = [
      { id: 'ai', record: { kind: 'ai', _participants: [me, human('x', 'x')] }, className: 'conversation-avatar uvra-default', text: 'U', cells: 0 },
      { id: 'no-participants', record: { kind: 'direct' }, className: 'conversation-avatar uvra-default', text: 'U', cells: 0 },
      { id: 'only-me-and-bots', record: { kind: 'group', _participants: [me, { userId: 'bot', displayName: 'b', kind: 'agent' }] }, className: 'conversation-avatar uvra-default', text: 'U', cells: 0 },
      { id: 'peer', record: { kind: 'direct', _participants: [me, human('user-42', 'bob')] }, className: 'conversation-avatar single-peer', text: 'B', cells: 0 },
      { id: 'nameless', record: { kind: 'direct', _participants: [me, human('n', '')] }, className: 'conversation-avatar single-peer', text: '?', cells: 0 },
      { id: 'four', record: { kind: 'group', _participants: [me, ...others(4)] }, className: 'conversation-avatar grid-2x2', text: 'P'.repeat(4), cells: 4 },
      { id: 'five', record: { kind: 'group', _participants: [me, ...others(5)] }, className: 'conversation-avatar grid-3x3', text: 'P'.repeat(5), cells: 5 },
      { id: 'twelve', record: { kind: 'group', _participants: [me, ...others(12)] }, className: 'conversation-avatar grid-3x3', text: 'P'.repeat(9), cells: 9 },
    ];
    const colourRecords = COLOUR_IDS.map((peerId, i) => ({ id: `colour-${i}`, kind: 'direct', title: 't', _participants: [me, human(peerId, 'c')] }));
    const records = [...AVATAR_CASES.map(({ id, record }) => ({ id, title: id, ...record })), ...colourRecords];

    // Fulfilled: the service issues its own user ids, and these cases need chosen ones.
    await withList(user, {
      beforeLoad: (page) => page.route(/\/conversations\?grouped=1/, (route) => route.fulfill({
        json: { groups: { today: records }, counts: { today: records.length, yesterday: 0, week: 0, earlier: 0 }, cursors: {} },
      })),
    }, async (page) => {
      const read = (id) => page.$eval(`${item(id)} .conversation-avatar`, (el) => ({
        className: el.className,
        text: el.textContent,
        cells: el.querySelectorAll('.avatar-cell').length,
        background: getComputedStyle(el.querySelector('.avatar-cell') ?? el).backgroundColor,
      }));
      for (const { id, className, text, cells } of AVATAR_CASES) {
        const avatar = await read(id);
        assert.deepEqual({ className: avatar.className, text: avatar.text, cells: avatar.cells }, { className, text, cells }, id);
      }
      assert.equal((await read('peer')).background, rgb(expectedAvatarColor('user-42')));
      assert.equal((await read('four')).background, rgb(expectedAvatarColor('peer-0')));
      for (const [i, peerId] of COLOUR_IDS.entries()) {
        assert.equal((await read(`colour-${i}`)).background, rgb(expectedAvatarColor(peerId)), JSON.stringify(peerId));
      }
      // The table reaches beyond the first palette entry.
      assert.ok(new Set(COLOUR_IDS.map(expectedAvatarColor)).size >= 4);
    });
  });

  test('titles are escaped and cut after 30 characters; owner tags for administrators only', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const hostile = '<img src=x onerror=__pwned=1>';
    const TITLE_CASES = [
      { title: hostile, shown: hostile },
      { title: '&amp; <b>bold</b>', shown: '&amp; <b>bold</b>' },
      { title: 'a'.repeat(30), shown: 'a'.repeat(30) },
      { title: 'a'.repeat(31), shown: `${'a'.repeat(30)}...` },
      { title: '😀'.repeat(31), shown: `${'😀'.repeat(30)}...` },
      { title: '', shown: '新会话' },
    ];
    const convs = [];
    for (const [i, { title }] of TITLE_CASES.entries()) convs.push(await seedConversation(user, { title, updatedAt: Date.now() - (i + 1) * 1_000 }));

    await withList(user, {}, async (page) => {
      for (const [i, { shown }] of TITLE_CASES.entries()) {
        assert.equal(await page.$eval(`${item(convs[i].id)} .conversation-item-title`, (el) => el.textContent), shown, TITLE_CASES[i].title);
      }
      assert.equal(await page.locator('#test-list img').count(), 0);

      // Fulfilled: owner tags of other tenants' conversations, with hostile names.
      const owned = { id: 'owned', kind: 'ai', title: 't', ownerUsername: '<i>owner</i>', tenantName: '<u>Acme</u>' };
      const ownerless = { id: 'ownerless', kind: 'ai', title: 't', ownerUsername: '' };
      await page.route(/\/conversations\?grouped=1/, (route) => route.fulfill({ json: { groups: { today: [owned, ownerless] } } }));
      const ROLE_CASES = [
        ['super-admin', '<u>Acme</u>·@<i>owner</i>'],
        ['admin', '@<i>owner</i>'],
        ['user', null],
      ];
      for (const [role, tag] of ROLE_CASES) {
        await page.evaluate(async (r) => {
          window.__t.role = r;
          window.__t.list.reset();
          await window.__t.list.loadGrouped();
        }, role);
        const tags = await page.$$eval('#test-list .conversation-owner-tag', (els) => els.map((el) => [el.closest('.conversation-item').dataset.conversationId, el.textContent]));
        assert.deepEqual(tags, tag ? [['owned', tag]] : [], role);
      }
      assert.equal(await page.locator('#test-list .conversation-item i, #test-list .conversation-item u').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});

// ---- New-conversation dialog ------------------------------------------------------

describe('new-conversation dialog', { timeout: TIMEOUT * 4 }, () => {
  const dialog = '.ui-modal .new-conv-dialog';
  const results = `${dialog} .new-conv-results`;
  const resultIds = (page) => page.$$eval(`${results} .new-conv-user-item`, (els) => els.map((el) => el.dataset.userId));
  const resultsText = (page) => page.$eval(results, (el) => el.textContent);

  async function typeQuery(page, text) {
    await page.fill(`${dialog} .new-conv-search`, '');
    await page.locator(`${dialog} .new-conv-search`).pressSequentially(text);
  }

  test('only the newest search is shown when typing fast; empty, no match and failure', { timeout: TIMEOUT }, async () => {
    const tag = `q${process.pid}x`;
    // Names are found by part only among colleagues.
    const tenant = { tenantID: `t-${tag}`, tenantName: '同事' };
    const user = await createTestUser(web.service, tenant);
    const alice = await createTestUser(web.service, { username: `${tag}alice`, ...tenant });
    const alfred = await createTestUser(web.service, { username: `${tag}alfred`, ...tenant });
    const searches = (page) => listRequests(page, (url) => url.pathname === '/im/members/search');

    await withList(user, { clock: true }, async (page) => {
      await page.evaluate(() => window.__t.list.openNewConversationDialog());
      assert.equal(await page.$eval('.ui-modal .ui-modal__title', (el) => el.textContent), '新建会话');
      assert.ok(await page.$eval('.ui-modal', (el) => window.__t.panel.contains(el)));
      assert.equal(await page.$eval(`${dialog} .new-conv-search`, (el) => el.placeholder), '搜索用户 ID 或姓名...');
      await page.clock.runFor(SEARCH_FOCUS_DELAY_MS);
      assert.ok(await page.$eval(`${dialog} .new-conv-search`, (el) => el === document.activeElement));

      // Keystrokes inside the debounce make one search, for the whole text.
      const held = await holdRequests(page, (url) => url.pathname === '/im/members/search' && url.searchParams.get('q') === `${tag}al`);
      await typeQuery(page, `${tag}al`);
      await page.clock.runFor(SEARCH_DEBOUNCE_MS - 1);
      assert.equal((await searches(page)).length, 0);
      await page.clock.runFor(1);
      await held.arrived;
      assert.equal(await resultsText(page), '搜索中...');
      const query = (await searches(page))[0].url.searchParams;
      assert.deepEqual([query.get('scope'), query.get('limit')], ['all', '10']);

      // A newer query answers first; the older answer arriving later is dropped.
      await page.locator(`${dialog} .new-conv-search`).pressSequentially('i');
      await page.clock.runFor(SEARCH_DEBOUNCE_MS);
      await page.waitForSelector(`${results} .new-conv-user-item`);
      assert.deepEqual(await resultIds(page), [alice.id]);
      const staleAnswer = page.waitForResponse((response) => new URL(response.url()).searchParams.get('q') === `${tag}al`);
      await held.release();
      await staleAnswer;
      await page.waitForFunction((q) => window.__t.answered.some((url) => new URL(url, location.href).searchParams.get('q') === q), `${tag}al`);
      assert.deepEqual(await resultIds(page), [alice.id]);
      assert.equal((await searches(page)).length, 2);

      await typeQuery(page, `${tag}al`);
      await page.clock.runFor(SEARCH_DEBOUNCE_MS);
      await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 2, `${results} .new-conv-user-item`);
      assert.deepEqual((await resultIds(page)).sort(), [alice.id, alfred.id].sort());

      await page.fill(`${dialog} .new-conv-search`, '   ');
      assert.equal(await resultsText(page), '');

      await typeQuery(page, `${tag}nobody`);
      await page.clock.runFor(SEARCH_DEBOUNCE_MS);
      await page.waitForFunction((selector) => document.querySelector(selector).textContent === '未找到匹配的用户', results);

      await page.route(/\/im\/members\/search/, (route) => route.fulfill({ status: 500, json: { error: 'down' } }));
      await typeQuery(page, `${tag}al`);
      await page.clock.runFor(SEARCH_DEBOUNCE_MS);
      await page.waitForFunction((selector) => document.querySelector(selector).textContent === '搜索失败，请重试', results);
    });
  });

  test('two selected users make a group titled "群聊" that opens at once; one makes a direct chat', { timeout: TIMEOUT }, async () => {
    const tag = `g${process.pid}x`;
    const tenant = { tenantID: `t-${tag}`, tenantName: 'Team' };
    const user = await createTestUser(web.service, tenant);
    const bob = await createTestUser(web.service, { username: `${tag}bob`, ...tenant });
    const carol = await createTestUser(web.service, { username: `${tag}carol`, ...tenant });

    await withList(user, { clock: true }, async (page) => {
      const search = async (text) => {
        await typeQuery(page, text);
        await page.clock.runFor(SEARCH_DEBOUNCE_MS);
        await page.waitForSelector(`${results} .new-conv-user-item`);
      };
      const createButton = '#btn-create-conv';
      const buttonState = () => page.$eval(createButton, (el) => [el.hidden, el.textContent]);

      // The AI entry closes the dialog and starts a draft.
      await page.evaluate(() => window.__t.list.openNewConversationDialog());
      assert.deepEqual(await page.$eval(dialog, (el) => [
        el.querySelector('.new-conv-uvra-btn').textContent,
        el.querySelector('.new-conv-uvra-btn i').className,
        el.querySelector('.new-conv-divider').textContent,
      ]), ['和 Uvra 对话', 'ri-robot-2-line', '或选择联系人']);
      await page.click(`${dialog} .new-conv-uvra-btn`);
      assert.equal(await page.evaluate(() => window.__t.drafts), 1);
      assert.equal(await page.locator('.ui-modal').count(), 0);

      await page.evaluate(() => window.__t.list.openNewConversationDialog());
      assert.equal((await buttonState())[0], true);
      await search(tag);
      assert.deepEqual(
        await page.$$eval(`${results} .new-conv-user-item`, (els) => els.map((el) => [el.dataset.isExternal, el.querySelector('.new-conv-status')])),
        [['0', null], ['0', null]],
      );
      await page.click(`${results} .new-conv-user-item[data-user-id="${bob.id}"]`);
      assert.deepEqual(await buttonState(), [false, '发起聊天']);
      await page.click(`${results} .new-conv-user-item[data-user-id="${carol.id}"]`);
      assert.deepEqual(await buttonState(), [false, '创建群聊 (2)']);
      assert.deepEqual(
        await page.$$eval(`${dialog} .new-conv-chip`, (els) => els.map((el) => [el.textContent, el.title])),
        [[bob.username[0].toUpperCase(), bob.username], [carol.username[0].toUpperCase(), carol.username]],
      );
      // Unselecting and selecting again keeps the order of choice.
      await page.click(`${results} .new-conv-user-item[data-user-id="${bob.id}"]`);
      assert.deepEqual(await buttonState(), [false, '发起聊天']);
      await page.click(`${results} .new-conv-user-item[data-user-id="${bob.id}"]`);

      const posted = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/conversations');
      await page.click(createButton);
      assert.deepEqual((await posted).postDataJSON(), { kind: 'group', memberIDs: [carol.id, bob.id], title: '群聊' });
      assert.equal(await page.locator('.ui-modal').count(), 0);
      await page.waitForFunction(() => window.__t.switched.length === 1);
      const groupId = await page.evaluate(() => window.__t.switched[0]);
      let tree = await page.evaluate(readTree);
      assert.equal(groupOf(tree, 'today').ids[0], groupId);
      assert.equal(tree.loaded[0], groupId);

      // Direct chats: the second start with the same user finds the same conversation.
      for (const round of [1, 2]) {
        await page.evaluate(() => window.__t.list.openNewConversationDialog());
        await search(`${tag}bob`);
        await page.click(`${results} .new-conv-user-item[data-user-id="${bob.id}"]`);
        const direct = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/conversations');
        await page.click(createButton);
        assert.deepEqual((await direct).postDataJSON(), { kind: 'direct', withUserID: bob.id });
        await page.waitForFunction((n) => window.__t.switched.length === n, 1 + round);
      }
      const [, firstDirect, secondDirect] = await page.evaluate(() => window.__t.switched);
      assert.equal(firstDirect, secondDirect);
      tree = await page.evaluate(readTree);
      assert.deepEqual(groupOf(tree, 'today').ids, [firstDirect, groupId]);
      assert.equal(groupOf(tree, 'today').count, '2');
    });
  });

  test('friends of other tenants: a request for a stranger, selection once accepted', { timeout: TIMEOUT }, async () => {
    const tag = `f${process.pid}x`;
    const user = await createTestUser(web.service);
    const outsider = await createTestUser(web.service, { username: `${tag}olga`, tenantID: `t-${tag}`, tenantName: 'Acme' });

    await withList(user, { clock: true }, async (page) => {
      const row = `${results} .new-conv-user-item[data-user-id="${outsider.id}"]`;
      // People of another tenant are found by their whole user name only.
      const search = async () => {
        await typeQuery(page, outsider.username);
        await page.clock.runFor(SEARCH_DEBOUNCE_MS);
        await page.waitForSelector(row);
      };
      await page.evaluate(() => window.__t.list.openNewConversationDialog());
      await search();
      assert.deepEqual(await page.$eval(row, (el) => [
        el.dataset.isExternal,
        el.querySelector('.new-conv-user-id').textContent,
        el.querySelector('.new-conv-status').className,
        el.querySelector('.new-conv-status').textContent,
      ]), ['1', `@${outsider.id} · Acme`, 'new-conv-status add', '添加']);

      const requested = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/im/links');
      await page.click(row);
      assert.deepEqual((await requested).request().postDataJSON(), { toUserID: outsider.id });
      await page.waitForFunction(() => window.__t.banners.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__t.banners.map(({ title, duration }) => [title, duration])), [['好友请求已发送', 3_000]]);
      assert.equal(await page.$eval(row, (el) => el.classList.contains('selected')), false);
      assert.equal(await page.$eval('#btn-create-conv', (el) => el.hidden), true);

      // The outsider accepts; a new search shows the friend, who can be picked.
      const tokens = await signInAs(web.service, outsider, crypto.randomUUID());
      const accepted = await callService(web.service, 'PATCH', `/im/links/${encodeURIComponent(user.id)}`, {
        token: tokens.accessToken,
        body: { status: 'accepted' },
      });
      assert.ok(accepted.status < 300, JSON.stringify(accepted));
      await search();
      assert.deepEqual(await page.$eval(row, (el) => [el.querySelector('.new-conv-status').className, el.querySelector('.new-conv-status').textContent]), ['new-conv-status added', '✓']);
      await page.click(row);
      assert.equal(await page.$eval(row, (el) => el.classList.contains('selected')), true);
      assert.deepEqual(await page.$eval('#btn-create-conv', (el) => [el.hidden, el.textContent]), [false, '发起聊天']);
    });
  });

  test('without a chat panel the dialog gives way to an AI draft at once', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withList(user, { panel: false }, async (page) => {
      await page.evaluate(() => window.__t.list.openNewConversationDialog());
      assert.equal(await page.evaluate(() => window.__t.drafts), 1);
      assert.equal(await page.locator('.new-conv-dialog').count(), 0);
    });
  });
});

// ---- Feedback filter and the divider -----------------------------------------------

describe('sidebar', { timeout: TIMEOUT * 2 }, () => {
  test('super administrators get the feedback filter bar; its views are flat', { timeout: TIMEOUT }, async () => {
    const admin = await createTestUser(web.service, { role: 'super-admin' });
    const [liked, plain] = await seedAt(admin, [1_000, 2_000]);
    const message = await web.hooks.addMessage(liked.id, { role: 'assistant', text: 'answer', announce: 'none' });
    await web.hooks.rateMessage({ username: admin.username, messageID: (message.message ?? message).id, value: 'like' });

    await withList(admin, {}, async (page) => {
      await page.evaluate(() => window.__t.list.updateFeedbackFilter(true));
      // A second call (every sign-in makes one) keeps the one bar.
      await page.evaluate(() => window.__t.list.updateFeedbackFilter(true));
      // The page's own list has its bar before the page's list; this one is before the test's.
      const tabs = '.sa-feedback-tabs:has(+ #test-list)';
      const bar = await page.evaluate(() => {
        const el = window.__t.container.previousElementSibling;
        return {
          bars: window.__t.host.querySelectorAll('.sa-feedback-tabs').length,
          beforeList: el?.id === 'sa-feedback-tabs' && el.classList.contains('sa-feedback-tabs'),
          tabs: [...el.querySelectorAll('.sa-feedback-tab')].map((tab) => [tab.className, tab.textContent, tab.querySelector('i')?.className ?? null]),
        };
      });
      assert.deepEqual(bar, {
        bars: 1,
        beforeList: true,
        tabs: [
          ['sa-feedback-tab active', 'All', null],
          ['sa-feedback-tab like', '', 'ri-thumb-up-line'],
          ['sa-feedback-tab dislike', '', 'ri-thumb-down-line'],
        ],
      });

      const VIEWS = [
        { tab: 'like', ids: [liked.id], empty: null },
        { tab: 'dislike', ids: [], empty: '无匹配会话' },
      ];
      for (const { tab, ids, empty } of VIEWS) {
        const feedbackLoad = page.waitForResponse((response) => new URL(response.url()).searchParams.get('feedback') === tab);
        await page.click(`${tabs} .sa-feedback-tab.${tab}`);
        const query = new URL((await feedbackLoad).url()).searchParams;
        assert.equal(query.get('limit'), '20', tab);
        await page.waitForFunction((n) => window.__t.answered.filter((url) => url.includes('feedback=')).length === n, tab === 'like' ? 1 : 2);
        const tree = await page.evaluate(readTree);
        assert.deepEqual({ ids: tree.ids, empty: tree.empty, groups: tree.groups }, { ids, empty, groups: [] }, tab);
        assert.deepEqual(await page.$$eval(`${tabs} .active`, (els) => els.map((el) => el.dataset.filter)), [tab]);
      }

      // Records of the flat view open like any other.
      await page.click(`${tabs} .sa-feedback-tab.like`);
      await page.waitForSelector(item(liked.id));
      assert.deepEqual((await page.evaluate(readTree)).loaded, [liked.id]);

      await page.click(`${tabs} .sa-feedback-tab:first-child`);
      await page.waitForSelector(item(plain.id));
      assert.equal((await listRequests(page, (url) => url.searchParams.get('grouped') === '1')).length, 2);
      assert.deepEqual(groupOf(await page.evaluate(readTree), 'today').ids, [liked.id, plain.id]);

      await page.evaluate(() => window.__t.list.updateFeedbackFilter(false));
      assert.equal(await page.locator(tabs).count(), 0);
    });
  });

  test('dragging the divider resizes the sidebar within 180 to 480 px, not on narrow windows', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withList(user, {}, async (page) => {
      const width = () => page.$eval('#conversation-sidebar', (el) => Math.round(el.getBoundingClientRect().width));
      const drag = async (dx) => {
        const box = await page.$eval('#conversation-divider', (el) => {
          const r = el.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        await page.mouse.move(box.x, box.y);
        await page.mouse.down();
        await page.mouse.move(box.x + dx, box.y, { steps: 4 });
        const dragging = await page.$eval('#conversation-divider', (el) => el.classList.contains('dragging'));
        await page.mouse.up();
        return dragging;
      };

      // The test's own elements would cover the page's divider.
      await page.evaluate(() => {
        window.__t.host.style.display = 'none';
        window.__t.panel.style.display = 'none';
      });
      const start = await width();
      assert.equal(await drag(40), true);
      assert.equal(await width(), Math.min(480, start + 40));
      assert.equal(await page.$eval('#conversation-divider', (el) => el.classList.contains('dragging')), false);
      for (const [dx, expected] of [[1_000, 480], [-1_000, 180]]) {
        await drag(dx);
        assert.equal(await width(), expected, `moved by ${dx}`);
      }

      await page.setViewportSize({ width: 700, height: 800 });
      const narrowStart = await width();
      const moved = await page.evaluate(() => {
        const divider = document.getElementById('conversation-divider');
        const at = (type, clientX) => divider.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, button: 0, clientX }));
        at('pointerdown', 100);
        at('pointermove', 300);
        const dragging = divider.classList.contains('dragging');
        at('pointerup', 300);
        return dragging;
      });
      assert.equal(moved, false);
      assert.equal(await width(), narrowStart);
    });
  });
});
