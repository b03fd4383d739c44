// The chat view in the desktop build against the real service and its
// scripted agent: a send in the open AI session streams a turn whose steps
// end in one collapsed group above the answer, and a human chat confirms a
// send in place.
import { test } from 'node:test';
import { createTestUser } from '../lib/service.mjs';
import { createConversation } from '../lib/test-hooks.mjs';
import { signInThroughOverlay, useDisplayAndService, withDesktopOnBareBus } from '../lib/desktop.mjs';

const e2e = useDisplayAndService();

test('an agent turn streams into one finished group and an answer; a group send is confirmed', { timeout: 150_000 }, async () => {
  const [user, other] = [await createTestUser(e2e.service), await createTestUser(e2e.service)];
  const group = await createConversation(e2e.service, { username: user.username, kind: 'group', title: '组', members: [other.username] });
  const session = await createConversation(e2e.service, { username: user.username, title: '桌面会话' });
  await withDesktopOnBareBus({ display: e2e.display.display }, async (desktop) => {
    const browser = await desktop.launch();
    await signInThroughOverlay(browser, user);
    await browser.waitFor(`return window.__chatViewModule?.chatView?.conversationID === ${JSON.stringify(session.id)}
      && document.querySelector('.desktop-conn-dot')?.classList.contains('connected')
      && !document.querySelector('.im-input').disabled`, { message: 'the open session' });

    const send = (text) => browser.execute(`
      const input = document.querySelector('.im-input');
      input.value = arguments[0];
      document.querySelector('.im-send-btn').click();`, text);
    await send('请列出文件');
    await browser.waitFor(`const status = document.querySelector('.im-message-list .steps-group .steps-group-status');
      return status?.textContent === '3 steps completed'
        && document.querySelectorAll('.im-message-list .steps-group').length === 1
        && !document.querySelector('.steps-group-details').open
        && document.querySelector('.im-message-list .message-copy-btn')
        && !document.querySelector('.im-bubble--pending');`, { message: 'the finished turn', timeout: 60_000 });

    await browser.execute(`document.querySelector('.conversation-item[data-conversation-id="' + arguments[0] + '"]').click();`, group.id);
    await browser.waitFor(`return window.__chatViewModule.chatView.conversationID === ${JSON.stringify(group.id)}`, { message: 'the group' });
    // The catch-up that follows the switch's new stream holds the input for a
    // moment, and a click on the held send button does nothing: like a user,
    // the test clicks again while its words are still in the input.
    await browser.execute(`document.querySelector('.im-input').value = arguments[0];`, '桌面上好');
    await browser.waitFor(`const input = document.querySelector('.im-input');
      if (input.value && !input.disabled) document.querySelector('.im-send-btn').click();
      const rows = [...document.querySelectorAll('.im-message-list .im-message-row.mine')];
      return rows.length === 1 && !rows[0].id.startsWith('msg-optimistic-') && !document.querySelector('.im-bubble--pending');`,
    { message: 'the confirmed send' });
    await browser.close();
  });
});
