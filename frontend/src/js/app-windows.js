// Windows of marketplace apps (win-plugin-<name>) and their sandboxed frames.

// App windows are not built yet; no plugin window is ever created.
export function createPanelElements(_plugins, _registerIframe) {}

export function destroyPanelElements() {}

// No app window exists yet, so no app has a configuration.
export function getPanelConfig(_pluginName) {
  return null;
}
