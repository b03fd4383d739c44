// Conversation manager: owns the signed-in conversation state and the one
// authentication object, and is the only part of the conversation core that
// the boot talks to.

import { AuthModule } from './auth.js';
import { isNativeShell } from './platform.js';
import { registerOsCore } from './os-core.js';
import { winPopView, winPushView, winResetView } from './desktop.js';
import { Render } from './render.js';
import { sendBrowserNotification, sendDesktopNotification, showBanner } from './notification.js';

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

function dismissLoadingScreen() {
  const screen = byId('app-loading-screen');
  if (!screen) return;
  screen.classList.add('fade-out');
  setTimeout(() => screen.remove(), LOADING_SCREEN_REMOVE_MS);
}

// ---- Authenticated requests ------------------------------------------------------

const SERVICE_ORIGIN = new URL(API_URL).origin;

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
  const target = new URL(url, API_URL);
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
  // Still to come with their features: the function-panel navigation refresh
  // (Desktop.refreshVisibility) and the conversation list's feedback filter
  // for super administrators.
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

// No conversation can be opened yet (no list, no view); apps that ask to open
// one get nothing rather than an error.
function switchSession(_id) {}

/**
 * Starts the signed-in application. What exists so far: the service registry,
 * the account window, role-dependent entries and the plugin loader; event
 * streams, the conversation list and the current conversation come later.
 */
export async function initChat() {
  registerOsCore({
    fetchWithAuth,
    auth,
    API_URL,
    renderer,
    notification: { showBanner, sendBrowserNotification, sendDesktopNotification },
    getCurrentSessionId: () => null,
    copyToClipboard,
    switchSession,
  });

  bindAccountWindow();
  updateAuthUI();
  updateNavVisibility();

  if (pluginPanelLoader) {
    Promise.resolve()
      .then(pluginPanelLoader)
      .catch(() => {
        // The loader logs its own failures; a missing plugin list costs only plugin windows.
      });
  }

  dismissLoadingScreen();
}

// Forgets what the signed-out user left in the conversation core's regions,
// so the next account starts from the profile view with empty fields.
export function resetChatState() {
  resetPasswordForm();
  winResetView(byId('win-user'), 'profile');
  updateAuthUI();
  updateNavVisibility();
}

// Mounting the chat view into #chat-panel is not built yet.
export function setChatView(_chatViewModule) {}

// The session event stream is not built yet, so there is nothing to subscribe.
export function registerPluginSseEvents(_plugins) {}

// No session event stream exists yet.
export function getSseClient() {
  return null;
}

// The bridge event stream is not built yet, so there is nothing to close.
export async function closeBridgeSSE() {}

// ---- Callbacks handed to the chat view --------------------------------------
// The conversation list, read cursors and question handling are not built yet.

export async function refreshConversationList() {}

export async function openIMConversation(_conversationId) {}

export function patchReadCursor(_conversationId, _messageId) {}

export function prependNewConversation(_conversation) {}

// No conversation is known yet.
export function getConversationContext(_conversationId) {
  return null;
}

export function onQuestionAsked(_question) {}

export function onChatViewNewSession() {}
