// Local file layer of the desktop build: path helpers and wrappers around the
// host's file service.

// The local file layer is not built yet; no page code touches local files.
export {};
