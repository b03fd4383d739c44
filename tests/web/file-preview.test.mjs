// The file preview window in Chromium, signed in against a real service:
// which view a file gets from its name, its bytes and its type; failures end
// in a message, never a hang; hostile names and hostile HTML stay inert; the
// window is reused and gives back what it took when it closes; and the
// standalone preview page.
//
// Conversation attachments are real files of the service. Workspace files
// (/workspace/serve) and app documents (/api/documents/…/file) are answered
// in the browser by a stand-in that follows the service's serving rules
// (type by extension, HEAD, one-byte range probes), until this service
// serves them itself.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openPage, openSignedIn, useServiceAndBrowser } from '../lib/browser.mjs';
import { listenerLedger } from '../lib/listener-ledger.mjs';
import { makePdf } from '../lib/pdf-fixture.mjs';
import { PDF_PAGE_COLOUR, shareOfColour } from '../lib/png.mjs';
import { createTestUser, repoRoot, signInAs } from '../lib/service.mjs';

const TIMEOUT = 120_000;
const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const PDF = makePdf({ pages: 2 });
const ZIP = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(200, 1)]);
const OFFICE_MESSAGE = '该文件为 Office 格式，不支持在线预览';
const VECTORS = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'xss-vectors.json'), 'utf8'));

// Attachments Alice sends herself, by name.
const ATTACHMENTS = {
  'report.pdf': { body: PDF, type: 'application/pdf' },
  'memo.docx': { body: PDF, type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' },
  'archive.pdf': { body: ZIP, type: 'application/pdf' },
  'cut.pdf': { body: PDF.subarray(0, 300), type: 'application/pdf' },
  'empty.pdf': { body: Buffer.alloc(0), type: 'application/pdf' },
  'notes.txt': { body: Buffer.from('第一行\nsecond line\n'), type: 'text/plain' },
};

const TYPES = {
  html: 'text/html; charset=utf-8',
  md: 'text/markdown; charset=utf-8',
  txt: 'text/plain; charset=utf-8',
  png: 'image/png',
  pdf: 'application/pdf',
};

// A 2×2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

const shared = { user: null, token: '', conversationId: '', ids: new Map(), signedIn: null };

async function uploadAttachments() {
  const user = await createTestUser(web.service);
  const other = await createTestUser(web.service);
  const conversation = await web.hooks.createConversation({ kind: 'group', username: user.username, members: [other.username], title: '预览' });
  const { accessToken } = await signInAs(web.service, user, crypto.randomUUID());
  const form = new FormData();
  for (const [name, file] of Object.entries(ATTACHMENTS)) form.append('files', new Blob([file.body], { type: file.type }), name);
  const uploaded = await fetch(`${web.service.url}/conversations/${conversation.id}/attachment`, {
    method: 'POST', headers: { Authorization: `Bearer ${accessToken}` }, body: form,
  });
  assert.equal(uploaded.status, 200);
  for (const record of await uploaded.json()) shared.ids.set(record.filename, record.id);
  shared.user = user;
  shared.conversationId = conversation.id;
}

function attachmentUrl(name, id = shared.ids.get(name)) {
  return `${web.service.url}/conversations/${shared.conversationId}/attachment/${id}`;
}

/**
 * Answers /workspace/serve and /api/documents/<id>/file in the browser from
 * `files` (path → { body, type?, disposition? }), as the service serves
 * them; every request lands in `seen`.
 */
async function serveWorkspace(context, files) {
  const seen = [];
  const answer = async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    seen.push({ method: request.method(), url: request.url(), range: request.headers().range ?? null });
    const key = url.pathname.includes('/api/documents/') ? url.pathname : url.searchParams.get('path');
    const file = files[key];
    if (!file) return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"文件不存在或已被删除"}' });
    const ext = /\.([^./]+)$/.exec(key)?.[1]?.toLowerCase();
    const headers = {
      'Content-Type': file.type ?? TYPES[ext] ?? 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'X-Content-Type-Options': 'nosniff',
      ...(file.disposition ? { 'Content-Disposition': file.disposition } : {}),
    };
    const body = Buffer.from(file.body);
    if (request.headers().range === 'bytes=0-0' && body.length > 0) {
      return route.fulfill({ status: 206, headers: { ...headers, 'Content-Range': `bytes 0-0/${body.length}` }, body: body.subarray(0, 1) });
    }
    return route.fulfill({ status: 200, headers, body: request.method() === 'HEAD' ? undefined : body });
  };
  await context.route(/\/workspace\/(shared\/)?serve\?/, answer);
  await context.route(/\/api\/documents\/[^/]+\/file/, answer);
  return seen;
}

function workspaceUrl(path, token = shared.token) {
  return `${web.service.url}/workspace/serve?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`;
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

const WORKSPACE_FILES = {
  'site/index.html': {
    body: '<!doctype html><html><body><img id="rel" src="img/a.png"><img id="abs" src="/x.png">'
      + '<a id="frag" href="#top">top</a><script>window.__ran = true</script></body></html>',
  },
  'site/img/a.png': { body: PNG },
  'notes/report': { body: '# 季度报告\n\n正文', type: 'text/markdown; charset=utf-8' },
  'notes/blob': { body: ZIP, type: 'application/zip' },
  'docs/100%25.txt': { body: 'percent file' },
  'big/huge.txt': { body: 'a'.repeat(5 * 1024 * 1024) },
  'hostile/probe.html': {
    body: `<!doctype html><body><script>
      const tries = {};
      const attempt = (name, fn) => { try { tries[name] = String(fn()); } catch (e) { tries[name] = 'blocked'; } };
      attempt('parentDocument', () => parent.document.title);
      attempt('parentStorage', () => parent.localStorage.getItem('uvra_access_token'));
      attempt('ownStorage', () => localStorage.getItem('uvra_access_token'));
      attempt('cookie', () => document.cookie);
      tries.origin = String(window.origin);
      parent.postMessage({ hostileProbe: tries }, '*');
    </script></body>`,
  },
  '/api/documents/7/file': { body: PDF, type: 'application/pdf', disposition: 'attachment; filename="memo.docx"' },
  '/plugin/office/api/documents/8/file': { body: PDF, type: 'application/vnd.ms-excel', disposition: 'attachment; filename=sheet.bin' },
};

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

describe('file preview', { timeout: TIMEOUT }, () => {
  before(async () => {
    await uploadAttachments();
    shared.signedIn = await openSignedIn(web.browser, web.service, shared.user, {
      init: [recordObjectUrls, [listenerLedger, '/js/file-preview']],
      viewport: { width: 1200, height: 900 },
    });
    shared.token = shared.signedIn.tokens.accessToken;
    shared.seen = await serveWorkspace(shared.signedIn.context, WORKSPACE_FILES);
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
      { url: `${web.service.url}/api/documents/7/file`, name: 'document', check: (v) => {
        assert.match(v.frame.src, /^blob:/);
        assert.equal(v.icon, 'ri-file-pdf-line fp-file-icon');
      } },
      { url: `${web.service.url}/api/documents/404/file`, name: 'document', check: (v) => {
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

  test('workspace HTML loads its relative links through the service from its folder; other links stay', async () => {
    const from = shared.seen.length;
    await openPreview(workspaceUrl('site/index.html', 'tok en'), 'index.html');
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
    assert.equal(srcs.rel, `${web.service.url}/workspace/serve?path=site%2Fimg%2Fa.png&token=tok%20en`);
    assert.equal(srcs.abs, '/x.png');
    assert.equal(srcs.frag, '#top');
    assert.equal(srcs.loaded, 2);
    assert.ok(shared.seen.slice(from).some((s) => s.url === srcs.rel));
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
    assert.deepEqual(await report, {
      parentDocument: 'blocked', parentStorage: 'blocked', ownStorage: 'blocked', cookie: 'blocked', origin: 'null',
    });
    await closePreview();
  });

  test('a text over the cap shows its first 2 MB and says so', async () => {
    await openPreview(workspaceUrl('big/huge.txt'), 'huge.txt');
    const view = await settledView();
    assert.equal(view.text.length, 2 * 1024 * 1024);
    assert.equal(await page().locator('.fp-truncated-note').textContent(), '文件较大，仅显示前 2 MB，完整内容请下载查看');
    await closePreview();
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

  test('a message link to a name with "%25" opens with the literal "%" and the right path', async () => {
    const from = shared.seen.length;
    await page().evaluate(() => {
      const holder = document.createElement('div');
      holder.className = 'markdown-body';
      holder.id = 'fp-test-link';
      const link = document.createElement('a');
      link.dataset.workspaceHref = '/workspace/serve?path=docs%2F100%2525.txt';
      link.textContent = 'percent';
      holder.append(link);
      document.body.append(holder);
    });
    await page().locator('#fp-test-link a').click();
    const view = await settledView();
    assert.equal(view.name, '100%.txt');
    assert.equal(view.text, 'percent file');
    assert.equal(new URL(shared.seen[from].url).searchParams.get('path'), 'docs/100%25.txt');
    await page().evaluate(() => document.getElementById('fp-test-link').remove());
    await closePreview();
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

  describe('standalone preview page', () => {
    test('without a token or a URL it asks for them; with both it shows the file', async () => {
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

        await tab.goto(`${base}?url=${encodeURIComponent(attachmentUrl('report.pdf'))}&token=wrong`);
        await tab.waitForFunction(() => document.querySelector('.pp-error-msg')?.textContent === '无权限访问该文件');
      } finally {
        await context.close();
      }
    });
  });
});
