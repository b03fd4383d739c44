// Download links in the desktop window against the real service: a link is
// fetched with the user's credentials and streamed into the file picked in
// the real save dialog; a relative link is a path on the service; a
// cancelled dialog writes and says nothing; a failed answer is told in an
// alert; attachment links go through the message file links, the same way.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { driveDialog } from '../lib/display.mjs';
import { createTestUser, signInAs } from '../lib/service.mjs';
import { createConversation } from '../lib/test-hooks.mjs';
import {
  createProfile, launchSignedIn, startDesktop, untilWritten, useDisplayAndService,
} from '../lib/desktop.mjs';

const e2e = useDisplayAndService();
let profile;
let desktop;
let session;
let home;
const file = { name: '数据.bin', body: randomBytes(3 * 1024 * 1024 + 17), path: '' };

// Puts a link into the page and clicks it as a user would; a listener
// after the capture phase notes whether the click still did its default.
const clickLink = (attributes) => session.execute(`
  const link = document.createElement('a');
  for (const [name, value] of Object.entries(arguments[0])) link.setAttribute(name, value);
  link.textContent = 'link';
  document.body.append(link);
  window.__defaultKept = null;
  const note = (event) => { window.__defaultKept = !event.defaultPrevented; event.preventDefault(); };
  document.addEventListener('click', note, { once: true });
  link.click();
  link.remove();
  document.removeEventListener('click', note);
  return window.__defaultKept;`, attributes);

const downloads = async () => (await readdir(join(home, 'Downloads'))).sort();

describe('download links', { timeout: 120_000 }, () => {
  before(async () => {
    const user = await createTestUser(e2e.service);
    const conversation = await createConversation(e2e.service, { username: user.username, title: '下载' });
    const { accessToken } = await signInAs(e2e.service, user, crypto.randomUUID());
    const form = new FormData();
    form.append('files', new Blob([file.body]), file.name);
    const uploaded = await fetch(`${e2e.service.url}/conversations/${conversation.id}/attachment`, {
      method: 'POST', headers: { Authorization: `Bearer ${accessToken}` }, body: form,
    });
    assert.equal(uploaded.status, 200);
    const [record] = await uploaded.json();
    file.path = `/conversations/${conversation.id}/attachment/${record.id}`;

    profile = await createProfile();
    home = join(profile.root, 'home');
    await mkdir(join(home, 'Downloads'), { recursive: true });
    desktop = await startDesktop({ display: e2e.display.display, profile, env: { HOME: home } });
    session = await launchSignedIn(desktop, user);
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
  });

  test('a relative link streams the service\'s file into the chosen file', async () => {
    const target = join(home, 'Downloads', 'saved.bin');
    assert.equal(await clickLink({ href: file.path, download: file.name }), null, 'taken over before any other listener');
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    await untilWritten(target, file.body.length);
    assert.deepEqual(await downloads(), ['saved.bin'], 'the whole file, no temporary left');
    assert.ok((await readFile(target)).equals(file.body));
    assert.equal(await session.alertOpen(), false);
  });

  test('a cancelled dialog writes nothing and says nothing', async () => {
    await clickLink({ href: file.path, download: '' });
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['Escape'] }]);
    // The next download's dialog opens only once the page is free again.
    await clickLink({ href: file.path, download: 'again.bin' });
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['Escape'] }]);
    assert.equal(await session.alertOpen(), false);
    assert.deepEqual(await downloads(), ['saved.bin']);
  });

  test('a failed answer is told with its status and the page stays', async () => {
    const before = await session.url();
    await clickLink({ href: '/conversations/none/attachment/none', download: 'x.bin' });
    assert.equal(await session.waitForAlert(), '下载失败：下载失败: 404');
    await session.acceptAlert();
    assert.equal(await session.url(), before);
    assert.deepEqual(await downloads(), ['saved.bin']);
  });

  test('an attachment link is left to the message file links, which save it the same way', async () => {
    const target = join(home, 'Downloads', 'attachment.bin');
    // It reaches the page's own listeners instead of being taken over here.
    assert.notEqual(await clickLink({ href: file.path, download: file.name, class: 'attachment-downloadable' }), null);
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    await untilWritten(target, file.body.length);
    assert.ok((await readFile(target)).equals(file.body));
    assert.equal(await session.alertOpen(), false);
  });

  test('a download that takes more than a moment shows its progress until it is written', async () => {
    const target = join(home, 'Downloads', 'slow.bin');
    // A body that arrives in twenty pieces over two seconds, its length announced.
    await session.execute(`
      window.__progressSeen = [];
      const pieces = 20;
      const piece = new Uint8Array(64 * 1024).fill(7);
      let sent = 0;
      const body = new ReadableStream({
        async pull(controller) {
          if (sent === pieces) { controller.close(); return; }
          sent += 1;
          await new Promise((resolve) => setTimeout(resolve, 100));
          controller.enqueue(piece);
          const bar = document.querySelector('.download-progress .ui-progress');
          if (bar) window.__progressSeen.push(Number(bar.getAttribute('aria-valuenow')));
        },
      });
      const slowFetch = async () => new Response(body, { headers: { 'Content-Length': String(pieces * piece.length) } });
      import('./js/native-download.js').then(({ downloadToDisk }) => downloadToDisk('/slow', 'slow.bin', { fetch: slowFetch }))
        .then(() => { window.__slowDone = true; });
      return true;`);
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    await session.waitFor('return window.__slowDone === true', { message: 'the slow download', timeout: 30_000 });
    const seen = await session.execute('return window.__progressSeen');
    assert.ok(seen.length > 3, `the progress was shown (${seen.length} readings)`);
    assert.ok(seen.every((value, i) => i === 0 || value >= seen[i - 1]), `it only grew: ${seen}`);
    assert.ok(seen.at(-1) > 50 && seen.at(-1) <= 100, `it came near the end: ${seen.at(-1)}`);
    assert.equal(await session.execute(`return document.querySelector('.download-progress:not(.is-dismiss)') === null`), true,
      'gone once written');
    assert.equal((await readFile(target)).length, 20 * 64 * 1024);
  });

  test('a download that fails half-way writes nothing: no file, no temporary beside it', async () => {
    // The writer's own tests show an old file left as it was; here the page
    // must discard what it streamed once the transfer breaks.
    const target = join(home, 'Downloads', 'broken.bin');
    const listed = await downloads();
    await session.execute(`
      let sent = 0;
      const body = new ReadableStream({
        async pull(controller) {
          sent += 1;
          if (sent > 3) { controller.error(new Error('网络中断')); return; }
          await new Promise((resolve) => setTimeout(resolve, 50));
          controller.enqueue(new Uint8Array(512 * 1024).fill(9));
        },
      });
      const brokenFetch = async () => new Response(body, { headers: { 'Content-Length': String(8 << 20) } });
      import('./js/native-download.js').then(({ downloadToDisk }) => downloadToDisk('/broken', 'broken.bin', { fetch: brokenFetch }));
      return true;`);
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    assert.equal(await session.waitForAlert(), '下载失败：网络中断');
    await session.acceptAlert();
    assert.deepEqual(await downloads(), listed, 'nothing was left in the folder');
  });
});
