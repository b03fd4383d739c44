// The file preview window in Chromium, signed in against a real service:
// which view a file gets from its name, its bytes and its type; failures end
// in a message, never a hang; hostile names and hostile HTML stay inert; the
// window is reused and gives back what it took when it closes; spreadsheets
// as the service's PDF of them; files too large to hold; message file links;
// and the standalone preview page.
//
// Conversation attachments, workspace files (own and shared folder) and app
// documents are real files of the service.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdir, mkdtemp, open, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { openPage, openSignedIn, useServiceAndBrowser, waitInPage, withSignedInPage } from '../lib/browser.mjs';
import { entry, openExplorer, ownRoot } from '../lib/file-explorer-page.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';
import { makePdf } from '../lib/pdf-fixture.mjs';
import { PDF_PAGE_COLOUR, shareOfColour } from '../lib/png.mjs';
import { callService, createTestUser, repoRoot, signInAs } from '../lib/service.mjs';

const TIMEOUT = 240_000;
const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const PDF = makePdf({ pages: 2 });
const ZIP = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(200, 1)]);
const OFFICE_MESSAGE = '该文件为 Office 格式，不支持在线预览';
const TOO_LARGE_MESSAGE = '文件过大，无法在线预览，请下载查看';
const VECTORS = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'xss-vectors.json'), 'utf8'));
const MB = 1024 * 1024;

// A 2×2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

/** A real spreadsheet: a small table made into .xlsx by the office suite the service converts with. */
async function makeXlsx() {
  const dir = await mkdtemp(join(tmpdir(), 'uvra-preview-xlsx-'));
  try {
    await writeFile(join(dir, 'budget.csv'), '项目,金额\n房租,3000\n水电,420\n');
    await promisify(execFile)('soffice', [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--norestore',
      '--infilter=Text - txt - csv (StarCalc):44,34,76,1', '--convert-to', 'xlsx', '--outdir', dir, join(dir, 'budget.csv')]);
    return await readFile(join(dir, 'budget.xlsx'));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

// Attachments Alice sends herself, by name (the spreadsheet is added once made).
const ATTACHMENTS = {
  'report.pdf': { body: PDF, type: 'application/pdf' },
  'memo.docx': { body: PDF, type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' },
  'archive.pdf': { body: ZIP, type: 'application/pdf' },
  'cut.pdf': { body: PDF.subarray(0, 300), type: 'application/pdf' },
  'empty.pdf': { body: Buffer.alloc(0), type: 'application/pdf' },
  'notes.txt': { body: Buffer.from('第一行\nsecond line\n'), type: 'text/plain' },
};

// Files of Alice's own folder, put there through the upload endpoint.
const WORKSPACE_FILES = {
  'site/index.html': '<!doctype html><html><body><img id="rel" src="img/a.png"><img id="abs" src="/x.png">'
    + '<a id="frag" href="#top">top</a><script>window.__ran = true</script></body></html>',
  'site/img/a.png': PNG,
  'notes/report': '# 季度报告\n\n正文',
  'notes/blob': ZIP,
  'docs/100%25.txt': 'percent file',
  // Not a spreadsheet inside: the office suite gives up on it.
  'sheets/broken.xlsx': Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.from('不是表格'.repeat(40))]),
  'hostile/probe.html': `<!doctype html><body><img id="pic" src="../site/img/a.png"><script>
      const tries = {};
      const attempt = (name, fn) => { try { tries[name] = String(fn()); } catch (e) { tries[name] = 'blocked'; } };
      attempt('parentDocument', () => parent.document.title);
      attempt('parentStorage', () => parent.localStorage.getItem('uvra_access_token'));
      attempt('ownStorage', () => localStorage.getItem('uvra_access_token'));
      attempt('cookie', () => document.cookie);
      tries.origin = String(window.origin);
      // Everything the file can see of where it came from and what it refers to.
      tries.seen = [document.getElementById('pic').getAttribute('src'), document.referrer, location.href,
        document.documentElement.outerHTML].join(' ');
      parent.postMessage({ hostileProbe: tries }, '*');
    </script></body>`,
};

// App documents Alice and her apps keep, by where they are made: a PDF saved
// under a Word name, a PDF, and a spreadsheet (added once made).
const DOCUMENTS = [
  { key: 'memo', prefix: '', name: 'memo.docx', body: PDF },
  { key: 'report', prefix: '/plugin/office', name: 'report.pdf', body: PDF },
];

const shared = { user: null, other: null, token: '', conversationId: '', ids: new Map(), documents: new Map(), signedIn: null, seen: [] };

/** A multipart POST of `fields` and then `files` ([name, body, type?] each, in `field`) as Alice; resolves with the JSON answer. */
async function postFiles(target, files, fields = {}, field = 'files') {
  const form = new FormData();
  for (const [key, value] of Object.entries(fields)) form.append(key, value);
  for (const [name, body, type] of files) form.append(field, new Blob([body], type ? { type } : {}), name);
  const answer = await fetch(`${web.service.url}${target}`, { method: 'POST', headers: { Authorization: `Bearer ${shared.token}` }, body: form });
  const text = await answer.text();
  assert.equal(answer.status, 200, `${target}: ${text}`);
  return JSON.parse(text);
}

/** Makes `folder` and its parents in the folder at `prefix` as Alice. */
async function mkdirs(folder, prefix = '/workspace') {
  const steps = folder.split('/');
  for (let i = 1; i <= steps.length; i += 1) {
    const { status } = await callService(web.service, 'POST', `${prefix}/mkdir`, { token: shared.token, body: { path: steps.slice(0, i).join('/') } });
    assert.ok(status === 200 || status === 409, `${prefix}/mkdir ${folder}: ${status}`);
  }
}

/**
 * Alice, an admin of her tenant (she may write its shared folder), with a
 * group conversation holding the attachments and her own and shared
 * folders holding the workspace files.
 */
async function setUp() {
  const xlsx = await makeXlsx();
  const tenantID = `t-${crypto.randomUUID()}`;
  const user = await createTestUser(web.service, { role: 'admin', tenantID, tenantName: '预览公司' });
  const other = await createTestUser(web.service, { tenantID });
  const conversation = await web.hooks.createConversation({ kind: 'group', username: user.username, members: [other.username], title: '预览' });
  shared.token = (await signInAs(web.service, user, crypto.randomUUID())).accessToken;

  const attachments = { ...ATTACHMENTS, 'budget.xlsx': { body: xlsx, type: XLSX_TYPE } };
  const records = await postFiles(`/conversations/${conversation.id}/attachment`,
    Object.entries(attachments).map(([name, file]) => [name, file.body, file.type]));
  for (const record of records) shared.ids.set(record.filename, record.id);

  const files = { ...WORKSPACE_FILES, 'sheets/budget.xlsx': xlsx };
  const byFolder = new Map();
  for (const [path, body] of Object.entries(files)) {
    const folder = dirname(path);
    byFolder.set(folder, [...(byFolder.get(folder) ?? []), [path.slice(folder.length + 1), body]]);
  }
  for (const [folder, entries] of [...byFolder].sort(([a], [b]) => a.localeCompare(b))) {
    await mkdirs(folder);
    const { uploaded } = await postFiles('/workspace/upload', entries, { path: folder });
    assert.deepEqual(uploaded, entries.map(([name]) => name));
  }
  for (const { key, prefix, name, body } of [...DOCUMENTS, { key: 'sheet', prefix: '/plugin/office', name: 'budget.xlsx', body: xlsx }]) {
    const { id } = await postFiles(`${prefix}/api/documents`, [[name, body]], {}, 'file');
    shared.documents.set(key, { prefix, id });
  }
  // Only in the shared folder: asked for under the own folder, it is not there.
  await mkdirs('team', '/workspace/shared');
  await postFiles('/workspace/shared/upload', [['budget.xlsx', xlsx]], { path: 'team' });

  shared.user = user;
  shared.other = other;
  shared.conversationId = conversation.id;
}

/**
 * A file of `size` bytes in Alice's own folder that starts with `head`; the
 * rest is a hole in the file, so making it costs no time. The service
 * streams it from disk like any other file.
 */
async function placeLargeFile(path, head, size) {
  const full = join(ownRoot(web.service, shared.user), path);
  await mkdir(dirname(full), { recursive: true });
  const file = await open(full, 'w');
  try {
    await file.write(head);
    await file.truncate(size);
  } finally {
    await file.close();
  }
}

function attachmentUrl(name, id = shared.ids.get(name), form = 'conversations') {
  return `${web.service.url}/${form}/${shared.conversationId}/attachment/${id}`;
}

/** The file URL of the document `key`. */
function documentUrl(key) {
  const { prefix, id } = shared.documents.get(key);
  return `${web.service.url}${prefix}/api/documents/${id}/file`;
}

const FILE_REQUEST = /\/workspace\/(shared\/)?(serve|preview-xlsx)$|\/api\/documents\/[^/]+\/file$/;

/** The page's requests for files (workspace, spreadsheet previews, documents), in order. */
function recordFileRequests(page) {
  const seen = [];
  page.on('request', (request) => {
    if (!FILE_REQUEST.test(new URL(request.url()).pathname)) return;
    seen.push({ method: request.method(), url: request.url(), range: request.headers().range ?? null });
  });
  return seen;
}

function workspaceUrl(path, { token = shared.token, root = '/workspace' } = {}) {
  return `${web.service.url}${root}/serve?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`;
}

// Object URLs the page makes and releases, kept from document start.
function recordObjectUrls() {
  const made = [];
  const released = new Set();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    made.push(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    released.add(url);
    revoke(url);
  };
  window.__objectUrls = { made, released };
  window.__xss = (n) => { (window.__xssRuns ??= []).push(n); };
}

const page = () => shared.signedIn.page;

function openPreview(url, name) {
  return page().evaluate(([u, n]) => window.FilePreview.open(u, n, null), [url, name]);
}

/** What the window shows once it has settled: a frame, a picture, a text, or a message. */
async function settledView() {
  await page().waitForFunction(() => {
    const body = document.getElementById('fp-body');
    return body && body.firstElementChild && !body.querySelector('.fp-loading')
      && document.getElementById('fp-progress-bar').hidden;
  });
  return page().evaluate(() => {
    const body = document.getElementById('fp-body');
    const frame = body.querySelector('iframe.fp-iframe');
    return {
      frame: frame ? { src: frame.getAttribute('src'), sandbox: frame.getAttribute('sandbox') } : null,
      image: body.querySelector('img.fp-image')?.getAttribute('src') ?? null,
      markdown: body.querySelector('.fp-markdown.markdown-body')?.innerHTML ?? null,
      text: body.querySelector('pre.fp-text')?.textContent ?? null,
      message: body.querySelector('.fp-no-preview-msg')?.textContent ?? null,
      barHidden: document.getElementById('fp-download-bar').classList.contains('fp-download-bar--hidden'),
      icon: document.getElementById('fp-file-icon').className,
      name: document.getElementById('fp-filename-txt').textContent,
    };
  });
}

async function closePreview() {
  await page().evaluate(() => window.FilePreview.close());
  await page().waitForFunction(() => document.querySelector('.fp-overlay').hidden);
}

/**
 * Resolves once the PDF frame of `target` (the window's body, or a page)
 * shows a page of the viewer: its white sheet on the viewer's dark ground.
 * Only a painted document shows both; an empty or failed frame shows neither.
 */
async function pdfPainted(target) {
  for (;;) {
    const png = await target.screenshot();
    if (shareOfColour(png, [255, 255, 255], 8) >= 0.3 && shareOfColour(png, VIEWER_GROUND, 8) >= 0.05) return;
  }
}

// Behind the pages of the browser's PDF viewer.
const VIEWER_GROUND = [40, 40, 40];

/** Makes the window's requests go through the page's own fetch with the body bytes read counted; `dropLength` hides their size. */
function countBodyBytes(dropLength) {
  return page().evaluate(async (drop) => {
    const { fetchWithAuth } = await import('/js/session.js');
    window.__bodyBytesRead = 0;
    window.FilePreview.injectFetch(async (url, options) => {
      const response = await fetchWithAuth(url, options);
      if (!response.body) return response;
      const counted = response.body.pipeThrough(new TransformStream({
        transform(chunk, controller) {
          window.__bodyBytesRead += chunk.length;
          controller.enqueue(chunk);
        },
      }));
      const headers = new Headers(response.headers);
      if (drop) headers.delete('Content-Length');
      return new Response(counted, { status: response.status, headers });
    });
  }, dropLength);
}

function restorePageFetch() {
  return page().evaluate(async () => {
    const { fetchWithAuth } = await import('/js/session.js');
    window.FilePreview.injectFetch(fetchWithAuth);
  });
}

const MESSAGE_LINK = '.im-message-list [data-workspace-href="/workspace/serve?path=docs%2F100%2525.txt"]';

/** Opens the group conversation in `tab` and resolves once its message shows the workspace link. */
async function showMessageLink(tab) {
  await tab.locator(`.conversation-item[data-conversation-id="${shared.conversationId}"]`).click();
  await tab.waitForSelector(MESSAGE_LINK);
}

describe('file preview', { timeout: TIMEOUT }, () => {
  before(async () => {
    await setUp();
    shared.signedIn = await openSignedIn(web.browser, web.service, shared.user, {
      init: [recordObjectUrls, [listenerLedger, '/js/file-preview']],
      viewport: { width: 1200, height: 900 },
    });
    shared.token = shared.signedIn.tokens.accessToken;
    shared.seen = recordFileRequests(shared.signedIn.page);
  }, { timeout: TIMEOUT });

  after(async () => {
    await shared.signedIn?.context.close();
  });

  test('the view follows the bytes and the name; every failure ends in its message', async () => {
    const cases = [
      { name: 'report.pdf', want: { pdf: true } },
      // A document under the wrong name shows as what it is.
      { name: 'memo.docx', want: { pdf: true } },
      { name: 'archive.pdf', want: { message: OFFICE_MESSAGE, barHidden: true } },
      { name: 'empty.pdf', want: { message: OFFICE_MESSAGE, barHidden: true } },
      // Cut short: handed to the viewer, which says what it can; the window does not wait forever.
      { name: 'cut.pdf', want: { pdf: true } },
      { name: 'notes.txt', want: { text: '第一行\nsecond line\n' } },
      { name: 'gone.pdf', url: attachmentUrl('gone.pdf', 'no-such-part'), want: { message: '文件不存在或已被删除' } },
    ];
    for (const { name, url, want } of cases) {
      await openPreview(url ?? `${attachmentUrl(name)}?download=1`, name);
      const view = await settledView();
      if (want.pdf) {
        assert.match(view.frame?.src ?? '', /^blob:.*#navpanes=0$/, name);
        assert.equal(view.frame.sandbox, null, name);
        assert.equal(view.icon, 'ri-file-pdf-line fp-file-icon', name);
      }
      if (want.message) assert.equal(view.message, want.message, name);
      if (want.barHidden) assert.equal(view.barHidden, true, name);
      if (want.text) assert.equal(view.text, want.text, name);
      assert.equal(view.name, name);
      await closePreview();
    }
  });

  test('a PDF is painted in the window, not just placed in it', async () => {
    await openPreview(attachmentUrl('report.pdf'), 'report.pdf');
    await settledView();
    const body = page().locator('#fp-body');
    // The viewer paints after its frame loads; the page's colour shows once it has.
    let share = 0;
    while (share < 0.2) share = shareOfColour(await body.screenshot(), PDF_PAGE_COLOUR);
    assert.ok(share >= 0.2);
    await closePreview();
  });

  test('names without a known extension are decided by the service\'s type or the document\'s header', async () => {
    const cases = [
      { url: workspaceUrl('notes/report'), name: 'report', check: (v) => assert.match(v.markdown, /<h1[^>]*>季度报告<\/h1>/) },
      { url: workspaceUrl('notes/blob'), name: 'blob', check: (v) => {
        assert.equal(v.message, '该文件类型不支持在线预览');
        assert.equal(v.barHidden, true);
      } },
      { url: workspaceUrl('notes/missing'), name: 'missing', check: (v) => assert.equal(v.message, '加载失败') },
      // A PDF by its type; Word by its name but a PDF by its bytes: both shown as the PDF.
      ...['report', 'memo'].map((key) => ({ url: documentUrl(key), name: 'document', check: (v) => {
        assert.match(v.frame.src, /^blob:/, key);
        assert.equal(v.icon, 'ri-file-pdf-line fp-file-icon', key);
      } })),
      { url: `${web.service.url}/api/documents/no-such-document/file`, name: 'document', check: (v) => {
        assert.equal(v.message, '文件不存在或已被删除');
        assert.equal(v.barHidden, true);
      } },
    ];
    for (const { url, name, check } of cases) {
      const from = shared.seen.length;
      await openPreview(url, name);
      check(await settledView());
      const first = shared.seen[from];
      if (url.includes('/api/documents/')) assert.equal(first.method, 'HEAD', url);
      else assert.equal(first.range, 'bytes=0-0', url);
      await closePreview();
    }
  });

  test('workspace HTML gets the files of its relative links from its folder, fetched by the page; other links stay', async () => {
    const from = shared.seen.length;
    await openPreview(workspaceUrl('site/index.html'), 'index.html');
    const view = await settledView();
    assert.equal(view.frame.sandbox, 'allow-scripts');
    const frame = page().frames().find((f) => f.url().startsWith('blob:'));
    await frame.waitForFunction(() => window.__ran === true && document.getElementById('rel').complete);
    const srcs = await frame.evaluate(() => ({
      rel: document.getElementById('rel').getAttribute('src'),
      abs: document.getElementById('abs').getAttribute('src'),
      frag: document.getElementById('frag').getAttribute('href'),
      loaded: document.getElementById('rel').naturalWidth,
    }));
    // The page fetched the picture from the file's folder with its own authority and handed in its bytes.
    assert.match(srcs.rel, /^data:image\/png;base64,/);
    assert.equal(srcs.abs, '/x.png');
    assert.equal(srcs.frag, '#top');
    assert.equal(srcs.loaded, 2);
    const picture = `${web.service.url}/workspace/serve?path=${encodeURIComponent('site/img/a.png')}`;
    assert.ok(shared.seen.slice(from).some((s) => s.url === picture), 'fetched without a token in its address');
    await closePreview();
  });

  test('previewed HTML runs without the page\'s origin: no page, no storage, no token', async () => {
    const report = page().evaluate(() => new Promise((resolve) => {
      window.addEventListener('message', function listen(event) {
        if (!event.data?.hostileProbe) return;
        window.removeEventListener('message', listen);
        resolve(event.data.hostileProbe);
      });
    }));
    await openPreview(workspaceUrl('hostile/probe.html'), 'probe.html');
    const { seen, ...tries } = await report;
    assert.deepEqual(tries, {
      parentDocument: 'blocked', parentStorage: 'blocked', ownStorage: 'blocked', cookie: 'blocked', origin: 'null',
    });
    // Its picture came in, but nothing it can read holds the access token.
    assert.match(seen, /^data:image\/png;base64,/);
    assert.ok(!seen.includes(shared.token) && !seen.includes(encodeURIComponent(shared.token)), 'the token reached the file');
    await closePreview();
  });

  test('a text over the cap shows its first 2 MB and says so', async () => {
    await placeLargeFile('big/huge.txt', 'a'.repeat(3 * MB), 200 * MB);
    await countBodyBytes(false);
    try {
      await openPreview(workspaceUrl('big/huge.txt'), 'huge.txt');
      const view = await settledView();
      assert.equal(view.text, 'a'.repeat(2 * MB));
      assert.equal(await page().locator('.fp-truncated-note').textContent(), '文件较大，仅显示前 2 MB，完整内容请下载查看');
      // The rest of the 200 MB is left unread.
      const read = await page().evaluate(() => window.__bodyBytesRead);
      assert.ok(read <= 10 * MB, `${read} bytes read`);
      await closePreview();
    } finally {
      await restorePageFetch();
    }
  });

  test('Escape closes; the next opening reuses the window; object URLs and frame listeners are released', async () => {
    await openPreview(attachmentUrl('report.pdf'), 'report.pdf');
    await settledView();
    await page().evaluate(() => { document.getElementById('fp-modal').__marked = true; });
    await page().keyboard.press('Escape');
    await page().waitForFunction(() => document.querySelector('.fp-overlay').hidden
      && !document.querySelector('.fp-overlay').classList.contains('fp-visible')
      && document.getElementById('fp-body').childElementCount === 0);

    await openPreview(workspaceUrl('site/index.html'), 'index.html');
    await settledView();
    assert.deepEqual(await page().evaluate(() => ({
      overlays: document.querySelectorAll('.fp-overlay').length,
      reused: document.getElementById('fp-modal').__marked === true,
    })), { overlays: 1, reused: true });
    await page().keyboard.press('Escape');
    await page().waitForFunction(() => document.querySelector('.fp-overlay').hidden);
    const urls = await page().evaluate(() => ({ made: window.__objectUrls.made, released: [...window.__objectUrls.released] }));
    assert.ok(urls.made.length >= 2);
    assert.deepEqual(urls.made.filter((url) => !urls.released.includes(url)), []);
    // The window's own buttons keep theirs for the page's life; nothing stays on the window or the document.
    const left = await page().evaluate(() => window.__listeners.liveByTarget());
    assert.deepEqual(left.filter((entry) => /^(window|document):/.test(entry)), []);
  });

  test('hostile file names are shown as text and never run', async () => {
    for (const vector of VECTORS) {
      await openPreview(attachmentUrl('notes.txt'), vector);
      const shown = await page().evaluate(() => {
        const name = document.getElementById('fp-filename-txt');
        return { text: name.textContent, children: name.childElementCount, title: name.title };
      });
      assert.deepEqual(shown, { text: vector, children: 0, title: vector });
    }
    await settledView();
    await closePreview();
    assert.equal(await page().evaluate(() => window.__xssRuns ?? null), null);
  });

  test('the injection points refuse anything but functions', async () => {
    for (const member of ['injectFetch', 'injectAuth']) {
      const message = await page().evaluate((m) => {
        try {
          window.FilePreview[m]('not a function');
          return null;
        } catch (error) {
          return error.message;
        }
      }, member);
      assert.equal(message, `[FilePreview] ${member} 参数必须是函数`);
    }
  });

  describe('spreadsheets', () => {
    test('an .xlsx of the own folder, the shared folder or a conversation shows as the service\'s PDF of it', async () => {
      const sharedUrl = workspaceUrl('team/budget.xlsx', { root: '/workspace/shared' });
      const cases = [
        { label: 'own folder', url: workspaceUrl('sheets/budget.xlsx'), asked: { path: 'sheets/budget.xlsx' } },
        // `path` would name the own folder, where this file is not.
        { label: 'shared folder', url: sharedUrl, asked: { url: sharedUrl } },
        { label: 'message link form', url: attachmentUrl('budget.xlsx', undefined, 'session'),
          asked: { session: shared.conversationId, part: shared.ids.get('budget.xlsx') } },
        { label: 'conversation attachment', url: attachmentUrl('budget.xlsx'), asked: { url: attachmentUrl('budget.xlsx') } },
        // No name to go by: the document's HEAD answer tells it is a spreadsheet.
        { label: 'app document', name: 'document', url: documentUrl('sheet'), asked: { url: documentUrl('sheet') } },
      ];
      for (const { label, name = 'budget.xlsx', url, asked } of cases) {
        const from = shared.seen.length;
        await openPreview(url, name);
        const view = await settledView();
        assert.match(view.frame?.src ?? '', /^blob:.*#navpanes=0$/, label);
        assert.equal(view.icon, 'ri-file-pdf-line fp-file-icon', label);
        const conversion = shared.seen.slice(from).find((s) => new URL(s.url).pathname === '/workspace/preview-xlsx');
        assert.deepEqual(Object.fromEntries(new URL(conversion.url).searchParams), { ...asked, token: shared.token }, label);
        await pdfPainted(page().locator('#fp-body'));
        await closePreview();
      }
    });

    test('a spreadsheet opened in the explorer\'s shared folder shows as the PDF of that file', async () => {
      await openExplorer(page());
      try {
        await page().click('.fe-tab[data-tab="shared"]');
        // A folder opens on one click; a file on two.
        await entry(page(), 'team').click();
        const from = shared.seen.length;
        await entry(page(), 'team/budget.xlsx').dblclick();
        const view = await settledView();
        assert.match(view.frame?.src ?? '', /^blob:.*#navpanes=0$/);
        const conversion = shared.seen.slice(from).find((s) => new URL(s.url).pathname === '/workspace/preview-xlsx');
        assert.match(new URL(conversion.url).searchParams.get('url'), /\/workspace\/shared\/serve\?path=team%2Fbudget\.xlsx&/);
        await pdfPainted(page().locator('#fp-body'));
        await closePreview();
      } finally {
        await page().evaluate(async () => (await import('/js/desktop.js')).Desktop.closeWindow('win-workspace'));
      }
    });

    test('a spreadsheet the service cannot convert or cannot find ends in the window\'s message, the service\'s own words when it has them', async () => {
      const cases = [
        { path: 'sheets/broken.xlsx', message: '表格转换失败' },
        { path: 'sheets/gone.xlsx', message: '文件不存在或已被删除' },
      ];
      for (const { path, message } of cases) {
        await openPreview(workspaceUrl(path), path.split('/').pop());
        const view = await settledView();
        assert.equal(view.message, message, path);
        assert.equal(view.frame, null, path);
        await closePreview();
      }
    });
  });

  test('a PDF over 100 MB is not held: reading stops at the cap and the window offers the download', async () => {
    await placeLargeFile('big/scan.pdf', '%PDF-1.4\n', 200 * MB);
    // The service announces the size; a server streaming without one is read up to the cap.
    const cases = [
      { label: 'announced size', dropLength: false, mostRead: 8 * MB },
      { label: 'size not announced', dropLength: true, mostRead: 108 * MB },
    ];
    for (const { label, dropLength, mostRead } of cases) {
      await countBodyBytes(dropLength);
      try {
        await openPreview(workspaceUrl('big/scan.pdf'), 'scan.pdf');
        const view = await settledView();
        assert.equal(view.message, TOO_LARGE_MESSAGE, label);
        assert.equal(view.frame, null, label);
        assert.equal(view.barHidden, false, label);
        assert.equal(await page().locator('#fp-body .fp-no-preview-download').textContent(), '直接下载');
        const read = await page().evaluate(() => window.__bodyBytesRead);
        assert.ok(read <= mostRead, `${label}: ${read} bytes read`);
        await closePreview();
      } finally {
        await restorePageFetch();
      }
    }
  });

  describe('message file links', () => {
    before(async () => {
      await web.hooks.addMessage(shared.conversationId, {
        role: 'user', senderUsername: shared.other.username, announce: 'created',
        text: '预算在 [百分比](/workspace/serve?path=docs%2F100%2525.txt) 里',
      });
    });

    test('a link to a name with "%25" opens that file with the literal "%" in the header', async () => {
      await showMessageLink(page());
      const from = shared.seen.length;
      await page().locator(MESSAGE_LINK).click();
      const view = await settledView();
      assert.equal(view.name, '100%.txt');
      assert.equal(view.text, 'percent file');
      assert.equal(new URL(shared.seen[from].url).searchParams.get('path'), 'docs/100%25.txt');
      await closePreview();
    });

    test('a link clicked 20 minutes after it was drawn carries the token of the click, not of the drawing', async () => {
      const options = { beforeOpen: (tab) => tab.clock.install(), viewport: { width: 1200, height: 900 } };
      await withSignedInPage(web.browser, web.service, shared.user, options, async ({ page: tab, tokens }) => {
        const seen = recordFileRequests(tab);
        await showMessageLink(tab);
        await tab.clock.runFor(20 * 60_000);
        await waitInPage(tab, async (first) => {
          const { auth } = await import('/js/session.js');
          return auth.refreshInFlight === null && auth.getToken() !== first;
        }, tokens.accessToken);
        const renewed = await tab.evaluate(async () => (await import('/js/session.js')).auth.getToken());
        await tab.locator(MESSAGE_LINK).click();
        await tab.waitForFunction(() => document.querySelector('#fp-body pre.fp-text')?.textContent === 'percent file');
        assert.deepEqual(seen.map((s) => new URL(s.url).searchParams.get('token')), [renewed]);
      });
    });
  });

  describe('standalone preview page', () => {
    test('without a token or a URL it asks for them; with both it shows the file, a shared spreadsheet as its PDF, a PDF over the cap not at all', async () => {
      const { context, page: tab } = await openPage(web.browser, { viewport: { width: 900, height: 800 } });
      try {
        const base = `${web.service.url}/preview-page/index.html`;
        for (const query of ['', `?url=${encodeURIComponent(attachmentUrl('report.pdf'))}`, `?token=${shared.token}`]) {
          await tab.goto(base + query);
          await tab.waitForFunction(() => document.querySelector('.pp-error-msg')?.textContent === '缺少必要参数');
          assert.equal(await tab.title(), '文件预览');
        }
        await tab.goto(`${base}?url=${encodeURIComponent(attachmentUrl('report.pdf'))}&token=${encodeURIComponent(shared.token)}`);
        await tab.waitForSelector('iframe.pp-frame');
        assert.match(await tab.locator('iframe.pp-frame').getAttribute('src'), /^blob:.*#navpanes=0$/);
        let share = 0;
        while (share < 0.2) share = shareOfColour(await tab.screenshot(), PDF_PAGE_COLOUR);

        // A spreadsheet of the shared folder goes to the conversion whole: `path` would name the own folder.
        const sheet = workspaceUrl('team/budget.xlsx', { root: '/workspace/shared' });
        const conversion = tab.waitForRequest((request) => new URL(request.url()).pathname === '/workspace/preview-xlsx');
        await tab.goto(`${base}?url=${encodeURIComponent(sheet)}&token=${encodeURIComponent(shared.token)}`);
        assert.deepEqual(Object.fromEntries(new URL((await conversion).url()).searchParams), { url: sheet });
        await tab.waitForSelector('iframe.pp-frame');
        await pdfPainted(tab);
        assert.equal(await tab.title(), '表格预览');

        // Announced over the cap: not fetched at all.
        await placeLargeFile('big/scan.pdf', '%PDF-1.4\n', 200 * MB);
        const scan = workspaceUrl('big/scan.pdf');
        const gets = [];
        tab.on('request', (request) => {
          if (request.method() === 'GET' && request.url() === scan) gets.push(request.url());
        });
        await tab.goto(`${base}?url=${encodeURIComponent(scan)}&token=${encodeURIComponent(shared.token)}`);
        await tab.waitForFunction((message) => document.querySelector('.pp-error-msg')?.textContent === message, TOO_LARGE_MESSAGE);
        assert.deepEqual(gets, []);

        await tab.goto(`${base}?url=${encodeURIComponent(attachmentUrl('report.pdf'))}&token=wrong`);
        await tab.waitForFunction(() => document.querySelector('.pp-error-msg')?.textContent === '无权限访问该文件');
      } finally {
        await context.close();
      }
    });
  });
});
