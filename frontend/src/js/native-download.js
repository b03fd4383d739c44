// Download links inside the desktop window, which has no download manager.

// Intercepting download links (fetch with credentials, native save dialog) is
// not built yet; links behave as the webview decides.
export {};
