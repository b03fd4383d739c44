// Message bridge between the page and app frames.

// The bridge is not built yet; no frame is registered, so none needs forgetting.
export function initPanelBridge(_getPanelConfig) {}

export function registerPanelIframe(_pluginName, _iframe) {}

export function clearAllPanelIframes() {}
