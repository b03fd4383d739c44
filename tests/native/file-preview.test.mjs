// The file preview in the desktop window: a PDF attachment opens in the
// preview and the system web view's own viewer paints its pages (checked
// in the window's pixels, not just by the frame being there).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { makePdf } from '../lib/pdf-fixture.mjs';
import { PDF_PAGE_COLOUR, shareOfColour } from '../lib/png.mjs';
import { createTestUser, signInAs } from '../lib/service.mjs';
import { createConversation } from '../lib/test-hooks.mjs';
import { createProfile, launchSignedIn, startDesktop, useDisplayAndService } from '../lib/desktop.mjs';

const e2e = useDisplayAndService();
let profile;
let desktop;
let session;
let attachmentPath = '';

describe('file preview in the desktop window', { timeout: 120_000 }, () => {
  before(async () => {
    const user = await createTestUser(e2e.service);
    const conversation = await createConversation(e2e.service, { username: user.username, title: '预览' });
    const { accessToken } = await signInAs(e2e.service, user, crypto.randomUUID());
    const form = new FormData();
    form.append('files', new Blob([makePdf({ pages: 3 })], { type: 'application/pdf' }), '报告.pdf');
    const uploaded = await fetch(`${e2e.service.url}/conversations/${conversation.id}/attachment`, {
      method: 'POST', headers: { Authorization: `Bearer ${accessToken}` }, body: form,
    });
    assert.equal(uploaded.status, 200);
    const [record] = await uploaded.json();
    attachmentPath = `/conversations/${conversation.id}/attachment/${record.id}`;

    profile = await createProfile();
    desktop = await startDesktop({ display: e2e.display.display, profile });
    session = await launchSignedIn(desktop, user);
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
  });

  test('a PDF is painted in the preview window', async () => {
    await session.execute(`window.FilePreview.open(window.UVRA_API_URL + arguments[0], '报告.pdf', null);`, attachmentPath);
    await session.waitFor(`const frame = document.querySelector('#fp-body iframe.fp-iframe');
      return frame && /^blob:.*#navpanes=0$/.test(frame.getAttribute('src')) && document.getElementById('fp-progress-bar').hidden;`,
    { message: 'the PDF frame' });
    // The viewer paints its first page some frames after its document loads.
    let share = 0;
    while (share < 0.2) share = shareOfColour(await session.elementScreenshot('#fp-body'), PDF_PAGE_COLOUR);
    assert.ok(share >= 0.2);
    assert.equal(await session.execute(`return document.getElementById('fp-filename-txt').textContent`), '报告.pdf');

    await session.execute(`window.FilePreview.close();`);
    await session.waitFor(`return document.querySelector('.fp-overlay').hidden`, { message: 'the closed preview' });
  });
});
