// Fault injection: while another member keeps writing into three group
// chats, the page's streams are dropped and the service is restarted again
// and again. Afterwards the open chat shows every message exactly once and
// in order, the others carry unread marks, and opening one shows all of its
// messages exactly once. Then the same with agent turns streaming in two AI
// conversations, the service also crashing: every answer is shown once and
// complete, no turn is left running, and a reload shows the same.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { launchChromium, openSignedIn, withSignedInPage } from '../lib/browser.mjs';
import { callService, createTestUser, signInAs, startService } from '../lib/service.mjs';
import { testHooks } from '../lib/test-hooks.mjs';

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

// The agent's pace lives in the service's memory: set again after every start.
let agentPace = null;

async function restart({ crash = false } = {}) {
  await (crash ? service.crash() : service.stop());
  service = await start();
  if (agentPace) await setAgentPace(agentPace);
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

// Bound to whichever service runs now: a restart replaces it.
const { createConversation, dropAllStreams, setAgentPace } = testHooks(() => service);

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
    chats.push(await createConversation({
      username: reader.username, kind: 'group', title, members: [writer.username],
    }));
  }
  const [otherA, otherB, open] = chats;
  const { accessToken } = await signInAs(service, writer, crypto.randomUUID());

  await withSignedInPage(browser, service, reader, async ({ page }) => {
    await page.waitForFunction(() => document.querySelector('.desktop-conn-dot')?.classList.contains('connected'));
    assert.equal(await page.evaluate(() => import('/js/conversation-manager.js').then((chat) => chat.getOpenConversationId())), open.id);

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
        await restart();
      } else {
        await dropAllStreams();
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
  });
});

// ---- agent turns --------------------------------------------------------------

const TURN_FAULTS = 15;
const TURN_FAULT_SPACING_MS = 2_000;
// The newest turns an AI conversation shows when it is opened.
const TURNS_SHOWN = 5;

async function storedItems(token, conversationId) {
  for (;;) {
    try {
      const { status, body } = await callService(service, 'GET', `/conversations/${conversationId}/messages?after=`, { token });
      if (status === 200 && Array.isArray(body)) return body.map((item) => (item?.info ? { ...item.info, parts: item.parts } : item));
    } catch {
      // The service is restarting.
    }
    await delay(100);
  }
}

/** Sends as the user from another device once the service takes it: a turn still running answers 409. */
async function sendToAgent(token, conversationId, text) {
  for (;;) {
    let status = 0;
    try {
      ({ status } = await callService(service, 'POST', `/conversations/${conversationId}/chat`, {
        token,
        body: { text, fileIds: [], replyTo: null },
      }));
    } catch {
      // Lost with a restart: it may have been stored all the same.
      if ((await storedItems(token, conversationId)).some((item) => item.role === 'user' && item.parts?.[0]?.text === text)) return;
    }
    if (status === 200) return;
    await delay(100);
  }
}

const endsTurn = (item) => item.role === 'assistant' && (item.finish === 'stop' || item.finish === 'error');

/** The stored turns as the chat view must show them: the user's message, the answer and its steps. */
function turnsOf(items) {
  const turns = [];
  for (const item of items) {
    if (item.role === 'user') turns.push({ user: item.id, answer: null, steps: 0 });
    else if (turns.length === 0) continue;
    else if (endsTurn(item)) turns.at(-1).answer = item.id;
    else turns.at(-1).steps += 1;
  }
  return turns;
}

/** In the page: the turns the chat view shows, in the same shape, and whether anything still runs. */
function shownTurns() {
  const list = document.querySelector('.im-message-list');
  const turns = [];
  for (const row of list.querySelectorAll(':scope > .im-message-row')) {
    if (row.classList.contains('mine')) {
      turns.push({ user: row.dataset.messageId, answer: null, steps: 0 });
      continue;
    }
    const turn = turns.at(-1) ?? { user: null, answer: null, steps: 0 };
    if (!turns.includes(turn)) turns.push(turn);
    turn.answer = row.dataset.messageId;
    turn.steps = row.querySelectorAll('.message-body > .steps-group .turn-step').length;
    turn.done = row.querySelector('.message-actions, .error-message') !== null;
  }
  return {
    turns,
    running: list.querySelectorAll('.is-running, [id^="streaming-"]').length,
    stop: document.querySelector('.im-stop-btn')?.checkVisibility() ?? false,
  };
}

async function waitForTurns(page, expected, what) {
  const deadline = Date.now() + 60_000;
  let shown = null;
  const wanted = { turns: expected.map((turn) => ({ ...turn, ...(turn.answer ? { done: true } : {}) })), running: 0, stop: false };
  while (Date.now() < deadline) {
    shown = await page.evaluate(shownTurns);
    if (JSON.stringify(shown) === JSON.stringify(wanted)) return;
    await delay(100);
  }
  assert.deepEqual(shown, wanted, what);
}

async function openConversation(page, id) {
  await page.click(`.conversation-item[data-conversation-id="${id}"]`);
  await page.waitForFunction((cid) => window.__chatViewModule?.chatView?.conversationID === cid, id);
}

test('no agent answer is lost or doubled while turns stream through dropped streams, restarts and crashes', { timeout: 600_000 }, async (t) => {
  const user = await createTestUser(service);
  const other = await createConversation({ username: user.username, title: '另一个' });
  const open = await createConversation({ username: user.username, title: '当前' });
  const { accessToken } = await signInAs(service, user, crypto.randomUUID());
  // Slow enough that faults land in the middle of turns.
  agentPace = { chunkDelayMs: 25, stepDelayMs: 150 };
  await setAgentPace(agentPace);

  const { context, page } = await openSignedIn(browser, service, user);
  try {
    await openConversation(page, open.id);
    let writing = true;
    const counts = { [open.id]: 0, [other.id]: 0 };
    const writer = (conversation) => (async () => {
      for (let n = 0; writing; n += 1) {
        // Some turns answer at once, without steps.
        await sendToAgent(accessToken, conversation.id, `${conversation.title} 第 ${n} 问${n % 3 === 2 ? ' 不用工具' : ''}`);
        counts[conversation.id] += 1;
      }
    })();
    const writers = [writer(open), writer(other)];

    for (let fault = 1; fault <= TURN_FAULTS; fault += 1) {
      await delay(TURN_FAULT_SPACING_MS);
      if (fault % 5 === 0) await restart({ crash: true });
      else if (fault % 5 === 3) await restart();
      else await dropAllStreams();
    }
    writing = false;
    await Promise.all(writers);

    // The service has ended every turn: answered, or ended by the restart that interrupted it.
    const stored = {};
    for (const conversation of [open, other]) {
      for (;;) {
        const { body } = await callService(service, 'GET', `/conversations/${conversation.id}`, { token: accessToken });
        if (body?.status === 'idle') break;
        await delay(100);
      }
      stored[conversation.id] = turnsOf(await storedItems(accessToken, conversation.id));
    }
    t.diagnostic(`turns: open ${stored[open.id].length}, other ${stored[other.id].length}`);
    assert.ok(stored[open.id].length >= 8, `enough turns: ${stored[open.id].length}`);

    await waitForTurns(page, stored[open.id], 'the open conversation');
    await openConversation(page, other.id);
    await waitForTurns(page, stored[other.id].slice(-TURNS_SHOWN), 'the other conversation, opened afterwards');
    await openConversation(page, open.id);
    await page.reload();
    await openConversation(page, open.id);
    await waitForTurns(page, stored[open.id].slice(-TURNS_SHOWN), 'the open conversation after a reload');
  } finally {
    agentPace = null;
    await setAgentPace({}).catch(() => {});
    await context.close();
  }
});
