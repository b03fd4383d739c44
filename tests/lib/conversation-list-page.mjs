// The conversation list suites' common ground: conversations seeded through
// the test hooks, and a list of the test's own built from the page's module
// over a container of its own, with a recording `switchTo` and recording
// dialogs, so each case starts from a known state whatever the page's own
// list does meanwhile. `window.__t` holds what the list was handed and what
// it did.
import { openSignedIn } from './browser.mjs';

export const DAY_MS = 86_400_000;

/** Selectors of the test's list. */
export const item = (id) => `#test-list .conversation-item[data-conversation-id="${id}"]`;
export const header = (key) => `#test-list .conversation-group[data-group="${key}"] .conversation-group-header`;
export const loadMore = (key) => `#test-list .conversation-group[data-group="${key}"] .conversation-load-more`;

// ---- The page's side ----------------------------------------------------------

/**
 * In the page: a conversation list over a container of the test's own,
 * shown above the desktop, with recording dependencies in `window.__t`.
 */
async function mountList({ withPanel }) {
  const { createConversationList } = await import('/js/im/im-list.js');
  const { fetchWithAuth, auth } = await import('/js/session.js');
  const overlay = (css) => {
    const el = document.createElement('div');
    // Below the kit's popovers (the context menu), above the desktop.
    el.style.cssText = `position:fixed;top:0;height:100vh;z-index:250;background:#fff;${css}`;
    document.body.append(el);
    return el;
  };
  // The host holds the list and whatever the list puts before it (the feedback bar).
  const host = overlay('left:0;width:280px;display:flex;flex-direction:column');
  const container = document.createElement('div');
  container.id = 'test-list';
  container.style.cssText = 'flex:1 1 auto;min-height:0;overflow:auto';
  host.append(container);
  const panel = withPanel ? overlay('left:300px;width:480px') : null;
  const t = {
    host,
    container,
    panel,
    requests: [],
    // URLs whose JSON answer the list has read, in that order.
    answered: [],
    openId: null,
    role: null,
    switched: [],
    drafts: 0,
    openDeleted: 0,
    banners: [],
    confirms: [],
    alerts: [],
    confirmAnswer: true,
  };
  const tracked = async (url, options) => {
    t.requests.push({ method: options?.method ?? 'GET', url: new URL(url, location.href).href });
    const response = await fetchWithAuth(url, options);
    const json = response.json.bind(response);
    response.json = () => json().finally(() => t.answered.push(String(url)));
    return response;
  };
  t.list = createConversationList({
    container,
    fetchWithAuth: tracked,
    getUser: () => {
      const user = auth.getUser();
      return user && t.role ? { ...user, role: t.role } : user;
    },
    getOpenId: () => t.openId,
    getStatusType: () => undefined,
    switchTo: (id) => t.switched.push(id),
    startNewAiDraft: () => {
      t.drafts += 1;
    },
    onOpenDeleted: () => {
      t.openDeleted += 1;
    },
    showBanner: (options) => t.banners.push(options),
    confirm: async (text) => {
      t.confirms.push(text);
      return t.confirmAnswer;
    },
    alert: async (text) => {
      t.alerts.push(text);
    },
    chatPanel: panel,
  });
  t.unbind = t.list.bind();
  window.__t = t;
}

/** In the page: what the test's list shows. */
export function readTree() {
  const { container, list } = window.__t;
  const ids = (root) => [...root.querySelectorAll('.conversation-item')].map((item) => item.dataset.conversationId);
  return {
    empty: container.querySelector('.conversation-list-empty')?.textContent ?? null,
    groups: [...container.querySelectorAll('.conversation-group')].map((group) => ({
      key: group.dataset.group,
      label: group.querySelector('.conversation-group-label').textContent,
      count: group.querySelector('.conversation-group-count').textContent,
      collapsed: group.querySelector('.conversation-group-header').classList.contains('collapsed'),
      hidden: group.querySelector('.conversation-group-items').hidden,
      ids: ids(group),
      loadMore: group.querySelector('.conversation-load-more')?.textContent ?? null,
    })),
    ids: ids(container),
    loaded: list.loaded.map((record) => record.id),
  };
}

export function groupOf(tree, key) {
  return tree.groups.find((group) => group.key === key);
}

/** The requests the test's list made (the page's own list makes its own), as `{ method, url }` with URL objects. */
export async function listRequests(page, predicate = () => true) {
  const requests = await page.evaluate(() => window.__t.requests);
  return requests.map(({ method, url }) => ({ method, url: new URL(url) })).filter(({ url }) => predicate(url));
}

// ---- Bound to a file's service and browser --------------------------------------

/**
 * The helpers that need the file's service and browser (`web` of
 * useServiceAndBrowser, started with `--test-hooks`).
 */
export function conversationListFixture(web) {
  /** A conversation of `user` made through the test hooks; resolves with its record. */
  async function seedConversation(user, fields = {}) {
    const answer = await web.hooks.createConversation({ username: user.username, ...fields });
    return answer.conversation ?? answer;
  }

  /** Several conversations last active `ago` milliseconds before now (one entry each), in that order. */
  async function seedAt(user, agos, fields = {}) {
    const now = Date.now();
    const records = [];
    for (const ago of agos) records.push(await seedConversation(user, { updatedAt: now - ago, ...fields }));
    return records;
  }

  /**
   * Opens the signed-in page of `user` with the test's list mounted and its
   * first load done, runs `body`, and closes the page whatever happens.
   * `clock` pauses the page clock first (timers then run only when the test says).
   */
  async function withList(user, { clock = false, panel = true, load = true, beforeLoad } = {}, body) {
    const opened = await openSignedIn(web.browser, web.service, user);
    const { page } = opened;
    try {
      if (clock) {
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1_000);
      }
      await page.evaluate(mountList, { withPanel: panel });
      await beforeLoad?.(page);
      if (load) await page.evaluate(() => window.__t.list.loadGrouped());
      await body(page, opened);
    } finally {
      await opened.context.close();
    }
  }

  return { seedConversation, seedAt, withList };
}
