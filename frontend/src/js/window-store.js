// Local storage of the window system's layouts and preferences, shared by
// the facade and both display-mode drivers. Phones run on the floating
// driver's element classes but keep no layout, so callers check the width
// before reading or writing a member's layout.

export const NARROW_MAX_WIDTH = 768;

/** Marks stored JSON that exists but cannot be read. */
export const UNREADABLE = Symbol('unreadable');

export function isNarrowViewport() {
  return window.innerWidth <= NARROW_MAX_WIDTH;
}

export function readItem(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The parsed value, null when the key is missing, `UNREADABLE` when it does not parse. */
export function readJson(key) {
  const raw = readItem(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return UNREADABLE;
  }
}

export function writeItem(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (err) {
    // Storage full or disabled: the arrangement lasts only for this page.
    console.warn(`[Shell] ${key} not stored:`, err);
  }
}

export function removeItem(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Disabled storage holds nothing to remove.
  }
}
