// Entry module: boots the page once per load. It is the one module that may
// import both the conversation core and the built-in apps and plugin layer;
// the conversation core reaches plugins only through the loader registered here.

import { isNativeShell } from './platform.js';
import { runClientMigrations } from './migration/client-migration.js';
import { auth, fetchWithAuth, getApiUrl } from './session.js';
import { hideLoginOverlay, setupLoginOverlay, showLoginOverlay, updateAuthUI } from './account-ui.js';
import { dismissLoadingScreen } from './loading-screen.js';
import { Lifetime } from './lifetime.js';
import {
  initChat,
  updateRoleVisibility,
  registerPluginPanelLoader,
  registerPluginSseEvents,
  getSseClient,
  closeBridgeSSE,
  refreshConversationList,
  openIMConversation,
  patchReadCursor,
  prependNewConversation,
  getConversationContext,
  onQuestionAsked,
  onChatViewNewSession,
} from './conversation-manager.js';
import { initChatView } from './im/index.js';
import { Render } from './render.js';
import { initStatusIndicator } from './status-indicator.js';
import { Desktop } from './desktop.js';
import { AppState } from './app-state.js';
import { initScheduleSSE } from './schedule.js';
import { initHandover } from './handover.js';
import { initSetup, restoreSetupTab } from './setup.js';
import { initUserMgmt } from './admin.js';
import { initFileExplorer } from './file-explorer.js';
import { initAppStore } from './appstore.js';
import { initNotifyConfigUI } from './notification.js';
import { initWallpaper } from './wallpaper.js';
import { createPanelElements, destroyPanelElements, getPanelConfig } from './app-windows.js';
import { initPanelBridge, registerPanelIframe, clearAllPanelIframes } from './app-bridge.js';

// Everything the signed-in user's page started: the chat view, the
// conversation manager's streams and listeners, the apps. Ended at sign-out,
// so the next sign-in starts from nothing.
let signInLifetime = null;

// A page that cannot migrate its cache still works; the service holds the data.
function migrateClientData() {
  try {
    runClientMigrations();
  } catch (err) {
    console.error('[Main] client migration failed:', err);
  }
}

// A desktop module that fails to load must not keep the user from signing in;
// its feature is missing, the rest of the page still boots.
async function loadDesktopModules() {
  const modules = [
    ['sync-engine', import('./sync-engine.js')],
    ['native-fs', import('./native-fs.js')],
    ['native-download', import('./native-download.js')],
    ['updater', import('./updater.js')],
    ['mcp-bridge', import('./mcp-bridge.js')],
  ];
  const results = await Promise.allSettled(modules.map(([, loading]) => loading));
  results.forEach((result, i) => {
    if (result.status === 'rejected') {
      console.error(`[Main] desktop module ${modules[i][0]} failed to load:`, result.reason);
    }
  });
}

// Components catch their own rendering errors; these handlers only make sure
// that anything that slips through is logged once and the page keeps running.
function installErrorHandlers() {
  window.addEventListener('error', (event) => {
    console.error('[Uvra] 全局错误:', event.error ?? event.message);
  });
  window.addEventListener('unhandledrejection', (event) => {
    console.error('[Uvra] 未处理的 Promise 拒绝:', event.reason);
    event.preventDefault(); // logged above; no second report from the runtime
  });
}

function subscribeBadges(lifetime) {
  const sse = getSseClient();
  sse.addEventType('desktop.badge');
  lifetime.add(sse.on('desktop.badge', (event) => {
    const data = event?.data ?? event;
    if (!data?.pluginName) return;
    Desktop.setBadge(`win-plugin-${data.pluginName}`, data.count);
  }));
}

async function loadPluginPanelButtons() {
  try {
    const response = await fetchWithAuth(`${getApiUrl()}/plugin`);
    if (!response.ok) return;
    const plugins = await response.json();
    if (!Array.isArray(plugins)) return;

    registerPluginSseEvents(plugins);

    const withWindows = plugins.filter((plugin) => plugin && (plugin.panel || plugin.window));
    if (withWindows.length === 0) return;
    createPanelElements(withWindows, registerPanelIframe);
  } catch (err) {
    console.error('[Main] Failed to load plugin panels:', err);
  }
}

// The built-in apps of one sign-in; what they start ends with `lifetime`.
function initAllApps(lifetime) {
  initFileExplorer(lifetime);
  initScheduleSSE();
  initHandover();
  initSetup();
  initUserMgmt();
  lifetime.add(initNotifyConfigUI());
  initPanelBridge(getPanelConfig);
  initAppStore();
  lifetime.add(initStatusIndicator());
  subscribeBadges(lifetime);
}

// Phase 2, after every successful sign-in. Answers false when the user
// signed out before it was done: what is left of it belongs to nobody.
async function bootChatAndApps() {
  signInLifetime?.end();
  const lifetime = new Lifetime();
  signInLifetime = lifetime;
  // The chat view must exist before the conversation manager starts: switching
  // conversations delegates to it.
  const user = auth.getUser();
  const chatViewModule = initChatView({
    render: new Render(),
    fetchWithAuth,
    apiUrl: getApiUrl(),
    myId: user?.id ?? '',
    chatInstance: {
      refreshConversationList,
      openIMConversation,
      patchReadCursor,
      prependNewConversation,
      getConversationContext,
      onQuestionAsked,
      onChatViewNewSession,
    },
  });
  // The next sign-in mounts a fresh view.
  lifetime.add(() => {
    chatViewModule.chatView.destroy();
    if (window.__chatViewModule === chatViewModule) window.__chatViewModule = null;
  });
  window.__chatViewModule = chatViewModule;

  if (!(await initChat(lifetime, chatViewModule))) return false;

  initAllApps(lifetime);

  const signedIn = auth.getUser();
  if (!signedIn) return false;
  AppState.init(signedIn.tenantID || signedIn.id, signedIn.id);
  Desktop.restoreLayout(signedIn.id).catch((err) => {
    console.error('[Main] layout restore failed:', err);
  });
  initWallpaper(); // reads the member's choice, so only after AppState.init
  // Writing the value back notifies the key's watchers now that the store
  // knows whose state it holds.
  const sidebarState = AppState.for('conversation-sidebar').workspace;
  const openedSessionId = sidebarState.get('openedSessionId');
  if (openedSessionId) sidebarState.set('openedSessionId', openedSessionId);
  restoreSetupTab();
  return true;
}

// Runs after a user logout, a forced logout, or a failed token check at boot.
function teardownAfterLogout() {
  try {
    // Not awaited: in the desktop build the relay's processes lose their
    // channel as soon as the close starts, and nothing below depends on it.
    Promise.resolve(closeBridgeSSE()).catch((err) => console.error('[Main] closing the bridge stream failed:', err));

    // Frames of the old user must not survive into the next account's handshake.
    destroyPanelElements();
    clearAllPanelIframes();

    AppState.clearLocal();
    Desktop.clearLayout();
    document.querySelectorAll('.wallpaper-layer').forEach((layer) => layer.remove());

    signInLifetime?.end();
    signInLifetime = null;
  } catch (err) {
    console.error('[Main] logout teardown failed:', err);
  } finally {
    // Whatever failed above, the user must get back to a way to sign in.
    showLoginOverlay();
  }
}

async function hasStoredTokens() {
  if (isNativeShell) {
    const { access, refresh } = await auth.loadTokens();
    return Boolean(access || refresh);
  }
  try {
    return Boolean(localStorage.getItem('uvra_access_token') || localStorage.getItem('uvra_refresh_token'));
  } catch {
    return false;
  }
}

// Phase 1.
async function initApp() {
  setupLoginOverlay();

  auth.onLoginSuccess = () => {
    hideLoginOverlay();
    bootChatAndApps().catch((err) => {
      console.error('[Main] boot failed:', err);
      alert(`初始化失败: ${err?.message || '未知错误'}`);
    });
  };
  auth.onLogout = teardownAfterLogout;

  window.addEventListener('plugin:panels-changed', () => {
    loadPluginPanelButtons().catch(() => {});
  });

  if (!(await hasStoredTokens())) {
    dismissLoadingScreen();
    showLoginOverlay();
    return;
  }

  // The loading screen stays up through the token check and the whole of
  // phase 2, so a returning user goes straight to the desktop.
  if (!(await auth.init())) {
    dismissLoadingScreen();
    // An outdated check: another tab's sign-in, which this tab followed, has
    // already booted the application.
    if (auth.getUser()) return;
    teardownAfterLogout();
    return;
  }
  if (await bootChatAndApps()) {
    if (auth.isAdmin()) {
      // The first run of these happened before the role was loaded.
      updateAuthUI();
      updateRoleVisibility();
    }
    hideLoginOverlay();
  }
  dismissLoadingScreen();
}

migrateClientData();
if (isNativeShell) await loadDesktopModules();
registerPluginPanelLoader(loadPluginPanelButtons);
installErrorHandlers();
// Waiting for the desktop modules can let DOMContentLoaded pass before a
// listener exists, hence the readyState test.
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => initApp(), { once: true });
} else {
  initApp();
}
