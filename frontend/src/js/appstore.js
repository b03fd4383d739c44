// App store window (win-appstore).

// The app store (plugins, tool servers, skills) is not built yet.
export function initAppStore() {}
