// Conversation manager: owns the signed-in conversation state and the one
// authentication object, and is the only part of the conversation core that
// the boot talks to.

import { AuthModule } from './auth.js';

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

// The conversation manager cannot reach the plugin layer directly (it sits
// below it), so the boot hands it the loader to run at every start.
let pluginPanelLoader = null;

export function registerPluginPanelLoader(loader) {
  pluginPanelLoader = loader;
}

// ---- Login overlay ----------------------------------------------------------

export function showLoginOverlay() {
  document.documentElement.classList.remove('has-token');
  document.getElementById('login-overlay')?.classList.remove('hidden');
  const app = document.getElementById('app');
  if (app) app.style.display = 'none';
  const loginButton = document.getElementById('overlay-btn-login');
  if (loginButton) loginButton.disabled = false;
}

export function hideLoginOverlay() {
  document.getElementById('login-overlay')?.classList.add('hidden');
  const app = document.getElementById('app');
  if (app) app.style.display = '';
}

// Sign-in, first-time setup, the health check and remembered credentials are
// not built yet. What is wired: a submitted form never reloads the page, which
// would otherwise put the typed credentials through a navigation.
export function setupLoginOverlay() {
  document.getElementById('login-form')?.addEventListener('submit', (event) => {
    event.preventDefault();
  });
}

// The account window's signed-in view is not built yet.
export function updateAuthUI() {}

// Role-dependent entries (administration icon and tile) are not built yet.
export function updateNavVisibility() {}

// ---- Conversation manager ---------------------------------------------------

// Registry, event streams, conversation list and the current conversation are
// not built yet; the plugin panel loader waits here until they are.
export async function initChat() {}

// Nothing of a signed-in user is held yet, so there is nothing to forget.
export function resetChatState() {}

// Mounting the chat view into #chat-panel is not built yet.
export function setChatView(_chatViewModule) {}

// The session event stream is not built yet, so there is nothing to subscribe.
export function registerPluginSseEvents(_plugins) {}

// No session event stream exists yet.
export function getSseClient() {
  return null;
}

// Authenticated requests (token header, single refresh on 401) are not built
// yet; failing loudly keeps callers from sending unauthenticated calls.
export function getFetchWithAuth() {
  return async () => {
    throw new Error('authenticated requests are not available yet');
  };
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
