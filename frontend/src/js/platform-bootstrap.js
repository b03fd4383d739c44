// Standalone copy of the head's platform marker, for pages that cannot carry
// the inline statement. Load it as a classic script before any stylesheet.
document.documentElement.setAttribute('data-platform', window.__SHELL_INTERNALS__ ? 'native' : 'web');
