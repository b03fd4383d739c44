// Installed plugins.

// Plugin management is not built yet.
export {};
