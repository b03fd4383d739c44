// Fault injection: while another member keeps writing into three group
// chats, the page's streams are dropped and the service is restarted again
// and again. Afterwards the open chat shows every message exactly once and
// in order, the others carry unread marks, and opening one shows all of its
// messages exactly once.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { launchChromium, openSignedIn } from '../lib/browser.mjs';
import { callService, createTestUser, signInAs, startService } from '../lib/service.mjs';

const FAULTS = 36;
// Every third fault restarts the service; the others drop every stream.
const RESTART_EVERY = 3;
// Human history shows the newest 50, so the chats opened later stay below that.
const PER_OTHER_CHAT = 45;
const FAULT_SPACING_MS = 2_500;

let dataDir;
let port;
let service;
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: chosen } = server.address();
      server.close(() => resolve(chosen));
    });
  });
}

// One data folder and port across restarts, so the page's tokens and the
// stored messages survive and the page reaches the same address. The test
// drops streams far more often than a person's network would, so the
// per-device refresh limit is lifted.
function start() {
  return startService({
    args: ['--test-hooks', '--port', String(port), '--data-dir', dataDir, '--refresh-rate-limit', '100000'],
  });
}

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'uvra-reliability-'));
  port = await freePort();
  service = await start();
  browser = await launchChromium();
});

after(async () => {
  try {
    await browser?.close();
  } finally {
    await service?.stop();
    await rm(dataDir, { recursive: true, force: true });
  }
});

async function hook(method, path, body) {
  const { status, body: answer } = await callService(service, method, path, { body });
  if (status < 200 || status >= 300) throw new Error(`${method} ${path} answered ${status}: ${JSON.stringify(answer)}`);
  return answer;
}

/** Sends until the service takes it; one idempotency key per message, so a retry never doubles it. */
async function sendReliably(token, conversationId, text) {
  const key = crypto.randomUUID();
  for (;;) {
    try {
      const { status, body } = await callService(service, 'POST', `/conversations/${conversationId}/messages`, {
        token,
        body: { text, mentions: [], replyTo: null, fileIds: [] },
        headers: { 'X-Idempotency-Key': key },
      });
      if (status === 200 && body?.id) return body.id;
    } catch {
      // The service is restarting.
    }
    await delay(100);
  }
}

function rowsOf(page) {
  return page.evaluate(() => [...document.querySelectorAll('.im-message-list .im-message-row')].map((row) => row.dataset.messageId));
}

/** Waits until the chat view lists exactly `expected`, in that order; fails with both lists. */
async function waitForRows(page, expected, what) {
  const deadline = Date.now() + 60_000;
  let rows = [];
  while (Date.now() < deadline) {
    rows = await rowsOf(page);
    if (rows.length === expected.length && rows.every((id, i) => id === expected[i])) return;
    await delay(100);
  }
  const missing = expected.filter((id) => !rows.includes(id));
  const doubled = rows.filter((id, i) => rows.indexOf(id) !== i);
  assert.fail(`${what}: ${rows.length} rows for ${expected.length} messages; missing ${JSON.stringify(missing)}, `
    + `doubled ${JSON.stringify(doubled)}, in order: ${rows.every((id, i) => i === 0 || rows[i - 1] < id)}`);
}

test('no message is lost or doubled through dozens of dropped streams and restarts', { timeout: 600_000 }, async (t) => {
  const tenantID = `t-${Date.now()}`;
  const reader = await createTestUser(service, { tenantID, tenantName: '可靠公司' });
  const writer = await createTestUser(service, { tenantID, tenantName: '可靠公司' });
  const chats = [];
  for (const title of ['其他一', '其他二', '当前']) {
    chats.push(await hook('POST', '/__test/conversations', {
      username: reader.username, kind: 'group', title, members: [writer.username],
    }));
  }
  const [otherA, otherB, open] = chats;
  const { accessToken } = await signInAs(service, writer, crypto.randomUUID());

  const { context, page } = await openSignedIn(browser, service, reader);
  try {
    await page.waitForFunction(() => document.querySelector('.desktop-conn-dot')?.classList.contains('connected'));
    assert.equal(await page.evaluate(() => import('/js/chat.js').then((chat) => chat.getOpenConversationId())), open.id);

    const sent = new Map(chats.map((chat) => [chat.id, []]));
    let writing = true;
    const writerLoop = (async () => {
      for (let n = 0; writing; n += 1) {
        // Half of the messages go to the open chat, the rest to the others while they have room.
        const target = n % 2 === 0 ? open : n % 4 === 1 ? otherA : otherB;
        const chosen = sent.get(target.id).length < PER_OTHER_CHAT || target === open ? target : open;
        sent.get(chosen.id).push(await sendReliably(accessToken, chosen.id, `消息 ${n}`));
        await delay(40);
      }
    })();

    for (let fault = 1; fault <= FAULTS; fault += 1) {
      await delay(FAULT_SPACING_MS);
      if (fault % RESTART_EVERY === 0) {
        await service.stop();
        service = await start();
      } else {
        await hook('POST', '/__test/events/drop-all');
      }
    }
    writing = false;
    await writerLoop;

    const expectedOpen = sent.get(open.id);
    t.diagnostic(`${FAULTS} faults (${Math.floor(FAULTS / RESTART_EVERY)} restarts); messages: open ${expectedOpen.length}, `
      + `others ${sent.get(otherA.id).length} and ${sent.get(otherB.id).length}`);
    assert.ok(expectedOpen.length > 50, `enough traffic: ${expectedOpen.length}`);
    await waitForRows(page, expectedOpen, 'open chat');

    const unread = await page.evaluate(() => [...document.querySelectorAll('.conversation-item')]
      .filter((item) => item.querySelector('.conversation-unread-dot'))
      .map((item) => item.dataset.conversationId));
    assert.deepEqual(unread.sort(), [otherA.id, otherB.id].sort());

    for (const other of [otherA, otherB]) {
      await page.click(`.conversation-item[data-conversation-id="${other.id}"]`);
      await waitForRows(page, sent.get(other.id), `chat ${other.title}`);
      await page.waitForFunction((id) => !document.querySelector(`.conversation-item[data-conversation-id="${id}"] .conversation-unread-dot`), other.id);
    }
  } finally {
    await context.close();
  }
});
