// Workspace file explorer (win-workspace).

// Browsing workspace files is not built yet, so there is no per-user state.
export function initFileExplorer() {}
