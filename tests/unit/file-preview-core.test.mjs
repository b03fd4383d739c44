// The file preview's decisions that need no window: extensions, kinds and
// icons, download flags, spreadsheet URLs, header names, and the rewriting
// of workspace HTML.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import '../../frontend/src/js/file-preview-core.js';

const core = globalThis.FilePreviewCore;
const API = 'http://127.0.0.1:4096';

test('extensions come from the last segment, without query; a leading or missing dot gives none', () => {
  const cases = [
    ['a.PDF', 'pdf'], ['dir.v2/file', ''], ['/file', ''], ['file', ''], ['.env', ''],
    ['x/report.final.Docx?download=1', 'docx'], ['a.b/c.md?x=1.txt', 'md'], ['', ''], [null, ''],
  ];
  for (const [name, want] of cases) assert.equal(core.extensionOf(name), want, String(name));
  assert.deepEqual(['x.xlsx', 'x.xls', 'x.htm', 'x', 'x.doc'].map(core.canPreview), [true, false, true, false, false]);
});

test('icons and kinds by extension and by type', () => {
  const icons = [
    ['a.pdf', 'ri-file-pdf-line'], ['a.webp', 'ri-image-line'], ['a.csv', 'ri-file-text-line'],
    ['a.htm', 'ri-file-code-line'], ['a.doc', 'ri-file-word-line'], ['a.xls', 'ri-file-excel-line'],
    ['a.pptx', 'ri-file-ppt-line'], ['a.zip', 'ri-file-line'], ['noext', 'ri-file-line'],
  ];
  for (const [name, icon] of icons) assert.equal(core.iconFor(name), icon, name);
  const types = [
    ['application/pdf', 'pdf'], ['image/svg+xml', 'image'], ['Text/Markdown; charset=utf-8', 'markdown'],
    ['text/csv', 'text'], ['text/html;charset=utf-8', 'html'], ['application/zip', null], ['', null],
  ];
  for (const [type, kind] of types) assert.equal(core.kindByMime(type), kind, type);
  assert.deepEqual(['a.txt', 'a.csv', 'a.md', 'a.xlsx', 'a.jpeg'].map(core.kindByExtension), ['text', 'text', 'markdown', 'xlsx', 'image']);
});

test('the first download=1 goes for showing, and comes back only on workspace files for saving', () => {
  const stripped = [
    [`${API}/workspace/serve?download=1&path=a.pdf`, `${API}/workspace/serve?path=a.pdf`],
    [`${API}/workspace/serve?path=a.pdf&download=1&token=t`, `${API}/workspace/serve?path=a.pdf&token=t`],
    [`${API}/x?download=1`, `${API}/x`],
    [`${API}/x?download=10`, `${API}/x?download=10`],
    [`${API}/x?a=1&download=1&download=1`, `${API}/x?a=1&download=1`],
  ];
  for (const [url, want] of stripped) assert.equal(core.withoutDownloadFlag(url), want, url);
  assert.equal(core.downloadUrl(`${API}/workspace/serve?path=a.pdf&token=t`), `${API}/workspace/serve?path=a.pdf&token=t&download=1`);
  assert.equal(core.downloadUrl(`${API}/workspace/shared/serve?download=1&path=a`), `${API}/workspace/shared/serve?path=a&download=1`);
  assert.equal(core.downloadUrl(`${API}/conversations/c/attachment/p?token=t`), `${API}/conversations/c/attachment/p?token=t`);
});

test('known document endpoints, with or without an app prefix', () => {
  const cases = [
    [`${API}/api/documents/42/file`, true], [`${API}/plugin/office/api/documents/42/file`, true],
    [`${API}/plugin/a/b/api/documents/42/file`, false], [`${API}/api/documents/42/file/x`, false],
    [`${API}/api/documents//file`, false],
  ];
  for (const [url, want] of cases) assert.equal(core.isDocumentEndpoint(url), want, url);
});

test('spreadsheets are asked for as the service\'s PDF of them', () => {
  const cases = [
    [`${API}/workspace/serve?path=q%2Fa%20b.xlsx&token=t1`, 'x', `${API}/workspace/preview-xlsx?path=q%2Fa%20b.xlsx&token=t1`],
    [`${API}/session/s1/attachment/p2`, 'tok', `${API}/workspace/preview-xlsx?session=s1&part=p2&token=tok`],
    [`${API}/files/a.xlsx?token=t2`, null, `${API}/workspace/preview-xlsx?url=${encodeURIComponent(`${API}/files/a.xlsx?token=t2`)}&token=t2`],
    // `path` names the own folder: a shared file goes whole, for the service to resolve.
    [`${API}/workspace/shared/serve?path=team%2Fb.xlsx&token=t3`, null,
      `${API}/workspace/preview-xlsx?url=${encodeURIComponent(`${API}/workspace/shared/serve?path=team%2Fb.xlsx&token=t3`)}&token=t3`],
    [`${API}/conversations/c1/attachment/p2?token=t4`, null,
      `${API}/workspace/preview-xlsx?url=${encodeURIComponent(`${API}/conversations/c1/attachment/p2?token=t4`)}&token=t4`],
  ];
  for (const [url, fallback, want] of cases) assert.equal(core.xlsxPreviewUrl(url, API, fallback), want, url);
});

test('header names: RFC 8187 first, then quoted or bare', () => {
  const cases = [
    ['attachment; filename="a \\"b\\".pdf"', 'a "b".pdf'],
    ['attachment; filename=plain.docx', 'plain.docx'],
    ["attachment; filename=\"x.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf", '报告.pdf'],
    ["inline; filename*=UTF-8''100%25.pdf", '100%.pdf'],
    ['inline', ''],
    [null, ''],
  ];
  for (const [header, want] of cases) assert.equal(core.filenameFromDisposition(header), want, String(header));
  assert.deepEqual(core.kindOfDocument('application/octet-stream', 'attachment; filename="r.docx"'), { kind: 'docx', filename: 'r.docx' });
  assert.equal(core.kindOfDocument('application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', '').kind, 'xlsx');
  assert.equal(core.kindOfDocument('image/png', '').kind, 'image');
  assert.equal(core.kindOfDocument('application/zip', 'attachment; filename=a.zip').kind, null);
});

test('messages by status', () => {
  assert.deepEqual([401, 403, 404, 500, 502].map(core.statusMessage),
    ['无权限访问该文件', '无权限访问该文件', '文件不存在或已被删除', '加载失败 (500)', '加载失败 (502)']);
  assert.deepEqual([401, 403, 404, 500, 502].map(core.pdfStatusMessage),
    ['无权限访问该文件', '无权限访问该文件', '文件不存在或已被删除', '文件渲染失败，请稍后重试', 'PDF 加载失败']);
  assert.equal(core.looksLikePdf(Buffer.from('%PDF-1.7')), true);
  assert.equal(core.looksLikePdf(Buffer.from('PK\x03\x04')), false);
  assert.equal(core.looksLikePdf(Buffer.from('%PD')), false);
});

test('workspace HTML: relative src and href name files of the file\'s folder, and only those are replaced', () => {
  const url = `${API}/workspace/serve?path=site%2Fpages%2Findex.html&token=a%2Bb`;
  const serve = (path) => `${API}/workspace/serve?path=${encodeURIComponent(path)}`;
  const cases = [
    ['<img src="img/a.png">', 'img/a.png', 'site/pages/img/a.png'],
    ["<img src='./b.png'>", './b.png', 'site/pages/b.png'],
    ['<a href="../up.html#part">', '../up.html#part', 'site/up.html'],
    ['<link HREF="style.css?v=2">', 'style.css?v=2', 'site/pages/style.css'],
    ['<img src="my%20pic.png">', 'my%20pic.png', 'site/pages/my pic.png'],
    ['<img src="a&amp;b.png">', 'a&b.png', 'site/pages/a&b.png'],
  ];
  for (const [html, value, path] of cases) {
    const references = core.workspaceReferences(html, url);
    assert.deepEqual(references.map((r) => [r.value, r.path, r.url]), [[value, path, serve(path)]], html);
    // What goes into the frame never carries the token of the file's URL.
    assert.ok(!references[0].url.includes('token'), html);
    const replaced = core.replaceReferences(html, { [value]: 'data:x' });
    assert.ok(replaced.includes('data:x') && !replaced.includes(value.replace('&', '&amp;')), replaced);
  }
  assert.equal(core.replaceReferences('<a href="../up.html#part">', { '../up.html#part': 'data:t' }), '<a href="data:t#part">');
  assert.equal(core.replaceReferences('<img src="a.png"><img src="b.png">', { 'a.png': 'data:a' }),
    '<img src="data:a"><img src="b.png">', 'what the page could not fetch stays as written');
  const unchanged = ['<img src="/x.png">', '<img src="https://e.example/x.png">', '<img src="HTTP://e.example/x">',
    '<script src="//cdn.example/x.js"></script>', '<img src="data:image/png;base64,AA">', '<a href="#top">',
    '<img src="blob:x">', '<img data-src="rel.png">', '<img src="">'];
  for (const html of unchanged) assert.deepEqual(core.workspaceReferences(html, url), [], html);
  // Each file once; not a workspace file: nothing to resolve against.
  assert.equal(core.workspaceReferences('<img src="a.png"><img src="a.png">', url).length, 1);
  assert.deepEqual(core.workspaceReferences('<img src="a.png">', `${API}/conversations/c/attachment/p`), []);
  // A file at the root, and a shared one.
  assert.equal(core.workspaceReferences('<img src="a.png">', `${API}/workspace/serve?path=i.html&token=t`)[0].url,
    `${API}/workspace/serve?path=a.png`);
  assert.equal(core.workspaceReferences('<img src="a.png">', `${API}/workspace/shared/serve?path=d%2Fi.html&token=t`)[0].url,
    `${API}/workspace/shared/serve?path=d%2Fa.png`);
});

test('the scroll reporter goes before the last </body>, or at the end', () => {
  const withBody = core.withScrollReporter('<body>x</BODY>');
  assert.match(withBody, /^<body>x<script>[\s\S]*fp-scroll-end[\s\S]*<\/script><\/BODY>$/);
  assert.match(core.withScrollReporter('<p>x'), /^<p>x<script>[\s\S]*<\/script>$/);
  assert.equal(core.newWindowUrl(`${API}/a?b=1&c=2`, 't+1'), `/preview-page/index.html?url=${encodeURIComponent(`${API}/a?b=1&c=2`)}&token=t%2B1`);
});
