// Around the conversation list's groups, in the signed-in page against the
// real service: how an item draws (avatars, titles, owner tags), the super
// administrator's feedback filter and the sidebar's divider. Each case builds
// a list of its own (tests/lib/conversation-list-page.mjs). Answers with
// chosen user ids and other tenants' owners are fulfilled by route
// interception; each such case says so.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { useServiceAndBrowser } from '../lib/browser.mjs';
import {
  conversationListFixture, groupOf, item, listRequests, readTree,
} from '../lib/conversation-list-page.mjs';
import { createTestUser } from '../lib/service.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 90_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const { seedConversation, seedAt, withList } = conversationListFixture(web);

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
