// The DOM-free half of the file preview (classic script: window.FilePreviewCore):
// which files can be shown and how, the messages of failed requests, and the
// URL work (download flags, spreadsheet conversions, workspace HTML whose
// relative links must reach the service). The preview window and the
// standalone preview page both load it; node tests import it directly.
(function (root) {
  'use strict';

  var PREVIEWABLE = ['pdf', 'png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'txt', 'md', 'csv', 'html', 'htm', 'docx', 'xlsx'];

  var ICONS = [
    [['pdf'], 'ri-file-pdf-line'],
    [['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'], 'ri-image-line'],
    [['txt', 'md', 'csv'], 'ri-file-text-line'],
    [['html', 'htm'], 'ri-file-code-line'],
    [['docx', 'doc'], 'ri-file-word-line'],
    [['xlsx', 'xls'], 'ri-file-excel-line'],
    [['pptx', 'ppt'], 'ri-file-ppt-line'],
  ];
  var DEFAULT_ICON = 'ri-file-line';

  var KIND_BY_EXTENSION = {
    pdf: 'pdf',
    png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', svg: 'image', webp: 'image',
    md: 'markdown',
    html: 'html', htm: 'html',
    docx: 'docx',
    xlsx: 'xlsx',
    txt: 'text', csv: 'text',
  };

  var KIND_BY_MIME = {
    'application/pdf': 'pdf',
    'image/png': 'image', 'image/jpeg': 'image', 'image/gif': 'image', 'image/svg+xml': 'image', 'image/webp': 'image',
    'text/plain': 'text', 'text/csv': 'text',
    'text/markdown': 'markdown',
    'text/html': 'html',
  };

  // A file's text is shown up to this many bytes; beyond it the preview
  // says so and offers the download. Enough for any document a person reads
  // in a window, small enough that parsing and drawing it stays quick.
  var TEXT_BYTE_CAP = 2 * 1024 * 1024;

  // A PDF is held whole in the page to be shown; past this size it is not
  // read at all (or reading stops here when the size is not announced) and
  // the download is offered instead of a tab that runs out of memory.
  var PDF_BYTE_CAP = 100 * 1024 * 1024;
  // What a previewed HTML file may pull in from its folder: the page
  // inlines these files, so their number and size stay bounded.
  var HTML_RESOURCE_LIMITS = { count: 40, eachBytes: 5 * 1024 * 1024, totalBytes: 20 * 1024 * 1024 };

  // docx-preview: the document as laid out by its author, page by page,
  // pictures inline so nothing is fetched from elsewhere.
  var DOCX_OPTIONS = {
    className: 'fp-docx-content',
    inWrapper: true,
    ignoreWidth: false,
    ignoreHeight: false,
    ignoreFonts: false,
    breakPages: true,
    useBase64URL: true,
  };

  var MESSAGES = {
    noPreview: '该文件类型不支持在线预览',
    office: '该文件为 Office 格式，不支持在线预览',
    forbidden: '无权限访问该文件',
    notFound: '文件不存在或已被删除',
    renderFailed: '文件渲染失败，请稍后重试',
    pdfFailed: 'PDF 加载失败',
    loadFailed: '加载失败',
    network: '网络请求失败',
    image: '图片加载失败',
    content: '内容加载失败',
    html: '文件加载失败或不存在',
    docx: '文档加载失败',
    truncated: '文件较大，仅显示前 2 MB，完整内容请下载查看',
    tooLarge: '文件过大，无法在线预览，请下载查看',
  };

  /** The extension of the last path segment (query cut off), lower-cased; '' when there is none. */
  function extensionOf(name) {
    var text = String(name == null ? '' : name);
    var query = text.indexOf('?');
    if (query >= 0) text = text.slice(0, query);
    var segment = text.slice(text.lastIndexOf('/') + 1);
    var dot = segment.lastIndexOf('.');
    return dot > 0 ? segment.slice(dot + 1).toLowerCase() : '';
  }

  function canPreview(filename) {
    return PREVIEWABLE.indexOf(extensionOf(filename)) >= 0;
  }

  function iconFor(filename) {
    var ext = extensionOf(filename);
    for (var i = 0; i < ICONS.length; i += 1) {
      if (ICONS[i][0].indexOf(ext) >= 0) return ICONS[i][1];
    }
    return DEFAULT_ICON;
  }

  function kindByExtension(filename) {
    return KIND_BY_EXTENSION[extensionOf(filename)] || null;
  }

  /** The essence of a Content-Type ("text/html; charset=utf-8" → "text/html"). */
  function mimeEssence(type) {
    return String(type == null ? '' : type).split(';')[0].trim().toLowerCase();
  }

  function kindByMime(type) {
    return KIND_BY_MIME[mimeEssence(type)] || null;
  }

  function parseUrl(url) {
    try {
      return new URL(String(url), root.location ? root.location.href : 'http://localhost/');
    } catch (e) {
      return null;
    }
  }

  var DOCUMENT_ENDPOINT = /^(\/plugin\/[^/]+)?\/api\/documents\/[^/]+\/file$/;

  function isDocumentEndpoint(url) {
    var parsed = parseUrl(url);
    return !!parsed && DOCUMENT_ENDPOINT.test(parsed.pathname);
  }

  var SERVE_PATH = /\/workspace\/(shared\/)?serve$/;

  function isWorkspaceServe(url) {
    var parsed = parseUrl(url);
    return !!parsed && SERVE_PATH.test(parsed.pathname);
  }

  /** The URL without its first `download=1` parameter (and the separator before it). */
  function withoutDownloadFlag(url) {
    var text = String(url);
    var match = /[?&]download=1(?=[&#]|$)/.exec(text);
    if (!match) return text;
    var after = text.slice(match.index + match[0].length);
    if (match[0].charAt(0) === '?' && after.charAt(0) === '&') return text.slice(0, match.index) + '?' + after.slice(1);
    return text.slice(0, match.index) + after;
  }

  function appendQuery(url, pair) {
    var text = String(url);
    var hash = text.indexOf('#');
    var tail = hash >= 0 ? text.slice(hash) : '';
    var head = hash >= 0 ? text.slice(0, hash) : text;
    return head + (head.indexOf('?') >= 0 ? '&' : '?') + pair + tail;
  }

  /** What the download button fetches: workspace files are asked for as attachments. */
  function downloadUrl(url) {
    var plain = withoutDownloadFlag(url);
    return isWorkspaceServe(plain) ? appendQuery(plain, 'download=1') : plain;
  }

  function queryParam(url, name) {
    var parsed = parseUrl(url);
    return parsed ? parsed.searchParams.get(name) : null;
  }

  var SESSION_ATTACHMENT = /^\/session\/([^/]+)\/attachment\/([^/]+)$/;

  /**
   * How /workspace/preview-xlsx is told which spreadsheet `url` is (its
   * query without the token): `path` names the caller's own folder, so only
   * an own serve URL may go as a path; a shared-folder file and any other
   * address go whole as `url`, which the service resolves itself.
   */
  function xlsxSourceQuery(url) {
    var parsed = parseUrl(url);
    if (!parsed) return 'url=' + encodeURIComponent(String(url));
    var path = parsed.searchParams.get('path');
    var shared = /\/workspace\/shared\/serve$/.test(parsed.pathname);
    if (path !== null && !shared) return 'path=' + encodeURIComponent(path);
    var attachment = SESSION_ATTACHMENT.exec(parsed.pathname);
    if (attachment) return 'session=' + attachment[1] + '&part=' + attachment[2];
    return 'url=' + encodeURIComponent(String(url));
  }

  /** The PDF rendering of a spreadsheet URL, on the service at `apiBase`. */
  function xlsxPreviewUrl(url, apiBase, fallbackToken) {
    var parsed = parseUrl(url);
    var token = (parsed && parsed.searchParams.get('token')) || fallbackToken || '';
    var base = String(apiBase || (parsed ? parsed.origin : '')).replace(/\/+$/, '');
    if (parsed && /\/workspace\/serve$/.test(parsed.pathname) && parsed.searchParams.get('path') === null) {
      return String(url).replace('/workspace/serve', '/workspace/preview-xlsx');
    }
    return base + '/workspace/preview-xlsx?' + xlsxSourceQuery(url) + '&token=' + encodeURIComponent(token);
  }

  function safeDecode(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  /** The file name of a Content-Disposition header: `filename*` (RFC 8187) first, then `filename`. */
  function filenameFromDisposition(header) {
    var text = String(header || '');
    var extended = /filename\*\s*=\s*([^']*)'[^']*'([^;]+)/i.exec(text);
    if (extended) return safeDecode(extended[2].trim().replace(/^"|"$/g, ''));
    var quoted = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(text);
    if (quoted) return quoted[1].replace(/\\(.)/g, '$1');
    var bare = /filename\s*=\s*([^;]+)/i.exec(text);
    return bare ? bare[1].trim() : '';
  }

  /** The message of a failed HEAD or GET of a file. */
  function statusMessage(status) {
    if (status === 401 || status === 403) return MESSAGES.forbidden;
    if (status === 404) return MESSAGES.notFound;
    return MESSAGES.loadFailed + ' (' + status + ')';
  }

  function pdfStatusMessage(status) {
    if (status === 401 || status === 403) return MESSAGES.forbidden;
    if (status === 404) return MESSAGES.notFound;
    if (status === 500) return MESSAGES.renderFailed;
    return MESSAGES.pdfFailed;
  }

  /** Whether the first bytes open a PDF ("%PDF"). */
  function looksLikePdf(bytes) {
    return !!bytes && bytes.length >= 4 && bytes[0] === 0x25 && bytes[1] === 0x50 && bytes[2] === 0x44 && bytes[3] === 0x46;
  }

  /** Where "open in new window" goes: the standalone page with the URL and the token. */
  function newWindowUrl(url, token) {
    return '/preview-page/index.html?url=' + encodeURIComponent(String(url)) + '&token=' + encodeURIComponent(token || '');
  }

  /** How a HEAD answer decides: { kind, filename, xlsx } with kind null when nothing fits. */
  function kindOfDocument(contentType, disposition) {
    var type = mimeEssence(contentType);
    var filename = filenameFromDisposition(disposition);
    var ext = extensionOf(filename);
    if (type === 'application/pdf' || ext === 'pdf') return { kind: 'pdf', filename: filename };
    if (type.indexOf('wordprocessingml') >= 0 || ext === 'docx') return { kind: 'docx', filename: filename };
    if (type.indexOf('spreadsheetml') >= 0 || ext === 'xlsx') return { kind: 'xlsx', filename: filename };
    if (type.indexOf('image/') === 0) return { kind: 'image', filename: filename };
    if (type === 'text/html' || ext === 'html' || ext === 'htm') return { kind: 'html', filename: filename };
    return { kind: null, filename: filename };
  }

  // ---- workspace HTML ----------------------------------------------------------

  var ABSOLUTE_PREFIXES = ['http://', 'https://', '//', 'data:', 'blob:', '#', '/'];

  function isRelativeReference(value) {
    var lower = value.trim().toLowerCase();
    if (!lower) return false;
    for (var i = 0; i < ABSOLUTE_PREFIXES.length; i += 1) {
      if (lower.indexOf(ABSOLUTE_PREFIXES[i]) === 0) return false;
    }
    return true;
  }

  var ATTRIBUTE_ENTITIES = { '&amp;': '&', '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>' };

  function attributeText(value) {
    return value.replace(/&(amp|quot|#39|lt|gt);/g, function (entity) { return ATTRIBUTE_ENTITIES[entity]; });
  }

  function attributeValue(text) {
    return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/</g, '&lt;');
  }

  // The workspace path a reference from `folder` names ("./a", "b/../c"
  // resolved as a browser would); the query and fragment stay on the link.
  function resolveInFolder(folder, reference) {
    var cut = reference.search(/[?#]/);
    var pathPart = cut >= 0 ? reference.slice(0, cut) : reference;
    var hash = reference.indexOf('#') >= 0 ? reference.slice(reference.indexOf('#')) : '';
    var resolved = new URL(pathPart, 'http://workspace.invalid/' + folder).pathname.slice(1);
    return { path: resolved.split('/').map(safeDecode).join('/'), hash: hash };
  }

  var REFERENCE = /(\s(?:src|href)\s*=\s*)(["'])([^"']*)\2/gi;

  /**
   * The relative `src`/`href` values of a workspace HTML file, each once:
   * `{ value, path, url }` with the workspace path it names from the file's
   * folder and the service URL of that path, without any token. Nothing for
   * a file that is not a workspace file (nothing to resolve against).
   */
  function workspaceReferences(html, fileUrl) {
    var parsed = parseUrl(fileUrl);
    var filePath = parsed && parsed.searchParams.get('path');
    if (filePath === null || filePath === undefined || !parsed) return [];
    var folder = filePath.slice(0, filePath.lastIndexOf('/') + 1);
    var serve = parsed.origin + (SERVE_PATH.test(parsed.pathname) ? parsed.pathname : '/workspace/serve');
    var seen = {};
    var references = [];
    String(html).replace(REFERENCE, function (whole, lead, quote, raw) {
      var value = attributeText(raw).trim();
      if (!isRelativeReference(value) || Object.prototype.hasOwnProperty.call(seen, value)) return whole;
      seen[value] = true;
      var target = resolveInFolder(folder, value);
      references.push({ value: value, path: target.path, hash: target.hash, url: serve + '?path=' + encodeURIComponent(target.path) });
      return whole;
    });
    return references;
  }

  /**
   * Puts `replacements[value]` (followed by the reference's fragment) in
   * place of each relative reference that has one; the others stay as
   * written. The file's script runs in the frame, so what goes in must never
   * carry the access token: the page fetches each file itself and hands in
   * its bytes (data: URLs).
   */
  function replaceReferences(html, replacements) {
    return String(html).replace(REFERENCE, function (whole, lead, quote, raw) {
      var value = attributeText(raw).trim();
      if (!Object.prototype.hasOwnProperty.call(replacements, value)) return whole;
      var cut = value.indexOf('#');
      return lead + quote + attributeValue(replacements[value] + (cut >= 0 ? value.slice(cut) : '')) + quote;
    });
  }

  // Runs inside the sandboxed frame: tells the page when the reader scrolls.
  var SCROLL_REPORTER = '<script>(function(){var t=null;window.addEventListener("scroll",function(){'
    + 'parent.postMessage("fp-scroll","*");clearTimeout(t);t=setTimeout(function(){parent.postMessage("fp-scroll-end","*");},1000);'
    + '},{passive:true});})();</script>';

  function withScrollReporter(html) {
    var text = String(html);
    var close = text.toLowerCase().lastIndexOf('</body>');
    return close >= 0 ? text.slice(0, close) + SCROLL_REPORTER + text.slice(close) : text + SCROLL_REPORTER;
  }

  root.FilePreviewCore = {
    PREVIEWABLE: PREVIEWABLE,
    TEXT_BYTE_CAP: TEXT_BYTE_CAP,
    PDF_BYTE_CAP: PDF_BYTE_CAP,
    MESSAGES: MESSAGES,
    DOCX_OPTIONS: DOCX_OPTIONS,
    extensionOf: extensionOf,
    canPreview: canPreview,
    iconFor: iconFor,
    kindByExtension: kindByExtension,
    kindByMime: kindByMime,
    mimeEssence: mimeEssence,
    kindOfDocument: kindOfDocument,
    isDocumentEndpoint: isDocumentEndpoint,
    isWorkspaceServe: isWorkspaceServe,
    withoutDownloadFlag: withoutDownloadFlag,
    downloadUrl: downloadUrl,
    queryParam: queryParam,
    xlsxSourceQuery: xlsxSourceQuery,
    xlsxPreviewUrl: xlsxPreviewUrl,
    safeDecode: safeDecode,
    filenameFromDisposition: filenameFromDisposition,
    statusMessage: statusMessage,
    pdfStatusMessage: pdfStatusMessage,
    looksLikePdf: looksLikePdf,
    newWindowUrl: newWindowUrl,
    workspaceReferences: workspaceReferences,
    replaceReferences: replaceReferences,
    HTML_RESOURCE_LIMITS: HTML_RESOURCE_LIMITS,
    withScrollReporter: withScrollReporter,
  };
})(typeof window !== 'undefined' ? window : globalThis);
