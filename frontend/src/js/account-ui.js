// The account's own screens: the login overlay (sign-in and first-time
// setup) and the account window (profile, balance, password, logout).

import { isNativeShell } from './platform.js';
import { BUILTIN_APPS, isShownTo } from './builtin-apps.js';
import { Desktop, winPopView, winPushView, winResetView } from './desktop.js';
import { auth, fetchWithAuth, getApiUrl } from './session.js';

const API_URL = getApiUrl();

const byId = (id) => document.getElementById(id);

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
 * Wires the login overlay for the page's life (the boot calls it once): sign-in and first-time setup modes, the
 * health check that decides whether setup is offered, and in the desktop
 * build the remembered login.
 */
export function setupLoginOverlay() {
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

/** Shows the icons and phone tiles of apps kept for a role (administration) to that role only. */
export function updateNavVisibility() {
  const admin = auth.isAdmin();
  for (const entry of BUILTIN_APPS) {
    if (!entry.role) continue;
    const shown = isShownTo(entry, admin);
    setDisplay(document.querySelector(`#desktop-icons > .desktop-icon[data-win="${CSS.escape(entry.winId)}"]`), shown);
    setDisplay(document.querySelector(`.mobile-icon-item[data-app="${CSS.escape(entry.key)}"]`), shown);
  }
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

/**
 * Wires the account window for one sign-in: its listeners end with `signal`,
 * and the window is left on an empty profile view for whoever comes next.
 */
export function bindAccountWindow(signal) {
  const winEl = byId('win-user');
  signal.addEventListener('abort', () => {
    resetPasswordForm();
    winResetView(winEl, 'profile');
    updateAuthUI();
    updateNavVisibility();
  }, { once: true });
  if (!winEl) return;
  const on = (id, type, handler) => byId(id)?.addEventListener(type, handler, { signal });
  const logFailure = (what) => (err) => console.error(`[Auth] ${what} failed:`, err);

  on('btn-login', 'click', () => {
    accountWindowLogin().catch(logFailure('account window sign-in'));
  });
  on('auth-password', 'keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    accountWindowLogin().catch(logFailure('account window sign-in'));
  });

  // Logging out here means "forget me on this machine", unlike a forced logout.
  on('btn-logout', 'click', () => {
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

  on('btn-change-password', 'click', () => {
    resetPasswordForm();
    winPushView(winEl, 'change-password');
  });
  on('change-pwd-back', 'click', () => winPopView(winEl));
  on('pwd-cancel', 'click', () => winPopView(winEl));
  on('pwd-submit', 'click', () => {
    changePassword(winEl).catch(logFailure('password change'));
  });
}
