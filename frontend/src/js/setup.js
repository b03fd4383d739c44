// Settings window (win-setup).

// The settings window and its remembered tab are not built yet.
export function initSetup() {}

export function restoreSetupTab() {}
