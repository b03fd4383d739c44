// In-page browser window.

// The browser window is not built yet.
export {};
