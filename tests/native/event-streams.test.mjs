// The desktop build's streams against the real service: a sign-in opens the
// bridge stream with platform "native" beside the session stream, and a
// logout closes it, as the service itself sees its open streams.
import { test } from 'node:test';
import { createTestUser } from '../lib/service.mjs';
import { addMessage, createConversation, openStreams } from '../lib/test-hooks.mjs';
import { signInThroughOverlay, useDisplayAndService, withDesktopOnBareBus } from '../lib/desktop.mjs';

const e2e = useDisplayAndService();

async function streamsOf(username) {
  return (await openStreams(e2e.service, username)).map(({ kind, platform }) => ({ kind, platform })).sort((a, b) => a.kind.localeCompare(b.kind));
}

async function until(check, message) {
  for (let attempt = 0; !(await check()); attempt += 1) {
    if (attempt > 600) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('sign-in opens both streams, the list and the live chat; logout closes the bridge stream', { timeout: 120_000 }, async () => {
  const user = await createTestUser(e2e.service);
  const conversation = await createConversation(e2e.service, { username: user.username, title: '桥' });
  await withDesktopOnBareBus({ display: e2e.display.display }, async (desktop) => {
    const session = await desktop.launch();
    await signInThroughOverlay(session, user);
    await session.waitFor(`return document.getElementById('desktop-menubar-user')?.textContent === ${JSON.stringify(user.username)}`,
      { message: 'the signed-in desktop' });

    const both = [{ kind: 'bridge', platform: 'native' }, { kind: 'session', platform: '' }];
    await until(async () => JSON.stringify(await streamsOf(user.username)) === JSON.stringify(both), 'both streams');

    // The list shows the conversation, it is open, and a live message reaches the chat view.
    await session.waitFor(`return document.querySelector('.conversation-item.active .conversation-item-title')?.textContent === '桥'
      && document.querySelector('.desktop-conn-dot')?.classList.contains('connected')`, { message: 'the open conversation' });
    const message = await addMessage(e2e.service, conversation.id,
      { role: 'assistant', parts: [{ type: 'text', text: '来自桌面' }], finish: 'stop', announce: 'created' });
    await session.waitFor(`return document.getElementById('msg-' + ${JSON.stringify(message.id)})?.textContent.includes('来自桌面')`,
      { message: 'the live message' });

    await session.execute(`document.getElementById('btn-logout').click()`);
    await until(async () => (await streamsOf(user.username)).length === 0, 'no stream after logout');
    await session.close();
  });
});
