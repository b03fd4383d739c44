// Service registry and event bus. Apps and the plugin layer sit above the
// conversation core and may not import it; they import these getters at load
// time and call them once the core has registered its implementations.

const NOT_REGISTERED = '[os-core] registerOsCore() 尚未调用';
const PATTERN_SUFFIX = '.*';

let registered = null;
let resolveReady;
const ready = new Promise((resolve) => {
  resolveReady = resolve;
});

// Every sign-in registers anew (the record may hold per-user functions); the
// readiness promise only marks that services exist at all, so it settles once.
export function registerOsCore(record) {
  const first = registered === null;
  registered = record;
  if (first) resolveReady();
}

export function whenReady() {
  return ready;
}

function current() {
  if (registered === null) throw new Error(NOT_REGISTERED);
  return registered;
}

export function fetchWithAuth(url, options) {
  return current().fetchWithAuth(url, options);
}

export function getAuth() {
  return current().auth;
}

export function getApiUrl() {
  return current().API_URL;
}

export function getRenderer() {
  return current().renderer;
}

export function getNotification() {
  return current().notification;
}

export function getCurrentSessionId() {
  return current().getCurrentSessionId();
}

export function copyToClipboard(text) {
  return current().copyToClipboard(text);
}

export function switchSession(id) {
  return current().switchSession(id);
}

// ---- Event bus ----------------------------------------------------------------
// Keys are exact event names or name prefixes ending in ".*". Sets keep
// insertion order, which is the order handlers run in, and ignore a handler
// added twice.

const subscriptions = new Map();

/**
 * Subscribes `handler` to an event name or a "prefix.*" pattern until the
 * returned disposer runs or `signal` aborts (a subscription made for a
 * sign-in passes the sign-in's signal and needs no bookkeeping of its own).
 * @returns {() => void} unsubscribes
 */
export function onSSEEvent(type, handler, { signal } = {}) {
  const off = () => offSSEEvent(type, handler);
  if (signal?.aborted) return off;
  let handlers = subscriptions.get(type);
  if (!handlers) {
    handlers = new Set();
    subscriptions.set(type, handlers);
  }
  handlers.add(handler);
  signal?.addEventListener('abort', off, { once: true });
  return off;
}

export function offSSEEvent(type, handler) {
  const handlers = subscriptions.get(type);
  if (!handlers) return;
  handlers.delete(handler);
  if (handlers.size === 0) subscriptions.delete(type);
}

// No try/catch on purpose: a throwing handler ends the fan-out and the error
// reaches the emitter, which owns the logging. Handler sets are copied first so
// a handler that unsubscribes itself does not disturb the iteration.
export function emitSSEEvent(type, data) {
  const exact = subscriptions.get(type);
  if (exact) {
    for (const handler of [...exact]) handler(data);
  }
  for (const [key, handlers] of [...subscriptions]) {
    if (!key.endsWith(PATTERN_SUFFIX)) continue;
    // "a.b.*" without its "*" is "a.b.", so "a.bc" never matches it.
    if (!type.startsWith(key.slice(0, -1))) continue;
    for (const handler of [...handlers]) handler(data, type);
  }
}
