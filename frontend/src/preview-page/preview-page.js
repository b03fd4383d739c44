// The standalone preview page: /preview-page/index.html?url=<file URL>&token=<token>.
// Every request carries the token as a Bearer header; a HEAD answer's type
// and name decide the view. Names and messages are set as text; HTML runs
// only in a frame sandboxed to scripts without this page's origin.
(function () {
  'use strict';

  var core = window.FilePreviewCore;
  var root = document.getElementById('pp-root');
  var params = new URLSearchParams(window.location.search);
  var fileUrl = params.get('url');
  var token = params.get('token');

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function showLoading() {
    var box = el('div', 'pp-status');
    box.append(el('span', 'ui-spinner ui-spinner--lg'), el('span', null, '加载中...'));
    root.replaceChildren(box);
  }

  function showError(message) {
    var box = el('div', 'pp-status');
    var sign = el('i', 'ri-error-warning-line pp-error-icon');
    sign.setAttribute('aria-hidden', 'true');
    box.append(sign, el('p', 'pp-error-msg', message));
    root.replaceChildren(box);
  }

  function authorized(url, method) {
    return fetch(url, { method: method || 'GET', headers: { Authorization: 'Bearer ' + token } });
  }

  async function objectUrlOf(url, type) {
    var response = await authorized(url);
    if (!response.ok) throw new Error(core.statusMessage(response.status));
    var blob = await response.blob();
    // The page lives as long as its one file: the URL goes with the page.
    return URL.createObjectURL(type ? new Blob([blob], { type: type }) : blob);
  }

  function frame(src, title, sandboxed) {
    var node = el('iframe', 'pp-frame');
    if (sandboxed) node.setAttribute('sandbox', 'allow-scripts');
    // This page's address carries the token: the frame's content must not see it.
    node.referrerPolicy = 'no-referrer';
    node.title = title;
    node.src = src;
    root.replaceChildren(node);
  }

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = function () { reject(new Error('failed to load ' + src)); };
      document.head.append(script);
    });
  }

  async function showPdf(url, title) {
    document.title = title;
    frame((await objectUrlOf(url, 'application/pdf')) + '#navpanes=0', title, false);
  }

  async function showDocx(url, title) {
    document.title = title;
    var response = await authorized(url);
    if (!response.ok) throw new Error(core.statusMessage(response.status));
    var blob = await response.blob();
    if (!window.JSZip) await loadScript('/js/jszip.min.js');
    if (!window.docx) await loadScript('/js/docx-preview.js');
    var container = el('div', 'pp-docx');
    await window.docx.renderAsync(blob, container, null, core.DOCX_OPTIONS);
    root.replaceChildren(container);
  }

  async function showImage(url, title) {
    document.title = title;
    var img = el('img', 'pp-image');
    img.alt = title;
    img.src = await objectUrlOf(url);
    var wrap = el('div', 'pp-image-wrap');
    wrap.append(img);
    root.replaceChildren(wrap);
  }

  async function showHtml(url, title) {
    document.title = title;
    frame(await objectUrlOf(url, 'text/html;charset=utf-8'), title, true);
  }

  function xlsxUrl() {
    var base = new URL(fileUrl, window.location.href).origin;
    return base + '/workspace/preview-xlsx?' + core.xlsxSourceQuery(fileUrl);
  }

  async function run() {
    if (!fileUrl || !token) {
      showError('缺少必要参数');
      return;
    }
    showLoading();
    try {
      var head = await authorized(fileUrl, 'HEAD');
      if (!head.ok) {
        showError(core.statusMessage(head.status));
        return;
      }
      var found = core.kindOfDocument(head.headers.get('Content-Type'), head.headers.get('Content-Disposition'));
      var name = found.filename || '';
      var kind = found.kind;
      if (!kind && /^html?$/.test(core.extensionOf(core.queryParam(fileUrl, 'path') || new URL(fileUrl, window.location.href).pathname))) {
        kind = 'html';
      }
      // A PDF is held whole to be shown: past the cap the page says so instead of filling memory.
      if (kind === 'pdf' && Number(head.headers.get('Content-Length')) > core.PDF_BYTE_CAP) {
        showError(core.MESSAGES.tooLarge);
        return;
      }
      switch (kind) {
        case 'pdf': return await showPdf(fileUrl, name || 'PDF 预览');
        case 'docx': return await showDocx(fileUrl, name || '文档预览');
        case 'xlsx': return await showPdf(xlsxUrl(), '表格预览');
        case 'image': return await showImage(fileUrl, name || '图片预览');
        case 'html': return await showHtml(fileUrl, name || 'HTML 预览');
        default: showError('该文件类型不支持预览');
      }
    } catch (error) {
      console.error('[PreviewPage]', error);
      showError(error && /^(无权限|文件不存在|加载失败)/.test(error.message) ? error.message : '网络请求失败');
    }
  }

  run();
})();
