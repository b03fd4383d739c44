// Per-app state store: `ui` and `workspace` layers in local storage,
// `business` on the service, partitioned by tenant and user.

import { fetchWithAuth, getApiUrl } from './os-core.js';

const KEY_PREFIX = 'uvra:appstate:';
const SIGNED_OUT_DURING_LOAD = '[AppState] signed out while the state was loading';
const LOCAL_LAYERS = ['ui', 'workspace'];

let tenantID = null;
let userID = null;
let readyCallbacks = [];
const instances = new Map();

// Page-wide and identity-free on purpose: components watch keys from their
// first render, long before anyone has signed in, and keep watching across
// account switches.
const watchers = new Map();

function isReady() {
  return tenantID !== null && tenantID !== undefined && userID !== null && userID !== undefined;
}

// Read at each call rather than captured at load, so a page whose storage is
// disabled (access throws) still loads this module and reads as empty.
function storage() {
  return globalThis.localStorage;
}

function localKey(appId, layer) {
  return `${KEY_PREFIX}${tenantID}:${userID}:${appId}:${layer}`;
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function readObject(key) {
  try {
    const raw = storage().getItem(key);
    if (raw === null) return {};
    const parsed = JSON.parse(raw);
    return isPlainObject(parsed) ? parsed : {};
  } catch {
    return {}; // corrupt or unreadable: the next write replaces it
  }
}

function writeObject(key, value) {
  try {
    storage().setItem(key, JSON.stringify(value));
  } catch (err) {
    // Local layers are a cache of preferences; a full or disabled storage
    // costs the preference, not the page.
    console.error('[AppState] write failed:', key, err);
  }
}

function watcherKey(appId, layer, key) {
  return `${appId}:${layer}:${key}`;
}

function notify(appId, layer, key, value) {
  const callbacks = watchers.get(watcherKey(appId, layer, key));
  if (!callbacks) return;
  for (const callback of [...callbacks]) callback(value);
}

function createLocalLayer(appId, layer) {
  // Identity is read at every call: a layer handed out before init (or kept
  // by a caller across a sign-in) must follow whoever is signed in now.
  const read = () => readObject(localKey(appId, layer));
  const write = (value) => {
    if (isReady()) writeObject(localKey(appId, layer), value);
  };

  const get = (key) => {
    const record = read();
    return Object.hasOwn(record, key) ? record[key] : null;
  };

  return {
    get,
    set(key, value) {
      // A computed member, so a key like "__proto__" stays an ordinary member.
      write({ ...read(), [key]: value });
      notify(appId, layer, key, value);
    },
    merge(partial) {
      write({ ...read(), ...partial });
      for (const key of Object.keys(partial)) notify(appId, layer, key, partial[key]);
    },
    getAll() {
      return { ...read() };
    },
    watch(key, callback) {
      const id = watcherKey(appId, layer, key);
      let callbacks = watchers.get(id);
      if (!callbacks) {
        callbacks = new Set();
        watchers.set(id, callbacks);
      }
      callbacks.add(callback);
      callback(get(key));
      return () => {
        const set = watchers.get(id);
        if (!set) return;
        set.delete(callback);
        if (set.size === 0) watchers.delete(id);
      };
    },
    clear() {
      write({});
    },
  };
}

async function readJson(response) {
  const body = await response.json();
  if (!response.ok) {
    throw new Error(body?.error || `HTTP ${response.status}`);
  }
  return body;
}

function identity() {
  return `${tenantID}:${userID}`;
}

function createBusinessLayer(appId) {
  // The cache belongs to the identity it was loaded for: a layer kept by a
  // caller across a sign-in must not hand the next user the last one's state.
  let cache = null;
  let cacheOwner = null;
  let loading = null;
  // Local changes, numbered. A load applies the answer with every change
  // made after its GET left on top, so a clear or set made while the answer
  // travelled is neither undone by it nor lost. Replaying beats asking
  // again: the service may handle the GET before or after the DELETE or
  // PATCH, and the replay gives the same cache either way.
  let version = 0;
  let journal = [];
  let loadsInFlight = 0;
  // The newest load applied; an older one answering later is out of date.
  let loadsStarted = 0;
  let appliedLoad = 0;

  const url = () => `${getApiUrl()}/api/app-state/${encodeURIComponent(appId)}`;

  function change(entry) {
    version += 1;
    if (loadsInFlight > 0) journal.push({ version, ...entry });
    cacheOwner = identity();
  }

  // One GET; false when the identity changed while it travelled, since the
  // answer (or the failure) then belongs to the previous user.
  async function fetchOnce() {
    const owner = identity();
    const startedAt = version;
    loadsStarted += 1;
    const load = loadsStarted;
    loadsInFlight += 1;
    try {
      let body;
      try {
        body = await readJson(await fetchWithAuth(url(), { method: 'GET' }));
      } catch (err) {
        if (owner !== identity()) return false;
        throw err;
      }
      if (owner !== identity()) return false;
      if (load < appliedLoad) return true;
      let data = isPlainObject(body?.data) ? { ...body.data } : {};
      for (const entry of journal) {
        if (entry.version <= startedAt) continue;
        data = entry.cleared ? {} : { ...data, [entry.key]: entry.value };
      }
      cache = data;
      cacheOwner = owner;
      appliedLoad = load;
      return true;
    } finally {
      loadsInFlight -= 1;
      if (loadsInFlight === 0) journal = [];
    }
  }

  // Concurrent first reads share one GET. A failed load leaves the cache
  // empty-handed (null), so the next read asks again instead of working on
  // an empty object the service never sent.
  function ensureLoaded() {
    if (cache !== null && cacheOwner === identity()) return Promise.resolve(cache);
    loading ??= layer.load().finally(() => {
      loading = null;
    });
    return loading;
  }

  const layer = {
    async load() {
      while (!(await fetchOnce())) {
        // The answer was the previous user's; only a signed-in successor asks again.
        if (!isReady()) throw new Error(SIGNED_OUT_DURING_LOAD);
      }
      return cache;
    },
    async get(key) {
      const data = await ensureLoaded();
      return Object.hasOwn(data, key) ? data[key] : null;
    },
    // Optimistic: the cache holds the new value before the request leaves and
    // keeps it when the request fails; the caller learns of the failure.
    async set(key, value) {
      await ensureLoaded();
      change({ key, value });
      cache = { ...cache, [key]: value };
      await readJson(
        await fetchWithAuth(url(), { method: 'PATCH', body: JSON.stringify({ [key]: value }) }),
      );
    },
    async getAll() {
      return { ...(await ensureLoaded()) };
    },
    async clear() {
      change({ cleared: true });
      cache = {};
      await readJson(await fetchWithAuth(url(), { method: 'DELETE' }));
    },
  };
  return layer;
}

function createInstance(appId) {
  const instance = { business: createBusinessLayer(appId) };
  for (const layer of LOCAL_LAYERS) instance[layer] = createLocalLayer(appId, layer);
  return instance;
}

export const AppState = {
  init(nextTenantID, nextUserID) {
    tenantID = nextTenantID;
    userID = nextUserID;
    instances.clear();
    const queued = readyCallbacks;
    readyCallbacks = [];
    for (const callback of queued) {
      try {
        callback();
      } catch (err) {
        console.error('[AppState] ready callback failed:', err);
      }
    }
  },

  onReady(callback) {
    if (isReady()) callback();
    else readyCallbacks.push(callback);
  },

  isReady,

  for(appId) {
    let instance = instances.get(appId);
    if (!instance) {
      instance = createInstance(appId);
      instances.set(appId, instance);
    }
    return instance;
  },

  clearLocal() {
    if (isReady()) {
      // The trailing ":" keeps user "u1" from matching the keys of user "u10".
      const prefix = `${KEY_PREFIX}${tenantID}:${userID}:`;
      try {
        const store = storage();
        const doomed = [];
        for (let i = 0; i < store.length; i += 1) {
          const key = store.key(i);
          if (key !== null && key.startsWith(prefix)) doomed.push(key);
        }
        for (const key of doomed) store.removeItem(key);
      } catch (err) {
        console.error('[AppState] clearing local state failed:', err);
      }
    }
    instances.clear();
    tenantID = null;
    userID = null;
  },
};
