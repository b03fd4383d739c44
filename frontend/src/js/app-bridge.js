// Message bridge between the page and app frames.

import { setAppFrameCheck } from './conversation-manager.js';

// The frames the page itself created for apps, by app name. Only their
// windows may ask the page for anything (a start-chat request, say).
const frames = new Map();

function isRegisteredFrameWindow(win) {
  if (!win) return false;
  for (const frame of frames.values()) {
    if (frame.contentWindow === win) return true;
  }
  return false;
}

// The rest of the frame protocol arrives with the app platform.
export function initPanelBridge(_getPanelConfig) {
  setAppFrameCheck(isRegisteredFrameWindow);
}

export function registerPanelIframe(pluginName, iframe) {
  if (typeof pluginName !== 'string' || !iframe) return;
  frames.set(pluginName, iframe);
}

export function clearAllPanelIframes() {
  frames.clear();
}
