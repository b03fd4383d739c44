// Photographs the signed-in page in both display modes, in Chromium against
// the real service, to docs/desktop-function-panel.png and
// docs/desktop-floating.png. Needs a built service (scripts/setup.sh).
//   node scripts/desktop-screenshots.mjs [output folder]
import { join } from 'node:path';

import { launchChromium, openSignedIn, waitInPage } from '../tests/lib/browser.mjs';
import { callService, createTestUser, repoRoot, startService } from '../tests/lib/service.mjs';

const folder = process.argv[2] ?? join(repoRoot, 'docs');
const VIEWPORT = { width: 1440, height: 900 };

const service = await startService({ args: ['--test-hooks'] });
let browser;
try {
  const hook = async (path, body) => {
    const { status, body: answer } = await callService(service, 'POST', path, { body });
    if (status !== 200) throw new Error(`${path} answered ${status}: ${JSON.stringify(answer)}`);
    return answer;
  };
  const user = await createTestUser(service, { username: 'lin.wei' });
  const session = await hook('/__test/conversations', { username: user.username, kind: 'ai', title: '季度报告整理' });
  await hook('/__test/conversations', { username: user.username, kind: 'ai', title: '周会纪要' });

  browser = await launchChromium();
  const { context, page, record } = await openSignedIn(browser, service, user, { viewport: VIEWPORT });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const desktop = (method, ...args) => page.evaluate(([name, list]) => import('/js/desktop.js')
    .then(({ Desktop }) => Desktop[name](...list)), [method, args]);
  const settle = async () => {
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(600);
  };
  await waitInPage(page, () => import('/js/desktop.js').then(({ Desktop }) => Desktop.getMode() === 'fp'
    && document.getElementById('app').classList.contains('fp-mode')));
  await page.locator(`.conversation-item[data-conversation-id="${session.id}"]`).click();
  await waitInPage(page, (id) => window.__chatViewModule?.chatView?.conversationID === id
    && !document.querySelector('.im-input').disabled, session.id);
  // A real turn of the scripted agent: three tool steps and an answer.
  await page.fill('.im-input', '请列出工作区里的文件');
  await page.press('.im-input', 'Enter');
  await waitInPage(page, () => document.querySelector('.im-message-list .steps-group-status')?.textContent === '3 steps completed'
    && document.querySelector('.im-message-list .message-copy-btn'));

  await desktop('openWindow', 'win-user');
  await settle();
  await page.screenshot({ path: join(folder, 'desktop-function-panel.png') });

  await desktop('switchMode', 'desktop');
  await desktop('openWindow', 'win-workspace');
  await desktop('openWindow', 'win-user');
  await settle();
  await page.screenshot({ path: join(folder, 'desktop-floating.png') });

  if (record.pageErrors.length) throw new Error(`the page reported errors:\n${record.pageErrors.join('\n')}`);
  await context.close();
  console.log(`screenshots in ${folder}`);
} finally {
  await browser?.close();
  await service.stop();
}
