// Authentication object: holds the token pair and the signed-in user.

const ACCESS_TOKEN_KEY = 'uvra_access_token';
const REFRESH_TOKEN_KEY = 'uvra_refresh_token';

function readStored(key) {
  try {
    return window.localStorage.getItem(key) || null;
  } catch {
    return null; // storage disabled: nothing was ever stored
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
  }

  // Reads the same keys as the constructor; the boot uses it in the desktop
  // build, where token storage may later move behind the host.
  async loadTokens() {
    return { access: readStored(ACCESS_TOKEN_KEY), refresh: readStored(REFRESH_TOKEN_KEY) };
  }

  // Token validation against the service (GET /auth/me with one refresh) is
  // not built yet; without it no stored login can be trusted, so the stored
  // tokens are kept but never taken as a signed-in state.
  async init() {
    return false;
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
}
