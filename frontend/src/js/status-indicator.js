// Connection-status indicator in the menu bar and the navigation bar: the
// worst state of the status store as a coloured dot, its details in a panel.

import { isNativeShell } from './platform.js';
import { html } from './ui-kit/dom.js';

// ---- Status store -----------------------------------------------------------

// Connection health entries (event stream, mailboxes, tool servers) for the
// status indicator. Lives for the page's life; logout does not clear it.

const SEVERITY_RANK = { critical: 0, warning: 1, ok: 2 };
const UNRANKED = 3;

const entries = new Map();
const listeners = new Set();

function rank(entry) {
  return SEVERITY_RANK[entry.status] ?? UNRANKED;
}

function notify() {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // One broken listener must not keep the others from hearing the change.
    }
  }
}

export const StatusStore = {
  /** Replaces the entry `id` ({category, name, status, message}) and stamps it. */
  upsert(id, data) {
    entries.set(id, { ...data, id, timestamp: Date.now() });
    notify();
  },

  remove(id) {
    if (!entries.delete(id)) return;
    notify();
  },

  /** Copies of the entries, critical before warning before ok before the rest. */
  getAll() {
    return [...entries.values()]
      .map((entry) => ({ ...entry }))
      .sort((a, b) => rank(a) - rank(b));
  },

  getHighestSeverity() {
    const statuses = [...entries.values()].map((entry) => entry.status);
    if (statuses.includes('critical')) return 'critical';
    if (statuses.includes('warning')) return 'warning';
    return 'ok';
  },

  countBad() {
    let bad = 0;
    for (const entry of entries.values()) if (entry.status === 'critical' || entry.status === 'warning') bad += 1;
    return bad;
  },

  /** @returns {() => void} unsubscribes */
  onChange(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

// ---- Status panel -----------------------------------------------------------

// The details panel of the connection indicator: every status entry grouped
// by category, worst first. One panel per page, appended to the body.

const TITLE = '连接状态';
const ALL_GOOD = '所有连接正常运行 ✨';
const VARIANTS = ['desktop', 'web'];

const CATEGORIES = {
  sse: { icon: '📡', label: '连接' },
  email: { icon: '📧', label: '邮件' },
  mcp: { icon: '🔌', label: 'MCP 服务' },
};

function categoryHeading(category) {
  const known = CATEGORIES[category];
  return known ? `${known.icon}  ${known.label}` : `📌  ${category}`;
}

// Groups keep the order in which their first entry appears in the sorted list.
function groupByCategory(entries) {
  const groups = new Map();
  for (const entry of entries) {
    if (!groups.has(entry.category)) groups.set(entry.category, []);
    groups.get(entry.category).push(entry);
  }
  return groups;
}

function entryView(entry) {
  return html`<div class="status-entry">
    <span class="status-dot ${entry.status}"></span>
    <span class="status-entry-name">${entry.name}</span>
    <span class="status-entry-message">${entry.message}</span>
  </div>`;
}

function bodyView(entries) {
  if (entries.length === 0) return html`<div class="status-panel-empty">${ALL_GOOD}</div>`;
  const groups = [...groupByCategory(entries)].map(([category, members], index) => html`${index > 0 ? html`<div class="status-group-divider"></div>` : null}<div class="status-group">
    <div class="status-group-label">${categoryHeading(category)}</div>
    ${members.map(entryView)}
  </div>`);
  return html`${groups}`;
}

/** Creates the panel in the page body; it stays for the page's life. */
function createStatusPanel({ onClose }) {
  const el = document.createElement('div');
  el.className = 'status-panel';
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', TITLE);
  el.append(html`<div class="status-panel-header">
      <span class="status-panel-title">${TITLE}</span>
      <button type="button" class="status-panel-close" aria-label="关闭" onclick="${onClose}">✕</button>
    </div>
    <div class="status-panel-body"></div>`);
  document.body.append(el);
  const body = el.querySelector('.status-panel-body');

  return {
    el,
    isOpen: () => el.classList.contains('open'),
    render(entries) {
      body.replaceChildren(bodyView(entries));
    },
    /** @param {'desktop' | 'web'} variant the kind of indicator that opened it */
    open(variant) {
      VARIANTS.forEach((name) => el.classList.toggle(`status-panel--${name}`, name === variant));
      el.classList.add('open');
    },
    close() {
      el.classList.remove('open');
    },
  };
}

// ---- Entries ----------------------------------------------------------------

export function setSseStatus(connected, message) {
  StatusStore.upsert('sse', {
    category: 'sse',
    name: 'SSE 连接',
    status: connected ? 'ok' : 'critical',
    message: message || (connected ? '已连接' : '连接已断开'),
  });
}

const MAILBOX_PREFIX = 'imap:';

// "imap:<tenant>:<account>"; an account may itself contain ":".
function mailboxName(id) {
  const parts = id.split(':');
  return parts.length < 3 ? id : parts.slice(2).join(':');
}

/**
 * Takes mailbox alerts into the store. Answers true for those (the caller
 * then shows no banner) and false for every other alert.
 */
export function handleSystemAlertForStatus(alert) {
  const id = alert?.id;
  if (typeof id !== 'string' || !id.startsWith(MAILBOX_PREFIX)) return false;
  if (alert.resolved) {
    StatusStore.remove(id);
  } else {
    StatusStore.upsert(id, {
      category: 'email',
      name: mailboxName(id),
      status: 'critical',
      message: alert.message || '连接断开',
    });
  }
  return true;
}

const MCP_HEALTHY = new Set(['connected', 'ok']);
const MCP_CRITICAL = new Set(['failed', 'unconfigured']);

export function handleMcpStatus(status) {
  if (!status?.name) return;
  // Local tool servers run only in the desktop build.
  if (!isNativeShell && status.transport === 'stdio') return;
  const id = `mcp:${status.name}`;
  const state = status.status || 'unknown';
  if (MCP_HEALTHY.has(state)) {
    StatusStore.remove(id);
    return;
  }
  StatusStore.upsert(id, {
    category: 'mcp',
    name: status.displayName || status.name,
    status: MCP_CRITICAL.has(state) ? 'critical' : 'warning',
    message: status.error || status.message || state,
  });
}

// ---- Indicators -------------------------------------------------------------

const BADGE_MAX = 9;

function createDot() {
  const dot = document.createElement('span');
  dot.className = 'status-dot ok';
  return dot;
}

function createNavibarIndicator() {
  const el = document.createElement('div');
  el.className = 'navibar-status';
  el.title = TITLE;
  const dot = createDot();
  const badge = document.createElement('span');
  badge.className = 'status-badge';
  badge.hidden = true;
  el.append(dot, badge);
  return { el, dot, badge };
}

function showSeverity(dot, severity) {
  dot.className = `status-dot ${severity}`;
}

function showBadCount(badge, count) {
  badge.textContent = count > BADGE_MAX ? '!' : String(count);
  badge.hidden = count === 0;
}

/**
 * Builds both indicators and the panel for one sign-in.
 * @returns {() => void} removes them with their listeners
 */
export function initStatusIndicator() {
  const indicators = []; // [{ el, variant }]

  const navibar = document.getElementById('navibar');
  const navi = navibar ? createNavibarIndicator() : null;
  if (navi) {
    navibar.append(navi.el); // after #navibar-items, which the bar re-renders
    indicators.push({ el: navi.el, variant: 'web' });
  }

  const menubarStatus = document.querySelector('.desktop-menubar-status');
  const menubarDot = menubarStatus ? createDot() : null;
  if (menubarDot) {
    const label = menubarStatus.querySelector('#desktop-conn-label');
    menubarStatus.insertBefore(menubarDot, label);
    indicators.push({ el: menubarDot, variant: 'desktop' });
  }

  const panel = createStatusPanel({ onClose: () => closePanel() });

  const onOutsideClick = (event) => {
    if (panel.el.contains(event.target)) return;
    if (indicators.some(({ el }) => el.contains(event.target))) return;
    closePanel();
  };

  function openPanel(variant) {
    panel.render(StatusStore.getAll());
    panel.open(variant);
    document.addEventListener('click', onOutsideClick);
  }

  function closePanel() {
    panel.close();
    document.removeEventListener('click', onOutsideClick);
  }

  // The indicators' own listeners leave with their elements.
  indicators.forEach(({ el, variant }) => {
    el.addEventListener('click', () => {
      if (panel.isOpen()) closePanel();
      else openPanel(variant);
    });
  });

  const refresh = () => {
    const severity = StatusStore.getHighestSeverity();
    if (navi) {
      showSeverity(navi.dot, severity);
      showBadCount(navi.badge, StatusStore.countBad());
    }
    if (menubarDot) showSeverity(menubarDot, severity);
    if (panel.isOpen()) panel.render(StatusStore.getAll());
  };
  const unsubscribe = StatusStore.onChange(refresh);

  setSseStatus(true);
  refresh();
  return () => {
    unsubscribe();
    closePanel();
    panel.el.remove();
    for (const { el } of indicators) el.remove();
  };
}
