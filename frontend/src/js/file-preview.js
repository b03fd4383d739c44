// File preview window (classic script: window.FilePreview). Shows PDFs,
// pictures, markdown, HTML, text, DOCX and spreadsheets (as the service's
// PDF of them) over the page. What a file is and how its URLs are made lives
// in file-preview-core.js; this file owns the window and the loading.
//
// Everything a file brings is hostile: names are set as text, HTML runs only
// in a frame sandboxed to scripts without the page's origin, SVG only as a
// picture. Each opening is one "load"; closing or opening again aborts the
// load's requests and no late answer writes into the window.
(function () {
  'use strict';

  var core = window.FilePreviewCore;
  var M = core.MESSAGES;
  var HIDE_DELAY_MS = 220;
  var BAR_RETURN_MS = 500;

  var fetchFn = null;
  var tokenFn = null;

  var state = {
    els: null,
    url: '',
    filename: 'file',
    objectUrl: null,
    messageListener: null,
    load: null,
    hideTimer: null,
    barTimer: null,
    progressTimers: [],
  };

  // ---- small DOM helpers ---------------------------------------------------------

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function icon(className) {
    var node = el('i', className);
    node.setAttribute('aria-hidden', 'true');
    return node;
  }

  function button(id, className, iconClass, label, title) {
    var node = el('button', className);
    node.type = 'button';
    node.id = id;
    if (title) {
      node.title = title;
      node.setAttribute('aria-label', title);
    }
    node.append(icon(iconClass));
    if (label) node.append(el('span', null, label));
    return node;
  }

  // ---- the window ------------------------------------------------------------------

  function build() {
    if (state.els) return state.els;
    var overlay = el('div', 'fp-overlay');
    overlay.hidden = true;
    var modal = el('div', 'fp-modal');
    modal.id = 'fp-modal';
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');

    var header = el('div', 'fp-header');
    var fileIcon = icon('ri-file-line');
    fileIcon.id = 'fp-file-icon';
    fileIcon.classList.add('fp-file-icon');
    var name = el('span', 'fp-filename');
    name.id = 'fp-filename-txt';
    modal.setAttribute('aria-labelledby', 'fp-filename-txt');
    var closeBtn = button('fp-close', 'fp-icon-btn', 'ri-close-line', null, '关闭 (Esc)');
    header.append(fileIcon, name, closeBtn);

    var progress = el('div', 'fp-progress');
    progress.id = 'fp-progress-bar';
    progress.hidden = true;
    var fill = el('div', 'fp-progress-fill');
    fill.id = 'fp-progress-fill';
    progress.append(fill);

    var body = el('div', 'fp-body');
    body.id = 'fp-body';

    var bar = el('div', 'fp-download-bar');
    bar.id = 'fp-download-bar';
    var download = button('fp-download-btn', 'ui-btn ui-btn--primary fp-btn', 'ri-download-line', '下载');
    var newWin = button('fp-newwin-btn', 'fp-icon-btn', 'ri-external-link-line', null, '在新窗口中打开');
    bar.append(download, newWin);

    modal.append(header, progress, body, bar);
    overlay.append(modal);
    document.body.append(overlay);

    // The window lives as long as the page: these listeners go with it.
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    closeBtn.addEventListener('click', close);
    download.addEventListener('click', downloadCurrent);
    newWin.addEventListener('click', openInNewWindow);
    body.addEventListener('scroll', onScroll, { passive: true });

    state.els = { overlay: overlay, modal: modal, icon: fileIcon, name: name, progress: progress, fill: fill, body: body, bar: bar };
    return state.els;
  }

  function setIcon(className) {
    state.els.icon.className = className + ' fp-file-icon';
  }

  function setHeader(filename) {
    state.els.name.textContent = filename;
    state.els.name.title = filename;
    setIcon(core.iconFor(filename));
  }

  function showBar(shown) {
    state.els.bar.classList.toggle('fp-download-bar--hidden', !shown);
  }

  function onKeydown(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  }

  function show() {
    var els = state.els;
    clearTimeout(state.hideTimer);
    state.hideTimer = null;
    if (els.overlay.classList.contains('fp-visible') && !els.overlay.hidden) return;
    els.overlay.hidden = false;
    document.addEventListener('keydown', onKeydown);
    requestAnimationFrame(function () {
      if (!els.overlay.hidden) els.overlay.classList.add('fp-visible');
    });
  }

  // ---- scrolling hides the download bar ---------------------------------------------

  function scrollSettledLater(delay) {
    clearTimeout(state.barTimer);
    state.barTimer = setTimeout(function () {
      state.barTimer = null;
      if (state.els.bar.dataset.hiddenForGood !== 'true') showBar(true);
    }, delay);
  }

  function onScroll() {
    if (state.els.bar.dataset.hiddenForGood === 'true') return;
    showBar(false);
    scrollSettledLater(BAR_RETURN_MS);
  }

  // ---- progress ------------------------------------------------------------------------

  function clearProgressTimers() {
    state.progressTimers.forEach(clearTimeout);
    state.progressTimers = [];
  }

  function setFill(percent, duration, easing) {
    var fill = state.els.fill;
    fill.style.transition = duration ? 'width ' + duration + 'ms ' + (easing || 'linear') : 'none';
    fill.style.width = percent + '%';
  }

  function startProgress(simulated) {
    var els = state.els;
    clearProgressTimers();
    els.progress.hidden = false;
    setFill(0, 0);
    // Reading the width makes the browser take the 0 % before the transition starts.
    void els.fill.offsetWidth;
    if (!simulated) return;
    setFill(30, 300);
    state.progressTimers.push(setTimeout(function () {
      setFill(85, 8000, 'cubic-bezier(0.16, 1, 0.3, 1)');
    }, 300));
  }

  function realProgress(received, total) {
    if (!total) return;
    setFill(Math.min(90, (received / total) * 90), 0);
  }

  function completeProgress() {
    clearProgressTimers();
    setFill(100, 200);
    state.progressTimers.push(setTimeout(function () {
      state.els.progress.hidden = true;
    }, 300));
  }

  function hideProgress() {
    clearProgressTimers();
    state.els.progress.hidden = true;
    setFill(0, 0);
  }

  // ---- loads: one per opening ------------------------------------------------------------

  function newLoad() {
    if (state.load) state.load.controller.abort();
    var load = { controller: new AbortController() };
    state.load = load;
    return load;
  }

  function current(load) {
    return state.load === load && !load.controller.signal.aborted;
  }

  function requireFetch() {
    if (typeof fetchFn !== 'function') throw new Error('[FilePreview] fetchWithAuth 未注入，请确保在 initChat() 之后调用 FilePreview');
    return fetchFn;
  }

  function request(load, url, options) {
    var opts = Object.assign({}, options || {}, { signal: load.controller.signal });
    return requireFetch()(url, opts);
  }

  function statusError(status) {
    var error = new Error('HTTP ' + status);
    error.status = status;
    return error;
  }

  /**
   * Reads a body up to `cap` bytes (everything when cap is Infinity),
   * reporting progress; stops reading (and the download) at the cap.
   * `check(firstBytes)` may refuse the file as soon as its first bytes
   * are in, without reading the rest.
   */
  async function readBody(load, response, options) {
    var cap = options.cap || Infinity;
    var total = Number(response.headers.get('Content-Length')) || 0;
    var reader = response.body.getReader();
    var chunks = [];
    var received = 0;
    var checked = !options.check;
    var truncated = false;
    try {
      for (;;) {
        var step = await reader.read();
        if (!current(load)) throw new DOMException('closed', 'AbortError');
        if (step.done) break;
        var chunk = step.value;
        if (received + chunk.length > cap) {
          chunk = chunk.subarray(0, cap - received);
          truncated = true;
        }
        chunks.push(chunk);
        received += chunk.length;
        if (options.onProgress) options.onProgress(received, total);
        if (!checked && received >= 4) {
          checked = true;
          if (!options.check(firstBytes(chunks, 4))) return { refused: true };
        }
        if (truncated) break;
      }
    } finally {
      reader.cancel().catch(function () {});
    }
    if (!checked && !options.check(firstBytes(chunks, 4))) return { refused: true };
    return { chunks: chunks, size: received, truncated: truncated };
  }

  function firstBytes(chunks, count) {
    var out = new Uint8Array(count);
    var filled = 0;
    for (var i = 0; i < chunks.length && filled < count; i += 1) {
      var part = chunks[i].subarray(0, count - filled);
      out.set(part, filled);
      filled += part.length;
    }
    return out.subarray(0, filled);
  }

  function decodeText(chunks) {
    var decoder = new TextDecoder('utf-8');
    var text = '';
    for (var i = 0; i < chunks.length; i += 1) text += decoder.decode(chunks[i], { stream: true });
    return text;
  }

  async function fetchText(load, url) {
    var response = await request(load, url);
    if (!response.ok) throw statusError(response.status);
    var body = await readBody(load, response, { cap: core.TEXT_BYTE_CAP });
    return { text: decodeText(body.chunks), truncated: body.truncated };
  }

  function truncatedNote() {
    var note = el('div', 'fp-truncated-note');
    note.append(icon('ri-information-line'), el('span', null, M.truncated));
    return note;
  }

  function objectUrlOf(blob) {
    releaseObjectUrl();
    state.objectUrl = URL.createObjectURL(blob);
    return state.objectUrl;
  }

  function releaseObjectUrl() {
    if (state.objectUrl) URL.revokeObjectURL(state.objectUrl);
    state.objectUrl = null;
  }

  function frame(src, title, sandboxed) {
    var node = el('iframe', 'fp-iframe');
    if (sandboxed) node.setAttribute('sandbox', 'allow-scripts');
    // The page's address is nothing the frame's content needs to know.
    node.referrerPolicy = 'no-referrer';
    node.title = title;
    node.src = src;
    return node;
  }

  // ---- results ----------------------------------------------------------------------------

  function showContent(load, node) {
    if (!current(load)) return;
    state.els.body.replaceChildren(node);
    completeProgress();
  }

  function showNoPreview(load, message, hideBar) {
    if (load && !current(load)) return;
    var block = el('div', 'fp-no-preview');
    block.append(icon('ri-error-warning-line fp-no-preview-icon'), el('p', 'fp-no-preview-msg', message || M.noPreview));
    var direct = el('button', 'ui-btn ui-btn--primary fp-no-preview-download', '直接下载');
    direct.type = 'button';
    direct.addEventListener('click', downloadCurrent);
    block.append(direct);
    state.els.body.replaceChildren(block);
    hideProgress();
    if (hideBar) {
      state.els.bar.dataset.hiddenForGood = 'true';
      showBar(false);
    }
  }

  function showLoading() {
    var box = el('div', 'fp-loading');
    box.append(el('span', 'ui-spinner'), el('span', null, '加载中...'));
    state.els.body.replaceChildren(box);
  }

  function failed(load, error, message, hideBar) {
    if (error && error.name === 'AbortError') return;
    if (error) console.error('[FilePreview]', message, error);
    showNoPreview(load, message, hideBar);
  }

  // ---- kinds ---------------------------------------------------------------------------------

  function showPdfBytes(load, chunks) {
    setIcon('ri-file-pdf-line');
    var src = objectUrlOf(new Blob(chunks, { type: 'application/pdf' }));
    showContent(load, frame(src + '#navpanes=0', state.filename, false));
  }

  // The spreadsheet conversion tells why it failed (time-out, too large,
  // not a spreadsheet) in words meant for the user; a plain PDF is
  // described by its status alone.
  async function failureOf(response, toldByService) {
    var error = statusError(response.status);
    if (!toldByService || [401, 403, 404].indexOf(response.status) >= 0) return error;
    try {
      var answer = await response.json();
      if (answer && typeof answer.error === 'string' && answer.error) error.userText = answer.error;
    } catch (ignored) {
      // No readable answer: the status decides.
    }
    return error;
  }

  async function showPdf(load, url, toldByService) {
    startProgress(false);
    try {
      var response = await request(load, url);
      if (!current(load)) return;
      if (!response.ok) throw await failureOf(response, toldByService);
      if (Number(response.headers.get('Content-Length')) > core.PDF_BYTE_CAP) {
        response.body.cancel().catch(function () {});
        showNoPreview(load, M.tooLarge, false);
        return;
      }
      var body = await readBody(load, response, { cap: core.PDF_BYTE_CAP, check: core.looksLikePdf, onProgress: realProgress });
      if (!current(load)) return;
      if (body.refused) {
        showNoPreview(load, M.office, true);
        return;
      }
      if (body.truncated) {
        showNoPreview(load, M.tooLarge, false);
        return;
      }
      showPdfBytes(load, body.chunks);
    } catch (error) {
      failed(load, error, error && (error.userText || (error.status ? core.pdfStatusMessage(error.status) : M.pdfFailed)));
    }
  }

  function showImage(load, url) {
    startProgress(true);
    var img = el('img', 'fp-image');
    img.alt = state.filename;
    img.onload = function () {
      img.onload = img.onerror = null;
      showContent(load, img);
    };
    img.onerror = function () {
      img.onload = img.onerror = null;
      failed(load, null, M.image);
    };
    img.src = url;
  }

  function markdownHtml(text) {
    // The chat's renderer: the same parser and sanitiser as messages.
    return import('/js/render.js').then(function (module) {
      return new module.Render().markdown(text);
    });
  }

  async function showMarkdown(load, url) {
    startProgress(true);
    try {
      var result = await fetchText(load, url);
      var html = await markdownHtml(result.text);
      if (!current(load)) return;
      var wrap = el('div', 'fp-text-wrap');
      var doc = el('div', 'fp-markdown markdown-body');
      doc.innerHTML = html; // sanitised by the renderer
      if (result.truncated) wrap.append(truncatedNote());
      wrap.append(doc);
      showContent(load, wrap);
    } catch (error) {
      failed(load, error, M.content);
    }
  }

  async function showText(load, url) {
    startProgress(true);
    try {
      var result = await fetchText(load, url);
      if (!current(load)) return;
      var wrap = el('div', 'fp-text-wrap');
      if (result.truncated) wrap.append(truncatedNote());
      wrap.append(el('pre', 'fp-text', result.text));
      showContent(load, wrap);
    } catch (error) {
      failed(load, error, M.content);
    }
  }

  function listenToFrame(node) {
    dropFrameListener();
    state.messageListener = function (event) {
      if (event.source !== node.contentWindow) return;
      if (event.data === 'fp-scroll') {
        showBar(false);
        clearTimeout(state.barTimer);
      } else if (event.data === 'fp-scroll-end') {
        showBar(true);
      }
    };
    window.addEventListener('message', state.messageListener);
  }

  function dropFrameListener() {
    if (state.messageListener) window.removeEventListener('message', state.messageListener);
    state.messageListener = null;
  }

  function dataUrlOf(blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsDataURL(blob);
    });
  }

  // The files a workspace HTML file refers to from its folder, fetched by
  // the page with its own authority and handed in as data: URLs. The frame
  // runs the file's script: a service URL there would have to carry the
  // access token, and the script could read it and act as the user.
  async function inlineReferences(load, html, url) {
    var limits = core.HTML_RESOURCE_LIMITS;
    var references = core.workspaceReferences(html, url).slice(0, limits.count);
    var budget = limits.totalBytes;
    var replacements = {};
    await Promise.all(references.map(async function (reference) {
      try {
        var response = await request(load, reference.url);
        if (!response.ok) {
          if (response.body) response.body.cancel().catch(function () {});
          return;
        }
        var body = await readBody(load, response, { cap: limits.eachBytes + 1 });
        if (body.size > limits.eachBytes || body.size > budget) return;
        budget -= body.size;
        var type = response.headers.get('Content-Type') || 'application/octet-stream';
        replacements[reference.value] = await dataUrlOf(new Blob(body.chunks, { type: type }));
      } catch (error) {
        // A file that cannot be had stays a broken reference; closing stops them all.
        if (error && error.name === 'AbortError') throw error;
      }
    }));
    return core.replaceReferences(html, replacements);
  }

  async function showHtml(load, url) {
    startProgress(true);
    try {
      var result = await fetchText(load, url);
      if (!current(load)) return;
      var html = core.withScrollReporter(await inlineReferences(load, result.text, url));
      if (!current(load)) return;
      var src = objectUrlOf(new Blob([html], { type: 'text/html;charset=utf-8' }));
      var node = frame(src, state.filename, true);
      listenToFrame(node);
      var wrap = el('div', 'fp-frame-wrap');
      if (result.truncated) wrap.append(truncatedNote());
      wrap.append(node);
      showContent(load, wrap);
    } catch (error) {
      failed(load, error, M.html);
    }
  }

  async function showDocx(load, url) {
    startProgress(true);
    try {
      var response = await request(load, url);
      if (!response.ok) throw statusError(response.status);
      var blob = await response.blob();
      if (!current(load)) return;
      // A document saved under the wrong name: PDF bytes show as the PDF they are.
      if (core.looksLikePdf(new Uint8Array(await blob.slice(0, 4).arrayBuffer()))) {
        if (current(load)) showPdfBytes(load, [blob]);
        return;
      }
      if (!window.docx || typeof window.docx.renderAsync !== 'function') throw new Error('docx-preview is not loaded');
      var container = el('div', 'fp-docx');
      await window.docx.renderAsync(blob, container, null, core.DOCX_OPTIONS);
      showContent(load, container);
    } catch (error) {
      failed(load, error, M.docx);
    }
  }

  function currentToken() {
    return core.queryParam(state.url, 'token') || (typeof tokenFn === 'function' ? tokenFn() : '') || '';
  }

  function apiBase() {
    return window.UVRA_API_URL || window.location.origin;
  }

  function showXlsx(load, url) {
    setIcon('ri-file-pdf-line');
    return showPdf(load, core.xlsxPreviewUrl(url, apiBase(), currentToken()), true);
  }

  var SHOW = { pdf: showPdf, image: showImage, markdown: showMarkdown, html: showHtml, docx: showDocx, xlsx: showXlsx, text: showText };

  function showKind(load, kind, url) {
    if (kind === 'pdf') setIcon('ri-file-pdf-line');
    return SHOW[kind](load, url);
  }

  // A name that tells nothing: the service's type of the file decides.
  async function probe(load, url) {
    startProgress(true);
    try {
      var response = await request(load, url, { headers: { Range: 'bytes=0-0' } });
      if (!current(load)) return;
      if (response.body) response.body.cancel().catch(function () {});
      if (!response.ok) throw statusError(response.status);
      var kind = core.kindByMime(response.headers.get('Content-Type'));
      if (!kind) {
        showNoPreview(load, M.noPreview, true);
        return;
      }
      await showKind(load, kind, url);
    } catch (error) {
      failed(load, error, M.loadFailed);
    }
  }

  // Documents of apps: a HEAD answer's type and name decide.
  async function fetchAndDispatch(load, url) {
    try {
      var response = await request(load, url, { method: 'HEAD' });
      if (!current(load)) return;
      if (!response.ok) {
        showNoPreview(load, core.statusMessage(response.status), true);
        return;
      }
      var found = core.kindOfDocument(response.headers.get('Content-Type'), response.headers.get('Content-Disposition'));
      if (found.filename && found.kind === 'docx') {
        state.filename = found.filename;
        setHeader(found.filename);
      }
      if (found.kind === 'pdf' || found.kind === 'docx' || found.kind === 'image' || found.kind === 'xlsx') {
        await showKind(load, found.kind, url);
        return;
      }
      showNoPreview(load, M.noPreview, false);
    } catch (error) {
      failed(load, error, M.network, true);
    }
  }

  // ---- public members ---------------------------------------------------------------------------

  function open(url, filename) {
    build();
    var load = newLoad();
    var els = state.els;
    state.url = String(url);
    state.filename = filename ? String(filename) : 'file';
    releaseObjectUrl();
    dropFrameListener();
    setHeader(state.filename);
    els.body.replaceChildren();
    delete els.bar.dataset.hiddenForGood;
    showBar(true);
    hideProgress();

    var inline = core.withoutDownloadFlag(state.url);
    var kind = core.kindByExtension(state.filename);
    show();
    if (!kind && core.isDocumentEndpoint(inline)) {
      showLoading();
      fetchAndDispatch(load, inline);
      return;
    }
    showLoading();
    if (!kind) {
      probe(load, inline);
      return;
    }
    Promise.resolve()
      .then(function () { return showKind(load, kind, inline); })
      .catch(function (error) { failed(load, error, M.loadFailed); });
  }

  function close() {
    var els = state.els;
    if (!els) return;
    if (state.load) state.load.controller.abort();
    state.load = null;
    els.overlay.classList.remove('fp-visible');
    document.removeEventListener('keydown', onKeydown);
    clearTimeout(state.barTimer);
    state.barTimer = null;
    hideProgress();
    releaseObjectUrl();
    dropFrameListener();
    clearTimeout(state.hideTimer);
    state.hideTimer = setTimeout(function () {
      state.hideTimer = null;
      els.overlay.hidden = true;
      els.body.replaceChildren();
    }, HIDE_DELAY_MS);
  }

  function downloadCurrent() {
    if (!state.url) return;
    var link = document.createElement('a');
    link.href = core.downloadUrl(state.url);
    link.download = state.filename;
    link.target = '_blank';
    link.rel = 'noopener';
    document.body.append(link);
    link.click();
    link.remove();
  }

  function openInNewWindow() {
    if (!state.url) return;
    window.open(core.newWindowUrl(state.url, currentToken()), '_blank', 'noopener');
  }

  function checkedFunction(fn, name) {
    if (typeof fn !== 'function') throw new Error('[FilePreview] ' + name + ' 参数必须是函数');
    return fn;
  }

  window.FilePreview = {
    open: function (url, filename) {
      try {
        open(url, filename);
      } catch (error) {
        // Nothing throws to the caller: the window says what went wrong.
        console.error('[FilePreview]', error);
        if (state.els) showNoPreview(null, M.loadFailed, false);
      }
    },
    close: close,
    injectFetch: function (fn) { fetchFn = checkedFunction(fn, 'injectFetch'); },
    injectAuth: function (fn) { tokenFn = checkedFunction(fn, 'injectAuth'); },
    _download: downloadCurrent,
    canPreview: core.canPreview,
  };
})();
