// Authentication object: holds the token pair and the signed-in user, signs
// in and out, and runs the one shared token refresh.

import { isNativeShell, shell } from './platform.js';

const ACCESS_TOKEN_KEY = 'uvra_access_token';
const REFRESH_TOKEN_KEY = 'uvra_refresh_token';
const DEVICE_ID_KEY = 'uvra_device_id';

// Two minutes before the service's 15-minute access-token lifetime.
export const PROACTIVE_REFRESH_MS = 780_000;

// One stalled connection must not hold every waiting request (and, through
// the lock, every other tab) forever.
export const REFRESH_TIMEOUT_MS = 15_000;
// The local sign-out waits for the service only this long.
export const LOGOUT_TIMEOUT_MS = 3_000;

// Tabs of one browser profile share the stored pair, and a refresh token is
// single-use: two tabs presenting the same one would look like theft to the
// service, which then revokes the device. The lock lets one tab at a time
// decide whether to refresh or to take the pair another tab just rotated;
// the decision reads the journal of rotations (below), which,
// unlike local storage, every tab sees as the last lock holder left it.
const REFRESH_LOCK = 'uvra-refresh';

// ---- Token rotations shared by the tabs -------------------------------------

// Which refresh token replaced which, as the tabs of one browser profile
// learn it from each other, kept in IndexedDB.
//
// Local storage cannot serve here: each tab reads its own copy of it, which
// another tab's writes reach some time later, so a tab just handed the
// refresh lock may still read the token the previous holder spent, and
// spending it again gets the device revoked. IndexedDB answers every tab from
// one place: a rotation recorded before the lock is released is seen by the
// next holder.
//
// Only rotations are recorded, each under the digest of the spent token, so
// a tab takes over nothing but the successors of its own token.

const DATABASE = 'uvra-auth';
const STORE = 'rotations';
const BY_SPENT = 'by-spent';

// The newest rotations kept. A tab whose token is older than all of them
// has slept through the storage events that would have told it about them
// too; at 13 minutes a rotation this is about a day.
const KEPT_ROTATIONS = 100;

function openDatabase() {
  return new Promise((resolve, reject) => {
    const request = globalThis.indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => {
      // Auto-increment keys keep the order of recording for pruning.
      const store = request.result.createObjectStore(STORE, { autoIncrement: true });
      store.createIndex(BY_SPENT, 'spent', { unique: true });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('token rotation database blocked'));
  });
}

// Resolves with what `work` settles once the transaction has committed.
function inTransaction(db, mode, work) {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(STORE, mode);
    let result;
    transaction.oncomplete = () => resolve(result);
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error ?? new Error('token rotation transaction aborted'));
    work(transaction.objectStore(STORE), (value) => {
      result = value;
    });
  });
}

async function withDatabase(use) {
  const db = await openDatabase();
  try {
    return await use(db);
  } finally {
    db.close();
  }
}

async function digest(token) {
  const bytes = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(token)));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function findRecorded(db, spent) {
  return inTransaction(db, 'readonly', (store, settle) => {
    const request = store.index(BY_SPENT).get(spent);
    request.onsuccess = () => settle(request.result ?? null);
  });
}

/** False where this browser offers no shared journal (no IndexedDB or no hashing). */
function rotationsAvailable() {
  return typeof globalThis.indexedDB?.open === 'function' && typeof globalThis.crypto?.subtle?.digest === 'function';
}

/**
 * Every pair that replaced `refreshToken`, oldest first, following the chain
 * through every rotation recorded since; undefined when the journal cannot be read.
 * @returns {Promise<Array<{ accessToken: string, refreshToken: string }> | undefined>}
 */
async function readSuccessors(refreshToken) {
  if (!rotationsAvailable()) return undefined;
  try {
    return await withDatabase(async (db) => {
      const successors = [];
      let token = refreshToken;
      // Bounded, so a damaged journal that loops cannot hold the lock.
      for (let step = 0; step < KEPT_ROTATIONS; step += 1) {
        const recorded = await findRecorded(db, await digest(token));
        if (typeof recorded?.refreshToken !== 'string' || typeof recorded.accessToken !== 'string') break;
        successors.push({ accessToken: recorded.accessToken, refreshToken: recorded.refreshToken });
        token = recorded.refreshToken;
      }
      return successors;
    });
  } catch (err) {
    console.error('[Auth] reading the token rotations failed:', err);
    return undefined;
  }
}

/**
 * The newest pair that replaced `refreshToken`; null when it was never
 * recorded as spent; undefined when the journal cannot be read.
 * @returns {Promise<{ accessToken: string, refreshToken: string } | null | undefined>}
 */
export async function findSuccessor(refreshToken) {
  const successors = await readSuccessors(refreshToken);
  return successors === undefined ? undefined : successors.at(-1) ?? null;
}

/** Whether `candidate` replaced `refreshToken`, at once or later; undefined when the journal cannot be read. */
async function isSuccessor(candidate, refreshToken) {
  return (await readSuccessors(refreshToken))?.some((pair) => pair.refreshToken === candidate);
}

/** Records that `spentRefreshToken` was exchanged for `successor`; resolves once committed. */
export async function recordRotation(spentRefreshToken, successor) {
  if (!rotationsAvailable()) return;
  try {
    const spent = await digest(spentRefreshToken);
    await withDatabase((db) => inTransaction(db, 'readwrite', (store) => {
      store.put({ spent, accessToken: successor.accessToken, refreshToken: successor.refreshToken });
      const counted = store.count();
      counted.onsuccess = () => {
        let surplus = counted.result - KEPT_ROTATIONS;
        if (surplus <= 0) return;
        const oldest = store.openCursor();
        oldest.onsuccess = () => {
          const cursor = oldest.result;
          if (!cursor || surplus <= 0) return;
          cursor.delete();
          surplus -= 1;
          cursor.continue();
        };
      };
    }));
  } catch (err) {
    // Another tab may now present the spent token; nothing better is left to do.
    console.error('[Auth] recording the token rotation failed:', err);
  }
}

// ---- Authentication ---------------------------------------------------------

const CREDENTIALS_ENTRY = 'saved_credentials';
const LEGACY_CREDENTIALS_FILE = 'credentials.json';

function readStored(key) {
  try {
    return window.localStorage.getItem(key) || null;
  } catch {
    return null; // storage disabled: nothing was ever stored
  }
}

function readStoredPair() {
  return { access: readStored(ACCESS_TOKEN_KEY), refresh: readStored(REFRESH_TOKEN_KEY) };
}

// True when storage now holds `value`.
function writeStored(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
    return true;
  } catch {
    // Storage disabled or full: the tokens live in the object for this page only.
    return false;
  }
}

function timeoutSignal(ms) {
  return typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(ms) : undefined;
}

function withRefreshLock(work) {
  const locks = globalThis.navigator?.locks;
  return typeof locks?.request === 'function' ? locks.request(REFRESH_LOCK, work) : work();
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
    // Bumped by every token clear and every new session: a refresh or a
    // request that was in flight when the user signed out must neither bring
    // the old session's tokens back nor act on the next session.
    this.tokenGeneration = 0;
    // The refresh token this tab last wrote to storage or took from it. A
    // different value found there later was put there by another tab.
    this.sharedRefreshToken = this.refreshToken;
    this.signingIn = false;
    // The last of the checks of pairs other tabs stored, which run one at a time.
    this.sessionCheck = null;
    globalThis.addEventListener?.('storage', (event) => this.onSharedTokensChanged(event));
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
    const stored = writeStored(ACCESS_TOKEN_KEY, accessToken) && writeStored(REFRESH_TOKEN_KEY, refreshToken);
    if (!stored) {
      // Whatever storage still holds is spent or half of a pair; another tab
      // presenting it would get the device revoked, so it goes, and this tab
      // carries on with its own copy.
      writeStored(ACCESS_TOKEN_KEY, null);
      writeStored(REFRESH_TOKEN_KEY, null);
    }
    this.sharedRefreshToken = stored ? refreshToken : null;
  }

  // Another tab's pair, taken without writing it back.
  adoptTokens(accessToken, refreshToken) {
    this.accessToken = accessToken;
    this.refreshToken = refreshToken;
    this.sharedRefreshToken = refreshToken;
    // The pair is fresh: this tab's early refresh is due a full period from now,
    // so the tabs do not each spend a refresh for the same lifetime.
    if (this.currentUser) this.startProactiveRefresh();
  }

  async clearTokens() {
    const own = this.sharedRefreshToken;
    this.stopProactiveRefresh();
    this.tokenGeneration += 1;
    // A refresh still in flight belongs to the old session; the next caller starts afresh.
    this.refreshInFlight = null;
    this.accessToken = null;
    this.refreshToken = null;
    this.sharedRefreshToken = null;
    // Storage may by now hold a session another tab began after this one
    // ended there: that one is not this tab's to end.
    const stored = readStored(REFRESH_TOKEN_KEY);
    // An access token without its refresh token is no other tab's session
    // (sign-in stores both): a leftover half of a pair goes.
    if (stored === null) {
      writeStored(ACCESS_TOKEN_KEY, null);
      return;
    }
    if (own === null) return;
    if (stored !== own && !(await isSuccessor(stored, own))) return;
    if (readStored(REFRESH_TOKEN_KEY) !== stored) return;
    writeStored(ACCESS_TOKEN_KEY, null);
    writeStored(REFRESH_TOKEN_KEY, null);
  }

  // Signed in, or holding tokens on the way there.
  holdsSession() {
    return this.currentUser !== null || this.refreshToken !== null;
  }

  // Keeps the tabs of one browser on one session: a rotation of this tab's
  // session elsewhere is taken over, a sign-out elsewhere signs this tab out,
  // a sign-in elsewhere is followed (by a tab still signed in, once it has
  // signed out of its own session).
  onSharedTokensChanged(event) {
    if (event.key !== REFRESH_TOKEN_KEY && event.key !== null) return;
    let stored;
    try {
      if (event.storageArea !== window.localStorage) return;
      stored = { access: window.localStorage.getItem(ACCESS_TOKEN_KEY), refresh: window.localStorage.getItem(REFRESH_TOKEN_KEY) };
    } catch {
      return;
    }
    if (stored.refresh === this.sharedRefreshToken) return;
    if (stored.refresh === null) {
      this.sharedRefreshToken = null;
      if (this.holdsSession()) {
        this.forceLogout().catch((err) => console.error('[Auth] signing out after another tab did failed:', err));
      }
    } else if (this.holdsSession()) {
      this.queueSessionCheck();
    } else {
      this.followStoredSession(stored);
    }
  }

  followStoredSession(stored) {
    if (this.signingIn) return;
    this.followSharedSession(stored.access, stored.refresh).catch((err) => {
      console.error('[Auth] following the sign-in of another tab failed:', err);
    });
  }

  // One check at a time, each deciding on what storage and this tab hold when it runs.
  queueSessionCheck() {
    this.sessionCheck = (this.sessionCheck ?? Promise.resolve())
      .then(() => this.checkSharedSession())
      .catch((err) => console.error('[Auth] checking the session another tab stored failed:', err));
  }

  // A stored pair is this session's only when it replaced this tab's own
  // refresh token. Any other pair is a session begun elsewhere after this
  // one ended there; carrying on with it would act as its user under the
  // previous user's name, state and caches. This tab signs out instead,
  // leaving that session and the stored pair alone, and follows it.
  async checkSharedSession() {
    if (this.holdsSession()) {
      // Under the lock: a tab that rotated the pair has recorded the rotation before letting go.
      const replaced = await withRefreshLock(() => this.takeSharedPairIfOwn());
      if (!replaced) return;
      // A sign-out elsewhere may have come first.
      if (this.holdsSession()) await this.forceLogout();
    }
    const stored = readStoredPair();
    if (stored.refresh === null || stored.refresh === this.sharedRefreshToken) return;
    if (!this.holdsSession()) this.followStoredSession(stored);
  }

  // True when storage holds another session; takes the stored pair when it continues this one.
  async takeSharedPairIfOwn() {
    const stored = readStoredPair();
    if (stored.refresh === null || stored.refresh === this.sharedRefreshToken || !this.holdsSession()) return false;
    const generation = this.tokenGeneration;
    const own = await this.continuesSession(stored);
    if (generation !== this.tokenGeneration) return false;
    if (!own) return true;
    this.adoptTokens(stored.access, stored.refresh);
    return false;
  }

  // The journal tells whether `stored` replaced this tab's refresh token;
  // without it, the service tells whether it names this tab's user.
  async continuesSession(stored) {
    const successor = this.refreshToken ? await isSuccessor(stored.refresh, this.refreshToken) : undefined;
    if (successor !== undefined) return successor;
    const userId = this.currentUser?.id;
    if (!userId || !stored.access) return false;
    try {
      const response = await this.fetchMe(stored.access, timeoutSignal(REFRESH_TIMEOUT_MS));
      return response.ok && (await readJsonOrNull(response))?.user?.id === userId;
    } catch {
      return false; // unreachable: nothing shows the pair is this user's
    }
  }

  // Storage belongs to the tab that signed in; a pair that does not
  // validate here is dropped from this tab only.
  async followSharedSession(accessToken, refreshToken) {
    this.tokenGeneration += 1;
    const generation = this.tokenGeneration;
    this.adoptTokens(accessToken, refreshToken);
    let user = null;
    try {
      const response = await this.fetchMe();
      if (response.ok) user = (await readJsonOrNull(response))?.user ?? null;
    } catch {
      // Unreachable: stay signed out here.
    }
    if (generation !== this.tokenGeneration || this.currentUser !== null) return;
    if (!user) {
      this.accessToken = null;
      this.refreshToken = null;
      return;
    }
    this.currentUser = user;
    this.startProactiveRefresh();
    this.onLoginSuccess?.();
  }

  async fetchMe(accessToken = this.accessToken, signal = undefined) {
    return fetch(`${this.apiUrl}/auth/me`, {
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      signal,
    });
  }

  // Validates the stored tokens at boot. A sign-out or another session while
  // the validation travels outdates it: it then acts on nothing, since its
  // answer speaks of a session this tab no longer holds.
  async init() {
    if (!this.accessToken && !this.refreshToken) return false;
    const generation = this.tokenGeneration;
    let user = null;
    try {
      user = await this.validateStoredTokens();
    } catch (err) {
      // Unreachable: nothing stored can be trusted.
      console.error('[Auth] token validation failed:', err);
    }
    if (generation !== this.tokenGeneration) return false;
    if (!user) {
      await this.clearTokens();
      return false;
    }
    this.currentUser = user;
    this.startProactiveRefresh();
    return true;
  }

  // The user the stored tokens belong to, after at most one refresh; null when refused.
  async validateStoredTokens() {
    if (!this.accessToken && !(await this.doRefresh()).ok) return null;
    let response = await this.fetchMe();
    if (response.status === 401 && this.refreshToken) {
      if (!(await this.doRefresh()).ok) return null;
      response = await this.fetchMe();
    }
    return response.ok ? (await readJsonOrNull(response))?.user ?? null : null;
  }

  async signIn(path, username, password, fallbackMessage) {
    const deviceId = this.getDeviceId();
    let response;
    let body;
    this.signingIn = true;
    try {
      response = await fetch(`${this.apiUrl}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Device-ID': deviceId },
        body: JSON.stringify({ username, password, deviceId }),
      });
      body = await readJsonOrNull(response);
    } finally {
      this.signingIn = false;
    }
    if (!response.ok || !body?.user || !body.accessToken || !body.refreshToken) {
      throw new Error(body?.error || fallbackMessage);
    }
    // Tokens first: phase 2 starts inside onLoginSuccess and its first
    // requests must already carry the new access token.
    this.tokenGeneration += 1;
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
    const generation = this.tokenGeneration;
    const presented = this.refreshToken;
    return withRefreshLock(() => this.refreshExclusive(generation, presented));
  }

  // Runs with the lock held. `presented` is the token this tab meant to
  // spend; another tab may have spent it while this one waited.
  async refreshExclusive(generation, presented) {
    const settledMeanwhile = () => {
      if (generation !== this.tokenGeneration) return { ok: false, reason: 'superseded' };
      if (!presented) return { ok: false, reason: 'auth-expired' };
      // Taken over from another tab (a storage event) while waiting.
      if (this.refreshToken !== presented) {
        return this.refreshToken ? { ok: true } : { ok: false, reason: 'auth-expired' };
      }
      return null;
    };
    let settled = settledMeanwhile();
    if (settled) return settled;
    const elsewhere = await this.spentElsewhere(presented);
    settled = settledMeanwhile();
    if (settled) return settled;
    if (elsewhere?.ended) return { ok: false, reason: 'auth-expired' };
    if (elsewhere) {
      this.adoptTokens(elsewhere.accessToken, elsewhere.refreshToken);
      return { ok: true };
    }

    const deviceId = this.getDeviceId();
    let response;
    let body;
    try {
      response = await fetch(`${this.apiUrl}/auth/refresh`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Device-ID': deviceId },
        body: JSON.stringify({ refreshToken: presented, deviceId }),
        signal: timeoutSignal(REFRESH_TIMEOUT_MS),
      });
      body = response.ok ? await response.json() : null;
    } catch {
      // Unreachable, unreadable, or timed out.
      return generation === this.tokenGeneration ? { ok: false, reason: 'network-error' } : { ok: false, reason: 'superseded' };
    }
    if (generation !== this.tokenGeneration) return { ok: false, reason: 'superseded' };
    if (!response.ok) {
      return { ok: false, reason: response.status === 429 ? 'rate-limited' : 'auth-expired' };
    }
    if (!body?.accessToken || !body?.refreshToken) return { ok: false, reason: 'auth-expired' };
    this.storeTokens(body.accessToken, body.refreshToken);
    // Before the lock goes: the next holder, in this tab or another, must
    // take the new pair instead of presenting the spent token.
    await recordRotation(presented, { accessToken: body.accessToken, refreshToken: body.refreshToken });
    return { ok: true };
  }

  // What another tab did with `presented`: the pair it was exchanged for,
  // { ended: true } when that tab signed out, or null when the token is
  // still this tab's to spend.
  async spentElsewhere(presented) {
    const successor = await findSuccessor(presented);
    if (successor !== undefined) return successor;
    // No journal in this browser: local storage is the next best answer,
    // though it may lag behind another tab's latest write.
    const stored = readStoredPair();
    if (stored.refresh === this.sharedRefreshToken) return null;
    if (stored.refresh === null || !(await this.continuesSession(stored))) return { ended: true };
    return { accessToken: stored.access, refreshToken: stored.refresh };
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
          signal: timeoutSignal(LOGOUT_TIMEOUT_MS),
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
