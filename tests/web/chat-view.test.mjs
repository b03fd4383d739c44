// The chat view in the signed-in page against the real service: sends and
// their confirmation, the events of the open conversation, the header, the
// input's limits and locks, the context circle, reply and withdraw; the
// input area's component on its own in the page.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';

import {
  holdRequests,
  imagesSettled,
  openSignedIn,
  useServiceAndBrowser,
  waitForLoadingScreenGone,
  waitInPage,
  withContext,
  withPage,
  withSignedInPage,
} from '../lib/browser.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

const TIMEOUT = 90_000;
const MB20 = 20 * 1024 * 1024;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const { createConversation, addMessage, emit, dropAllStreams, bindChannels } = web.hooks;

async function openConversation(page, id) {
  const open = await page.evaluate(() => window.__chatViewModule?.chatView?.conversationID ?? null);
  if (open !== id) await page.locator(`.conversation-item[data-conversation-id="${id}"]`).click();
  await waitInPage(page, (cid) => document.querySelector('.im-chat-view')?.style.display === 'flex'
    && window.__chatViewModule?.chatView?.conversationID === cid, id);
  // The switch's catch-up holds the input until it is done.
  await waitInPage(page, (cid) => import('/js/conversation-manager.js').then((chat) => !chat.getConversationContext(cid)?.isCatchingUp), id);
}

async function signedInWith(user, conversationFields) {
  const conversation = await createConversation({ username: user.username, ...conversationFields });
  const opened = await openSignedIn(web.browser, web.service, user);
  await openConversation(opened.page, conversation.id);
  return { ...opened, conversation };
}

function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('.im-message-list .im-message-row')].map((row) => ({
    id: row.id,
    pending: Boolean(row.querySelector('.im-bubble--pending')),
    text: row.querySelector('.im-bubble')?.textContent.trim() ?? '',
  })));
}

/**
 * A typing event sent down `username`'s stream after whatever the service sent
 * there before: once the open conversation shows it, the page has handled
 * every earlier event of the stream.
 */
async function streamSentinel(page, username, conversationID) {
  await emit(username, 'im.typing', { conversationID });
  await waitInPage(page, () => document.querySelector('.im-typing-indicator').style.display !== 'none');
}

async function typeAndSend(page, text) {
  await page.fill('.im-input', text);
  await page.press('.im-input', 'Enter');
}

describe('sending', { timeout: TIMEOUT * 4 }, () => {
  test('two quick sends in an AI session are confirmed in order by their events, each in its own element', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page, conversation }) => {
      // The replies are held: only the two echoes the test sends confirm the bubbles.
      const held = await holdRequests(page, (url) => url.pathname.endsWith('/chat'));
      await typeAndSend(page, '第一条');
      await typeAndSend(page, '第二条');
      await held.arrived;
      await waitInPage(page, () => document.querySelectorAll('.im-bubble--pending').length === 2);
      await page.evaluate(() => {
        window.__sent = [...document.querySelectorAll('.im-message-list .im-message-row')];
      });
      const echo = (id, text) => emit(user.username, 'message-created', {
        message: { id, role: 'user', sessionID: conversation.id, ownerID: user.id, source: { channel: 'web', externalUserID: user.id } },
        text,
        attachments: [],
      });
      await echo('m-0001', '第一条');
      await echo('m-0002', '第二条');
      await waitInPage(page, () => document.querySelectorAll('.im-bubble--pending').length === 0);
      const confirmed = await page.evaluate(() => window.__sent.map((row) => ({
        id: row.id, inList: row.isConnected, clientId: row.dataset.clientId ?? null, text: row.textContent.includes('第一条') ? 1 : 2,
      })));
      assert.deepEqual(confirmed, [
        { id: 'msg-m-0001', inList: true, clientId: null, text: 1 },
        { id: 'msg-m-0002', inList: true, clientId: null, text: 2 },
      ]);
      assert.equal((await rows(page)).length, 2, 'nothing drawn twice');
      await held.release();
    });
  });

  test('a human send is confirmed by its answer; the echo of the same message draws nothing more', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    await withContext(signedInWith(me, { kind: 'group', title: '小组', members: [other.username] }), async ({ page, conversation }) => {
      await typeAndSend(page, '大家好');
      await waitInPage(page, () => document.querySelectorAll('.im-bubble--pending').length === 0
        && document.querySelectorAll('.im-message-list .im-message-row').length === 1);
      const history = await callService(web.service, 'GET', `/conversations/${conversation.id}/messages?limit=50`, {
        token: (await signInAs(web.service, me, crypto.randomUUID())).accessToken,
      });
      const stored = history.body.map((item) => item.info ?? item);
      assert.equal(stored.length, 1);
      // The echo was sent when the message was stored; it must not add a row.
      await streamSentinel(page, me.username, conversation.id);
      assert.deepEqual((await rows(page)).map((row) => row.id), [`msg-${stored[0].id}`]);
    });
  });

  test('a send that fails leaves its bubble pending and says why', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page }) => {
      await page.route((url) => url.pathname.endsWith('/chat'), (route) => route.abort('connectionrefused'));
      await typeAndSend(page, '发不出去');
      await waitInPage(page, () => document.querySelector('.im-send-error'));
      const shown = await rows(page);
      assert.equal(shown[0].pending, true);
      assert.match(shown[1].text, /^Error: /);
    });
  });

  test('a send the service refuses says why: a second message while the agent still works', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page, conversation }) => {
      await typeAndSend(page, '慢慢来，请列出文件');
      await waitInPage(page, () => document.querySelector('.im-stop-btn').style.display !== 'none');
      await typeAndSend(page, '再来一个');
      await waitInPage(page, () => document.querySelector('.im-send-error'));
      assert.equal(await page.locator('.im-send-error').textContent(), 'Error: 会话正在运行');
      await callService(web.service, 'POST', `/conversations/${conversation.id}/stop`, {
        token: (await signInAs(web.service, user, crypto.randomUUID())).accessToken,
      });
    });
  });

  test('an assistant message-created during a streamed turn draws nothing', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page, conversation }) => {
      await emit(user.username, 'part-updated', {
        id: 'p-1', type: 'tool', messageID: 'a-0001', sessionID: conversation.id, tool: 'list_files', state: { status: 'running' },
      });
      await waitInPage(page, () => document.querySelector('.steps-group'));
      await emit(user.username, 'message-created', {
        message: { id: 'a-0001', role: 'assistant', sessionID: conversation.id }, text: '不该出现',
      });
      await emit(user.username, 'im.typing', { conversationID: conversation.id });
      await waitInPage(page, () => document.querySelector('.im-typing-indicator').style.display !== 'none');
      assert.equal(await page.locator('.im-message-list').textContent().then((t) => t.includes('不该出现')), false);
    });
  });
});

describe('stopping', { timeout: TIMEOUT }, () => {
  test('the stop button asks first, then really stops the running turn', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page, conversation }) => {
      await typeAndSend(page, '慢慢来，请列出文件');
      await waitInPage(page, () => document.querySelector('.im-stop-btn').style.display !== 'none');
      await page.click('.im-stop-btn');
      const asked = await page.locator('.conversation-dialog-text').textContent();
      assert.equal(asked, '确定要停止此会话吗？\n\n此操作将：\n• 停止 AI 执行\n• 关闭浏览器\n• 取消所有待处理的问题\n• 清除会话状态\n\n对话历史将会保留。');
      const stopped = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith(`/conversations/${conversation.id}/stop`));
      await page.locator('.conversation-dialog-actions .ui-btn--primary').click();
      await stopped;
      await waitInPage(page, () => document.querySelector('.im-stop-btn').style.display === 'none'
        && !document.querySelector('.im-avatar--theirs.is-running'));
      // A new send is accepted at once: nothing runs any more.
      const answer = await page.evaluate((id) => window.__chatViewModule.chatView.conversationID === id, conversation.id);
      assert.equal(answer, true);
    });
  });
});

describe('input', { timeout: TIMEOUT * 3 }, () => {
  test('a file of exactly 20 MB is queued; one byte more is refused with the alert', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page }) => {
      await page.setInputFiles('.im-file-input', [
        { name: 'exact.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(MB20) },
        { name: 'over.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(MB20 + 1) },
      ]);
      await waitInPage(page, () => document.querySelector('.conversation-dialog-text'));
      assert.equal(await page.locator('.conversation-dialog-text').textContent(), '文件 over.bin 超过 20MB 限制');
      const queued = await page.locator('.im-attachment-preview .im-attachment-name').allTextContents();
      assert.deepEqual(queued, ['exact.bin']);
      assert.equal(await page.locator('.im-attachment-preview .im-attachment-size').textContent(), '20.0 MB');
    });
  });

  test('Enter inside an input-method composition does not send', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page }) => {
      await page.fill('.im-input', '拼音');
      await page.evaluate(() => {
        const input = document.querySelector('.im-input');
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
      });
      assert.equal(await page.inputValue('.im-input'), '拼音');
      assert.equal((await rows(page)).length, 0);
    });
  });
});

/**
 * Runs `body(page)` with a `ChatInput` in the page (`window.chatInput`, its
 * area in the page) whose sends, stops and reads are counted in
 * `window.inputLog`; every listener added under /js/im/ is in the ledger.
 */
function withChatInput(body) {
  return withPage(web.browser, { init: [[listenerLedger, { withSignals: true, addedFrom: '/js/im/' }]] }, async ({ page }) => {
    await page.goto(`${web.service.url}/index.html`);
    await waitForLoadingScreenGone(page);
    await page.evaluate(async () => {
      document.getElementById('login-overlay').style.setProperty('display', 'none', 'important');
      const { ChatInput } = await import('/js/im/chat-input.js');
      const { Render } = await import('/js/render.js');
      const log = { sends: 0, stops: 0, reads: [] };
      window.inputLog = log;
      window.chatInput = new ChatInput({
        render: new Render(),
        request: async (path) => {
          log.reads.push(path);
          return ['列出文件'];
        },
        senderName: (id) => (id === 'u-wang' ? '小王' : null),
        onSend: () => { log.sends += 1; },
        onStop: () => { log.stops += 1; },
      });
      const stage = document.createElement('div');
      stage.className = 'im-chat-view';
      // Below the kit's modals, which its alerts open over it.
      stage.style.cssText = 'position:fixed;left:0;right:0;bottom:0;z-index:var(--z-panel-overlay);background:#fff;display:flex;flex-direction:column';
      stage.append(window.chatInput.element);
      document.body.append(stage);
      window.filesOf = (specs) => {
        const transfer = new DataTransfer();
        for (const { name, size } of specs) transfer.items.add(new File([new Uint8Array(size)], name, { type: 'text/plain' }));
        return transfer;
      };
      window.queued = () => [...document.querySelectorAll('.im-attachment-preview .im-attachment-name')].map((el) => el.textContent);
    });
    await body(page);
  });
}

describe('the input component', { timeout: TIMEOUT * 4 }, () => {
  test('files pasted, dropped or picked are queued alike, each over 20 MB refused with its alert, and one can be taken out again', { timeout: TIMEOUT }, async () => {
    await withChatInput(async (page) => {
      for (const way of ['paste', 'drop']) {
        const over = `${way}-over.bin`;
        await page.evaluate(([name, big]) => {
          const transfer = window.filesOf([{ name: `${name}-a.txt`, size: 3 }, { name: big, size: 20 * 1024 * 1024 + 1 }, { name: `${name}-b.txt`, size: 20 * 1024 * 1024 }]);
          const init = { bubbles: true, cancelable: true };
          if (name === 'paste') {
            document.querySelector('.im-input').dispatchEvent(new ClipboardEvent('paste', { ...init, clipboardData: transfer }));
            return;
          }
          const area = document.querySelector('.im-input-area');
          area.dispatchEvent(new DragEvent('dragover', { ...init, dataTransfer: transfer }));
          window.dragOver = area.classList.contains('drag-over');
          area.dispatchEvent(new DragEvent('drop', { ...init, dataTransfer: transfer }));
        }, [way, over]);
        await waitInPage(page, () => document.querySelector('.conversation-dialog-text'));
        assert.equal(await page.locator('.conversation-dialog-text').textContent(), `文件 ${over} 超过 20MB 限制`);
        await page.locator('.conversation-dialog-actions .ui-btn').click();
        await waitInPage(page, () => !document.querySelector('.conversation-dialog-text'));
      }
      assert.deepEqual(await page.evaluate(() => ({
        dragOver: window.dragOver,
        after: document.querySelector('.im-input-area').classList.contains('drag-over'),
        queued: window.queued(),
        sizes: [...document.querySelectorAll('.im-attachment-size')].map((el) => el.textContent),
      })), {
        dragOver: true,
        after: false,
        queued: ['paste-a.txt', 'paste-b.txt', 'drop-a.txt', 'drop-b.txt'],
        sizes: ['3 B', '20.0 MB', '3 B', '20.0 MB'],
      });
      await page.locator('.im-attachment-item', { hasText: 'paste-b.txt' }).locator('.im-attachment-remove').click();
      assert.deepEqual(await page.evaluate(() => window.queued()), ['paste-a.txt', 'drop-a.txt', 'drop-b.txt']);
      await page.fill('.im-input', '  附件  ');
      const draft = await page.evaluate(() => {
        const taken = window.chatInput.take();
        return {
          text: taken.text,
          files: taken.files.map((file) => file.name),
          replyTo: taken.replyTo,
          preview: document.querySelector('.im-attachment-preview').style.display,
          input: document.querySelector('.im-input').value,
        };
      });
      assert.deepEqual(draft, { text: '附件', files: ['paste-a.txt', 'drop-a.txt', 'drop-b.txt'], replyTo: null, preview: 'none', input: '' });
    });
  });

  test('Enter, the send button and a picked suggestion raise a send, Shift+Enter a new line; the draft stays while the input waits', { timeout: TIMEOUT }, async () => {
    await withChatInput(async (page) => {
      const sends = () => page.evaluate(() => window.inputLog.sends);
      await page.fill('.im-input', '第一行');
      await page.press('.im-input', 'Shift+Enter');
      assert.equal(await sends(), 0);
      await page.press('.im-input', 'Enter');
      await page.click('.im-send-btn');
      await page.evaluate(() => document.querySelector('.im-input').dispatchEvent(new CustomEvent('suggestion-submit', { bubbles: true })));
      assert.equal(await sends(), 3);
      assert.equal(await page.locator('.im-stop-btn').isVisible(), false);
      await page.evaluate(() => window.chatInput.setRunning(true));
      await page.click('.im-stop-btn');
      assert.equal(await page.evaluate(() => window.inputLog.stops), 1);

      const cases = [
        { method: 'setCatchingUp', on: true, off: false, placeholder: '正在同步消息，请稍候…', overlay: null },
        { method: 'setChannelLock', on: 'mail', off: null, placeholder: '', overlay: '此会话由 mail 渠道管理' },
      ];
      for (const { method, on, off, placeholder, overlay } of cases) {
        const state = await page.evaluate(([name, value]) => {
          window.chatInput[name](value);
          const input = document.querySelector('.im-input');
          return {
            taken: window.chatInput.take(),
            value: input.value,
            input: input.disabled,
            send: document.querySelector('.im-send-btn').disabled,
            placeholder: input.placeholder,
            overlay: document.querySelector('.im-input-area .input-disabled-overlay')?.textContent ?? null,
          };
        }, [method, on]);
        assert.deepEqual(state, { taken: null, value: '第一行\n', input: true, send: true, placeholder, overlay }, method);
        await page.evaluate(([name, value]) => window.chatInput[name](value), [method, off]);
      }
      assert.equal(await page.evaluate(() => window.chatInput.take()?.text), '第一行');
      assert.equal(await page.evaluate(() => window.chatInput.take()), null, 'nothing left to send');
    });
  });

  test('the input grows with its text up to 200 px, then scrolls, and shrinks back once emptied', { timeout: TIMEOUT }, async () => {
    await withChatInput(async (page) => {
      const style = () => page.evaluate(() => {
        const input = document.querySelector('.im-input');
        return { height: input.style.height, overflow: input.style.overflowY };
      });
      const shown = () => page.evaluate(() => document.querySelector('.im-input').getBoundingClientRect().height);
      await page.fill('.im-input', '一');
      const one = await shown();
      await page.fill('.im-input', '一\n二\n三');
      const three = await shown();
      assert.ok(three > one, `${three} > ${one}`);
      assert.equal((await style()).overflow, 'hidden');
      await page.fill('.im-input', Array.from({ length: 40 }, (_, i) => `第 ${i} 行`).join('\n'));
      assert.deepEqual(await style(), { height: '200px', overflow: 'auto' });
      await page.evaluate(() => window.chatInput.take());
      assert.deepEqual(await style(), { height: '', overflow: 'hidden' });
    });
  });

  test('the reply bar names the quoted sender and its close button forgets the target', { timeout: TIMEOUT }, async () => {
    await withChatInput(async (page) => {
      const bar = () => page.evaluate(() => ({
        shown: document.querySelector('.im-input-area .im-reply-bar').style.display !== 'none',
        text: document.querySelector('.im-input-area .reply-content').textContent,
      }));
      const cases = [
        { args: ['m-1', '原来的话', 'u-wang'], text: '小王：原来的话' },
        { args: ['m-2', '', 'u-0123456789'], text: 'u-012345：...' },
        { args: ['m-3', '没有发送者', null], text: '没有发送者' },
      ];
      for (const { args, text } of cases) {
        await page.evaluate((a) => window.chatInput.setReplyTo(...a), args);
        assert.deepEqual(await bar(), { shown: true, text }, text);
      }
      await page.fill('.im-input', '回一句');
      assert.equal(await page.evaluate(() => window.chatInput.take().replyTo), 'm-3');
      assert.deepEqual(await bar(), { shown: false, text: '' });
      await page.evaluate(() => window.chatInput.setReplyTo('m-4', '再引用'));
      await page.click('.im-input-area .reply-close');
      await page.fill('.im-input', '不引用');
      assert.equal(await page.evaluate(() => window.chatInput.take().replyTo), null);
      assert.deepEqual(await bar(), { shown: false, text: '' });
    });
  });

  test('destroy removes the area and every listener it and its hints added', { timeout: TIMEOUT }, async () => {
    await withChatInput(async (page) => {
      await page.evaluate(() => window.chatInput.loadHints());
      await waitInPage(page, () => document.querySelector('.input-hints-item')?.textContent === '试试这样说：列出文件');
      const left = await page.evaluate(() => {
        const elements = [...document.querySelectorAll('.im-input-area, .im-input-area *')];
        const before = elements.flatMap((el) => window.__listeners.on(el)).length;
        window.chatInput.destroy();
        return { before, after: elements.flatMap((el) => window.__listeners.on(el)), area: document.querySelectorAll('.im-input-area').length };
      });
      assert.ok(left.before > 0);
      assert.deepEqual([left.after, left.area], [[], 0]);
    });
  });
});

describe('the open conversation', { timeout: TIMEOUT * 4 }, () => {
  test('the context circle follows the token totals against the model window', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const other = await createConversation({ username: user.username, title: '另一个', updatedAt: Date.now() - 60_000 });
    await withContext(signedInWith(user), async ({ context, page, conversation }) => {
      await waitInPage(page, () => document.querySelector('.im-token-ring-wrapper').style.display !== 'none');
      // The scripted model's window is 200,000 tokens.
      const cases = [
        { total: 100_000, cls: '', offset: 25.1325 },
        { total: 138_000, cls: '', offset: 50.265 * (1 - 0.69) },
        { total: 140_000, cls: 'context-warn', offset: 50.265 * (1 - 0.7) },
        { total: 178_000, cls: 'context-warn', offset: 50.265 * (1 - 0.89) },
        { total: 180_000, cls: 'context-danger', offset: 50.265 * (1 - 0.9) },
        { total: 400_000, cls: 'context-danger', offset: 0 },
      ];
      let serial = 0;
      for (const { total, cls, offset } of cases) {
        serial += 1;
        await emit(user.username, 'message-completed', {
          message: { id: `t-${String(serial).padStart(4, '0')}`, role: 'assistant', sessionID: conversation.id, finish: 'tool-calls', tokens: { total } },
        });
        await waitInPage(page, (expected) => document.querySelector('.im-token-ring-wrapper').dataset.tooltip === expected,
          `${total.toLocaleString('en-US')} / 200,000`);
        const ring = await page.evaluate(() => {
          const progress = document.querySelector('[data-slot="context-circle-progress"]');
          return { offset: Number(progress.getAttribute('stroke-dashoffset')), classes: [...progress.classList].filter((c) => c.startsWith('context-')) };
        });
        assert.ok(Math.abs(ring.offset - offset) < 1e-6, `${total}: offset ${ring.offset}`);
        assert.deepEqual(ring.classes, cls ? [cls] : [], `${total}`);
      }
      // Another session starts with an empty ring.
      await openConversation(page, other.id);
      const fresh = await page.evaluate(() => {
        const progress = document.querySelector('[data-slot="context-circle-progress"]');
        return { offset: progress.getAttribute('stroke-dashoffset'), classes: progress.classList.length, tip: document.querySelector('.im-token-ring-wrapper').dataset.tooltip ?? null };
      });
      assert.deepEqual(fresh, { offset: '50.265', classes: 0, tip: null });
    });
  });

  test('switching from an AI session to a group leaves no copy on the subtitle; the stop button follows the status', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', title: '讨论组', members: [other.username] });
    await withContext(signedInWith(me), async ({ page, conversation }) => {
      const subtitle = () => page.evaluate(() => {
        const el = document.querySelector('.im-chat-subtitle');
        return { text: el.textContent, click: typeof el.onclick, cursor: el.style.cursor, tip: el.title };
      });
      const ai = await subtitle();
      assert.equal(ai.text, `${conversation.id.slice(0, 4)}...${conversation.id.slice(-4)}`);
      assert.deepEqual([ai.click, ai.cursor, ai.tip], ['function', 'pointer', '点击复制会话 ID']);

      await emit(me.username, 'session-status', { sessionID: conversation.id, status: { type: 'busy' } });
      await waitInPage(page, () => document.querySelector('.im-stop-btn').style.display !== 'none');
      await emit(me.username, 'session-status', { sessionID: conversation.id, status: { type: 'idle' } });
      await waitInPage(page, () => document.querySelector('.im-stop-btn').style.display === 'none');

      await openConversation(page, group.id);
      assert.deepEqual(await subtitle(), { text: '2 人', click: 'object', cursor: '', tip: '' });
      assert.equal(await page.locator('.im-chat-title').textContent(), '讨论组');
      const visible = await page.evaluate(() => ['.im-back-btn', '.im-attach-btn', '.im-share-btn', '.im-token-ring-wrapper', '#im-si-toggle-btn']
        .map((selector) => document.querySelector(selector).style.display !== 'none'));
      assert.deepEqual(visible, [true, false, true, false, false]);
    });
  });

  test('the back button closes a human conversation for good: nothing is open, and the list opens it again', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', members: [other.username] });
    await withContext(signedInWith(me), async ({ page }) => {
      await openConversation(page, group.id);
      await page.click('.im-back-btn');
      await waitInPage(page, () => document.querySelector('.im-chat-view').style.display === 'none');
      const state = () => page.evaluate(async () => ({
        open: (await import('/js/conversation-manager.js')).getOpenConversationId(),
        active: [...document.querySelectorAll('.conversation-item.active')].map((row) => row.dataset.conversationId),
      }));
      assert.deepEqual(await state(), { open: null, active: [] });
      await openConversation(page, group.id);
      assert.deepEqual(await state(), { open: group.id, active: [group.id] });
    });
  });

  test('opening conversations again and again delivers each event once', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', members: [other.username] });
    await withContext(signedInWith(me), async ({ page, conversation }) => {
      for (let i = 0; i < 3; i += 1) {
        await openConversation(page, group.id);
        await openConversation(page, conversation.id);
      }
      await openConversation(page, group.id);
      await page.evaluate(() => {
        window.__typingShown = 0;
        new MutationObserver(() => {
          if (document.querySelector('.im-typing-indicator').style.display !== 'none') window.__typingShown += 1;
        }).observe(document.querySelector('.im-typing-indicator'), { attributes: true, attributeFilter: ['style'] });
      });
      await addMessage(group.id, { role: 'user', senderUsername: other.username, text: '只一次', announce: 'created' });
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .im-message-row').length > 0);
      await streamSentinel(page, me.username, group.id);
      assert.equal((await rows(page)).filter((row) => row.text.includes('只一次')).length, 1);
    });
  });

  test('the typing line shows for 3 s after the last typing event', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const user = me;
    const group = await createConversation({ username: me.username, kind: 'direct', members: [other.username] });
    const opened = await openSignedIn(web.browser, web.service, user, { beforeOpen: (page) => page.clock.install() });
    const { context, page } = opened;
    try {
      await openConversation(page, group.id);
      const line = () => page.evaluate(() => {
        const el = document.querySelector('.im-typing-indicator');
        return el.style.display === 'none' ? null : el.textContent;
      });
      await emit(me.username, 'im.typing', { conversationID: group.id });
      await waitInPage(page, () => document.querySelector('.im-typing-indicator').style.display !== 'none');
      assert.equal(await line(), '对方正在输入...');
      await page.clock.runFor(2_000);
      await emit(me.username, 'im.typing', { conversationID: group.id });
      await page.clock.runFor(2_000);
      assert.equal(await line(), '对方正在输入...', 'the second event restarted the 3 s');
      await page.clock.runFor(1_100);
      assert.equal(await line(), null);
    } finally {
      await context.close();
    }
  });
});

describe('catching up', { timeout: TIMEOUT }, () => {
  test('an event that comes while the open conversation catches up is drawn after what the catch-up brings', { timeout: TIMEOUT }, async () => {
    // An AI session: its rows stand in the order they are drawn.
    const me = await createTestUser(web.service);
    await withContext(signedInWith(me), async ({ page, conversation }) => {
      const catchup = await holdRequests(page, (url) => url.pathname === `/conversations/${conversation.id}/messages` && url.searchParams.has('after'));
      await dropAllStreams();
      await catchup.arrived;
      // One message while the stream was down, one announced while the catch-up is on its way.
      const missed = await addMessage(conversation.id, { role: 'user', text: '另一台设备上掉线时发的', announce: 'none' });
      const live = await addMessage(conversation.id, { role: 'user', text: '另一台设备上追赶时发的' });
      await waitInPage(page, ([cid, mid]) => import('/js/conversation-manager.js').then((chat) => chat.getConversationContext(cid)?.sseBuffer
        .some((event) => event.type === 'message-created' && event.message?.id === mid)), [conversation.id, live.id]);
      await catchup.release();
      await waitInPage(page, () => document.querySelectorAll('.im-message-list .im-message-row').length === 2);
      assert.deepEqual((await rows(page)).map((row) => row.id), [`msg-${missed.id}`, `msg-${live.id}`]);
    });
  });
});

describe('service-driven state', { timeout: TIMEOUT * 3 }, () => {
  test('a session managed only from an external channel locks the input; bound to web as well it stays writable', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const locked = await createConversation({ username: user.username, title: '外部' });
    const shared = await createConversation({ username: user.username, title: '共用' });
    await bindChannels(locked.id, ['mail']);
    await bindChannels(shared.id, ['mail', 'web']);
    // Counts the binding answers the page has read; the view acts on one in
    // the same turn of the event loop, so a later evaluate sees the outcome.
    const countBindingReads = () => {
      const text = Response.prototype.text;
      window.__bindingReads = 0;
      Response.prototype.text = async function read() {
        const body = await text.call(this);
        if (new URL(this.url).pathname.endsWith('/binding')) window.__bindingReads += 1;
        return body;
      };
    };
    await withSignedInPage(web.browser, web.service, user, { init: [countBindingReads] }, async ({ page }) => {
      const state = () => page.evaluate(() => ({
        overlay: document.querySelector('.input-disabled-overlay')?.textContent.trim() ?? null,
        channel: document.querySelector('.input-disabled-overlay strong')?.textContent ?? null,
        input: document.querySelector('.im-input').disabled,
        send: document.querySelector('.im-send-btn').disabled,
        attach: document.querySelector('.im-attach-btn').style.display !== 'none',
      }));
      await openConversation(page, locked.id);
      await waitInPage(page, () => document.querySelector('.input-disabled-overlay'));
      assert.deepEqual(await state(), { overlay: '此会话由 mail 渠道管理', channel: 'mail', input: true, send: true, attach: false });
      const before = await page.evaluate(() => window.__bindingReads);
      await openConversation(page, shared.id);
      await waitInPage(page, (count) => window.__bindingReads > count, before);
      assert.deepEqual(await state(), { overlay: null, channel: null, input: false, send: false, attach: true });
    });
  });

  test('a group renamed by its owner shows the new title to a member, in the header and in the list', { timeout: TIMEOUT }, async () => {
    const [owner, me] = [await createTestUser(web.service), await createTestUser(web.service)];
    const conversation = await createConversation({ username: owner.username, kind: 'group', title: '旧名字', members: [me.username] });
    await withSignedInPage(web.browser, web.service, me, async ({ page }) => {
      await openConversation(page, conversation.id);
      const token = (await signInAs(web.service, owner, crypto.randomUUID())).accessToken;
      const renamed = await callService(web.service, 'PATCH', `/conversations/${conversation.id}`, { token, body: { title: '新名字' } });
      assert.equal(renamed.status, 200);
      await waitInPage(page, () => document.querySelector('.im-chat-title').textContent === '新名字');
      await waitInPage(page, (id) => document.querySelector(`.conversation-item[data-conversation-id="${id}"] .conversation-item-title`)
        ?.textContent === '新名字', conversation.id);
    });
  });

  test('an image sent with a message shows as a thumbnail that loads with the token; links carry none', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page }) => {
      // A 2×2 PNG.
      const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');
      await page.setInputFiles('.im-file-input', [{ name: '图.png', mimeType: 'image/png', buffer: png }]);
      await typeAndSend(page, '不用工具，看看这张图');
      await waitInPage(page, () => document.querySelector('.im-message-list .message-copy-btn') && !document.querySelector('.im-bubble--pending'));
      // The confirmation redraws the pending bubble's files with their stored place.
      await waitInPage(page, () => document.querySelector('.im-message-list .im-message-row.mine .im-attach-thumb')?.complete);
      assert.ok(await page.evaluate(() => document.querySelector('.im-message-list .im-message-row.mine .im-attach-thumb').naturalWidth > 0));
      await page.reload();
      await waitInPage(page, () => document.querySelector('.im-message-list .im-attach-thumb'));
      await waitInPage(page, () => document.querySelector('.im-message-list .im-attach-thumb').complete);
      const shown = await page.evaluate(() => {
        const img = document.querySelector('.im-message-list .im-attach-thumb');
        return {
          loaded: img.naturalWidth > 0,
          src: new URL(img.src).searchParams.get('thumb'),
          token: Boolean(new URL(img.src).searchParams.get('token')),
          hrefsWithToken: [...document.querySelectorAll('.im-message-list a[href]')].filter((a) => a.href.includes('token=')).length,
          name: document.querySelector('.im-message-list .im-attachment')?.textContent ?? '',
        };
      });
      assert.deepEqual({ ...shown, name: shown.name.includes('图.png') }, { loaded: true, src: 'true', token: true, hrefsWithToken: 0, name: true });

      await page.locator('.im-message-list .im-save-workspace').click();
      await waitInPage(page, () => document.querySelector('.im-message-list .im-save-workspace').textContent === '已保存');
      assert.equal(await page.locator('.im-message-list .im-save-workspace').getAttribute('title'), 'attachments/图.png');
    });
  });
});

describe('reply and withdraw', { timeout: TIMEOUT * 2 }, () => {
  test('quoting a message sends it as the reply target and the row shows the quote', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service, { displayName: '小王' })];
    const group = await createConversation({ username: me.username, kind: 'group', title: '组', members: [other.username] });
    const quoted = await addMessage(group.id, { role: 'user', senderUsername: other.username, text: '原来的话', announce: 'none' });
    await withSignedInPage(web.browser, web.service, me, async ({ page }) => {
      await openConversation(page, group.id);
      await page.locator(`#msg-${quoted.id}`).click({ button: 'right' });
      await page.locator('.ui-menu__item', { hasText: '引用' }).click();
      const bar = await page.locator('.im-input-wrapper .reply-content').textContent();
      assert.ok(bar.endsWith('：原来的话'), bar);
      await typeAndSend(page, '回一句');
      await waitInPage(page, () => document.querySelectorAll('.im-bubble--pending').length === 0
        && document.querySelectorAll('.im-message-list .im-message-row').length === 2);
      const reply = page.locator('.im-message-list .im-message-row').nth(1);
      assert.equal(await reply.locator('.im-reply-bar').getAttribute('data-reply-to'), quoted.id);
      assert.ok((await reply.locator('.im-reply-bar').textContent()).includes('原来的话'));
      assert.equal(await page.locator('.im-input-wrapper .im-reply-bar').isVisible(), false);
    });
  });

  // A live message's words come beside its record; the page keeps one record
  // per message for the view and the manager, and a reopened conversation is
  // drawn from it.
  test('a message that came live keeps its words: reopened from what the page kept, it reads and quotes the same', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', title: '现场', members: [other.username] });
    await withContext(signedInWith(me), async ({ page, conversation }) => {
      await openConversation(page, group.id);
      const live = await addMessage(group.id, { role: 'user', senderUsername: other.username, text: '现场的话', announce: 'created' });
      await waitInPage(page, (id) => document.querySelector(`#msg-${id} .im-bubble`)?.textContent.includes('现场的话'), live.id);
      await openConversation(page, conversation.id);
      await openConversation(page, group.id);
      await waitInPage(page, (id) => document.querySelector(`#msg-${id}`) !== null, live.id);
      assert.deepEqual((await rows(page)).map((row) => row.text), ['现场的话']);
      await page.locator(`#msg-${live.id}`).click({ button: 'right' });
      await page.locator('.ui-menu__item', { hasText: '引用' }).click();
      const bar = await page.locator('.im-input-wrapper .reply-content').textContent();
      assert.ok(bar.endsWith('：现场的话'), bar);
    });
  });

  test('only the sender can withdraw; both sides then read "消息已撤回"', { timeout: TIMEOUT }, async () => {
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', members: [other.username] });
    const theirs = await addMessage(group.id, { role: 'user', senderUsername: other.username, text: '他的话', announce: 'none' });
    const mine = await addMessage(group.id, { role: 'user', senderUsername: me.username, text: '说错了', announce: 'none' });
    const mySide = await openSignedIn(web.browser, web.service, me);
    const theirSide = await openSignedIn(web.browser, web.service, other);
    try {
      await openConversation(mySide.page, group.id);
      await openConversation(theirSide.page, group.id);
      await mySide.page.locator(`#msg-${theirs.id}`).click({ button: 'right' });
      assert.deepEqual(await mySide.page.locator('.ui-menu__item').allTextContents(), ['引用', '复制']);
      await mySide.page.keyboard.press('Escape');
      await mySide.page.locator(`#msg-${mine.id}`).click({ button: 'right' });
      await mySide.page.locator('.ui-menu__item', { hasText: '撤回' }).click();
      for (const page of [mySide.page, theirSide.page]) {
        await waitInPage(page, (id) => document.querySelector(`#msg-${id} .im-revoked`)?.textContent === '消息已撤回', mine.id);
      }
    } finally {
      await mySide.context.close();
      await theirSide.context.close();
    }
  });
});

describe('a new AI session', { timeout: TIMEOUT }, () => {
  test('the first send creates the session, the view adopts it, the agent answers in place and the header takes the title', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await page.evaluate(() => import('/js/conversation-manager.js').then((chat) => chat.createSession()));
      assert.equal(await page.locator('.im-chat-title').textContent(), '新建会话');
      await typeAndSend(page, '不用工具，简单说说');
      await waitInPage(page, () => window.__chatViewModule.chatView.conversationID !== null);
      const sessionId = await page.evaluate(() => window.__chatViewModule.chatView.conversationID);
      await waitInPage(page, () => document.querySelector('.im-message-list .message-actions, .im-message-list .message-copy-btn'));
      const shown = await page.evaluate(() => ({
        pending: document.querySelectorAll('.im-bubble--pending').length,
        userRows: [...document.querySelectorAll('.im-message-list .im-message-row.mine')].map((row) => row.id),
        groups: document.querySelectorAll('.im-message-list .steps-group').length,
        listed: [...document.querySelectorAll('.conversation-item')].map((item) => item.dataset.conversationId),
        kind: document.querySelector('.im-chat-view').dataset.kind,
      }));
      assert.equal(shown.pending, 0);
      assert.equal(shown.userRows.length, 1);
      assert.notEqual(shown.userRows[0], '', 'the bubble took the stored id');
      assert.ok(!shown.userRows[0].startsWith('msg-optimistic-'));
      assert.equal(shown.groups, 0, 'a turn without steps leaves no group');
      assert.ok(shown.listed.includes(sessionId), 'the list shows the new session');
      assert.equal(shown.kind, 'ai');
      // The user's own first words are not news: no banner, no unread mark, one row.
      const told = await page.evaluate((id) => ({
        banners: [...document.querySelectorAll('.ui-banner .ui-banner__title')].map((el) => el.textContent),
        rows: document.querySelectorAll(`.conversation-item[data-conversation-id="${id}"]`).length,
        unread: document.querySelectorAll(`.conversation-item[data-conversation-id="${id}"] .conversation-unread-dot`).length,
      }), sessionId);
      assert.deepEqual(told, { banners: [], rows: 1, unread: 0 });
      // The service names the session after its first message; the header follows.
      await waitInPage(page, () => document.querySelector('.im-chat-title').textContent === '不用工具，简单说说');
      assert.equal(await page.locator(`.conversation-item[data-conversation-id="${sessionId}"] .conversation-item-title`).textContent(), '不用工具，简单说说');
    });
  });
});

describe('a long streamed answer', { timeout: TIMEOUT }, () => {
  test('an answer growing on every frame keeps the list at its end, also once its early blocks leave the view', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    await withContext(signedInWith(user), async ({ page, conversation }) => {
      const result = await page.evaluate(async (cid) => {
        const { getSseClient } = await import('/js/conversation-manager.js');
        const client = getSseClient();
        const list = document.querySelector('.im-chat-view .im-message-list');
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const gapBelow = () => Math.round(list.scrollHeight - list.scrollTop - list.clientHeight);
        const text = Array.from({ length: 300 }, (_, i) => `Paragraph ${i}: ${'words to wrap '.repeat(12)}\n\n`).join('');
        const part = (upTo) => ({
          id: 'long-p', messageID: 'long-m', sessionID: cid, conversationID: cid, type: 'text', isFinishMessage: true, text: text.slice(0, upTo),
        });
        const gaps = [];
        let step = 0;
        for (let end = 150; end < text.length + 150; end += 150, step += 1) {
          client.emit('part-updated', part(end));
          await frame();
          if (step % 20 === 19) {
            await frame();
            gaps.push(gapBelow());
          }
        }
        client.emit('message-completed', {
          message: {
            id: 'long-m', sessionID: cid, conversationID: cid, role: 'assistant', finish: 'stop', time: { created: Date.now() },
            parts: [part(text.length)],
          },
        });
        // The finished answer gets its actions in the final draw; two frames
        // more for the list to follow what that draw added.
        while (!document.querySelector('#msg-long-m .message-actions')) await frame();
        await frame();
        await frame();
        return {
          gaps,
          finalGap: gapBelow(),
          height: list.scrollHeight,
          shown: document.querySelector('#msg-long-m .text-part')?.textContent.length ?? 0,
          expected: text.replace(/\n+/g, '\n').length,
        };
      }, conversation.id);
      assert.ok(result.height > 20 * 720, `the answer is many screens tall (${result.height} px)`);
      assert.ok(result.gaps.every((gap) => gap <= 80), `the list follows the answer: ${result.gaps.join(', ')} px below the end`);
      assert.ok(result.finalGap <= 80, `the end stays in view after completion (${result.finalGap} px below it)`);
      assert.ok(Math.abs(result.shown - result.expected) < 400, `the whole answer is shown (${result.shown} of about ${result.expected})`);
    });
  });
});

describe('hostile content', { timeout: TIMEOUT * 2 }, () => {
  test('titles, history, live messages, attachments, cards and quotes from others never run script', { timeout: TIMEOUT * 2 }, async () => {
    const vectors = JSON.parse(await readFile(new URL('../fixtures/xss-vectors.json', import.meta.url), 'utf8'));
    const [me, other] = [await createTestUser(web.service), await createTestUser(web.service)];
    const group = await createConversation({ username: me.username, kind: 'group', title: vectors[0], members: [other.username] });
    const first = [];
    for (const vector of vectors) {
      first.push(await addMessage(group.id, { role: 'user', senderUsername: other.username, text: vector, announce: 'none' }));
    }
    const { context, page } = await openSignedIn(web.browser, web.service, me, {
      init: [() => {
        window.__xssCalls = [];
        window.__xss = (n) => window.__xssCalls.push(n);
      }],
    });
    try {
      await openConversation(page, group.id);
      await waitInPage(page, (count) => document.querySelectorAll('.im-message-list .im-message-row').length === count, vectors.length);
      // Live messages draw from the event's text and attachments, not the stored parts.
      for (const [index, vector] of vectors.entries()) {
        if (index % 4 !== 0) continue;
        await emit(me.username, 'message-created', {
          message: { id: `zz-${String(index).padStart(4, '0')}`, role: 'user', conversationID: group.id, senderID: other.id, source: { channel: vector } },
          text: vector,
          attachments: [{ id: vector, filename: vector, mimeType: 'image/png', size: 10 }, { id: 'f', filename: vector, mimeType: vector, size: 1 }],
          card: { cardType: vector, sourceApp: vector, title: vector, subtitle: vector, description: vector, thumbnail: vector, sourceAppDisplayName: vector, actions: [{ label: vector }], payload: { v: vector } },
        });
      }
      await waitInPage(page, (id) => document.getElementById(id), `msg-zz-${String(Math.floor((vectors.length - 1) / 4) * 4).padStart(4, '0')}`);
      await page.locator(`#msg-${first[1].id}`).click({ button: 'right' });
      await page.locator('.ui-menu__item', { hasText: '引用' }).click();
      await waitInPage(page, () => document.querySelector('.im-reply-bar').style.display !== 'none');
      await page.evaluate(imagesSettled, '.im-chat-view');
      const found = await page.evaluate(() => {
        const findings = [];
        for (const el of document.querySelectorAll('.im-chat-view *')) {
          if (el.matches('script, iframe, object, embed, base, meta, form, style')) findings.push(el.localName);
          if (el.closest('.im-bubble') && el.hasAttribute('style')) findings.push(`${el.localName} style`);
          for (const attr of el.attributes) {
            if (attr.name.startsWith('on')) findings.push(`${el.localName} ${attr.name}`);
            // eslint-disable-next-line no-control-regex
            if (['href', 'src', 'action', 'formaction', 'xlink:href', 'srcset', 'poster'].includes(attr.name)
              && /^(javascript:|vbscript:|data:text\/html)/.test(attr.value.replace(/[\u0000-\u0020]/g, '').toLowerCase())) findings.push(`${el.localName} ${attr.name}`);
          }
        }
        return { calls: window.__xssCalls, findings, title: document.querySelector('.im-chat-title').textContent };
      });
      assert.deepEqual(found.calls, []);
      assert.deepEqual(found.findings, []);
      assert.equal(found.title, vectors[0], 'the title is shown as text');
    } finally {
      await context.close();
    }
  });
});
