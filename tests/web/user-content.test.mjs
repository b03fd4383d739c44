// Files another member shared, opened by a signed-in member in Chromium: no
// declared type makes one run as a document of the service's origin, where
// the page keeps its tokens, whether it is opened directly in a tab or from
// the message that carries it; pictures and PDFs still show in the browser's
// own viewers. Every payload logs PAYLOAD_MARK and copies the access token
// into local storage if it ever runs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openSignedIn, useServiceAndBrowser, waitInPage } from '../lib/browser.mjs';
import { callService, createTestUser, signInAs } from '../lib/service.mjs';

const TIMEOUT = 120_000;
const PAYLOAD_MARK = 'uvra-payload-ran';
const STOLEN_KEY = 'uvra-payload-stolen';

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

// No "<" or "&": it stands unescaped inside the XML payloads.
const SCRIPT = `console.log('${PAYLOAD_MARK}', String(window.origin));`
  + ` try { localStorage.setItem('${STOLEN_KEY}', localStorage.getItem('uvra_access_token') || 'none'); } catch (e) {}`;

// A 2×2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

/** A one-page PDF that shows `text`, with a correct cross-reference table. */
function pdfShowing(text) {
  const stream = `BT /F1 18 Tf 20 100 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const offset = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return offset;
  });
  const table = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${table}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// `runs`: the payload runs when served as declared without the service's
// answer (checked first, so that "nothing ran" means something).
// `opens`: what opening it in a tab does: "download", or the viewer shown.
const FILES = [
  { name: 'page.html', type: 'text/html', runs: true, opens: 'download', body: `<!doctype html><title>x</title><script>${SCRIPT}</script>` },
  { name: 'upper.html', type: 'Text/HTML', runs: true, opens: 'download', body: `<!doctype html><title>x</title><script>${SCRIPT}</script>` },
  {
    name: 'style.xsl', type: 'text/xsl', runs: true, opens: 'download',
    body: `<?xml version="1.0"?><xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><script xmlns="http://www.w3.org/1999/xhtml">${SCRIPT}</script></xsl:stylesheet>`,
  },
  { name: 'logo.svg', type: 'image/svg+xml', runs: true, opens: 'download', body: `<svg xmlns="http://www.w3.org/2000/svg"><script>${SCRIPT}</script></svg>` },
  {
    name: 'page.xhtml', type: 'application/xhtml+xml', runs: true, opens: 'download',
    body: `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title></head><body><script>${SCRIPT}</script></body></html>`,
  },
  { name: 'note.txt', type: 'text/plain', runs: false, opens: 'text', body: `<script>${SCRIPT}</script>` },
  { name: 'fake.png', type: 'image/png', runs: false, opens: 'image', body: `<script>${SCRIPT}</script>` },
  { name: 'photo.png', type: 'image/png', runs: false, opens: 'image', body: PNG },
  { name: 'doc.pdf', type: 'application/pdf', runs: false, opens: 'pdf', body: pdfShowing('Hello') },
];

const shared = { alice: null, conversationId: '', ids: new Map() };

// Bob uploads every file into a group he shares with Alice and sends one
// message carrying them, whose text links to each of them too.
async function shareFiles() {
  const alice = await createTestUser(web.service);
  const bob = await createTestUser(web.service);
  const conversation = await web.hooks.createConversation({ kind: 'group', username: alice.username, members: [bob.username], title: '共享' });
  const { accessToken } = await signInAs(web.service, bob, crypto.randomUUID());
  const form = new FormData();
  for (const file of FILES) form.append('files', new Blob([file.body], { type: file.type }), file.name);
  const uploaded = await fetch(`${web.service.url}/conversations/${conversation.id}/attachment`, {
    method: 'POST', headers: { Authorization: `Bearer ${accessToken}` }, body: form,
  });
  assert.equal(uploaded.status, 200);
  for (const record of await uploaded.json()) shared.ids.set(record.filename, record.id);
  const links = FILES.map((file) => `- [${file.name}](/conversations/${conversation.id}/attachment/${shared.ids.get(file.name)})`).join('\n');
  const sent = await callService(web.service, 'POST', `/conversations/${conversation.id}/messages`, {
    token: accessToken, body: { text: `看看这些文件：\n\n${links}`, fileIds: [...shared.ids.values()] },
  });
  assert.equal(sent.status, 200, JSON.stringify(sent.body));
  shared.alice = alice;
  shared.conversationId = conversation.id;
}

/** Collects the payload's console lines from every page of `context`. */
function recordPayloadRuns(context) {
  const runs = [];
  context.on('console', (message) => {
    if (message.text().startsWith(PAYLOAD_MARK)) runs.push(message.text());
  });
  return runs;
}

function attachmentPath(name) {
  return `/conversations/${shared.conversationId}/attachment/${shared.ids.get(name)}`;
}

/**
 * What a tab shows once `navigated` settles: `{ download }` with the
 * suggested name, or its document's origin and what its viewer shows.
 */
async function outcomeOf(tab, navigated) {
  const download = tab.waitForEvent('download');
  download.catch(() => {}); // still pending when a document was shown and the tab closes
  try {
    await navigated;
  } catch {
    return { download: (await download).suggestedFilename() };
  }
  return viewerFindings(tab);
}

/**
 * What clicking `link` on `page` ends as: `{ download }` with the suggested
 * name, or the document of the tab it opened (as outcomeOf). A tab opened
 * for a file that downloads closes at once, and the page that opened it gets
 * the download.
 */
async function outcomeOfClick(page, link) {
  let downloaded;
  const download = new Promise((resolve) => {
    downloaded = resolve;
  });
  page.once('download', downloaded);
  try {
    const [tab] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
    const shown = tab.waitForURL((url) => url.href !== 'about:blank', { waitUntil: 'load' })
      .then(() => null, () => new Promise(() => {})); // closed: its download tells
    const saved = await Promise.race([download, shown]);
    if (saved) return { tab, outcome: { download: saved.suggestedFilename() } };
    return { tab, outcome: await viewerFindings(tab) };
  } finally {
    page.off('download', downloaded);
  }
}

/** The document shown in `tab`: its origin, and what the image, text or PDF viewer shows. */
async function viewerFindings(tab) {
  const found = await tab.evaluate(() => ({
    origin: String(window.origin),
    pdf: document.contentType === 'application/pdf',
    image: document.contentType.startsWith('image/'),
    text: document.contentType === 'text/plain' ? document.body.innerText : null,
  }));
  if (found.image) {
    // The image viewer's picture; naturalWidth stays 0 for bytes it cannot decode.
    await waitInPage(tab, () => document.querySelector('body > img')?.complete);
    found.imageWidth = await tab.evaluate(() => document.querySelector('body > img').naturalWidth);
  }
  // The PDF viewer runs in a frame of its own; it counts the pages it read.
  if (found.pdf) {
    const isViewer = (frame) => frame.url().startsWith('chrome-extension://');
    while (!tab.frames().some(isViewer)) await tab.waitForEvent('framenavigated');
    const viewer = tab.frames().find(isViewer);
    await viewer.waitForFunction(() => {
      const selector = document.querySelector('pdf-viewer')?.shadowRoot?.querySelector('viewer-toolbar')
        ?.shadowRoot?.querySelector('viewer-page-selector');
      return selector && selector.docLength > 0;
    });
    found.pdfPages = await viewer.evaluate(() => document.querySelector('pdf-viewer').shadowRoot.querySelector('viewer-toolbar')
      .shadowRoot.querySelector('viewer-page-selector').docLength);
  }
  return found;
}

function expectOutcome(file, outcome) {
  if (file.opens === 'download') {
    assert.deepEqual(outcome, { download: file.name }, file.name);
    return;
  }
  // Chromium makes the page around its PDF viewer itself and leaves it the
  // origin; nothing of the file runs in it (the viewer is a frame of its own).
  if (file.opens !== 'pdf') assert.equal(outcome.origin, 'null', `${file.name}: shown without the service's origin`);
  if (file.opens === 'text') assert.equal(outcome.text, file.body, `${file.name}: shown as text`);
  if (file.opens === 'image') assert.equal(outcome.imageWidth > 0, file.body === PNG, `${file.name}: the image viewer`);
  if (file.opens === 'pdf') assert.equal(outcome.pdfPages, 1, `${file.name}: the PDF viewer`);
}

async function assertNothingRan(page, runs) {
  assert.deepEqual(runs, []);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), STOLEN_KEY), null);
}

describe('files shared by another member', { timeout: TIMEOUT * 3 }, () => {
  let opened = null;
  let runs = [];
  before(async () => {
    await shareFiles();
    opened = await openSignedIn(web.browser, web.service, shared.alice);
    runs = recordPayloadRuns(opened.context);
  });
  after(async () => {
    await opened?.context.close();
  });

  test('each payload runs on the service origin when served as declared, so the checks below can see it', { timeout: TIMEOUT }, async () => {
    const { context, page } = opened;
    const active = FILES.filter((file) => file.runs);
    for (const file of active) {
      const url = `${web.service.url}/__control/${file.name}`;
      const tab = await context.newPage();
      await tab.route(url, (route) => route.fulfill({ status: 200, contentType: file.type, body: file.body }));
      await tab.goto(url);
      await tab.close();
    }
    assert.equal(runs.length, active.length, runs.join('\n'));
    for (const line of runs) assert.equal(line, `${PAYLOAD_MARK} ${new URL(web.service.url).origin}`);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), STOLEN_KEY), opened.tokens.accessToken);
    await page.evaluate((key) => localStorage.removeItem(key), STOLEN_KEY);
    runs.length = 0;
  });

  test('opened directly in a tab: active types download, pictures, text and PDFs show without the origin', { timeout: TIMEOUT }, async () => {
    const { context, page } = opened;
    const token = await page.evaluate(() => localStorage.getItem('uvra_access_token'));
    for (const file of FILES) {
      const tab = await context.newPage();
      try {
        const outcome = await outcomeOf(tab, tab.goto(`${web.service.url}${attachmentPath(file.name)}?token=${encodeURIComponent(token)}`));
        expectOutcome(file, outcome);
      } finally {
        await tab.close();
      }
    }
    await assertNothingRan(page, runs);
  });

  test('opened from the message: its links open no document on the origin, its pictures download', { timeout: TIMEOUT }, async () => {
    const { page } = opened;
    await page.locator(`.conversation-item[data-conversation-id="${shared.conversationId}"]`).click();
    await waitInPage(page, (count) => document.querySelectorAll('.im-message-list [data-workspace-href]').length === count, FILES.length);

    // A link to a service path opens in a tab of its own, with the token
    // added at the click: the way a shared file reaches the origin as a document.
    for (const file of FILES) {
      const link = page.locator(`.im-message-list [data-workspace-href="${attachmentPath(file.name)}"]`);
      const { tab, outcome } = await outcomeOfClick(page, link);
      try {
        if (outcome.origin) assert.ok(new URL(tab.url()).searchParams.get('token'), `${file.name}: opened with the token`);
        expectOutcome(file, outcome);
      } finally {
        await tab.close();
      }
    }

    // Pictures are drawn as thumbnails whose click saves the file.
    for (const file of FILES.filter((f) => f.type.startsWith('image/') && f.type !== 'image/svg+xml')) {
      const chip = page.locator(`.im-message-list a.attachment-image-preview[data-filename="${file.name}"]`);
      const [download] = await Promise.all([page.waitForEvent('download'), chip.click()]);
      assert.equal(download.suggestedFilename(), file.name);
    }
    await assertNothingRan(page, runs);
  });
});
