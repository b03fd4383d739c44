// The conversation manager in the signed-in page against the real service:
// catch-up after a dropped stream, events held during catch-up, the routing
// of live events (banners, alerts, balance), contexts, logout and sign-in in
// one page, and start-chat requests from frames.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  holdRequests,
  signInThroughOverlay,
  useServiceAndBrowser,
  waitForLoginOverlay,
  waitInPage,
  withSignedInPage,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 90_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const { createConversation, addMessage, emit, dropAllStreams } = web.hooks;

/** In the page: the manager's view of one conversation. */
function managerState(page, conversationId) {
  return page.evaluate(async (id) => {
    const chat = await import('/js/conversation-manager.js');
    const { Cursor } = await import('/js/cursor.js');
    const context = chat.getConversationContext(id);
    return {
      open: chat.getOpenConversationId(),
      ids: [...context.messageMap.keys()],
      catchingUp: context.isCatchingUp,
      buffered: context.sseBuffer.length,
      cursor: Cursor.get(id),
      rows: [...document.querySelectorAll('.im-message-list .im-message-row')].map((row) => row.dataset.messageId),
    };
  }, conversationId);
}

async function waitUntilConnected(page) {
  await page.waitForFunction(() => document.querySelector('.desktop-conn-dot')?.classList.contains('connected'));
}

function bannerTitles(page) {
  return page.evaluate(() => [...document.querySelectorAll('.notify-container .ui-banner__title, .ui-banner__title')]
    .map((el) => el.textContent));
}

describe('catch-up', { timeout: TIMEOUT * 3 }, () => {
  test('messages missed while the stream was down are taken in once, {info, parts} items included', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const conversation = await createConversation({ username: user.username, title: '追赶' });
    const first = await addMessage(conversation.id, { role: 'user', senderUsername: user.username, text: '你好', announce: 'none' });
    await withSignedInPage(web.browser, web.service, user, async ({ context, page }) => {
      await waitUntilConnected(page);
      await waitInPage(page, ([id, messageId]) => import('/js/conversation-manager.js')
        .then((chat) => chat.getConversationContext(id).messageMap.has(messageId)), [conversation.id, first.id]);

      // Nothing announces these: only catch-up after the reconnect can find them.
      await dropAllStreams();
      const missed = [];
      missed.push(await addMessage(conversation.id, {
        role: 'assistant',
        parts: [{ type: 'text', text: '答案一', isFinishMessage: true }],
        finish: 'stop',
        tokens: 1234,
        announce: 'none',
      }));
      missed.push(await addMessage(conversation.id, { role: 'user', senderUsername: user.username, text: '再问', announce: 'none' }));

      await waitInPage(page, ([id, lastId]) => import('/js/cursor.js').then(({ Cursor }) => Cursor.get(id) === lastId),
        [conversation.id, missed.at(-1).id]);
      const seen = await managerState(page, conversation.id);
      assert.deepEqual(seen.ids, [first.id, ...missed.map((m) => m.id)]);
      assert.deepEqual(seen.rows, seen.ids, 'each message drawn once, in order');
      const flattened = await page.evaluate(([id, messageId]) => import('/js/conversation-manager.js').then((chat) => {
        const context = chat.getConversationContext(id);
        const item = context.messageMap.get(messageId);
        return { hasInfo: 'info' in item, text: item.parts?.[0]?.text, lastTokens: context.lastTokens };
      }), [conversation.id, missed[0].id]);
      assert.deepEqual(flattened, { hasInfo: false, text: '答案一', lastTokens: 1234 });
      assert.equal(await page.locator('.im-message-list .im-message-row').nth(1).textContent().then((t) => t.includes('答案一')), true);
    });
  });

  test('events arriving during catch-up are held and handled after it, in order', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const conversation = await createConversation({ username: user.username });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      const held = await holdRequests(page, (url) => url.pathname.endsWith('/messages') && url.searchParams.has('after'));
      await dropAllStreams();
      await held.arrived;
      assert.equal((await managerState(page, conversation.id)).catchingUp, true);
      assert.equal(await page.locator('.im-input').getAttribute('placeholder'), '正在同步消息，请稍候…');

      const completed = [];
      for (const text of ['第一', '第二']) {
        completed.push(await addMessage(conversation.id, {
          role: 'assistant', parts: [{ type: 'text', text }], finish: 'stop', tokens: text === '第一' ? 10 : 20, announce: 'completed',
        }));
      }
      await waitInPage(page, (id) => import('/js/conversation-manager.js')
        .then((chat) => chat.getConversationContext(id).sseBuffer.length >= 2), conversation.id);
      const during = await managerState(page, conversation.id);
      assert.equal(during.cursor, null, 'held events change nothing yet');

      await held.release();
      await waitInPage(page, (id) => import('/js/conversation-manager.js')
        .then((chat) => !chat.getConversationContext(id).isCatchingUp), conversation.id);
      const after = await managerState(page, conversation.id);
      assert.equal(after.buffered, 0);
      assert.equal(after.cursor, completed[1].id);
      assert.deepEqual(after.ids, completed.map((m) => m.id));
      const lastTokens = await page.evaluate((id) => import('/js/conversation-manager.js')
        .then((chat) => chat.getConversationContext(id).lastTokens), conversation.id);
      assert.equal(lastTokens, 20, 'the later completion is applied last');
      assert.equal(await page.locator('.im-input').getAttribute('placeholder'), '');
    });
  });
});

describe('opening and reconnecting', { timeout: TIMEOUT * 3 }, () => {
  test('a user without conversations still gets live events: a new chat appears unread', { timeout: TIMEOUT }, async () => {
    const tenantID = `t-${Date.now()}`;
    const user = await createTestUser(web.service, { tenantID, tenantName: '丙公司' });
    const peer = await createTestUser(web.service, { tenantID, tenantName: '丙公司' });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      assert.equal(await page.locator('.im-chat-title').textContent(), '新建会话');
      const chat = await createConversation({ username: peer.username, kind: 'group', title: '新群', members: [user.username] });
      await addMessage(chat.id, { role: 'user', senderUsername: peer.username, text: '欢迎', announce: 'created' });
      await page.waitForSelector(`.conversation-item[data-conversation-id="${chat.id}"] .conversation-unread-dot`);
    });
  });

  test('a conversation that got one live message while closed opens with its whole history', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const other = await createConversation({ username: user.username, title: '旧的', updatedAt: Date.now() - 60_000 });
    const history = [];
    for (const text of ['一', '二', '三']) {
      history.push(await addMessage(other.id, { role: 'assistant', parts: [{ type: 'text', text }], finish: 'stop', announce: 'none' }));
    }
    await createConversation({ username: user.username, title: '打开的' });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      const live = await addMessage(other.id, { role: 'assistant', parts: [{ type: 'text', text: '四' }], finish: 'stop', announce: 'created' });
      await waitInPage(page, ([id, messageId]) => import('/js/conversation-manager.js')
        .then((chat) => chat.getConversationContext(id).messageMap.has(messageId)), [other.id, live.id]);
      await page.click(`.conversation-item[data-conversation-id="${other.id}"]`);
      const expected = [...history, live].map((m) => m.id);
      await waitInPage(page, (ids) => {
        const rows = [...document.querySelectorAll('.im-message-list .im-message-row')].map((row) => row.dataset.messageId);
        return JSON.stringify(rows) === JSON.stringify(ids);
      }, expected);
    });
  });


  test('a conversation whose announcement was lost while the stream was down comes back unread and on top', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const quiet = await createConversation({ username: user.username, title: '安静', updatedAt: Date.now() - 60_000 });
    await createConversation({ username: user.username, title: '打开的' });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      const unreadDot = `.conversation-item[data-conversation-id="${quiet.id}"] .conversation-unread-dot`;
      assert.equal(await page.locator(unreadDot).count(), 0);
      await dropAllStreams();
      await addMessage(quiet.id, { role: 'assistant', parts: [{ type: 'text', text: '没人通知' }], finish: 'stop', announce: 'none' });
      await page.waitForSelector(unreadDot);
      const order = await page.evaluate(() => [...document.querySelectorAll('.conversation-group[data-group="today"] .conversation-item')]
        .map((item) => item.querySelector('.conversation-item-title').textContent));
      assert.deepEqual(order, ['安静', '打开的']);
    });
  });
});

describe('live events', { timeout: TIMEOUT * 4 }, () => {
  test('a message elsewhere shows one channel banner; a child conversation\'s none; handlers survive logout and sign-in once', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const other = await createConversation({ username: user.username, title: '另一个' });
    const child = await createConversation({ username: user.username, title: '子任务', parentID: other.id });
    // The newest conversation is the one opened at start.
    const current = await createConversation({ username: user.username, title: '当前' });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      const sendElsewhere = (conversationId, text) => addMessage(conversationId, {
        role: 'user', senderUsername: user.username, text, announce: 'created',
      });

      await sendElsewhere(child.id, '子会话消息');
      await sendElsewhere(other.id, '来自邮件的问候');
      await page.waitForFunction(() => document.querySelectorAll('.ui-banner').length >= 1);
      const firstTitles = await bannerTitles(page);
      assert.equal(firstTitles.length, 1, `one banner, none for the child conversation: ${firstTitles}`);
      assert.match(firstTitles[0], / via web$/);

      // Out and in again in the same page: the stream handlers stay single.
      await page.evaluate(() => import('/js/session.js').then((chat) => chat.auth.logout()));
      await waitForLoginOverlay(page);
      await page.evaluate(() => document.querySelectorAll('.ui-banner').forEach((el) => el.remove()));
      await signInThroughOverlay(page, user);
      await waitUntilConnected(page);
      // The messages made "other" the newest, so it may be the one open now.
      const openNow = await page.evaluate(() => import('/js/conversation-manager.js').then((c) => c.getOpenConversationId()));
      const elsewhere = openNow === other.id ? current : other;
      await sendElsewhere(elsewhere.id, '第二次');
      await page.waitForFunction(() => document.querySelectorAll('.ui-banner').length >= 1);
      // An alert sent after the message on the same stream: once its banner
      // shows, a doubled message handler would have shown its second banner.
      await emit(user.username, 'system.alert', { id: 'sentinel', severity: 'critical', message: '哨兵' });
      await page.waitForFunction(() => [...document.querySelectorAll('.ui-banner')].some((el) => el.textContent.includes('哨兵')));
      assert.equal((await bannerTitles(page)).filter((title) => / via web$/.test(title)).length, 1);
      assert.equal(await page.evaluate(() => import('/js/conversation-manager.js').then((c) => c.getOpenConversationId())), openNow,
        'a banner does not switch by itself');
    });
  });

  test('alerts: a resolution of an alert never raised shows nothing; raised then resolved shows both', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await createConversation({ username: user.username });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      await emit(user.username, 'system.alert', { id: 'disk:never', severity: 'warning', message: '从未告警', resolved: true });
      await emit(user.username, 'system.alert', { id: 'disk:full', severity: 'critical', message: '磁盘已满' });
      await emit(user.username, 'system.alert', { id: 'disk:full', severity: 'critical', message: '磁盘已满', resolved: true });
      // A third alert after them on the same stream: once it shows, the others have all been handled.
      await emit(user.username, 'system.alert', { id: 'disk:slow', severity: 'critical', message: '磁盘很慢' });
      await page.waitForFunction(() => document.querySelectorAll('.ui-banner').length >= 3);
      assert.deepEqual(await bannerTitles(page), ['系统严重告警', '问题已恢复', '系统严重告警']);
    });
  });

  test('balance-updated changes the shown balance only for the administrator\'s own tenant', { timeout: TIMEOUT }, async () => {
    const admin = await createTestUser(web.service, { role: 'admin', tenantID: `t-${Date.now()}`, tenantName: '甲公司', balance: 5 });
    await createConversation({ username: admin.username });
    await withSignedInPage(web.browser, web.service, admin, async ({ page }) => {
      await waitUntilConnected(page);
      const shown = () => page.evaluate(() => import('/js/session.js').then((chat) => chat.auth.getUser().balance));
      await emit(admin.username, 'balance-updated', { tenantID: 'someone-else', balance: 999 });
      await emit(admin.username, 'balance-updated', { data: { tenantID: admin.tenantID, balance: 42, usage: { inputTokens: 1500, outputTokens: 20 } } });
      await waitInPage(page, () => import('/js/session.js').then((chat) => chat.auth.getUser().balance === 42));
      assert.equal(await shown(), 42);
      assert.equal(await page.locator('#user-balance-amount').textContent(), '¥ 42.00');
      assert.equal(await page.locator('#user-usage-input').textContent(), '1.5k');
    });
  });
});

describe('contexts and start-chat requests', { timeout: TIMEOUT * 3 }, () => {
  test('after switching through 21 conversations 20 contexts remain, the first one is gone', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const conversations = [];
    for (let i = 0; i < 21; i += 1) conversations.push(await createConversation({ username: user.username, title: `会话 ${i}` }));
    await withSignedInPage(web.browser, web.service, user, async ({ context, page }) => {
      const ids = conversations.map((c) => c.id);
      // The newest conversation opens at start and its catch-up makes the first context.
      await waitUntilConnected(page);
      await waitInPage(page, (id) => import('/js/conversation-manager.js').then((chat) => chat.hasConversationContext(id)
        && !chat.getConversationContext(id).isCatchingUp), ids[20]);
      await page.evaluate(async (list) => {
        const chat = await import('/js/conversation-manager.js');
        for (const id of list.slice(0, 20)) chat.getConversationContext(id);
        const os = await import('/js/os-core.js');
        os.switchSession(list[0]);
      }, ids);
      const present = await page.evaluate((list) => import('/js/conversation-manager.js')
        .then((chat) => list.map((id) => chat.hasConversationContext(id))), ids);
      assert.equal(await page.evaluate(() => import('/js/conversation-manager.js').then((chat) => chat.getOpenConversationId())), ids[0]);
      assert.deepEqual(ids.filter((_, i) => !present[i]), [ids[20]], 'the least recently created one that is neither new nor open');
    });
  });

  test('"uvra:start-chat" is honoured from a registered app frame only', { timeout: TIMEOUT }, async () => {
    const tenantID = `t-${Date.now()}`;
    const user = await createTestUser(web.service, { role: 'user', tenantID, tenantName: '乙公司' });
    const peer = await createTestUser(web.service, { role: 'user', tenantID, tenantName: '乙公司' });
    await createConversation({ username: user.username });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const directPosts = [];
      page.on('request', (request) => {
        if (request.method() === 'POST' && new URL(request.url()).pathname === '/conversations') directPosts.push(request.postDataJSON());
      });
      const ask = (registered) => page.evaluate(async ([peerId, register]) => {
        const bridge = await import('/js/app-bridge.js');
        const frame = document.createElement('iframe');
        frame.srcdoc = '<p>app</p>';
        document.body.appendChild(frame);
        await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        if (register) bridge.registerPanelIframe('demo-app', frame);
        frame.contentWindow.eval(`parent.postMessage({ type: 'uvra:start-chat', userId: ${JSON.stringify(peerId)} }, '*')`);
      }, [peer.id, registered]);

      // The registered frame's ask comes after the other's through the same
      // messages, so the one direct chat it starts shows the first was ignored.
      await ask(false);
      await ask(true);
      await waitInPage(page, (peerId) => import('/js/conversation-manager.js').then(async (manager) => {
        const id = manager.getOpenConversationId();
        const { fetchWithAuth } = await import('/js/session.js');
        return id !== null && (await (await fetchWithAuth(`/conversations/${id}`)).json())._peerUserID === peerId;
      }), peer.id);
      assert.deepEqual(directPosts, [{ kind: 'direct', withUserID: peer.id }]);
    });
  });
});

describe('share cards and app events', { timeout: TIMEOUT * 3 }, () => {
  const banners = (page) => page.evaluate(() => [...document.querySelectorAll('.ui-banner')].map((el) => ({
    title: el.querySelector('.ui-banner__title')?.textContent,
    description: el.querySelector('.ui-banner__desc')?.textContent ?? '',
  })));

  test('a share card is imported by the app registered for its type, with a banner for each outcome', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const receivers = [{ cardType: 'note', pluginName: 'notes', importRoute: 'import', displayName: '笔记' }];
      let importAnswer = null;
      const imported = [];
      await page.route((url) => url.pathname === '/im/share/receivers', (route) => route.fulfill({ json: { receivers } }));
      await page.route((url) => url.pathname === '/plugin/notes/api/import', (route) => {
        imported.push(route.request().postDataJSON());
        return importAnswer instanceof Error ? route.abort() : route.fulfill({ json: importAnswer });
      });
      const cases = [
        { cardType: 'note', answer: { imported: true }, expected: { title: '已导入', description: '"周报" 已添加到 笔记' } },
        { cardType: 'note', answer: { imported: false, reason: 'duplicate' }, expected: { title: '已存在', description: '"周报" 已在 笔记 中' } },
        { cardType: 'note', answer: { imported: false, error: '格式不对' }, expected: { title: '导入失败', description: '格式不对' } },
        { cardType: 'note', answer: {}, expected: { title: '导入失败', description: '未知错误' } },
        { cardType: 'note', answer: new Error('offline'), expected: { title: '导入失败' } },
        { cardType: 'movie', answer: null, expected: { title: '无法导入', description: '没有注册处理 "movie" 的应用' } },
      ];
      for (const { cardType, answer, expected } of cases) {
        importAnswer = answer;
        await page.evaluate(() => document.querySelectorAll('.ui-banner').forEach((el) => el.remove()));
        await page.evaluate((type) => document.getElementById('chat-panel').dispatchEvent(new CustomEvent('im-card-import', {
          detail: { cardType: type, sourceApp: 'docs', payload: { id: 7 }, title: '周报' },
        })), cardType);
        await page.waitForFunction(() => document.querySelector('.ui-banner'));
        const [shown] = await banners(page);
        assert.equal(shown.title, expected.title, JSON.stringify({ cardType, answer: String(answer) }));
        if (expected.description) assert.equal(shown.description, expected.description);
      }
      assert.deepEqual(imported[0], { id: 7 }, 'the card\'s payload is what the app receives');
    });
  });

  test('app events: notices become banners, plugin.changed goes to the bus only, other events to the app\'s frame', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await createConversation({ username: user.username });
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await waitUntilConnected(page);
      await page.evaluate(async () => {
        const chat = await import('/js/conversation-manager.js');
        const os = await import('/js/os-core.js');
        window.__bus = [];
        os.onSSEEvent('plugin.changed', (data) => window.__bus.push(data));
        const win = document.createElement('div');
        win.id = 'win-plugin-todo';
        const frame = document.createElement('iframe');
        frame.srcdoc = '<script>window.addEventListener("message", (e) => parent.__frameGot = (parent.__frameGot || []).concat([e.data]));</script>';
        win.appendChild(frame);
        document.body.appendChild(win);
        await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        chat.registerPluginSseEvents([{ name: 'todo' }, { name: 'todo' }]);
      });
      // The new names are registered on the next source. Events emitted
      // before the page is back on a stream would be lost, and the status
      // dot may still say "connected" before the page noticed the drop:
      // wait for the next connection itself.
      await page.evaluate(async () => {
        const { getSseClient } = await import('/js/conversation-manager.js');
        window.__reconnected = false;
        const off = getSseClient().on('connected', () => {
          window.__reconnected = true;
          off();
        });
      });
      await dropAllStreams();
      await page.waitForFunction(() => window.__reconnected === true);
      await emit(user.username, 'plugin.todo.notify', { title: '待办提醒', description: '十点开会' });
      await emit(user.username, 'plugin.changed', { name: 'todo' });
      await emit(user.username, 'plugin.todo.event', { data: { eventType: 'todo.done', id: 3 } });
      // One more of each after them on the same stream (and, for the frame,
      // through the same messages): once those are in, a doubled handler
      // would have delivered its copies of the first ones.
      await emit(user.username, 'plugin.todo.notify', { title: '哨兵', description: '最后' });
      await emit(user.username, 'plugin.todo.event', { data: { eventType: 'todo.sentinel', id: 4 } });
      await page.waitForFunction(() => window.__frameGot?.some((got) => got.event === 'todo.sentinel')
        && [...document.querySelectorAll('.ui-banner')].some((el) => el.textContent.includes('哨兵')));
      assert.deepEqual(await banners(page), [{ title: '待办提醒', description: '十点开会' }, { title: '哨兵', description: '最后' }]);
      assert.deepEqual(await page.evaluate(() => window.__bus), [{ name: 'todo' }]);
      assert.deepEqual(await page.evaluate(() => window.__frameGot), [
        { type: 'uvra-app-event', event: 'todo.done', payload: { id: 3 } },
        { type: 'uvra-app-event', event: 'todo.sentinel', payload: { id: 4 } },
      ]);
    });
  });
});
