// Breakpoints for scripts. Media queries cannot read custom properties, so
// the tokens are read once here and turned into media-query lists.

// What the tokens hold; used only when the token sheet is not loaded.
const TOKEN_DEFAULTS = { sm: 480, md: 768, lg: 1024 };

function readBreakpoint(name) {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(`--breakpoint-${name}`));
  return Number.isFinite(value) ? value : TOKEN_DEFAULTS[name];
}

export const BREAKPOINTS = Object.freeze({
  sm: readBreakpoint('sm'),
  md: readBreakpoint('md'),
  lg: readBreakpoint('lg'),
});

export const matches = Object.freeze({
  mobile: window.matchMedia(`(max-width: ${BREAKPOINTS.md - 1}px)`),
  desktop: window.matchMedia(`(min-width: ${BREAKPOINTS.md}px)`),
});
