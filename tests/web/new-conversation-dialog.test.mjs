// The new-conversation dialog the conversation list opens, in the signed-in
// page against the real service: the member search, group and direct chats,
// friend requests to other tenants, and the AI draft without a chat panel.
// Each case builds a list of its own (tests/lib/conversation-list-page.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { holdRequests, useServiceAndBrowser } from '../lib/browser.mjs';
import {
  conversationListFixture, groupOf, listRequests, readTree,
} from '../lib/conversation-list-page.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 90_000;
const SEARCH_DEBOUNCE_MS = 200;
const SEARCH_FOCUS_DELAY_MS = 100;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const { withList } = conversationListFixture(web);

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
