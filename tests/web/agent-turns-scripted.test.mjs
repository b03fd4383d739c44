// Agent turns end to end in the signed-in page against the service's
// scripted agent: the group of tool steps live and after a reload, a turn
// that finishes while the stream is down, copying without a clipboard API.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  openSignedIn, useServiceAndBrowser, waitInPage, withContext,
} from '../lib/browser.mjs';
import { callService, createTestUser } from '../lib/service.mjs';

const TIMEOUT = 90_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// ---- end to end ------------------------------------------------------------------------------

describe('against the scripted agent', { timeout: TIMEOUT * 3 }, () => {
  async function openAiConversation(page, id) {
    await page.locator(`.conversation-item[data-conversation-id="${id}"]`).click();
    await waitInPage(page, (cid) => document.querySelector('.im-chat-view')?.style.display === 'flex'
      && window.__chatViewModule?.chatView?.conversationID === cid, id);
  }

  async function signedInWithConversation({ init } = {}) {
    const user = await createTestUser(web.service);
    const conversation = await web.hooks.createConversation({ username: user.username });
    const opened = await openSignedIn(web.browser, web.service, user, { init });
    await openAiConversation(opened.page, conversation.id);
    return { ...opened, user, conversation };
  }

  const finishedTurn = (page) => page.evaluate(() => {
    const rows = [...document.querySelectorAll('.im-message-list .im-message-row')];
    const answer = rows.at(-1);
    const group = answer?.querySelector('.message-body > .steps-group');
    return {
      rows: rows.length,
      groups: document.querySelectorAll('.im-message-list .steps-group').length,
      status: group?.querySelector('.steps-group-status').textContent ?? null,
      open: group?.querySelector('details').open ?? null,
      steps: group?.querySelectorAll('.turn-step').length ?? 0,
      answer: answer?.querySelector('.message-body > .text-part')?.textContent.includes('结论：可以开始了') ?? false,
      running: document.querySelectorAll('.im-message-list .is-running').length,
      streaming: document.querySelectorAll('.im-message-list [id^="streaming-"]').length,
    };
  });

  const STEPS = 3; // the script makes one step message per tool call: list, write, read
  const FINISHED = {
    rows: 2, groups: 1, status: `${STEPS} steps completed`, open: false, steps: STEPS, answer: true, running: 0, streaming: 0,
  };

  test('a turn with tool steps ends in one collapsed group above the answer, live and after a reload', { timeout: TIMEOUT }, async () => {
    await withContext(signedInWithConversation(), async ({ page, conversation }) => {
      await page.fill('.im-input', '请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
      await page.reload();
      await openAiConversation(page, conversation.id);
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
    });
  });

  test('a turn that finishes while the stream is down is shown complete after the reconnect', { timeout: TIMEOUT }, async () => {
    const { context, page, conversation, tokens } = await signedInWithConversation();
    try {
      await web.hooks.setAgentPace({ chunkDelayMs: 20, stepDelayMs: 300 });
      await page.fill('.im-input', '请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .turn-step').length >= 1);

      // The stream drops and cannot come back until the turn is over.
      const streams = (url) => url.pathname === '/events';
      await page.route(streams, (route) => route.abort());
      await web.hooks.dropAllStreams();
      // Asked of the service, as the page cannot hear it now.
      const turnOver = async () => {
        const { body } = await callService(web.service, 'GET', `/conversations/${conversation.id}`, { token: tokens.accessToken });
        return body?.status === 'idle';
      };
      for (const deadline = Date.now() + 30_000; !(await turnOver());) {
        assert.ok(Date.now() < deadline, 'the turn ended on the service');
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(await page.locator('.im-message-list .message-actions').count(), 0, 'the page has not seen the end yet');
      await page.unroute(streams);
      // The network "comes back", so the reconnect does not wait out its back-off.
      await page.evaluate(() => window.dispatchEvent(new Event('online')));

      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
      assert.equal(await page.locator('.im-stop-btn').isVisible(), false, 'the stop button left with the turn');
    } finally {
      await web.hooks.setAgentPace({});
      await context.close();
    }
  });

  // As on an origin that is not secure: no clipboard API, only the copy command,
  // which the test lets work or fail.
  function withoutClipboardApi() {
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
    window.__copy = { works: true, copied: [] };
    const { execCommand } = Document.prototype;
    Document.prototype.execCommand = function copyCommand(name, ...rest) {
      if (name !== 'copy') return execCommand.call(this, name, ...rest);
      if (window.__copy.works) window.__copy.copied.push(document.querySelector('body > textarea[readonly]')?.value ?? null);
      return window.__copy.works;
    };
  }

  test('without a clipboard API copy falls back to the copy command, and says so when nothing was copied', { timeout: TIMEOUT }, async () => {
    await withContext(signedInWithConversation({ init: [withoutClipboardApi] }), async ({ page }) => {
      await page.fill('.im-input', '不用工具 简单说说');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-copy-btn') !== null);
      const label = () => page.evaluate(() => {
        const button = document.querySelector('.im-message-list .message-copy-btn');
        return { text: button.textContent, classes: ['copied', 'copy-failed'].filter((name) => button.classList.contains(name)) };
      });
      await page.click('.im-message-list .message-copy-btn');
      await waitInPage(page, () => window.__copy.copied.length === 1);
      assert.deepEqual(await label(), { text: 'Copied', classes: ['copied'] });
      assert.match(await page.evaluate(() => window.__copy.copied[0]), /\S/, 'the answer\'s text was copied');

      await page.evaluate(() => {
        window.__copy.works = false;
      });
      await page.click('.im-message-list .message-copy-btn');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-copy-btn').classList.contains('copy-failed'));
      assert.deepEqual(await label(), { text: 'Copy failed', classes: ['copy-failed'] });
    });
  });

  test('a reload in the middle of a slow turn continues its group', { timeout: TIMEOUT }, async () => {
    // Slow enough that the reloaded page, however loaded the machine, opens
    // the conversation before the turn is over.
    await web.hooks.setAgentPace({ chunkDelayMs: 400, stepDelayMs: 4_000 });
    await withContext(signedInWithConversation(), async ({ page, conversation }) => {
      await page.fill('.im-input', '慢慢 请列出文件');
      await page.press('.im-input', 'Enter');
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .turn-step').length >= 1);
      await page.reload();
      await openAiConversation(page, conversation.id);
      await waitInPage(page, () => document.querySelector('.im-message-list .steps-group') !== null);
      const midway = await page.evaluate(() => ({
        wrapper: document.querySelector('.im-message-list .steps-group')?.closest('[id^="streaming-"]') !== null,
        running: document.querySelectorAll('.im-message-list .is-running').length,
      }));
      assert.deepEqual(midway, { wrapper: true, running: 1 });
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions') !== null);
      assert.deepEqual(await finishedTurn(page), FINISHED);
    }).finally(() => web.hooks.setAgentPace({}));
  });
});
