// Client of one server-sent event stream (the session stream and the bridge
// stream are both instances). Wraps the browser's event source with JSON
// decoding, pseudo-events of its own, reconnection with back-off and a fresh
// token before every reconnect, a heartbeat watchdog, and quick recovery when
// the network comes back or the page returns to the foreground.

// Every name the page understands; registered on every source of both streams.
export const EVENT_CATALOGUE = Object.freeze([
  'heartbeat',
  'part-updated',
  'message-created',
  'message-completed',
  'error',
  'processing',
  'finish',
  'question.asked',
  'question.replied',
  'question.rejected',
  'session-status',
  'todo.updated',
  'balance-updated',
  'schedule.uvra-task',
  'schedule.user-reminder',
  'schedule.changed',
  'handover.created',
  'handover.delivered',
  'handover.completed',
  'workspace.changed',
  'sync.file-changed',
  'plugin.changed',
  'session.error',
  'session.title-updated',
  'session.compacted',
  'system.alert',
  'tool-dispatch',
  'word.connected',
  'word.disconnected',
  'mcp.status',
  'connId',
  'mcp.bridge.request',
  'auth:disconnect',
  'suggestion-ready',
  'session.active-apps-changed',
  'conversation.active-apps-changed',
  'im.message-revoked',
  'im.typing',
  'conversation.updated',
  'im.presence',
  'im.link-requested',
  'im.link-updated',
  'im.link-removed',
  'desktop.badge',
]);

const MAX_ATTEMPTS = 30;
const MAX_DELAY_EXPONENT = 6;
const MAX_DELAY_MS = 64_000;
// The service sends a heartbeat every 30 s; three missed ones mean trouble.
const HEARTBEAT_TIMEOUT_MS = 90_000;
const READY_STATE_OPEN = 1;
const MASKED_TOKEN = '***';

// The service sends an event's fields either directly or inside `data`.
export function eventPayload(data) {
  const inner = data?.data;
  return inner !== null && typeof inner === 'object' ? inner : data;
}

// Message events carry the message in `message` of the payload or of the
// outer object, or are the message themselves.
export function eventMessage(data) {
  return eventPayload(data)?.message ?? data?.message ?? data;
}

function isEmptyData(data) {
  return data === undefined || data === null || data === '' || data === 'undefined';
}

function reconnectDelay(attempt) {
  return Math.min(2 ** Math.min(attempt, MAX_DELAY_EXPONENT) * 1000, MAX_DELAY_MS);
}

function buildUrl(baseUrl, params, { maskToken = false } = {}) {
  const pairs = params.map(([name, value]) => [
    name,
    maskToken && name === 'token' ? MASKED_TOKEN : String(value ?? ''),
  ]);
  const query = new URLSearchParams(pairs).toString();
  return query ? `${baseUrl}?${query}` : baseUrl;
}

export class SSEClient {
  #baseUrl;
  #params = [];
  #source = null;
  #connected = false;
  #attempts = 0;
  #reconnectTimer = null;
  #heartbeatTimer = null;
  #handlers = new Map();
  #extraEventTypes = new Set();
  #tokenRefresher;
  #onReconnect = null;
  #listenersInstalled = false;
  // A refused refresh stops the stream for good; only connect() revives it.
  #authRefused = false;
  // Bumped by connect(), close() and restarts of the wait, so that a refresh
  // still in flight from an older reconnect does not open a source.
  #generation = 0;

  #EventSource;
  #setTimeout;
  #clearTimeout;
  #window;
  #document;
  #logger;

  // `options.tokenRefresher` returns a promise of { ok, token, reason }. The
  // browser objects may be handed in (tests); they default to the page's own.
  constructor(url, options = {}) {
    this.#baseUrl = url;
    this.#tokenRefresher = options.tokenRefresher ?? null;
    this.#EventSource = options.EventSource ?? globalThis.EventSource;
    const setTimer = options.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
    const clearTimer = options.clearTimeout ?? ((id) => globalThis.clearTimeout(id));
    this.#setTimeout = (fn, ms) => setTimer(fn, ms);
    this.#clearTimeout = (id) => clearTimer(id);
    this.#window = options.window ?? globalThis.window ?? null;
    this.#document = options.document ?? globalThis.document ?? null;
    this.#logger = options.logger ?? globalThis.console;
  }

  connect(params = {}) {
    this.#params = Object.entries(params ?? {});
    this.#authRefused = false;
    this.#generation += 1;
    this.#cancelReconnect();
    this.#installListeners();
    this.#open();
  }

  on(type, callback) {
    const subscription = { callback };
    if (!this.#handlers.has(type)) this.#handlers.set(type, []);
    this.#handlers.get(type).push(subscription);
    return () => {
      const list = this.#handlers.get(type);
      const index = list ? list.indexOf(subscription) : -1;
      if (index !== -1) list.splice(index, 1);
    };
  }

  /** How many subscriptions are live, over all event types (diagnostics). */
  get handlerCount() {
    let count = 0;
    for (const list of this.#handlers.values()) count += list.length;
    return count;
  }

  // One failing consumer must not starve the others of the same event, nor
  // break the client's own bookkeeping around its pseudo-events.
  emit(type, data) {
    const list = this.#handlers.get(type);
    if (!list) return;
    for (const { callback } of [...list]) {
      try {
        callback(data);
      } catch (err) {
        this.#logger.error(`[SSE] Error parsing ${type}:`, err);
      }
    }
  }

  addEventType(type) {
    if (EVENT_CATALOGUE.includes(type) || this.#extraEventTypes.has(type)) return;
    this.#extraEventTypes.add(type);
    if (this.#source) this.#listenNamed(this.#source, type);
  }

  setOnReconnect(callback) {
    this.#onReconnect = callback;
  }

  close() {
    this.#generation += 1;
    this.#removeListeners();
    this.#cancelReconnect();
    this.#stopHeartbeat();
    this.#dropSource();
    this.#connected = false;
  }

  // --- sources --------------------------------------------------------------

  #open() {
    this.#logger.log('[SSE] Connecting to ' + buildUrl(this.#baseUrl, this.#params, { maskToken: true }));
    this.#dropSource();
    const source = new this.#EventSource(buildUrl(this.#baseUrl, this.#params));
    this.#source = source;
    for (const type of EVENT_CATALOGUE) this.#listenNamed(source, type);
    for (const type of this.#extraEventTypes) this.#listenNamed(source, type);
    source.addEventListener('message', (event) => this.#onUnnamed(source, event));
    source.addEventListener('open', () => this.#onOpen(source));
    source.addEventListener('error', (event) => this.#onFailure(source, event));
  }

  #dropSource() {
    if (!this.#source) return;
    this.#source.close();
    this.#source = null;
  }

  #listenNamed(source, type) {
    source.addEventListener(type, (event) => {
      // The source's own failure notice is also an `error` event; it carries
      // no data and is handled by #onFailure.
      if (source !== this.#source || isEmptyData(event.data)) return;
      this.#armHeartbeat();
      let data;
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        this.#logger.error(`[SSE] Error parsing ${type}:`, err);
        return;
      }
      this.emit(type, data);
    });
  }

  #onUnnamed(source, event) {
    if (source !== this.#source || isEmptyData(event.data)) return;
    this.#armHeartbeat();
    let data;
    try {
      data = JSON.parse(event.data);
    } catch (err) {
      this.#logger.error('[SSE] Failed to parse message:', err);
      return;
    }
    if (data?.type) this.emit(data.type, data);
    this.emit('message', data);
  }

  #onOpen(source) {
    if (source !== this.#source) return;
    // A wait started meanwhile (the network or the page came back while this
    // source was connecting) would spend a refresh and drop a healthy stream.
    this.#generation += 1;
    this.#cancelReconnect();
    const wasConnected = this.#connected;
    this.#connected = true;
    this.#attempts = 0;
    this.emit('connected', { timestamp: Date.now() });
    this.#armHeartbeat();
    if (!wasConnected && this.#onReconnect) this.#onReconnect();
  }

  #onFailure(source, event) {
    // A server-sent event named `error` reaches this listener too; only the
    // data-less notice of the source itself is a failure.
    if (source !== this.#source || typeof event?.data === 'string') return;
    const reportable = this.#connected || this.#attempts === 0;
    this.#connected = false;
    this.#stopHeartbeat();
    if (reportable) this.emit('disconnected', { reason: 'connection-lost' });
    this.#dropSource();
    this.#scheduleReconnect();
  }

  // --- reconnection -----------------------------------------------------------

  #scheduleReconnect() {
    if (this.#reconnectTimer !== null) return;
    this.#attempts += 1;
    if (this.#attempts > MAX_ATTEMPTS) {
      this.emit('disconnected', { reason: 'max-retries-exceeded' });
      return;
    }
    const delay = reconnectDelay(this.#attempts);
    this.emit('error', { reconnectIn: delay });
    this.#logger.log(`[SSE] Reconnecting in ${delay}ms (attempt ${this.#attempts}/${MAX_ATTEMPTS})`);
    const generation = this.#generation;
    this.#reconnectTimer = this.#setTimeout(() => {
      this.#reconnectTimer = null;
      this.#reconnect(generation);
    }, delay);
  }

  async #reconnect(generation) {
    if (this.#tokenRefresher) {
      let outcome;
      try {
        outcome = await this.#tokenRefresher();
      } catch (err) {
        this.#logger.error('[SSE] Token refresh failed:', err);
        outcome = null;
      }
      if (generation !== this.#generation) return;
      if (outcome?.ok) {
        this.#setParam('token', outcome.token);
      } else if (outcome?.reason === 'network-error') {
        this.#scheduleReconnect();
        return;
      } else {
        this.#authRefused = true;
        this.emit('auth-required', { reason: outcome?.reason });
        return;
      }
    }
    this.#open();
  }

  #setParam(name, value) {
    const pair = this.#params.find(([existing]) => existing === name);
    if (pair) pair[1] = value;
    else this.#params.push([name, value]);
  }

  #cancelReconnect() {
    if (this.#reconnectTimer === null) return;
    this.#clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = null;
  }

  // Start the wait afresh: failures while offline or in the background say
  // nothing about the service and must not inflate the back-off.
  #restartWait() {
    this.#generation += 1;
    this.#cancelReconnect();
    this.#attempts = 0;
    this.#scheduleReconnect();
  }

  // --- heartbeat watchdog -------------------------------------------------------

  #armHeartbeat() {
    this.#stopHeartbeat();
    this.#heartbeatTimer = this.#setTimeout(() => this.#onHeartbeatTimeout(), HEARTBEAT_TIMEOUT_MS);
  }

  #stopHeartbeat() {
    if (this.#heartbeatTimer === null) return;
    this.#clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = null;
  }

  #onHeartbeatTimeout() {
    this.#heartbeatTimer = null;
    if (!this.#connected) return;
    // The transport is alive and the browser is only holding events back.
    if (this.#source?.readyState === READY_STATE_OPEN) {
      this.#armHeartbeat();
      return;
    }
    this.#dropSource();
    this.#connected = false;
    this.emit('disconnected', { reason: 'heartbeat-timeout' });
    this.#scheduleReconnect();
  }

  // --- network and foreground recovery -------------------------------------------

  #handleOnline = () => {
    if (this.#connected || this.#authRefused) return;
    this.#restartWait();
  };

  #handleVisibilityChange = () => {
    if (this.#document?.visibilityState !== 'visible') return;
    if (this.#connected) {
      this.#armHeartbeat();
      return;
    }
    if (this.#authRefused) return;
    this.#restartWait();
  };

  #installListeners() {
    if (this.#listenersInstalled) return;
    this.#window?.addEventListener('online', this.#handleOnline);
    this.#document?.addEventListener('visibilitychange', this.#handleVisibilityChange);
    this.#listenersInstalled = true;
  }

  #removeListeners() {
    if (!this.#listenersInstalled) return;
    this.#window?.removeEventListener('online', this.#handleOnline);
    this.#document?.removeEventListener('visibilitychange', this.#handleVisibilityChange);
    this.#listenersInstalled = false;
  }
}
