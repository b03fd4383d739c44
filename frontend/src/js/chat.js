// Conversation manager: owns the signed-in conversation state and the one
// authentication object, and is the only part of the conversation core that
// the boot talks to.

import { AuthModule } from './auth.js';
import { isNativeShell } from './platform.js';
import { emitSSEEvent, registerOsCore } from './os-core.js';
import { Desktop, winPopView, winPushView, winResetView } from './desktop.js';
import { AppState } from './app-state.js';
import { Render } from './render.js';
import { ConnectionAlert, sendBrowserNotification, sendDesktopNotification, showBanner } from './notification.js';
import { handleMcpStatus, handleSystemAlertForStatus, setSseStatus } from './status-indicator.js';
import { SSEClient, eventMessage, eventPayload } from './sse-client.js';
import { Cursor, advanceCursor } from './cursor.js';
import { flattenMessage, isOwnWebMessage, laterRecord } from './im/message-shape.js';
import { alertDialog } from './im/dialogs.js';
import { installFileLinkHandler } from './file-links.js';
import { createConversationList } from './im/im-list.js';
// Built with their own features; until then their exports are absent and
// the events meant for them are dropped.
import * as questions from './question-handler.js';
import * as todo from './todo.js';

function computeApiUrl() {
  const configured = window.UVRA_API_URL;
  const base = typeof configured === 'string' && configured !== '' ? configured : window.location.origin;
  // Every path appended to the base starts with "/".
  return base.replace(/\/+$/, '');
}

const API_URL = computeApiUrl();

export const auth = new AuthModule(API_URL);

export function getApiUrl() {
  return API_URL;
}

// Slightly longer than the 0.3 s fade, so the element leaves after it is invisible.
const LOADING_SCREEN_REMOVE_MS = 320;

// The conversation manager cannot reach the plugin layer directly (it sits
// below it), so the boot hands it the loader to run at every start.
let pluginPanelLoader = null;

export function registerPluginPanelLoader(loader) {
  pluginPanelLoader = loader;
}

// Page-life flags: wiring that must happen once however often users sign in.
let loginOverlayWired = false;
let accountWindowWired = false;

const byId = (id) => document.getElementById(id);

// The marks let start-up be measured from outside without racing the page.
export function dismissLoadingScreen() {
  const screen = byId('app-loading-screen');
  if (!screen || screen.classList.contains('fade-out')) return;
  performance.mark('uvra:loading-screen-dismissed');
  screen.classList.add('fade-out');
  setTimeout(() => {
    screen.remove();
    performance.mark('uvra:loading-screen-removed');
  }, LOADING_SCREEN_REMOVE_MS);
}

// ---- Authenticated requests ------------------------------------------------------

const SERVICE_ORIGIN = new URL(API_URL).origin;

// "/path" is a path under the service address, which may itself have a path.
function serviceUrl(url) {
  const text = String(url);
  if (text.startsWith('/') && !text.startsWith('//')) return new URL(API_URL + text);
  return new URL(text, API_URL);
}

// The access token goes to the service only, never to another origin a
// caller happens to fetch through here.
function requestHeaders(options, token) {
  const headers = new Headers();
  if (!(options.body instanceof FormData)) headers.set('Content-Type', 'application/json');
  new Headers(options.headers ?? undefined).forEach((value, name) => headers.set(name, value));
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return headers;
}

function send(target, options) {
  const toService = target.origin === SERVICE_ORIGIN;
  const token = toService ? auth.getToken() : null;
  return fetch(target.href, { ...options, headers: requestHeaders(options, token) })
    .then((response) => ({ response, token, toService }));
}

/**
 * The one way page modules call the service: attaches the access token and
 * turns a 401 into one shared refresh and one repeat. Never rejects for a
 * status; a 401 that no refresh can cure signs the user out and still comes
 * back to the caller. A relative URL is a path on the service.
 */
export async function fetchWithAuth(url, options = {}) {
  const target = serviceUrl(url);
  // A sign-out or sign-in while the request travels makes its 401 the old
  // session's: neither a refresh, nor a repeat under the next session's
  // token, nor a forced logout of that session.
  const generation = auth.tokenGeneration;
  const first = await send(target, options);
  if (first.response.status !== 401 || !first.toService) return first.response;
  if (auth.tokenGeneration !== generation) return first.response;

  // A refresh that settled while this request was travelling has already
  // replaced the token it was sent with; repeating with the new one is enough,
  // and a second refresh would only spend the rotated refresh token.
  const tokenReplaced = first.token !== null && auth.getToken() !== null && auth.getToken() !== first.token;
  if (!tokenReplaced) {
    const refreshed = await auth.doRefresh();
    if (auth.tokenGeneration !== generation) return first.response;
    if (!refreshed.ok) {
      await auth.forceLogout();
      return first.response;
    }
  }
  return (await send(target, options)).response;
}

export function getFetchWithAuth() {
  return fetchWithAuth;
}

// ---- Clipboard -------------------------------------------------------------------

/** Copies text; rejects only when neither the clipboard API nor the copy command works. */
export async function copyToClipboard(text) {
  const value = String(text ?? '');
  if (window.isSecureContext && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(value);
      return;
    } catch {
      // Refused (no permission, document not focused): the copy command may still work.
    }
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '-9999px';
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  if (!copied) throw new Error('复制失败');
}

// ---- Login overlay ----------------------------------------------------------

export function showLoginOverlay() {
  document.documentElement.classList.remove('has-token');
  byId('login-overlay')?.classList.remove('hidden');
  const app = byId('app');
  if (app) app.style.display = 'none';
  const loginButton = byId('overlay-btn-login');
  if (loginButton) loginButton.disabled = false;
}

export function hideLoginOverlay() {
  byId('login-overlay')?.classList.add('hidden');
  const app = byId('app');
  if (app) app.style.display = '';
}

const ALREADY_INITIALIZED = /already initialized|已初始化/i;

function setDisplay(element, visible, shownAs = '') {
  if (element) element.style.display = visible ? shownAs : 'none';
}

function overlayElements() {
  return {
    form: byId('login-form'),
    loginFields: byId('login-fields'),
    setupFields: byId('setup-fields'),
    username: byId('overlay-username'),
    password: byId('overlay-password'),
    saUsername: byId('overlay-sa-username'),
    saPassword: byId('overlay-sa-password'),
    error: byId('overlay-error'),
    submit: byId('overlay-btn-login'),
    setupButton: byId('overlay-btn-setup'),
    backButton: byId('overlay-btn-back'),
  };
}

/**
 * Wires the login overlay once: sign-in and first-time setup modes, the
 * health check that decides whether setup is offered, and in the desktop
 * build the remembered login.
 */
export function setupLoginOverlay() {
  if (loginOverlayWired) return;
  loginOverlayWired = true;
  const el = overlayElements();
  if (!el.form) return;

  let mode = 'login';
  // Setup is offered only while the service says it is needed.
  let setupNeeded = false;

  const showError = (text) => {
    el.error.textContent = text;
  };

  const enterSetupMode = () => {
    mode = 'setup';
    setDisplay(el.loginFields, false);
    setDisplay(el.setupFields, true);
    el.submit.textContent = '初始化';
    setDisplay(el.setupButton, false);
    setDisplay(el.backButton, true);
    showError('');
  };

  const enterLoginMode = () => {
    mode = 'login';
    setDisplay(el.setupFields, false);
    setDisplay(el.loginFields, true);
    el.submit.textContent = '登录';
    setDisplay(el.setupButton, setupNeeded);
    setDisplay(el.backButton, false);
    showError('');
  };

  const signIn = async () => {
    const username = el.username.value.trim();
    const password = el.password.value;
    if (!username || !password) {
      showError('请输入用户名和密码');
      return;
    }
    el.submit.disabled = true;
    showError('');
    try {
      await auth.login(username, password);
    } catch (err) {
      showError(err?.message || '登录失败');
      el.submit.disabled = false;
      return;
    }
    // The button stays disabled: the overlay is gone until showLoginOverlay re-enables it.
    // The desktop build keeps the fields filled (the keyring remembers them
    // anyway, and a forced logout should come back pre-filled); a browser
    // must not hand the password to whoever uses the page next.
    if (isNativeShell) await auth.saveCredentials(username, password);
    else el.password.value = '';
  };

  const runSetup = async () => {
    const username = el.saUsername.value.trim();
    const password = el.saPassword.value;
    if (!username || !password) {
      showError('用户名和密码不能为空');
      return;
    }
    el.submit.disabled = true;
    showError('');
    try {
      await auth.setup({ username, password });
      // The service has its super administrator now; a later logout must
      // come back to a plain sign-in form.
      setupNeeded = false;
      enterLoginMode();
    } catch (err) {
      const message = err?.message || '';
      if (ALREADY_INITIALIZED.test(message)) {
        setupNeeded = false;
        enterLoginMode();
        showError('系统已初始化，请直接登录');
      } else {
        showError(message || '初始化失败');
      }
      el.submit.disabled = false;
    }
  };

  // A submitted form never reloads the page: that would put the typed
  // credentials through a navigation.
  el.form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (el.submit.disabled) return;
    (mode === 'setup' ? runSetup() : signIn()).catch((err) => {
      console.error('[Auth] overlay submit failed:', err);
    });
  });
  el.setupButton?.addEventListener('click', enterSetupMode);
  el.backButton?.addEventListener('click', enterLoginMode);

  if (isNativeShell) {
    (async () => {
      await auth.migrateLegacyCredentials();
      const remembered = await auth.loadCredentials();
      // Never overwrite what the user has started typing meanwhile.
      if (remembered && !el.username.value && !el.password.value) {
        el.username.value = remembered.username;
        el.password.value = remembered.password;
      }
    })().catch((err) => console.error('[Auth] loading the remembered login failed:', err));
  }

  fetch(`${API_URL}/health`)
    .then((response) => (response.ok ? response.json() : null))
    .then((health) => {
      if (health?.initialized !== false) return;
      setupNeeded = true;
      if (mode === 'login') setDisplay(el.setupButton, true);
    })
    .catch(() => {
      // Unreachable or unreadable: setup stays hidden until the service confirms it is needed.
    });
}

// ---- Account window -----------------------------------------------------------

const ROLE_BADGES = {
  'super-admin': { label: '超级管理员', className: 'role-sa' },
  admin: { label: '管理员', className: 'role-admin' },
  user: { label: '普通用户', className: 'role-user' },
};

export function formatTokenCount(value) {
  const count = Number(value) || 0;
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return String(count);
}

function formatBalance(value) {
  const amount = Number(value);
  return `¥ ${(Number.isFinite(amount) ? amount : 0).toFixed(2)}`;
}

function joinedText(createdAt) {
  if (createdAt === undefined || createdAt === null || createdAt === '') return '';
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? '' : `加入于 ${date.toLocaleDateString()}`;
}

function setText(id, text) {
  const element = byId(id);
  if (element) element.textContent = text;
}

/** Draws the account window's profile (or its sign-in form) and the menu bar name. */
export function updateAuthUI() {
  const user = auth.getUser();
  const form = byId('auth-form');
  const info = byId('user-info');

  if (!user) {
    setDisplay(form, true, 'flex');
    setDisplay(info, false);
    for (const id of ['auth-username', 'auth-password']) {
      const input = byId(id);
      if (input) input.value = '';
    }
    setText('auth-error', '');
    setText('desktop-menubar-user', '');
    return;
  }

  const username = String(user.username ?? '');
  setDisplay(form, false);
  setDisplay(info, true, 'flex');
  // Array.from keeps a name that starts with an astral character whole.
  setText('user-avatar', (Array.from(username)[0] ?? '').toUpperCase());
  setText('user-display-name', username);
  setText('desktop-menubar-user', username);

  const badge = byId('user-role-badge');
  if (badge) {
    const known = ROLE_BADGES[user.role];
    badge.textContent = known ? known.label : String(user.role ?? '');
    badge.className = `user-role-badge ${known ? known.className : 'role-user'}`;
  }
  setText('user-id', String(user.id ?? ''));
  setText('user-created', joinedText(user.createdAt));

  const balanceBlock = document.querySelector('#win-user .user-balance');
  const showBalance = user.role !== 'user';
  setDisplay(balanceBlock, showBalance);
  if (showBalance) {
    setText('user-balance-amount', formatBalance(user.balance));
    setText('user-usage-input', formatTokenCount(user.usage?.inputTokens));
    setText('user-usage-output', formatTokenCount(user.usage?.outputTokens));
  }
}

/** Shows the administration entries to administrators only. */
export function updateNavVisibility() {
  const admin = auth.isAdmin();
  setDisplay(byId('desktop-icon-user-mgmt'), admin);
  setDisplay(document.querySelector('.mobile-icon-item[data-app="admin"]'), admin);
  state.list?.updateFeedbackFilter(auth.isSuperAdmin());
  Desktop.refreshVisibility();
}

function resetPasswordForm() {
  for (const id of ['pwd-old', 'pwd-new', 'pwd-confirm']) {
    const input = byId(id);
    if (input) input.value = '';
  }
  setText('pwd-error', '');
  const submit = byId('pwd-submit');
  if (submit) {
    submit.disabled = false;
    submit.textContent = '修改';
  }
}

async function changePassword(winEl) {
  const oldPassword = byId('pwd-old').value;
  const newPassword = byId('pwd-new').value;
  const confirmation = byId('pwd-confirm').value;
  const submit = byId('pwd-submit');
  const showError = (text) => setText('pwd-error', text);
  const restore = () => {
    submit.disabled = false;
    submit.textContent = '修改';
  };

  if (!oldPassword || !newPassword) {
    showError('请填写所有字段');
    return;
  }
  if (newPassword !== confirmation) {
    showError('两次输入的新密码不一致');
    return;
  }
  if (Array.from(newPassword).length < 4) {
    showError('密码太短');
    return;
  }

  submit.disabled = true;
  submit.textContent = '修改中...';
  showError('');
  try {
    const response = await fetchWithAuth(`${API_URL}/auth/password`, {
      method: 'PUT',
      body: JSON.stringify({ oldPassword, newPassword }),
    });
    if (!response.ok) {
      let message;
      try {
        message = (await response.json())?.error || '修改失败';
      } catch {
        message = response.statusText || '修改失败';
      }
      showError(message);
      restore();
      return;
    }
    winPopView(winEl);
    restore();
  } catch (err) {
    showError(err?.message || '修改失败');
    restore();
    return;
  }
  if (isNativeShell) await rememberChangedPassword(newPassword);
}

// A remembered login that still held the old password would fill the
// overlay with a password the service now refuses.
async function rememberChangedPassword(newPassword) {
  const username = auth.getUser()?.username;
  if (typeof username !== 'string') return;
  const overlayUsername = byId('overlay-username');
  const overlayPassword = byId('overlay-password');
  if (overlayPassword && overlayUsername?.value.trim() === username) overlayPassword.value = newPassword;
  const remembered = await auth.loadCredentials();
  if (remembered?.username === username) await auth.saveCredentials(username, newPassword);
}

async function accountWindowLogin() {
  const username = byId('auth-username').value.trim();
  const password = byId('auth-password').value;
  if (!username || !password) {
    setText('auth-error', '请输入用户名和密码');
    return;
  }
  setText('auth-error', '');
  const button = byId('btn-login');
  button.disabled = true;
  try {
    await auth.login(username, password);
    updateAuthUI();
  } catch (err) {
    setText('auth-error', err?.message || '登录失败');
  } finally {
    button.disabled = false;
  }
}

// Made once per page life; the handlers read the signed-in user when they run.
function bindAccountWindow() {
  if (accountWindowWired) return;
  accountWindowWired = true;
  const winEl = byId('win-user');
  if (!winEl) return;
  const logFailure = (what) => (err) => console.error(`[Auth] ${what} failed:`, err);

  byId('btn-login')?.addEventListener('click', () => {
    accountWindowLogin().catch(logFailure('account window sign-in'));
  });
  byId('auth-password')?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    accountWindowLogin().catch(logFailure('account window sign-in'));
  });

  // Logging out here means "forget me on this machine", unlike a forced logout.
  byId('btn-logout')?.addEventListener('click', () => {
    (async () => {
      await auth.clearCredentials();
      for (const id of ['overlay-username', 'overlay-password']) {
        const input = byId(id);
        if (input) input.value = '';
      }
      await auth.logout();
    })().catch(logFailure('logout'));
  });

  // The changelog window arrives with the changelog feature; until then the
  // button has nothing to open.

  byId('btn-change-password')?.addEventListener('click', () => {
    resetPasswordForm();
    winPushView(winEl, 'change-password');
  });
  byId('change-pwd-back')?.addEventListener('click', () => winPopView(winEl));
  byId('pwd-cancel')?.addEventListener('click', () => winPopView(winEl));
  byId('pwd-submit')?.addEventListener('click', () => {
    changePassword(winEl).catch(logFailure('password change'));
  });
}

// ---- Conversation manager ---------------------------------------------------

// The conversation manager's own renderer; the question UI reaches it through the registry.
const renderer = new Render();

const MAX_CONTEXTS = 20;
const CATCHUP_ATTEMPTS = 5;
const CATCHUP_FIRST_WAIT_MS = 500;
const CATCHUP_MAX_WAIT_MS = 16_000;
const CATCHUP_FAILED_ALERT = {
  id: 'catchup:failed',
  severity: 'warning',
  message: '消息同步失败，部分消息可能未显示，请刷新页面',
};
const CHANNEL_PREVIEW_CHARS = 60;
const CHANNEL_BANNER_MS = 15_000;
const CHANNEL_ICONS = { email: 'ri-mail-line', wecom: 'ri-wechat-line' };
const PLUGIN_NOTIFY_MS = 5_000;
const START_CHAT_MESSAGE = 'uvra:start-chat';

/** What the manager keeps per conversation it has taken messages in for. */
export class ConversationContext {
  constructor(conversationID) {
    this.conversationID = conversationID;
    this.messageMap = new Map();
    this.isCatchingUp = false;
    this.sseBuffer = [];
    this.lastTokens = null;
    // True once the messages held here reach back to the history the chat
    // view would load: until then a live message or two must not stand in
    // for the conversation when it is opened.
    this.historyLoaded = false;
    this.hasOlderMessages = false;
    this.oldestTurnId = '';
    this.isLoadingOlder = false;
    // Catch-ups of this context still running: a reconnect during a
    // catch-up starts another, and events stay held until the last ends.
    this.catchupsRunning = 0;
  }
}

const state = {
  openId: null,
  contexts: new Map(),
  statusMap: new Map(),
  activeAlerts: new Map(),
  chatView: null,
  imContacts: null,
  imPresence: null,
  planPanel: null,
  list: null,
  // Page-life flags.
  firstStartDone: false,
  streamHandlersAttached: false,
  pluginEventsAttached: new Set(),
};

// The app bridge (a higher layer) tells which windows are registered app frames.
let isAppFrameWindow = () => false;

export function setAppFrameCheck(check) {
  isAppFrameWindow = typeof check === 'function' ? check : () => false;
}

// ---- Event streams --------------------------------------------------------------

// Both streams present a fresh access token at every reconnect.
async function refreshForStream() {
  const outcome = await auth.doRefresh();
  if (!outcome?.ok) return outcome ?? { ok: false };
  return { ok: true, token: auth.getToken() ?? '' };
}

// One session stream per page life: the chat view subscribes to it before
// the manager first connects it.
const sseClient = new SSEClient(`${API_URL}/events`, { tokenRefresher: refreshForStream });
let bridgeSSE = null;
let bridgeDisposers = [];

export function getSseClient() {
  return sseClient;
}

export function getBridgeSSE() {
  return bridgeSSE;
}

// Forgotten at every sign-in and logout, so another account never inherits
// the previous user's relay channel.
export async function closeBridgeSSE() {
  if (!bridgeSSE) return;
  for (const dispose of bridgeDisposers.splice(0)) dispose();
  bridgeSSE.close();
  bridgeSSE = null;
  // Closing emits nothing of its own; the relay must still stop the
  // programs it runs for the user whose channel this was.
  publishOnBus('bridge.disconnected', { reason: 'closed' });
}

function publishOnBus(type, payload) {
  try {
    emitSSEEvent(type, payload);
  } catch (err) {
    console.error(`[SSE] bus subscriber of ${type} failed:`, err);
  }
}

function openBridgeSSE() {
  if (!isNativeShell || bridgeSSE) return;
  const client = new SSEClient(`${API_URL}/events/bridge`, { tokenRefresher: refreshForStream });
  bridgeDisposers = [
    client.on('connId', (data) => publishOnBus('connId', eventPayload(data))),
    client.on('mcp.bridge.request', (data) => publishOnBus('mcp.bridge.request', eventPayload(data))),
    client.on('disconnected', (data) => publishOnBus('bridge.disconnected', data)),
  ];
  bridgeSSE = client;
  client.connect({ platform: 'native', token: auth.getToken() ?? '' });
}

// ---- Connection state ---------------------------------------------------------

let connectionState = 'connecting';
let catchingUpShown = false;

function showConnectionState() {
  const shown = catchingUpShown ? 'connecting' : connectionState;
  const mapped = shown === 'connected' ? 'connected' : shown === 'disconnected' ? 'disconnected' : 'connecting';
  Desktop.setConnectionStatus(mapped);
}

function setConnectionState(next) {
  connectionState = next;
  showConnectionState();
}

function setCatchingUpUI(active) {
  catchingUpShown = active;
  state.chatView?._setCatchingUpUI?.(active);
  showConnectionState();
}

// The catching-up state belongs to the open conversation: leaving one
// whose catch-up still runs must not leave the input disabled.
function showCatchingUpOfOpen() {
  const context = state.openId ? state.contexts.get(state.openId) : null;
  setCatchingUpUI(Boolean(context?.isCatchingUp));
}

// ---- Contexts -----------------------------------------------------------------

export function getConversationContext(conversationId) {
  if (typeof conversationId !== 'string' || conversationId === '') return null;
  let context = state.contexts.get(conversationId);
  if (!context) {
    context = new ConversationContext(conversationId);
    state.contexts.set(conversationId, context);
  }
  return context;
}

export function hasConversationContext(conversationId) {
  return state.contexts.has(conversationId);
}

function pruneContexts(keepId) {
  for (const id of [...state.contexts.keys()]) {
    if (state.contexts.size <= MAX_CONTEXTS) break;
    if (id === keepId || id === state.openId) continue;
    state.contexts.delete(id);
  }
}

function messageConversation(message) {
  return message?.sessionID ?? message?.conversationID ?? null;
}

function viewShows(conversationId) {
  return Boolean(conversationId) && state.chatView?.conversationID === conversationId;
}

// ---- Catch-up -----------------------------------------------------------------

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

class SessionEnded extends Error {}

async function fetchMessagesAfter(conversationId, cursor, generation) {
  const url = `${API_URL}/conversations/${encodeURIComponent(conversationId)}/messages?after=${encodeURIComponent(cursor)}`;
  let pause = CATCHUP_FIRST_WAIT_MS;
  for (let attempt = 1; attempt <= CATCHUP_ATTEMPTS; attempt += 1) {
    if (auth.tokenGeneration !== generation) throw new SessionEnded();
    try {
      const response = await fetchWithAuth(url);
      if (response.ok) {
        const items = await response.json();
        return Array.isArray(items) ? items : [];
      }
    } catch {
      // Counted as a failed attempt like a bad status.
    }
    if (attempt < CATCHUP_ATTEMPTS) {
      await wait(pause);
      pause = Math.min(pause * 2, CATCHUP_MAX_WAIT_MS);
    }
  }
  console.error('[Catchup] All retries exhausted, some messages may be missing');
  throw new Error('catch-up failed');
}

function handCaughtUpItem(conversationId, item) {
  if (conversationId !== state.openId) return;
  if (item._type === 'question') {
    if (item.status === 'pending') onQuestionAsked(item);
    return;
  }
  if (item._type && item._type !== 'message') return;
  if (!viewShows(conversationId)) return;
  state.chatView._renderHistoryMessage(item);
  state.chatView._scrollToBottom(false);
}

/** Takes in every message of the conversation newer than its cursor, oldest first. */
export async function catchup(conversationId, context, fromStart = false) {
  const generation = auth.tokenGeneration;
  // The view's first history sets the cursor; read before it, the cursor
  // would be empty or stale and bring back older messages than that history.
  if (!fromStart && viewShows(conversationId)) await state.chatView.historyReady?.(conversationId);
  if (auth.tokenGeneration !== generation) throw new SessionEnded();
  let cursor = fromStart ? '' : Cursor.get(conversationId) ?? '';
  // A turn drawn live may have changed after its first messages were taken in.
  if (viewShows(conversationId)) cursor = state.chatView.catchupFrom?.(cursor) ?? cursor;
  const items = await fetchMessagesAfter(conversationId, cursor, generation);
  // A sign-out while the request travelled: the cursors belong to nobody now.
  if (auth.tokenGeneration !== generation) throw new SessionEnded();
  // From the start, the context now holds the whole history.
  if (cursor === '') context.historyLoaded = true;
  for (const raw of items) {
    const item = flattenMessage(raw);
    if (!item?.id) continue;
    // Already held (drawn by the history load, say): taken in all the same.
    advanceCursor(conversationId, item.id);
    // A message held already may still be missing from the view: a live one
    // that arrived before its conversation was open (the first message of a
    // new session). The view draws each id once, so handing it over is safe.
    if (item._type === 'question' && context.messageMap.has(item.id)) continue;
    // A message of a running turn may have grown since it was first taken in.
    context.messageMap.set(item.id, laterRecord(context.messageMap.get(item.id), item));
    handCaughtUpItem(conversationId, item);
    if (item.role === 'assistant' && item.tokens?.total != null) context.lastTokens = item.tokens.total;
  }
  if (conversationId === state.openId && viewShows(conversationId) && !state.chatView._batchRafId) {
    state.chatView._scrollToBottom(true, 'instant');
  }
}

// Message events can be fetched again by a later catch-up; other events
// (alerts, other conversations' messages, friend requests) cannot.
const REFETCHABLE_EVENTS = new Set(['message-created', 'message-completed', 'part-updated']);

function isRefetchable(type, data, conversationId) {
  if (!REFETCHABLE_EVENTS.has(type)) return false;
  const inner = eventPayload(data);
  const message = type === 'part-updated' ? inner : flattenMessage(eventMessage(data));
  return messageConversation(message) === conversationId;
}

async function runCatchup(conversationId, fromStart) {
  const generation = auth.tokenGeneration;
  const context = getConversationContext(conversationId);
  context.catchupsRunning += 1;
  context.isCatchingUp = true;
  if (conversationId === state.openId) setCatchingUpUI(true);
  try {
    await catchup(conversationId, context, fromStart);
  } catch (err) {
    if (!(err instanceof SessionEnded) && conversationId === state.openId) raiseSystemAlert(CATCHUP_FAILED_ALERT);
  } finally {
    context.catchupsRunning -= 1;
  }
  // After a sign-out the contexts were cleared; nothing here is anyone's.
  if (auth.tokenGeneration !== generation) return;
  if (context.catchupsRunning > 0) return;
  context.isCatchingUp = false;
  showCatchingUpOfOpen();
  const held = context.sseBuffer.splice(0);
  if (conversationId === state.openId) {
    for (const [type, data] of held) dispatchHeld(type, data);
    return;
  }
  // The user moved on meanwhile: this conversation's messages come back with
  // its next catch-up; everything else is handled now (or held by the
  // catch-up of the conversation open now).
  for (const [type, data] of held) {
    if (!isRefetchable(type, data, conversationId)) handleSSEEvent(type, data);
  }
}

// ---- Live events --------------------------------------------------------------

const HELD_EVENTS = Object.freeze([
  'message-created',
  'part-updated',
  'message-completed',
  'question.asked',
  'question.replied',
  'question.rejected',
  'session-status',
  'session.title-updated',
  'todo.updated',
  'schedule.uvra-task',
  'schedule.user-reminder',
  'balance-updated',
  'workspace.changed',
  'sync.file-changed',
  'plugin.changed',
  'session.error',
  'handover.created',
  'handover.delivered',
  'handover.completed',
  'word.connected',
  'word.disconnected',
  'mcp.status',
  'system.alert',
  'processing',
  'suggestion-ready',
  'session.active-apps-changed',
  'connId',
  'mcp.bridge.request',
  'im.link-requested',
  'im.link-updated',
  'im.link-removed',
  'conversation.updated',
]);

/** Every event the manager subscribes to enters here; held while the open conversation catches up. */
export function handleSSEEvent(type, data) {
  const context = state.openId ? state.contexts.get(state.openId) : null;
  if (context?.isCatchingUp) {
    context.sseBuffer.push([type, data]);
    return;
  }
  dispatchHeld(type, data);
}

// One failing handler must not stop the events behind it in a replay.
function dispatchHeld(type, data) {
  try {
    dispatchSSEEvent(type, data);
  } catch (err) {
    console.error(`[SSE] Error handling ${type}:`, err);
  }
}

function takeInMessage(conversationId, message) {
  const context = getConversationContext(conversationId);
  if (context.messageMap.has(message.id)) return false;
  context.messageMap.set(message.id, message);
  advanceCursor(conversationId, message.id);
  return true;
}

function onMessageCreated(data) {
  const message = flattenMessage(eventMessage(data));
  const conversationId = messageConversation(message);
  if (!message?.id || !conversationId) return;
  if (viewShows(conversationId)) {
    takeInMessage(conversationId, message);
    return;
  }
  if (conversationId === state.openId) return;
  if (message.parentID) return; // sub-agent conversations are never listed
  // Kept for a quick open, but the cursor stays where the last catch-up left
  // it: the stream may have lost messages of this conversation before this
  // one, and only a catch-up from there brings them back when it is opened.
  const context = getConversationContext(conversationId);
  if (!context.messageMap.has(message.id)) context.messageMap.set(message.id, message);
  state.list?.bubble(data);
  if (isOwnSessionStart(message)) return;
  const payload = eventPayload(data);
  showChannelBanner(conversationId, message, payload?.text ?? data?.text ?? '');
}

// The first message of a session this page is creating arrives before the
// view learns the session's id: the user's own words are not news to them.
function isOwnSessionStart(message) {
  return message.role === 'user' && state.chatView?.isStartingSession?.() === true && isOwnWebMessage(message, auth.getUser()?.id);
}

function onMessageCompleted(data) {
  const payload = eventPayload(data);
  const message = flattenMessage(payload?.message ?? data?.message);
  const conversationId = messageConversation(message);
  if (!conversationId) return;
  if (conversationId === state.openId) {
    if (!message.id) return;
    const context = getConversationContext(conversationId);
    advanceCursor(conversationId, message.id);
    context.messageMap.set(message.id, message);
    if (message.tokens?.total != null) context.lastTokens = message.tokens.total;
    state.list?.scheduleReadCursor(conversationId);
    return;
  }
  state.list?.bubble(data);
}

function onTitleUpdated(inner) {
  const id = inner?.sessionID;
  if (!id) return;
  const title = String(inner.title ?? '');
  state.list?.setTitle(id, title);
  const view = state.chatView;
  if (view?.conversation && view.conversationID === id) {
    view.conversation.title = title;
    const header = view.container?.querySelector('.im-chat-title');
    if (header) header.textContent = title;
  }
}

function onBalanceUpdated(inner) {
  const user = auth.getUser();
  if (!user || user.role === 'user') return;
  if (inner?.tenantID === undefined || inner.tenantID !== user.tenantID) return;
  auth.updateBalance(inner.balance);
  if (inner.usage) auth.updateUsage(inner.usage);
  updateAuthUI();
}

function dispatchSSEEvent(type, data) {
  const inner = eventPayload(data);
  switch (type) {
    case 'message-created':
      onMessageCreated(data);
      return;
    case 'part-updated':
    case 'suggestion-ready':
    case 'processing':
      return; // the chat view takes these directly
    case 'message-completed':
      onMessageCompleted(data);
      return;
    case 'conversation.updated':
      // The open one's header is the chat view's; the list row is renamed here.
      if (inner?.change === 'title' && typeof inner.conversationID === 'string') {
        state.list?.refreshTitle(inner.conversationID);
      }
      return;
    case 'question.asked':
      if (inner?.sessionID === state.openId) questions.QuestionHandler?.handleQuestionAsked?.(inner);
      return;
    case 'question.replied':
      questions.QuestionHandler?.handleQuestionReplied?.(inner);
      return;
    case 'question.rejected':
      questions.QuestionHandler?.handleQuestionRejected?.(inner);
      return;
    case 'mcp.status':
      handleMcpStatus(inner);
      publishOnBus(type, inner);
      return;
    case 'im.link-requested':
    case 'im.link-updated':
    case 'im.link-removed':
      state.imContacts?.handleLinkEvent?.(type, inner);
      return;
    case 'session-status': {
      const id = inner?.conversationID ?? inner?.sessionID;
      if (!id) return;
      state.statusMap.set(id, inner.status);
      state.list?.setStatus(id, inner.status?.type);
      return;
    }
    case 'session.title-updated':
      onTitleUpdated(inner);
      return;
    case 'session.active-apps-changed':
      if (inner?.sessionID) state.list?.setActiveApps(inner.sessionID, inner.activeApps ?? []);
      return;
    case 'todo.updated':
      if (inner?.sessionID === state.openId) state.planPanel?.updateTodos?.(inner.todos);
      return;
    case 'balance-updated':
      onBalanceUpdated(inner);
      return;
    case 'sync.file-changed':
      window.dispatchEvent(new CustomEvent('sync-file-changed', { detail: inner }));
      return;
    case 'session.error':
      if (inner?.sessionID === state.openId) console.error('[SSE] session.error:', inner?.error?.message);
      return;
    case 'system.alert':
      raiseSystemAlert(inner);
      return;
    default:
      break;
  }
  const pluginName = pluginOfEvent(type);
  if (pluginName && type === `plugin.${pluginName}.notify`) {
    showPluginNotice(inner);
    return;
  }
  if (pluginName) {
    forwardToFrame(pluginName, type, data);
    return;
  }
  publishOnBus(type, inner);
}

// "plugin.<name>.<what>" names a frame; "plugin.changed" is the app store's.
function pluginOfEvent(type) {
  if (!type.startsWith('plugin.') || type === 'plugin.changed') return null;
  const name = type.split('.')[1];
  return name ? name : null;
}

function showPluginNotice(inner) {
  showBanner({
    type: inner?.type ?? 'agent',
    title: inner?.title ?? '',
    subtitle: inner?.subtitle,
    description: inner?.description,
    sound: inner?.sound,
    soundTone: inner?.soundTone,
    urgent: inner?.urgent,
    duration: inner?.duration ?? PLUGIN_NOTIFY_MS,
  });
}

function forwardToFrame(pluginName, type, data) {
  const win = document.getElementById(`win-plugin-${pluginName}`);
  const frame = win?.querySelector('iframe');
  if (!frame?.contentWindow) return;
  const envelope = data?.data !== undefined && data?.data !== null ? data.data : data;
  const { eventType, ...payload } = envelope && typeof envelope === 'object' ? envelope : {};
  // The frame's origin is opaque (a sandbox without same-origin), so "*" is
  // the only target it can receive; it carries nothing but the event itself.
  frame.contentWindow.postMessage({ type: 'uvra-app-event', event: eventType ?? type, payload }, '*');
}

function channelBannerText(message, text) {
  const source = message?.source ?? {};
  const sender = source.displayName || source.externalUserID || 'Unknown';
  const channel = source.channel || 'channel';
  const chars = Array.from(String(text ?? ''));
  const preview = chars.length > CHANNEL_PREVIEW_CHARS ? `${chars.slice(0, CHANNEL_PREVIEW_CHARS).join('')}...` : chars.join('');
  return { sender, channel, preview };
}

function showChannelBanner(conversationId, message, text) {
  const { sender, channel, preview } = channelBannerText(message, text);
  showBanner({
    type: 'channel',
    title: `${sender} via ${channel}`,
    subtitle: preview,
    icon: CHANNEL_ICONS[channel] ?? 'ri-chat-3-line',
    duration: CHANNEL_BANNER_MS,
    sound: true,
    onClick: () => switchConversation(conversationId),
  });
}

function raiseSystemAlert(alert) {
  if (!alert?.id) return;
  if (handleSystemAlertForStatus(alert)) return; // mailbox alerts live in the status panel
  if (alert.resolved) {
    if (!state.activeAlerts.has(alert.id)) return;
    state.activeAlerts.delete(alert.id);
    showBanner({
      type: 'system',
      severity: 'resolved',
      title: '问题已恢复',
      description: alert.message || alert.id,
      icon: 'ri-checkbox-circle-line',
      duration: 6_000,
    });
    return;
  }
  const critical = alert.severity === 'critical';
  state.activeAlerts.set(alert.id, { severity: alert.severity, message: alert.message });
  showBanner({
    type: 'system',
    severity: alert.severity,
    title: critical ? '系统严重告警' : '系统警告',
    description: alert.message,
    icon: critical ? 'ri-error-warning-fill' : 'ri-alert-fill',
    sound: true,
    soundTone: critical ? 'urgent' : 'default',
    duration: 12_000,
  });
}

function closeStreamAndSignOut() {
  sseClient.close();
  auth.forceLogout().catch((err) => console.error('[Auth] forced logout failed:', err));
}

// Attached once per page life: the stream outlives sign-ins.
function attachStreamHandlers() {
  if (state.streamHandlersAttached) return;
  state.streamHandlersAttached = true;
  sseClient.on('connected', () => {
    setConnectionState('connected');
    ConnectionAlert.onConnected();
    setSseStatus(true, '已连接');
    if (state.openId) runCatchup(state.openId, false).catch((err) => console.error('[Catchup] failed:', err));
  });
  sseClient.on('disconnected', () => {
    setConnectionState('disconnected');
    ConnectionAlert.onDisconnected();
    setSseStatus(false, '连接已断开');
  });
  sseClient.on('error', () => setConnectionState('reconnecting'));
  sseClient.on('auth:disconnect', () => closeStreamAndSignOut());
  sseClient.on('auth-required', (data) => {
    // "superseded": another sign-in replaced the session that asked; the
    // new one opens its own stream.
    if (data?.reason === 'superseded') return;
    console.log('[SSE] Auth required:', data?.reason);
    closeStreamAndSignOut();
  });
  for (const type of HELD_EVENTS) sseClient.on(type, (data) => handleSSEEvent(type, data));
}

export function registerPluginSseEvents(plugins) {
  for (const plugin of Array.isArray(plugins) ? plugins : []) {
    const name = plugin?.name;
    if (typeof name !== 'string' || name === '' || state.pluginEventsAttached.has(name)) continue;
    state.pluginEventsAttached.add(name);
    const notify = `plugin.${name}.notify`;
    const event = `plugin.${name}.event`;
    sseClient.addEventType(notify);
    sseClient.addEventType(event);
    sseClient.on(notify, (data) => handleSSEEvent(notify, data));
    sseClient.on(event, (data) => forwardToFrame(name, event, data));
  }
}

// ---- Opening conversations ------------------------------------------------------

function rememberOpened(id) {
  ensureAppStateIdentity();
  AppState.for('conversation-sidebar').workspace.set('openedSessionId', id);
}

// The boot initialises the state store after the manager has started, but
// the conversation to reopen is read (and the opened one written) before
// that; without an identity the store can neither read nor keep it.
function ensureAppStateIdentity() {
  if (AppState.isReady()) return;
  const user = auth.getUser();
  if (user?.id) AppState.init(user.tenantID || user.id, user.id);
}

function retarget(id) {
  sseClient.connect({ sessionID: id, token: auth.getToken() ?? '' });
}

/** Makes `id` the open conversation and points the stream at it. */
export function switchConversation(id) {
  if (typeof id !== 'string' || id === '') return;
  if (id === state.openId && viewShows(id)) return;
  const list = state.list;
  const previous = state.openId;
  if (previous && previous !== id) list?.patchReadCursor(previous);
  state.openId = id;
  showCatchingUpOfOpen();
  list?.clearUnread(id);
  list?.patchReadCursor(id);
  rememberOpened(id);
  list?.markActive(id);
  state.planPanel?.setSession?.(id);
  questions.QuestionHandler?.setActiveSession?.(id);
  questions.QuestionHandler?.showForSession?.(id);
  const record = list?.find(id);
  if (record && state.chatView) {
    state.chatView.open(record)?.catch?.((err) => console.error('[Chat] opening the conversation failed:', err));
  }
  retarget(id);
  pruneContexts(id);
}

/** Shows `conv` without re-targeting the stream (the contacts helper created it). */
export function openIMConversation(conv) {
  if (!conv?.id) return;
  state.openId = conv.id;
  showCatchingUpOfOpen();
  rememberOpened(conv.id);
  state.list?.markActive(conv.id);
  state.chatView?.open(conv)?.catch?.((err) => console.error('[Chat] opening the conversation failed:', err));
}

/** A new AI conversation that exists only once its first message is sent. */
export function createSession() {
  state.planPanel?.clear?.();
  state.openId = null;
  showCatchingUpOfOpen();
  const view = state.chatView;
  if (view) {
    view.close();
    view._renderHeader({ kind: 'ai', title: '新建会话' });
    view._configureInput({ kind: 'ai' });
    if (view.container) {
      view.container.style.display = 'flex';
      view.container.dataset.kind = 'ai';
    }
    view._loadInputHints();
    view.focusInput?.();
  }
  state.list?.markActive(null);
}

export function onChatViewNewSession(id) {
  if (typeof id !== 'string' || id === '') return;
  state.openId = id;
  rememberOpened(id);
  retarget(id);
  runCatchup(id, true).catch((err) => console.error('[Catchup] failed:', err));
}

// With nothing to open the stream still carries the user's own events
// (messages in new chats, friend requests, alerts), so it opens without a
// conversation.
function startDraftWithStream() {
  createSession();
  retarget('');
}

async function openCurrentConversation(generation) {
  const list = state.list;
  try {
    await list.loadGrouped();
    // Signed out while the list loaded: there is nothing to open for anyone.
    if (auth.tokenGeneration !== generation) return;
    if (list.loaded.length === 0) {
      startDraftWithStream();
      return;
    }
    ensureAppStateIdentity();
    const remembered = AppState.for('conversation-sidebar').workspace.get('openedSessionId');
    const target = (remembered && list.find(remembered)) ?? list.firstRecord();
    if (target) switchConversation(target.id);
    else startDraftWithStream();
  } catch (err) {
    if (auth.tokenGeneration !== generation) return;
    console.error('[Chat] opening the current conversation failed:', err);
    startDraftWithStream();
  }
}

// ---- Share cards and start-chat requests ------------------------------------------

async function importShareCard({ cardType, payload, title } = {}) {
  const quoted = `"${title ?? ''}"`;
  let receiver = null;
  try {
    const response = await fetchWithAuth(`${API_URL}/im/share/receivers`);
    const body = await response.json();
    receiver = (Array.isArray(body?.receivers) ? body.receivers : []).find((r) => r?.cardType === cardType) ?? null;
  } catch {
    receiver = null; // an unreachable service offers no receiver
  }
  if (!receiver) {
    showBanner({ title: '无法导入', description: `没有注册处理 "${cardType ?? ''}" 的应用`, duration: 3_000 });
    return;
  }
  try {
    const path = `/plugin/${encodeURIComponent(receiver.pluginName)}/api/${encodeURIComponent(receiver.importRoute)}`;
    const response = await fetchWithAuth(`${API_URL}${path}`, {
      method: 'POST',
      body: JSON.stringify(payload ?? {}),
    });
    const result = await response.json();
    if (result?.imported === true) {
      showBanner({ title: '已导入', description: `${quoted} 已添加到 ${receiver.displayName ?? ''}`, duration: 2_500 });
    } else if (result?.reason === 'duplicate') {
      showBanner({ title: '已存在', description: `${quoted} 已在 ${receiver.displayName ?? ''} 中`, duration: 2_500 });
    } else {
      showBanner({ title: '导入失败', description: result?.error || '未知错误', duration: 3_000 });
    }
  } catch (err) {
    showBanner({ title: '导入失败', description: err?.message || '网络错误', duration: 3_000 });
  }
}

function onWindowMessage(event) {
  const data = event.data;
  if (!data || typeof data !== 'object' || data.type !== START_CHAT_MESSAGE) return;
  if (typeof data.userId !== 'string' || data.userId === '') return;
  if (!isAppFrameWindow(event.source)) return;
  state.list?.startDirectChat(data.userId);
}

// ---- Start and reset ------------------------------------------------------------

function ensureConversationList() {
  if (state.list) return state.list;
  state.list = createConversationList({
    container: byId('conversation-list'),
    fetchWithAuth,
    getUser: () => auth.getUser(),
    getOpenId: () => state.openId,
    getStatusType: (id) => state.statusMap.get(id)?.type,
    switchTo: (id) => switchConversation(id),
    startNewAiDraft: () => createSession(),
    onOpenDeleted: () => {
      state.openId = null;
      state.chatView?.close();
    },
    showBanner,
    chatPanel: byId('chat-panel'),
  });
  return state.list;
}

// The windows this module owns; the app store reacts to the open event itself.
const BUILTIN_WINDOWS = [
  { id: 'win-user', title: '账户', dockIcon: 'ri-user-3-line', dockClass: 'dock-user' },
  { id: 'win-appstore', title: '应用中心', dockIcon: 'ri-store-3-fill', dockClass: 'dock-appstore' },
  { id: 'win-workspace', title: '工作区', dockIcon: 'ri-layout-column-line', dockClass: 'dock-workspace' },
];

function wireFirstStart() {
  if (state.firstStartDone) return;
  state.firstStartDone = true;
  ensureConversationList().bind();
  bindAccountWindow();
  Desktop.init();
  for (const config of BUILTIN_WINDOWS) Desktop.registerWindow(config);
  byId('chat-panel')?.addEventListener('im-card-import', (event) => {
    importShareCard(event.detail).catch((err) => console.error('[Chat] share-card import failed:', err));
  });
  window.addEventListener('message', onWindowMessage);
  installFileLinkHandler(document, {
    getApiUrl: () => API_URL,
    getToken: () => auth.accessToken,
    fetchWithAuth,
    alert: (text) => alertDialog(text),
    getPreview: () => window.FilePreview ?? null,
  });
}

/** Takes the signed-in user's chat view and mounts it into the chat panel. */
export function setChatView({ chatView, imContacts = null, imPresence = null } = {}) {
  state.chatView = chatView ?? null;
  state.imContacts = imContacts;
  state.imPresence = imPresence;
  const panel = byId('chat-panel');
  if (chatView && !chatView.container && panel && typeof chatView.mount === 'function') {
    chatView.mount(panel);
    for (const selector of ['.main-header', '.chat-container', '.input-area', '#conversation-info-panel']) {
      const legacy = panel.querySelector(selector);
      if (legacy) legacy.style.display = 'none';
    }
  }
  const planHost = chatView?.container?.querySelector('.im-todo-container');
  state.planPanel = planHost && typeof todo.TodoUI === 'function' ? new todo.TodoUI(planHost) : null;
  // The list is drawn afresh, and what the stream lost while it was down
  // (announcements of new messages elsewhere) is asked for.
  sseClient.setOnReconnect(() => {
    state.list?.render();
    state.list?.syncRecent().catch((err) => console.error('[Chat] checking recent conversations failed:', err));
  });
}

/**
 * Starts the signed-in application: registry, streams, the one-time wiring,
 * the conversation list and the conversation to show. Answers false when the
 * user signed out before it was done; the rest of the boot is then nobody's.
 */
export async function initChat() {
  const generation = auth.tokenGeneration;
  const list = ensureConversationList();
  list.reset();

  registerOsCore({
    fetchWithAuth,
    auth,
    API_URL,
    renderer,
    notification: { showBanner, sendBrowserNotification, sendDesktopNotification },
    getCurrentSessionId: () => state.openId,
    copyToClipboard,
    switchSession: switchConversation,
  });

  if (isNativeShell) await closeBridgeSSE();
  if (auth.tokenGeneration !== generation) return false;
  openBridgeSSE();
  attachStreamHandlers();

  wireFirstStart();
  updateAuthUI();
  updateNavVisibility();
  setConnectionState('connecting');

  if (pluginPanelLoader) {
    Promise.resolve()
      .then(pluginPanelLoader)
      .catch(() => {
        // The loader logs its own failures; a missing plugin list costs only plugin windows.
      });
  }

  await openCurrentConversation(generation);
  if (auth.tokenGeneration !== generation) return false;
  dismissLoadingScreen();
  return true;
}

// Forgets everything of the signed-out user, so the next account starts
// from an empty list, no stream and the profile view with empty fields.
export function resetChatState() {
  sseClient.close();
  ConnectionAlert.reset();
  state.openId = null;
  state.list?.reset();
  state.list?.render();
  state.statusMap.clear();
  state.contexts.clear();
  state.activeAlerts.clear();
  Cursor.clear();
  setCatchingUpUI(false);
  resetPasswordForm();
  winResetView(byId('win-user'), 'profile');
  updateAuthUI();
  updateNavVisibility();
}

// ---- Callbacks handed to the chat view --------------------------------------

export function refreshConversationList() {
  state.list?.render();
}

export function renderConversationList() {
  state.list?.render();
}

export function patchReadCursor(conversationId) {
  return state.list?.patchReadCursor(conversationId) ?? Promise.resolve();
}

export function prependNewConversation(conversationId, firstText) {
  return state.list?.prependNewConversation(conversationId, firstText) ?? Promise.resolve();
}

export function onQuestionAsked(question) {
  questions.QuestionHandler?.handleQuestionAsked?.(question);
}

/** For the boot's diagnostics and the tests: the open conversation and its context. */
export function getOpenConversationId() {
  return state.openId;
}
