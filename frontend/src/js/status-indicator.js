// Connection-status indicator in the menu bar and the navigation bar.

// The indicator is not built yet; connection state has no display.
export function initStatusIndicator() {}
