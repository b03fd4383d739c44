// In-place update of the desktop build.

// The update check and its banner are not built yet.
export {};
