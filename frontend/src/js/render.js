// Message rendering: markdown, collapsible tool and thinking blocks, file
// attachments, share cards, chat rows, steps groups of agent turns, time
// separators and suggestion lists.
//
// Every text that comes from outside (messages, tool data, names) is either
// set as text content or passes through the markdown parser and then the
// sanitiser; no inline handler is ever written.

import { getApiUrl, getAuth } from './os-core.js';
import { shareCardPart } from './im/share-card.js';
import {
  escapeHtml,
  fileIcon,
  fileLinkIcon,
  formatFileSize,
  formatSeparatorLabel,
  isFileLink,
} from './render-format.js';

const SUGGESTION_MARKER = '<|suggestion|>';
const SEPARATOR_GAP_MS = 600_000;
const DEFAULT_TOOL_ICON = '⚙️';
const TOOL_STATUSES = new Set(['completed', 'error', 'running', 'pending']);
const INTERNAL_PREFIXES = ['/workspace/', '/session/', '/conversations/', '/plugin/'];

function isInternalPath(value) {
  const path = String(value ?? '');
  return INTERNAL_PREFIXES.some((prefix) => path.startsWith(prefix)) && !/[\\\s]/.test(path);
}
const STEPS_SUMMARY_CHARS = 40;

// ---- markdown and sanitising ---------------------------------------------------

// The page libraries are classic scripts; reading them through globalThis
// keeps this module loadable (and its pure parts usable) where they are absent.
const lib = (name) => globalThis[name];

function pageAddress() {
  return globalThis.location?.href ?? 'http://localhost/';
}

// The same encoding the parser's own link renderer applies; null when the
// target cannot be encoded (a lone surrogate), and the link is then dropped.
function encodeHref(href) {
  try {
    return encodeURI(href).replace(/%25/g, '%');
  } catch {
    return null;
  }
}

function linkHtml({ href, title, tokens }) {
  const text = escapeHtml((tokens ?? []).map((token) => token.raw ?? '').join(''));
  const titleAttr = title ? ` title="${escapeHtml(title)}"` : '';
  let target = String(href ?? '');
  if (target.startsWith('plugin/')) target = `/${target}`;

  const fileLink = isFileLink(target, pageAddress());
  const content = fileLink
    ? `<i class="${fileLinkIcon(target, pageAddress())} file-source-icon" aria-hidden="true"></i>${text}`
      + '<i class="ri-external-link-line file-source-ext-icon" aria-hidden="true"></i>'
    : text;
  const classAttr = fileLink ? ' class="file-source-link"' : '';

  // Internal paths need the access token, which must never sit in the
  // document: the conversation manager adds it when the link is clicked.
  if (INTERNAL_PREFIXES.some((prefix) => target.startsWith(prefix))) {
    return `<a${classAttr} data-workspace-href="${escapeHtml(target)}"${titleAttr}>${content}</a>`;
  }
  const encoded = encodeHref(target);
  if (encoded === null) return text;
  return `<a${classAttr} href="${escapeHtml(encoded)}" target="_blank" rel="noopener noreferrer"${titleAttr}>${content}</a>`;
}

// One parser for this module, configured here only: the page's shared
// parser may carry other modules' settings.
let parser = null;

function markdownParser() {
  if (!parser) {
    parser = new (lib('marked').Marked)({ gfm: true, breaks: true, renderer: { link: linkHtml } });
  }
  return parser;
}

// The sanitiser's hooks are global to the page; the mark on the library
// object (not a module variable) keeps a second copy of this module from
// adding them again.
const HOOK_MARK = Symbol.for('uvra.render.sanitizerHooks');
const URL_ATTRIBUTES = ['src', 'href', 'xlink:href', 'action', 'formaction', 'poster'];
// Media may come inline; any other inline document (HTML, scripts) may not.
const SAFE_DATA_URL = /^data:(image|audio|video)\//i;

function installSanitizerHooks(purify) {
  if (purify[HOOK_MARK]) return;
  purify[HOOK_MARK] = true;
  // Message markup may not bring data attributes of its own: the page acts on
  // some of them (a workspace link is opened with the token added), so only
  // the internal links the link renderer writes keep theirs.
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'data-workspace-href') {
      data.keepAttr = isInternalPath(data.attrValue);
    } else if (data.attrName.startsWith('data-')) {
      data.keepAttr = false;
    }
  });
  purify.addHook('afterSanitizeAttributes', (node) => {
    if ('target' in node) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
    for (const name of URL_ATTRIBUTES) {
      const value = node.getAttribute?.(name);
      if (value && /^\s*data:/i.test(value) && !SAFE_DATA_URL.test(value.trim())) node.removeAttribute(name);
    }
  });
}

// Style sheets and inline styles would restyle the page (a fixed element can
// cover it and take its clicks) and forms post elsewhere; a message has no
// use for any of them.
const SANITIZE_OPTIONS = { FORBID_TAGS: ['style', 'form'], FORBID_ATTR: ['style'] };

// Markup is parsed in a document of its own that has no window: nothing in
// it runs or loads. One for the page's life, since making a document for
// every parse (the sanitiser's own way) costs more than the rest of a
// streamed update.
let inertDocument = null;

function sanitizedFragment(html) {
  const purify = lib('DOMPurify');
  installSanitizerHooks(purify);
  inertDocument ??= document.implementation.createHTMLDocument('');
  const holder = inertDocument.createElement('div');
  holder.innerHTML = html;
  // Sanitised where it lies, then moved into the page as it is: no second
  // parse that could read the tree differently.
  purify.sanitize(holder, { ...SANITIZE_OPTIONS, IN_PLACE: true });
  const fragment = document.createDocumentFragment();
  fragment.append(...holder.childNodes);
  return fragment;
}

function sanitizedString(html) {
  const purify = lib('DOMPurify');
  installSanitizerHooks(purify);
  return purify.sanitize(html, SANITIZE_OPTIONS);
}

function parseMarkdown(text) {
  return markdownParser().parse(String(text), { async: false });
}

/** The sanitised markdown of `text` as nodes; escaped plain text when parsing fails. */
function markdownFragment(text) {
  if (!text) return document.createDocumentFragment();
  let html;
  try {
    html = parseMarkdown(text);
  } catch (err) {
    console.warn('[Render] markdown parse failed:', err);
    const fragment = document.createDocumentFragment();
    fragment.append(String(text));
    return fragment;
  }
  return sanitizedFragment(html);
}

function highlightBlock(code) {
  const hljs = lib('hljs');
  if (!hljs || code.dataset.highlighted) return;
  const language = [...code.classList].find((name) => name.startsWith('language-'))?.slice('language-'.length);
  let result;
  try {
    result = language && hljs.getLanguage(language)
      ? hljs.highlight(code.textContent, { language, ignoreIllegals: true })
      : hljs.highlightAuto(code.textContent);
  } catch (err) {
    console.warn('[Render] highlighting failed:', err);
    return;
  }
  // The highlighter escapes the text it wraps in its spans.
  code.innerHTML = result.value;
  code.classList.add('hljs');
  code.dataset.highlighted = 'yes';
}

function highlightCode(root) {
  for (const code of root.querySelectorAll('pre code')) highlightBlock(code);
}

// ---- small DOM helpers -------------------------------------------------------------

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

function icon(className) {
  const el = element('i', className);
  el.setAttribute('aria-hidden', 'true');
  return el;
}

function blinkingDot() {
  return element('span', 'blinking-dot');
}

function partElement(part, className) {
  const el = element('div', className);
  el.dataset.partId = part?.id || `${part?.type}-${part?.messageID || 'unknown'}-${Date.now()}`;
  return el;
}

function answerText(text) {
  const value = text === null || text === undefined ? '' : String(text);
  const cut = value.indexOf(SUGGESTION_MARKER);
  return cut < 0 ? value : value.slice(0, cut);
}

function prettyJson(value) {
  try {
    const text = JSON.stringify(value, null, 2);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

function toolOutputText(output) {
  if (typeof output === 'string') return output;
  switch (output?.type) {
    case 'text': return String(output.value ?? '');
    case 'json': return prettyJson(output.value);
    case 'error-text': return `Error: ${output.text ?? ''}`;
    case 'error-json': return `Error: ${prettyJson(output.value)}`;
    default: return prettyJson(output);
  }
}

function codeBlock(text, language) {
  const pre = element('pre');
  const code = element('code', `language-${language}`, text);
  pre.append(code);
  return pre;
}

/**
 * A closed `details` block whose content is built by `buildBody(content)`
 * the first time it is opened, then highlighted.
 */
function collapsible(summary, buildBody, className = '') {
  const details = element('details', `collapsible-part${className ? ` ${className}` : ''}`);
  const content = element('div', 'collapsible-content');
  details.append(summary, content);
  const onToggle = () => {
    if (!details.open) return;
    details.removeEventListener('toggle', onToggle);
    buildBody(content);
    highlightCode(content);
  };
  details.addEventListener('toggle', onToggle);
  return details;
}

function currentToken() {
  try {
    return getAuth()?.getToken?.() || null;
  } catch {
    return null; // the registry is filled at sign-in
  }
}

function serviceBase() {
  try {
    return getApiUrl() || '';
  } catch {
    return '';
  }
}

function attachmentUrl(conversationId, partId) {
  return `${serviceBase()}/conversations/${encodeURIComponent(conversationId ?? '')}/attachment/${encodeURIComponent(partId ?? '')}`;
}

// An image element cannot send an authorization header, so the thumbnail
// alone carries the token, in its query. Links never do.
function thumbnailUrl(url) {
  let result = `${url}${url.includes('?') ? '&' : '?'}thumb=true`;
  const token = currentToken();
  if (token) result += `&token=${encodeURIComponent(token)}`;
  return result;
}

function isPreviewableImage(mimeType) {
  const mime = String(mimeType ?? '').toLowerCase();
  return mime.startsWith('image/') && mime !== 'image/svg+xml';
}

function fileName(part) {
  return part?.filename || part?.fileName || '文件';
}

// One formatter for every row: building one per call costs more than the row.
let timeFormat = null;

function timeOfDay(ms) {
  if (!ms) return '';
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return timeFormat.format(new Date(ms));
}

function toolName(part) {
  return part?.displayName || part?.tool || 'unknown';
}

// ---- streamed text ---------------------------------------------------------------

// A streamed answer is drawn as a stable prefix, whose nodes stay, and a tail
// that is redrawn on each update. The prefix ends where a new block starts
// after a blank line outside fenced code and raw HTML blocks, and only where
// that block cannot continue what came before (not indented, not a list
// item), so drawing the prefix apart gives the same blocks as drawing it whole.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
const RAW_BLOCKS = [
  { open: /^ {0,3}<(script|pre|style|textarea)(?=[\s>]|$)/i, close: (m) => new RegExp(`</${m[1]}>`, 'i') },
  { open: /^ {0,3}<!--/, close: () => /-->/ },
  { open: /^ {0,3}<\?/, close: () => /\?>/ },
  { open: /^ {0,3}<!\[CDATA\[/, close: () => /\]\]>/ },
  { open: /^ {0,3}<![A-Za-z]/, close: () => />/ },
];

// Raw HTML left open in one chunk would wrap what follows in a whole
// render, so the prefix may only end where the tags opened so far are
// closed. Void elements and those whose end tag may be left out never wait.
const HTML_TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)(?:\s[^<>]*)?(\/?)>/g;
const CODE_SPAN = /(`+)[^`]*?\1/g;
const TAGS_WITHOUT_END = new Set([
  'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr',
  'p', 'li', 'dt', 'dd', 'rt', 'rp', 'optgroup', 'option', 'tr', 'td', 'th', 'thead', 'tbody', 'tfoot',
  'colgroup', 'caption',
]);

function tagBalance(line) {
  if (!line.includes('<')) return 0;
  let balance = 0;
  for (const [, closing, name, selfClosing] of line.replace(CODE_SPAN, '').matchAll(HTML_TAG)) {
    if (selfClosing || TAGS_WITHOUT_END.has(name.toLowerCase())) continue;
    balance += closing ? -1 : 1;
  }
  return balance;
}

function fenceCloses(line, fence) {
  const match = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return !!match && match[1][0] === fence[0] && match[1].length >= fence.length;
}

function openedFence(line) {
  const match = FENCE_OPEN.exec(line);
  if (!match) return null;
  if (match[1][0] === '`' && match[2].includes('`')) return null;
  return match[1];
}

function openedRawBlock(line) {
  for (const block of RAW_BLOCKS) {
    const match = block.open.exec(line);
    if (!match) continue;
    const close = block.close(match);
    // A block closed on its own line holds no blank line.
    return close.test(line.slice(match[0].length)) ? null : close;
  }
  return null;
}

class StreamState {
  constructor() {
    this.stableLength = 0; // characters of the text drawn as the stable prefix
    this.stableText = '';
    this.chunks = 0; // leading child elements: the chunks that hold the prefix
    this.openChunk = null; // the chunk the prefix's next blocks go into
    this.settled = 0; // leading chunks that may be skipped out of view
    this.scanPos = 0; // start of the first line not yet scanned
    this.fence = null;
    this.rawClose = null;
    this.afterBlank = false;
    this.openTags = 0; // raw HTML elements opened and not yet closed
    this.boundary = 0; // the furthest point where the prefix may end
  }

  /** Scans the complete lines added since the last call. */
  scan(text) {
    while (true) {
      const newline = text.indexOf('\n', this.scanPos);
      if (newline < 0) return;
      const lineStart = this.scanPos;
      const line = text.slice(lineStart, newline);
      this.scanPos = newline + 1;
      if (this.fence) {
        if (fenceCloses(line, this.fence)) this.fence = null;
        continue;
      }
      if (this.rawClose) {
        if (this.rawClose.test(line)) this.rawClose = null;
        continue;
      }
      if (/^[ \t]*$/.test(line)) {
        this.afterBlank = true;
        continue;
      }
      if (this.afterBlank && this.openTags === 0 && !/^[ \t]/.test(line) && !LIST_ITEM.test(line)) {
        this.boundary = lineStart;
      }
      this.afterBlank = false;
      this.fence = openedFence(line);
      if (this.fence) continue;
      this.rawClose = openedRawBlock(line);
      // A stray end tag closes nothing in a whole render either.
      if (!this.rawClose) this.openTags = Math.max(0, this.openTags + tagBalance(line));
    }
  }
}

const streams = new WeakMap();

// A link definition ("[1]: https://…") serves references anywhere in the
// text, but the stable prefix is parsed apart from it: its references stay
// text while streaming, so the last draw of a text that has one is whole.
const LINK_DEFINITION = /^ {0,3}\[(?:\\.|[^\\[\]])+\]:/m;

// The prefix of a growing answer is kept in chunks of this many nodes. A
// full chunk is settled once it has been drawn with all its nodes (at the
// next update): out of view it is then skipped by layout and paint, at the
// size it was last drawn (see `.md-chunk`), so a frame's work stays that of
// the chunks on screen and the tail however long the answer has grown.
// Skipping a chunk never drawn whole would put a guessed height in its place
// and move what the reader sees.
const CHUNK_NODES = 24;
const SETTLED_CHUNK = 'md-chunk--settled';

function appendToChunks(el, state, fragment) {
  while (fragment.firstChild) {
    if (!state.openChunk || state.openChunk.childNodes.length >= CHUNK_NODES) {
      state.openChunk = element('div', 'md-chunk');
      el.append(state.openChunk);
      state.chunks += 1;
    }
    state.openChunk.append(fragment.firstChild);
  }
}

// The whole text parsed at once, still kept in chunks; a later update starts afresh.
function drawWhole(el, text) {
  const fragment = markdownFragment(text);
  highlightCode(fragment);
  el.replaceChildren();
  appendToChunks(el, new StreamState(), fragment);
  streams.delete(el);
  return el;
}

function settleFullChunks(el, state) {
  const full = state.openChunk?.childNodes.length >= CHUNK_NODES ? state.chunks : state.chunks - 1;
  for (; state.settled < full; state.settled += 1) el.childNodes[state.settled].classList.add(SETTLED_CHUNK);
}

// ---- the renderer --------------------------------------------------------------------

export class Render {
  #lastSeparatorMs = null;

  // ---- pure helpers ----

  escapeHtml(text) {
    return escapeHtml(text);
  }

  formatFileSize(bytes) {
    return formatFileSize(bytes);
  }

  fileIcon(mimeType) {
    return fileIcon(mimeType);
  }

  /** Sanitised HTML of the markdown; empty text gives an empty string. */
  markdown(text) {
    if (!text) return '';
    try {
      return sanitizedString(parseMarkdown(text));
    } catch (err) {
      console.warn('[Render] markdown parse failed:', err);
      return escapeHtml(text);
    }
  }

  // ---- parts ----

  renderPart(part) {
    switch (part?.type) {
      case 'text': return this.#renderTextPart(part);
      case 'suggestion': {
        const el = partElement(part, 'part suggestion-part');
        el.append(this.renderSuggestionPart(part));
        return el;
      }
      case 'tool': return this.#renderToolPart(part);
      case 'reasoning': return this.#renderReasoningPart(part);
      case 'file': return this.#renderFilePart(part);
      default: return partElement(part, 'part');
    }
  }

  #renderTextPart(part) {
    const el = partElement(part, 'markdown-body text-part');
    el.append(markdownFragment(answerText(part.text)));
    highlightCode(el);
    return el;
  }

  /**
   * Redraws a text part made by `renderPart` for a longer version of its
   * text. Only the unstable tail is parsed again; the stable prefix keeps its
   * nodes. Code in the tail is highlighted on the final draw (`final`, or
   * when the part has ended).
   */
  updateTextPart(el, part, { final = false } = {}) {
    const text = answerText(part?.text);
    const last = final || Boolean(part?.time?.end);
    if (last && LINK_DEFINITION.test(text)) return drawWhole(el, text);
    let state = streams.get(el);
    if (!state || !text.startsWith(state.stableText)) {
      state = new StreamState();
      streams.set(el, state);
      el.replaceChildren();
    }
    state.scan(text);

    while (el.childNodes.length > state.chunks) el.lastChild.remove();
    settleFullChunks(el, state);
    if (state.boundary > state.stableLength) {
      const stable = markdownFragment(text.slice(state.stableLength, state.boundary));
      highlightCode(stable);
      appendToChunks(el, state, stable);
      state.stableLength = state.boundary;
      state.stableText = text.slice(0, state.boundary);
    }
    const tail = markdownFragment(text.slice(state.stableLength));
    if (last) highlightCode(tail);
    el.append(tail);
    return el;
  }

  #renderToolPart(part) {
    const el = partElement(part, 'part tool-part');
    const state = part.state ?? {};
    const status = state.status;
    const summary = element('summary', 'tool-summary');
    summary.dataset.category = part.category ?? '';
    if (status === 'running' || status === 'pending') summary.append(blinkingDot());
    summary.append(
      element('span', 'tool-icon', part.icon || DEFAULT_TOOL_ICON),
      element('span', 'tool-name', toolName(part)),
      element('span', `tool-status ${TOOL_STATUSES.has(status) ? status : 'unknown'}`, status || 'unknown'),
    );
    el.append(collapsible(summary, (content) => this.#buildToolBody(content, state), 'tool-block'));
    return el;
  }

  #buildToolBody(content, state) {
    const { status } = state;
    let drawn = false;
    if (status !== 'pending' && state.input !== undefined && state.input !== null) {
      content.append(element('div', 'tool-section-label', 'Input:'), codeBlock(prettyJson(state.input), 'json'));
      drawn = true;
    }
    const hasOutput = state.output !== undefined && state.output !== null && state.output !== '';
    if (status === 'completed' && hasOutput) {
      const isJson = typeof state.output === 'object' && state.output.type !== 'text' && state.output.type !== 'error-text';
      content.append(element('div', 'tool-section-label', 'Output:'), codeBlock(toolOutputText(state.output), isJson ? 'json' : 'plaintext'));
      drawn = true;
    }
    if (status === 'error') {
      content.append(element('div', 'tool-error', `Error: ${state.error ?? ''}`));
      drawn = true;
    }
    if (!drawn) content.append(element('div', 'tool-waiting', 'Waiting for execution...'));
  }

  #renderReasoningPart(part) {
    const el = partElement(part, 'part reasoning-part');
    const ended = !!part.time?.end;
    const summary = element('summary', 'thinking-summary');
    if (!ended) summary.append(blinkingDot());
    summary.append(icon('ri-brain-line'), element('span', 'thinking-title', 'Thinking Process'));
    if (ended) summary.append(element('span', 'thinking-status completed', 'completed'));
    const text = part.text;
    el.append(collapsible(summary, (content) => {
      const body = element('div', 'markdown-body');
      body.append(markdownFragment(text));
      content.append(body);
    }, 'thinking-block'));
    return el;
  }

  #renderFilePart(part) {
    const el = partElement(part, 'file-part');
    const name = fileName(part);
    const url = attachmentUrl(part.conversationID || part.sessionID, part.id);
    if (isPreviewableImage(part.mimeType)) {
      const link = element('a', 'attachment-image attachment-image-preview');
      link.href = url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.dataset.filename = name;
      const img = element('img', 'attachment-thumbnail');
      img.loading = 'lazy';
      img.alt = name;
      img.src = thumbnailUrl(url);
      link.append(img, element('span', 'attachment-name', `${name} (${formatFileSize(part.size)})`));
      el.append(link);
    } else {
      const link = element('a', 'attachment-tag attachment-downloadable');
      link.href = url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.download = name;
      link.append(
        icon(fileIcon(part.mimeType)),
        element('span', 'attachment-name', name),
        element('span', 'attachment-size', formatFileSize(part.size)),
        icon('ri-download-line'),
      );
      el.append(link);
    }
    return el;
  }

  // ---- chat rows ----

  renderMessage(msg, { myID, getSenderName, getReplyPreview } = {}) {
    const message = msg ?? {};
    const isAssistant = message.role === 'assistant';
    const mine = !isAssistant && (
      !!message.pending
      || (!!myID && (message.senderID === myID || message.source?.externalUserID === myID))
      || (!message.senderID && message.role === 'user' && message.source?.channel === 'web'));

    const row = element('div', `im-message-row ${mine ? 'mine' : 'theirs'}`);
    row.id = `msg-${message.id}`;
    row.dataset.messageId = message.id ?? '';

    if (message.revoked) {
      const revoked = element('div', 'im-revoked', '消息已撤回');
      row.append(revoked);
      return { el: row, bodyEl: revoked };
    }

    let senderName = '';
    if (isAssistant) senderName = 'Uvra';
    else if (!mine) senderName = getSenderName?.(message.senderID) || message.source?.displayName || '未知用户';

    const channel = message.source?.channel;
    const badge = channel && channel !== 'web' ? element('span', 'channel-badge', channel) : null;
    const time = element('span', 'im-time', timeOfDay(message.time?.created));

    const nameLine = element('div', `im-sender-name${isAssistant ? ' im-sender-name--assistant' : ''}`);
    if (mine) {
      if (badge) nameLine.append(badge);
      nameLine.append(time);
    } else {
      nameLine.append(element('span', 'im-sender', senderName));
      if (badge) nameLine.append(badge);
      nameLine.append(' · ', time);
    }

    const bubble = element('div', 'im-bubble message-body');
    if (myID && Array.isArray(message.mentions) && message.mentions.includes(myID)) bubble.classList.add('im-mentioned');
    if (message.pending) bubble.classList.add('im-bubble--pending');
    if (message.replyTo) {
      const bar = element('div', 'im-reply-bar', getReplyPreview?.(message.replyTo) || '回复');
      bar.dataset.replyTo = String(message.replyTo);
      bubble.append(bar);
    }
    this.#fillBubble(bubble, message);

    const main = element('div', 'im-message-main');
    main.append(nameLine, bubble);
    if (!mine) {
      const avatar = element('div', 'im-avatar im-avatar--theirs', (Array.from(senderName)[0] ?? '').toUpperCase());
      row.append(avatar);
    }
    row.append(main);
    return { el: row, bodyEl: bubble };
  }

  #fillBubble(bubble, message) {
    const parts = Array.isArray(message.parts) ? message.parts : [];
    if (parts.length === 0) {
      if (message.text) bubble.append(this.#markdownBlock(message.text));
      return;
    }
    for (const part of parts) {
      if (part?.type === 'text') bubble.append(this.#markdownBlock(part.text, part));
      else if (part?.type === 'file') bubble.append(this.#attachmentBlock(part, message));
      else if (part?.type === 'card') bubble.append(this.renderShareCard(part));
      else bubble.append(this.renderPart(part));
    }
  }

  #markdownBlock(text, part) {
    const el = part ? partElement(part, 'markdown-body text-part') : element('div', 'markdown-body text-part');
    el.append(markdownFragment(text));
    highlightCode(el);
    return el;
  }

  #attachmentBlock(part, message) {
    const block = element('div', 'im-attachment');
    const conversationId = part.conversationID || part.sessionID || message.conversationID || message.sessionID;
    const name = part.filename || part.fileName || '文件';
    // A file of a send still on its way has no stored place yet: no link.
    if (isPreviewableImage(part.mimeType) && part.id) {
      const url = attachmentUrl(conversationId, part.id);
      const link = element('a', 'im-attach-link attachment-image-preview');
      link.dataset.filename = name;
      link.href = url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      const img = element('img', 'im-attach-thumb');
      img.loading = 'lazy';
      img.alt = name;
      img.src = thumbnailUrl(url);
      link.append(img);
      block.append(link);
    } else {
      block.append(icon(`${fileIcon(part.mimeType)} im-attach-icon`));
    }
    block.append(element('span', 'im-attach-name', name));
    const save = element('button', 'im-save-workspace', '保存到工作区');
    save.type = 'button';
    save.dataset.partId = part.id ?? '';
    save.dataset.convId = conversationId ?? '';
    block.append(save);
    return block;
  }

  // ---- agent turns ----

  createAssistantMessage(id, { running = false } = {}) {
    const { el, bodyEl } = this.renderMessage({ id, role: 'assistant', time: { created: Date.now() } });
    bodyEl.classList.add('message-steps-slot');
    el.classList.add('im-message-row--agent');
    if (running) el.querySelector('.im-avatar--theirs')?.classList.add('is-running');
    return el;
  }

  createStepsGroup(groupId) {
    const group = element('div', 'steps-group');
    group.id = `steps-group-${groupId}`;
    const details = element('details', 'steps-group-details');
    const summary = element('summary', 'steps-group-summary');
    summary.append(blinkingDot(), icon('ri-flow-chart'), element('span', 'steps-group-status', 'Processing...'));
    details.append(summary, element('div', 'steps-group-body'));
    group.append(details);
    return group;
  }

  updateStepsGroupSummary(groupEl, part) {
    const status = groupEl?.querySelector('.steps-group-status');
    if (status) status.textContent = stepsSummaryText(part);
  }

  finalizeStepsGroup(groupEl, stepCount) {
    if (!groupEl) return;
    groupEl.querySelector('.steps-group-summary .blinking-dot')?.remove();
    const status = groupEl.querySelector('.steps-group-status');
    if (status) status.textContent = `${stepCount} ${stepCount === 1 ? 'step' : 'steps'} completed`;
    groupEl.classList.add('is-finished');
    const details = groupEl.querySelector('.steps-group-details');
    if (details) details.open = false;
  }

  createStepContainer(id, stepIndex) {
    const step = element('div', 'turn-step');
    step.id = `msg-${id}`;
    step.dataset.messageId = id ?? '';
    const column = element('div', 'step-content');
    column.append(element('div', 'step-label', `Step ${stepIndex}`), element('div', 'message-body'));
    step.append(element('div', 'step-rail'), column);
    return step;
  }

  /** Turns the step element of `messageId` into a full assistant row; null when there is no such step. */
  promoteToResponse(messageId) {
    const step = document.getElementById(`msg-${messageId}`);
    if (!step?.classList.contains('turn-step')) return null;
    const oldBody = step.querySelector('.message-body');
    const row = this.createAssistantMessage(messageId);
    const body = row.querySelector('.message-body');
    if (oldBody) {
      const openStates = [...oldBody.querySelectorAll('details')].map((details) => [details, details.open]);
      body.append(...oldBody.childNodes);
      for (const [details, open] of openStates) details.open = open;
    }
    step.replaceWith(row);
    return row;
  }

  renderCompactionSummary(text) {
    const el = element('div', 'part compaction-part');
    const summary = element('summary', 'compaction-summary');
    summary.append(icon('ri-archive-line'), element('span', 'compaction-title', 'Context Summary'));
    el.append(collapsible(summary, (content) => {
      const body = element('div', 'markdown-body');
      body.append(markdownFragment(text));
      content.append(body);
    }, 'compaction-block'));
    return el;
  }

  renderSuggestionPart(data) {
    const list = element('div', 'suggestion-list');
    const items = Array.isArray(data?.items) ? data.items : [];
    for (const item of items) {
      const button = element('button', 'suggestion-item', item);
      button.type = 'button';
      list.append(button);
    }
    return list;
  }

  renderShareCard(card) {
    return shareCardPart(card);
  }

  // ---- time separators ----

  maybeInsertTimeSeparator(container, ms) {
    if (!ms) return null;
    const due = this.#lastSeparatorMs === null || ms - this.#lastSeparatorMs >= SEPARATOR_GAP_MS;
    this.#lastSeparatorMs = ms;
    if (!due) return null;
    const separator = element('div', 'time-separator');
    separator.append(element('span', 'time-separator-label', formatSeparatorLabel(ms, Date.now())));
    container?.append(separator);
    return separator;
  }

  resetTimeSeparator() {
    this.#lastSeparatorMs = null;
  }

  /**
   * Runs `draw` with a separator memory of its own that starts at `lastMs`
   * (empty by default), then puts the previous memory back: rows drawn above
   * the list (older pages) must not change where the list's end puts its
   * next separator.
   */
  withSeparatorsApart(draw, lastMs = null) {
    const saved = this.#lastSeparatorMs;
    this.#lastSeparatorMs = lastMs;
    try {
      return draw();
    } finally {
      this.#lastSeparatorMs = saved;
    }
  }
}

function stepsSummaryText(part) {
  switch (part?.type) {
    case 'compaction': return 'Context compacted';
    case 'reasoning': return 'Thinking...';
    case 'tool': {
      const label = `${part.icon || DEFAULT_TOOL_ICON} ${toolName(part)}`;
      const status = part.state?.status;
      if (status === 'running') return `正在执行: ${label}`;
      if (status === 'completed') return '处理中...';
      if (status === 'error') return '⚠️ 工具执行失败';
      return `工具: ${label}`;
    }
    case 'text': {
      const text = String(part.text ?? '').replace(/\r?\n/g, ' ');
      if (!text) return 'Writing...';
      return text.length > STEPS_SUMMARY_CHARS ? `${text.slice(0, STEPS_SUMMARY_CHARS)}...` : text;
    }
    default: return 'Processing...';
  }
}
