// Authentication object: holds the token pair and the signed-in user, signs
// in and out, and runs the one shared token refresh.

import { isNativeShell, shell } from './platform.js';

const ACCESS_TOKEN_KEY = 'uvra_access_token';
const REFRESH_TOKEN_KEY = 'uvra_refresh_token';
const DEVICE_ID_KEY = 'uvra_device_id';

// Two minutes before the service's 15-minute access-token lifetime.
export const PROACTIVE_REFRESH_MS = 780_000;

const CREDENTIALS_ENTRY = 'saved_credentials';
const LEGACY_CREDENTIALS_FILE = 'credentials.json';

function readStored(key) {
  try {
    return window.localStorage.getItem(key) || null;
  } catch {
    return null; // storage disabled: nothing was ever stored
  }
}

function writeStored(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage disabled: the tokens live in the object for this page only.
  }
}

function isCredentials(value) {
  return value !== null && typeof value === 'object'
    && typeof value.username === 'string' && typeof value.password === 'string';
}

async function readJsonOrNull(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

export class AuthModule {
  constructor(apiUrl) {
    this.apiUrl = apiUrl;
    this.currentUser = null;
    this.accessToken = readStored(ACCESS_TOKEN_KEY);
    this.refreshToken = readStored(REFRESH_TOKEN_KEY);
    this.onLoginSuccess = null;
    this.onLogout = null;
    this.refreshInFlight = null;
    this.proactiveTimer = null;
    this.deviceId = null;
    // Bumped by every token clear: a refresh that was in flight when the
    // user signed out must not bring the old session's tokens back.
    this.tokenGeneration = 0;
  }

  getDeviceId() {
    if (this.deviceId) return this.deviceId;
    let id = readStored(DEVICE_ID_KEY);
    if (!id) {
      id = crypto.randomUUID();
      writeStored(DEVICE_ID_KEY, id);
    }
    this.deviceId = id;
    return id;
  }

  // Token loader: the boot reads through it in the desktop build, where the
  // tokens may one day move behind the host; today both builds share the keys.
  async loadTokens() {
    return { access: readStored(ACCESS_TOKEN_KEY), refresh: readStored(REFRESH_TOKEN_KEY) };
  }

  storeTokens(accessToken, refreshToken) {
    this.accessToken = accessToken;
    this.refreshToken = refreshToken;
    writeStored(ACCESS_TOKEN_KEY, accessToken);
    writeStored(REFRESH_TOKEN_KEY, refreshToken);
  }

  async clearTokens() {
    this.stopProactiveRefresh();
    this.tokenGeneration += 1;
    // A refresh still in flight belongs to the old session; the next caller starts afresh.
    this.refreshInFlight = null;
    this.accessToken = null;
    this.refreshToken = null;
    writeStored(ACCESS_TOKEN_KEY, null);
    writeStored(REFRESH_TOKEN_KEY, null);
  }

  async fetchMe() {
    return fetch(`${this.apiUrl}/auth/me`, {
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.accessToken}` },
    });
  }

  async init() {
    try {
      if (!this.accessToken) {
        if (!this.refreshToken) return false;
        if (!(await this.doRefresh()).ok) {
          await this.clearTokens();
          return false;
        }
      }

      let response = await this.fetchMe();
      if (response.status === 401 && this.refreshToken) {
        if (!(await this.doRefresh()).ok) {
          await this.clearTokens();
          return false;
        }
        response = await this.fetchMe();
      }

      const body = response.ok ? await readJsonOrNull(response) : null;
      if (!body?.user) {
        await this.clearTokens();
        return false;
      }
      this.currentUser = body.user;
      this.startProactiveRefresh();
      return true;
    } catch (err) {
      // No network, or an answer that is not JSON: nothing stored can be trusted.
      console.error('[Auth] token validation failed:', err);
      this.currentUser = null;
      await this.clearTokens();
      return false;
    }
  }

  async signIn(path, username, password, fallbackMessage) {
    const deviceId = this.getDeviceId();
    const response = await fetch(`${this.apiUrl}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Device-ID': deviceId },
      body: JSON.stringify({ username, password, deviceId }),
    });
    const body = await readJsonOrNull(response);
    if (!response.ok || !body?.user || !body.accessToken || !body.refreshToken) {
      throw new Error(body?.error || fallbackMessage);
    }
    // Tokens first: phase 2 starts inside onLoginSuccess and its first
    // requests must already carry the new access token.
    this.currentUser = body.user;
    this.storeTokens(body.accessToken, body.refreshToken);
    this.startProactiveRefresh();
    this.onLoginSuccess?.();
    return body.user;
  }

  login(username, password) {
    return this.signIn('/auth/login', username, password, 'Login failed');
  }

  setup({ username, password }) {
    return this.signIn('/auth/setup', username, password, 'Setup failed');
  }

  // Single-flight: every caller that needs a refresh while one runs gets the
  // same promise and so the same outcome; the service sees one request.
  doRefresh() {
    if (this.refreshInFlight) return this.refreshInFlight;
    const running = this.refreshOnce().finally(() => {
      if (this.refreshInFlight === running) this.refreshInFlight = null;
    });
    this.refreshInFlight = running;
    return running;
  }

  async refreshOnce() {
    const refreshToken = this.refreshToken;
    if (!refreshToken) return { ok: false, reason: 'auth-expired' };
    const generation = this.tokenGeneration;
    const deviceId = this.getDeviceId();
    let response;
    let body;
    try {
      response = await fetch(`${this.apiUrl}/auth/refresh`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Device-ID': deviceId },
        body: JSON.stringify({ refreshToken, deviceId }),
      });
      body = response.ok ? await response.json() : null;
    } catch {
      return { ok: false, reason: 'network-error' };
    }
    if (!response.ok) {
      return { ok: false, reason: response.status === 429 ? 'rate-limited' : 'auth-expired' };
    }
    if (generation !== this.tokenGeneration || !body?.accessToken || !body?.refreshToken) {
      return { ok: false, reason: 'auth-expired' };
    }
    this.storeTokens(body.accessToken, body.refreshToken);
    return { ok: true };
  }

  // One timer at a time; arming again replaces it. A failed early refresh is
  // not retried here: the next 401 refreshes anyway.
  startProactiveRefresh() {
    this.stopProactiveRefresh();
    this.proactiveTimer = setTimeout(async () => {
      this.proactiveTimer = null;
      const result = await this.doRefresh();
      if (result.ok) this.startProactiveRefresh();
    }, PROACTIVE_REFRESH_MS);
  }

  stopProactiveRefresh() {
    if (this.proactiveTimer !== null) {
      clearTimeout(this.proactiveTimer);
      this.proactiveTimer = null;
    }
  }

  async logout() {
    if (this.refreshToken) {
      try {
        await fetch(`${this.apiUrl}/auth/logout`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ refreshToken: this.refreshToken }),
        });
      } catch {
        // The local sign-out must happen whether or not the service heard it.
      }
    }
    await this.forceLogout();
  }

  async forceLogout() {
    this.currentUser = null;
    await this.clearTokens();
    this.onLogout?.();
  }

  getUser() {
    return this.currentUser;
  }

  getToken() {
    return this.accessToken;
  }

  getTenantID() {
    return this.currentUser?.tenantID ?? null;
  }

  isLoggedIn() {
    return this.currentUser !== null;
  }

  isAdmin() {
    const role = this.currentUser?.role;
    return role === 'admin' || role === 'super-admin';
  }

  isSuperAdmin() {
    return this.currentUser?.role === 'super-admin';
  }

  updateBalance(balance) {
    if (this.currentUser) this.currentUser.balance = balance;
  }

  updateUsage(usage) {
    if (this.currentUser && usage) this.currentUser.usage = usage;
  }

  // ---- Remembered credentials (desktop build only) ----------------------------
  // The password only ever goes to the system's protected credential storage.

  get credentialService() {
    return isNativeShell ? shell?.credentials ?? null : null;
  }

  async saveCredentials(username, password) {
    const credentials = this.credentialService;
    if (!credentials) return;
    try {
      await credentials.set(CREDENTIALS_ENTRY, { username, password });
    } catch (err) {
      console.error('[Auth] remembering the login failed:', err);
    }
  }

  async loadCredentials() {
    const credentials = this.credentialService;
    if (!credentials) return null;
    try {
      const value = await credentials.get(CREDENTIALS_ENTRY);
      return isCredentials(value) ? { username: value.username, password: value.password } : null;
    } catch {
      return null; // locked or unavailable keyring: as if nothing was remembered
    }
  }

  async clearCredentials() {
    const credentials = this.credentialService;
    if (!credentials) return;
    try {
      await credentials.delete(CREDENTIALS_ENTRY);
    } catch (err) {
      console.error('[Auth] forgetting the login failed:', err);
    }
  }

  // Earlier installations kept the login in a plain store file. It is deleted
  // there only after the keyring holds it, so a locked keyring loses nothing;
  // an entry already in the keyring was written later and wins.
  async migrateLegacyCredentials() {
    const credentials = this.credentialService;
    if (!credentials || typeof shell?.store?.load !== 'function') return;
    try {
      const store = await shell.store.load(LEGACY_CREDENTIALS_FILE);
      const legacy = await store.get(CREDENTIALS_ENTRY);
      if (legacy === null || legacy === undefined) return;
      if (isCredentials(legacy) && !isCredentials(await credentials.get(CREDENTIALS_ENTRY))) {
        await credentials.set(CREDENTIALS_ENTRY, { username: legacy.username, password: legacy.password });
      }
      await store.delete(CREDENTIALS_ENTRY);
      await store.save();
    } catch (err) {
      console.error('[Auth] moving the remembered login into the keyring failed:', err);
    }
  }
}
