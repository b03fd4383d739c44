// Conversation manager: owns the signed-in conversation state and is the
// only part of the conversation core that the boot talks to. Every stream
// event enters through one dispatcher, decoded once, and reaches its owner
// from there: the chat view, the list, the question handler, the plan panel
// or the registry's event bus.

import { isNativeShell } from './platform.js';
import { emitSSEEvent, registerOsCore } from './os-core.js';
import { Desktop } from './desktop.js';
import { windowConfig } from './builtin-apps.js';
import { AppState } from './app-state.js';
import { Render } from './render.js';
import { ConnectionAlert, sendBrowserNotification, sendDesktopNotification, showBanner } from './notification.js';
import { handleMcpStatus, setSseStatus } from './status-indicator.js';
import { SSEClient, eventPayload } from './sse-client.js';
import { Cursor, advanceCursor } from './cursor.js';
import { isOwnWebMessage } from './im/message-shape.js';
import { alertDialog } from './im/dialogs.js';
import { installFileLinkHandler } from './file-links.js';
import { createConversationList } from './im/im-list.js';
import { ConversationSync } from './im/conversation-sync.js';
import { decodeStreamEvent } from './stream-event.js';
import { auth, copyToClipboard, fetchWithAuth, getApiUrl } from './session.js';
import { bindAccountWindow, updateAuthUI, updateNavVisibility } from './account-ui.js';
import { dismissLoadingScreen } from './loading-screen.js';
import {
  forgetAlerts, forwardToFrame, importShareCard, raiseSystemAlert, showChannelBanner, showPluginNotice,
} from './stream-notices.js';
// Built with their own features; until then their exports are absent and
// the events meant for them are dropped.
import * as questions from './question-handler.js';
import * as todo from './todo.js';

const API_URL = getApiUrl();

// The conversation manager's own renderer; the question UI reaches it through the registry.
const renderer = new Render();

const CATCHUP_FAILED_ALERT = {
  id: 'catchup:failed',
  severity: 'warning',
  message: '消息同步失败，部分消息可能未显示，请刷新页面',
};
const START_CHAT_MESSAGE = 'uvra:start-chat';

const byId = (id) => document.getElementById(id);

// The conversation manager cannot reach the plugin layer directly (it sits
// below it), so the boot hands it the loader to run at every start.
let pluginPanelLoader = null;

export function registerPluginPanelLoader(loader) {
  pluginPanelLoader = loader;
}

// The app bridge (a higher layer) tells which windows are registered app frames.
let isAppFrameWindow = () => false;

export function setAppFrameCheck(check) {
  isAppFrameWindow = typeof check === 'function' ? check : () => false;
}

const state = {
  statusMap: new Map(),
  chatView: null,
  imContacts: null,
  imPresence: null,
  planPanel: null,
  list: null,
  // Everything the signed-in user's session started; ended at sign-out.
  lifetime: null,
  // App names whose stream events this sign-in forwards.
  pluginEvents: new Set(),
};

// ---- Event streams --------------------------------------------------------------

// Both streams present a fresh access token at every reconnect.
async function refreshForStream() {
  const outcome = await auth.doRefresh();
  if (!outcome?.ok) return outcome ?? { ok: false };
  return { ok: true, token: auth.getToken() ?? '' };
}

// One session stream per page life; each sign-in subscribes to it anew.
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
  state.chatView?.setCatchingUp(active);
  showConnectionState();
}

// The catching-up state belongs to the open conversation: leaving one
// whose catch-up still runs must not leave the input disabled.
function showCatchingUpOfOpen() {
  setCatchingUpUI(sync.openIsCatchingUp());
}

// ---- Contexts and catch-up ------------------------------------------------------

const sync = new ConversationSync({
  fetchMessages: (conversationId, cursor) => fetchWithAuth(
    `${API_URL}/conversations/${encodeURIComponent(conversationId)}/messages?after=${encodeURIComponent(cursor)}`,
  ),
  cursors: { get: (id) => Cursor.get(id), advance: advanceCursor },
  generation: () => auth.tokenGeneration,
  view: () => state.chatView,
  dispatch: (event) => dispatch(event),
  showCatchingUp: (active) => setCatchingUpUI(active),
  catchupFailed: () => raiseSystemAlert(CATCHUP_FAILED_ALERT),
  questionAsked: (item) => onQuestionAsked(item),
});

export function getConversationContext(conversationId) {
  return sync.context(conversationId);
}

export function hasConversationContext(conversationId) {
  return sync.has(conversationId);
}

function viewShows(conversationId) {
  return Boolean(conversationId) && state.chatView?.conversationID === conversationId;
}

function runCatchup(conversationId, fromStart) {
  sync.run(conversationId, fromStart).catch((err) => console.error('[Catchup] failed:', err));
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
  'im.message-revoked',
  'im.typing',
  'conversation.updated',
]);

/** Every event the manager subscribes to enters here, decoded once. */
export function handleSSEEvent(type, data) {
  sync.route(decodeStreamEvent(type, data));
}

// The view may hold the message already (its send was confirmed first):
// the cursor moves past it all the same.
function takeInMessage(conversationId, message) {
  const context = sync.context(conversationId);
  if (!context.messageMap.has(message.id)) context.messageMap.set(message.id, message);
  advanceCursor(conversationId, message.id);
}

function onMessageCreated(event) {
  const { message, conversationId } = event;
  if (!message?.id || !conversationId) return;
  if (viewShows(conversationId)) {
    takeInMessage(conversationId, message);
    return;
  }
  if (conversationId === sync.openId) return;
  if (message.parentID) return; // sub-agent conversations are never listed
  // Kept for a quick open, but the cursor stays where the last catch-up left
  // it: the stream may have lost messages of this conversation before this
  // one, and only a catch-up from there brings them back when it is opened.
  const context = sync.context(conversationId);
  if (!context.messageMap.has(message.id)) context.messageMap.set(message.id, message);
  state.list?.bubble(event.data);
  if (isOwnSessionStart(message)) return;
  const text = event.payload?.text ?? event.data?.text ?? '';
  showChannelBanner(message, text, () => switchConversation(conversationId));
}

// The first message of a session this page is creating arrives before the
// view learns the session's id: the user's own words are not news to them.
function isOwnSessionStart(message) {
  return message.role === 'user' && state.chatView?.isStartingSession() === true && isOwnWebMessage(message, auth.getUser()?.id);
}

function onMessageCompleted(event) {
  const { message, conversationId } = event;
  if (!conversationId) return;
  if (conversationId === sync.openId) {
    if (!message.id) return;
    const context = sync.context(conversationId);
    advanceCursor(conversationId, message.id);
    context.messageMap.set(message.id, message);
    if (message.tokens?.total != null) context.lastTokens = message.tokens.total;
    state.list?.scheduleReadCursor(conversationId);
    return;
  }
  state.list?.bubble(event.data);
}

function onTitleUpdated(inner) {
  const id = inner?.sessionID;
  if (!id) return;
  const title = String(inner.title ?? '');
  state.list?.setTitle(id, title);
  state.chatView?.setTitle(id, title);
}

function onBalanceUpdated(inner) {
  const user = auth.getUser();
  if (!user || user.role === 'user') return;
  if (inner?.tenantID === undefined || inner.tenantID !== user.tenantID) return;
  auth.updateBalance(inner.balance);
  if (inner.usage) auth.updateUsage(inner.usage);
  updateAuthUI();
}

// Events of the open conversation the chat view draws; the view checks the
// conversation itself, since it may show a conversation the manager does not
// count as open (a new session whose id it has just learnt).
const VIEW_EVENTS = new Set([
  'message-created',
  'part-updated',
  'message-completed',
  'suggestion-ready',
  'session-status',
  'im.message-revoked',
  'im.typing',
  'conversation.updated',
]);

function dispatch(event) {
  dispatchToManager(event);
  if (VIEW_EVENTS.has(event.type)) state.chatView?.handleEvent(event);
}

function dispatchToManager(event) {
  const { type, payload: inner } = event;
  switch (type) {
    case 'message-created':
      onMessageCreated(event);
      return;
    case 'part-updated':
    case 'suggestion-ready':
    case 'processing':
    case 'im.message-revoked':
    case 'im.typing':
      return; // the chat view's alone
    case 'message-completed':
      onMessageCompleted(event);
      return;
    case 'conversation.updated':
      // The open one's header is the chat view's; the list row is renamed here.
      if (inner?.change === 'title' && typeof inner.conversationID === 'string') {
        state.list?.refreshTitle(inner.conversationID);
      }
      return;
    case 'question.asked':
      if (inner?.sessionID === sync.openId) questions.QuestionHandler?.handleQuestionAsked?.(inner);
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
      const id = event.conversationId;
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
      if (inner?.sessionID === sync.openId) state.planPanel?.updateTodos?.(inner.todos);
      return;
    case 'balance-updated':
      onBalanceUpdated(inner);
      return;
    case 'sync.file-changed':
      // The folder sync of the desktop build listens for this window event.
      window.dispatchEvent(new CustomEvent('sync-file-changed', { detail: inner }));
      return;
    case 'session.error':
      if (inner?.sessionID === sync.openId) console.error('[SSE] session.error:', inner?.error?.message);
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
    forwardToFrame(pluginName, type, event.data);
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

function closeStreamAndSignOut() {
  sseClient.close();
  auth.forceLogout().catch((err) => console.error('[Auth] forced logout failed:', err));
}

function subscribeStream(lifetime) {
  const on = (type, handler) => lifetime.add(sseClient.on(type, handler));
  on('connected', () => {
    setConnectionState('connected');
    ConnectionAlert.onConnected();
    setSseStatus(true, '已连接');
    if (sync.openId) runCatchup(sync.openId, false);
  });
  on('disconnected', () => {
    setConnectionState('disconnected');
    ConnectionAlert.onDisconnected();
    setSseStatus(false, '连接已断开');
  });
  on('error', () => setConnectionState('reconnecting'));
  on('auth:disconnect', () => closeStreamAndSignOut());
  on('auth-required', (data) => {
    // "superseded": another sign-in replaced the session that asked; the
    // new one opens its own stream.
    if (data?.reason === 'superseded') return;
    console.log('[SSE] Auth required:', data?.reason);
    closeStreamAndSignOut();
  });
  for (const type of HELD_EVENTS) on(type, (data) => handleSSEEvent(type, data));
}

/** Subscribes the stream events of the apps the signed-in user has, for this sign-in. */
export function registerPluginSseEvents(plugins) {
  const lifetime = state.lifetime;
  if (!lifetime || lifetime.ended) return;
  for (const plugin of Array.isArray(plugins) ? plugins : []) {
    const name = plugin?.name;
    if (typeof name !== 'string' || name === '' || state.pluginEvents.has(name)) continue;
    state.pluginEvents.add(name);
    const notify = `plugin.${name}.notify`;
    const event = `plugin.${name}.event`;
    sseClient.addEventType(notify);
    sseClient.addEventType(event);
    lifetime.add(sseClient.on(notify, (data) => handleSSEEvent(notify, data)));
    lifetime.add(sseClient.on(event, (data) => forwardToFrame(name, event, data)));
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
  if (id === sync.openId && viewShows(id)) return;
  const list = state.list;
  const previous = sync.openId;
  if (previous && previous !== id) list?.patchReadCursor(previous);
  sync.openId = id;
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
    state.chatView.open(record).catch((err) => console.error('[Chat] opening the conversation failed:', err));
  }
  retarget(id);
  sync.prune(id);
}

/** Shows `conv` without re-targeting the stream (the contacts helper created it). */
export function openIMConversation(conv) {
  if (!conv?.id) return;
  sync.openId = conv.id;
  showCatchingUpOfOpen();
  rememberOpened(conv.id);
  state.list?.markActive(conv.id);
  state.chatView?.open(conv).catch((err) => console.error('[Chat] opening the conversation failed:', err));
}

/** A new AI conversation that exists only once its first message is sent. */
export function createSession() {
  state.planPanel?.clear?.();
  sync.openId = null;
  showCatchingUpOfOpen();
  state.chatView?.startDraft();
  state.list?.markActive(null);
}

export function onChatViewNewSession(id) {
  if (typeof id !== 'string' || id === '') return;
  sync.openId = id;
  rememberOpened(id);
  retarget(id);
  runCatchup(id, true);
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

function onWindowMessage(event) {
  const data = event.data;
  if (!data || typeof data !== 'object' || data.type !== START_CHAT_MESSAGE) return;
  if (typeof data.userId !== 'string' || data.userId === '') return;
  if (!isAppFrameWindow(event.source)) return;
  state.list?.startDirectChat(data.userId);
}

// ---- Start and end of a sign-in ----------------------------------------------------

/** Shows the administration entries (and the list's feedback filter) to whom they belong. */
export function updateRoleVisibility() {
  updateNavVisibility();
  state.list?.updateFeedbackFilter(auth.isSuperAdmin());
}

function startConversationList(lifetime) {
  const list = createConversationList({
    container: byId('conversation-list'),
    fetchWithAuth,
    getUser: () => auth.getUser(),
    getOpenId: () => sync.openId,
    getStatusType: (id) => state.statusMap.get(id)?.type,
    switchTo: (id) => switchConversation(id),
    startNewAiDraft: () => createSession(),
    onOpenDeleted: () => {
      sync.openId = null;
      state.chatView?.close();
    },
    showBanner,
    chatPanel: byId('chat-panel'),
  });
  list.bind();
  state.list = list;
  // The next account starts from an empty list.
  lifetime.add(() => {
    list.dispose();
    list.reset();
    list.render();
    if (state.list === list) state.list = null;
  });
  return list;
}

// The built-in windows this module registers, in registration order (the
// dock's order); the app store reacts to the open event itself.
const OWN_WINDOWS = ['user', 'appstore', 'workspace'];

function wireSignedInPage(lifetime) {
  const { signal } = lifetime;
  bindAccountWindow(signal);
  Desktop.init();
  for (const key of OWN_WINDOWS) Desktop.registerWindow(windowConfig(key));
  const panel = byId('chat-panel');
  panel?.addEventListener('im-card-import', (event) => {
    importShareCard(event.detail).catch((err) => console.error('[Chat] share-card import failed:', err));
  }, { signal });
  // The view's back button closed it: nothing is open any more, and the
  // same conversation can be opened again from the list.
  panel?.addEventListener('chatview-closed', () => {
    sync.openId = null;
    showCatchingUpOfOpen();
    state.list?.markActive(null);
  }, { signal });
  window.addEventListener('message', onWindowMessage, { signal });
  lifetime.add(installFileLinkHandler(document, {
    getApiUrl: () => API_URL,
    getToken: () => auth.accessToken,
    fetchWithAuth,
    alert: (text) => alertDialog(text),
    getPreview: () => window.FilePreview ?? null,
    // The desktop window has no download manager: files go where the user picks.
    saveToDisk: isNativeShell
      ? (url, name) => import('./native-download.js').then(({ downloadToDisk }) => downloadToDisk(url, name))
      : null,
  }));
}

// Takes the signed-in user's chat view and mounts it into the chat panel;
// the view is the boot's, the manager only stops using it at the end.
function useChatView(lifetime, { chatView = null, imContacts = null, imPresence = null }) {
  state.chatView = chatView;
  state.imContacts = imContacts;
  state.imPresence = imPresence;
  const panel = byId('chat-panel');
  if (chatView && !chatView.container && panel) chatView.mount(panel);
  const planHost = chatView?.planContainer ?? null;
  state.planPanel = planHost && typeof todo.TodoUI === 'function' ? new todo.TodoUI(planHost) : null;
  lifetime.add(() => {
    state.chatView = null;
    state.imContacts = null;
    state.imPresence = null;
    state.planPanel = null;
  });
}

// Forgets everything of the signed-out user, so the next account starts
// from an empty list, no stream and the profile view with empty fields.
function forgetSignedInState() {
  sseClient.close();
  ConnectionAlert.reset();
  state.statusMap.clear();
  state.pluginEvents.clear();
  sync.clear();
  forgetAlerts();
  Cursor.clear();
  setCatchingUpUI(false);
}

// The preview is a classic script loaded after the modules: it gets the
// authenticated request and the current token from here, not from imports.
function injectIntoFilePreview() {
  const preview = window.FilePreview;
  if (typeof preview?.injectFetch !== 'function') return;
  preview.injectFetch(fetchWithAuth);
  preview.injectAuth(() => auth.getToken());
}

/**
 * Starts the signed-in application for the sign-in whose `lifetime` is
 * given: registry, streams, the wiring of this sign-in, the chat view, the
 * conversation list and the conversation to show. Everything it starts ends
 * with the lifetime. Answers false when the user signed out before it was
 * done; the rest of the boot is then nobody's.
 */
export async function initChat(lifetime, chatViewModule = {}) {
  const generation = auth.tokenGeneration;
  state.lifetime = lifetime;
  lifetime.add(() => {
    if (state.lifetime === lifetime) state.lifetime = null;
  });
  lifetime.add(forgetSignedInState);
  useChatView(lifetime, chatViewModule);
  const list = startConversationList(lifetime);
  // The list is drawn afresh, and what the stream lost while it was down
  // (announcements of new messages elsewhere) is asked for.
  sseClient.setOnReconnect(() => {
    list.render();
    list.syncRecent().catch((err) => console.error('[Chat] checking recent conversations failed:', err));
  });
  lifetime.add(() => sseClient.setOnReconnect(null));

  injectIntoFilePreview();
  registerOsCore({
    fetchWithAuth,
    auth,
    API_URL,
    renderer,
    notification: { showBanner, sendBrowserNotification, sendDesktopNotification },
    getCurrentSessionId: () => sync.openId,
    copyToClipboard,
    switchSession: switchConversation,
  });

  if (isNativeShell) await closeBridgeSSE();
  if (auth.tokenGeneration !== generation || lifetime.ended) return false;
  openBridgeSSE();
  subscribeStream(lifetime);

  wireSignedInPage(lifetime);
  updateAuthUI();
  updateRoleVisibility();
  setConnectionState('connecting');

  if (pluginPanelLoader) {
    Promise.resolve()
      .then(pluginPanelLoader)
      .catch(() => {
        // The loader logs its own failures; a missing plugin list costs only plugin windows.
      });
  }

  await openCurrentConversation(generation);
  if (auth.tokenGeneration !== generation || lifetime.ended || list !== state.list) return false;
  dismissLoadingScreen();
  return true;
}

// ---- Callbacks handed to the chat view --------------------------------------

export function refreshConversationList() {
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

/** For the boot's diagnostics and the tests: the open conversation. */
export function getOpenConversationId() {
  return sync.openId;
}
