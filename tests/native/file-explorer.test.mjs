// The workspace explorer in the desktop window against the real service: a
// file's "下载" goes through the window's own download path (the save
// dialog, the bytes on disk); the synced tab chooses the local folder with
// the native folder dialog and keeps the old one when the service cannot
// empty its copy; a PDF opened from the listing is painted in the preview.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { chooseFolderInDialog, driveDialog } from '../lib/display.mjs';
import { makePdf } from '../lib/pdf-fixture.mjs';
import { PDF_PAGE_COLOUR, shareOfColour } from '../lib/png.mjs';
import { createTestUser } from '../lib/service.mjs';
import { layOut, ownRoot } from '../lib/file-explorer-page.mjs';
import {
  createProfile, launchSignedIn, startDesktop, untilWritten, useDisplayAndService,
} from '../lib/desktop.mjs';

const e2e = useDisplayAndService();
let profile;
let desktop;
let session;
let home;
const data = { name: '数据.bin', body: randomBytes(2 * 1024 * 1024 + 5) };

const downloads = async () => (await readdir(join(home, 'Downloads'))).sort();


// The entry's context menu, opened as a right click would, and its item `label` chosen.
const chooseFromEntryMenu = (path, label) => session.execute(`
  const item = document.querySelector('#file-explorer .file-item[data-path=' + CSS.escape(arguments[0]) + ']');
  const box = item.getBoundingClientRect();
  item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 10, clientY: box.top + 5 }));
  const choice = [...document.querySelectorAll('.ui-menu__item')].find((el) => el.textContent.trim() === arguments[1]);
  choice.click();`, path, label);

const chooseFolder = (folder) => chooseFolderInDialog(e2e.display.display, '选择文件夹', folder);

const statusReads = (text) => `const line = document.querySelector('#file-explorer .fe-status-line');
  return !line.hidden && line.textContent === ${JSON.stringify(text)};`;

describe('the explorer in the desktop window', { timeout: 180_000 }, () => {
  before(async () => {
    const user = await createTestUser(e2e.service);
    await layOut(ownRoot(e2e.service, user), [
      { path: `docs/${data.name}`, content: data.body },
      { path: '报告.pdf', content: makePdf({ pages: 2 }) },
    ]);
    profile = await createProfile();
    home = join(profile.root, 'home');
    await mkdir(join(home, 'Downloads'), { recursive: true });
    // Local folders with something in them, as a folder to sync would have.
    for (const folder of ['sync-a', 'sync-b']) await layOut(join(profile.root, folder), [{ path: '笔记.md', content: '# 笔记' }]);
    desktop = await startDesktop({ display: e2e.display.display, profile, env: { HOME: home } });
    session = await launchSignedIn(desktop, user);
    await session.execute(`
      window.__syncFolderEvents = [];
      window.addEventListener('sync-folder-changed', (event) => window.__syncFolderEvents.push(event.detail));
      import('./js/desktop.js').then(async ({ Desktop }) => {
        await Desktop.whenLayoutReady();
        if (!Desktop.isWindowOpen('win-workspace')) Desktop.openWindow('win-workspace');
      });`);
    await session.waitFor(`return document.querySelector('#file-explorer .file-item[data-path="docs"]')`, { message: 'the listing' });
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
  });

  test('"下载" saves the served file where the save dialog says; a cancelled dialog writes nothing', async () => {
    await session.execute(`document.querySelector('#file-explorer .file-item[data-path="docs"]').click();`);
    const path = `docs/${data.name}`;
    await session.waitFor(`return document.querySelector('#file-explorer .file-item[data-path=' + CSS.escape(${JSON.stringify(path)}) + ']')`,
      { message: 'the folder docs' });
    const target = join(home, 'Downloads', 'saved.bin');
    await chooseFromEntryMenu(path, '下载');
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    await untilWritten(target, data.body.length);
    assert.ok((await readFile(target)).equals(data.body));

    await chooseFromEntryMenu(path, '下载');
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['Escape'] }]);
    // A second download's dialog opens only once the first has settled.
    await chooseFromEntryMenu(path, '下载');
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['Escape'] }]);
    assert.equal(await session.alertOpen(), false);
    assert.deepEqual(await downloads(), ['saved.bin']);
    await session.execute(`document.querySelector('#file-explorer .fe-crumb-home').click();`);
  });

  test('a PDF opened from the listing is painted in the preview', async () => {
    await session.waitFor(`return document.querySelector('#file-explorer .file-item[data-path="报告.pdf"]')`, { message: 'the root listing' });
    await session.execute(`document.querySelector('#file-explorer .file-item[data-path="报告.pdf"]')
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));`);
    await session.waitFor(`const frame = document.querySelector('#fp-body iframe.fp-iframe');
      return frame && /^blob:.*#navpanes=0$/.test(frame.getAttribute('src')) && document.getElementById('fp-progress-bar').hidden;`,
    { message: 'the PDF frame' });
    assert.equal(await session.execute(`return document.getElementById('fp-filename-txt').textContent`), '报告.pdf');
    // The viewer paints its first page some frames after its document loads.
    let share = 0;
    while (share < 0.2) share = shareOfColour(await session.elementScreenshot('#fp-body'), PDF_PAGE_COLOUR);
    await session.execute(`window.FilePreview.close();`);
    await session.waitFor(`return document.querySelector('.fp-overlay').hidden`, { message: 'the closed preview' });
  });

  test('the synced tab chooses the local folder, and keeps it when the service cannot empty its copy', async () => {
    const first = join(profile.root, 'sync-a');
    await session.execute(`document.querySelector('.fe-tab[data-tab="synced"]').click();`);
    await session.waitFor(`return document.querySelector('#file-explorer .fe-sync-choose')?.textContent === '选择同步文件夹'`,
      { message: 'the offer to choose a folder' });
    assert.equal(await session.execute(`return localStorage.getItem('uvra-sync-folder')`), null);

    await session.execute(`document.querySelector('#file-explorer .fe-sync-choose').click();`);
    await chooseFolder(first);
    await session.waitFor(statusReads('✅ 同步文件夹已设置，同步将在后台启动'), { message: 'the set status' });
    assert.equal(await session.execute(`return localStorage.getItem('uvra-sync-folder')`), first);
    assert.deepEqual(await session.execute('return window.__syncFolderEvents'), [{ path: first }]);
    await session.waitFor(`return document.querySelector('#file-explorer .fe-synced-folder')?.textContent === ${JSON.stringify(`同步文件夹: ${first}`)}
      && document.querySelector('#file-explorer .fe-sync-choose').textContent === '更换文件夹'`,
    { message: 'the stored folder shown' });

    // Changing asks first; the service has nothing to empty its copy with, so the old folder stays.
    await session.execute(`document.querySelector('#file-explorer .fe-sync-choose').click();`);
    await session.waitFor(`return document.querySelector('.ui-modal .fe-dialog-text')?.textContent
      === '改变本地文件夹后，原先文件夹内的文件 agent 将不再能看见和处理，会影响历史对话中涉及这些文件的部分。请确认'`,
    { message: 'the confirmation' });
    await session.execute(`[...document.querySelectorAll('.ui-modal button')].find((b) => b.textContent === '确认').click();`);
    await chooseFolder(join(profile.root, 'sync-b'));
    await session.waitFor(statusReads('❌ 服务端清理失败，已取消更换'), { message: 'the failed change' });
    assert.equal(await session.execute(`return localStorage.getItem('uvra-sync-folder')`), first);
    assert.deepEqual(await session.execute('return window.__syncFolderEvents'), [{ path: first }]);
  });
});
