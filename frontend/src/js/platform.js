// Build detection for the whole page. The desktop host injects its bridge
// before any page script runs, so reading it once at evaluation is final;
// business modules branch on these exports rather than probing globals.

export const isNativeShell = Boolean(window.__SHELL_INTERNALS__);

export const platform = isNativeShell ? 'native' : 'web';

export const shell = isNativeShell ? (window.__SHELL__ ?? null) : null;

export const shellInternals = isNativeShell ? window.__SHELL_INTERNALS__ : null;
