// Keeps Tab inside an element: from the last focusable element Tab wraps to
// the first, and from the first Shift+Tab wraps to the last.

const FOCUSABLE = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  'audio[controls]',
  'video[controls]',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]',
].join(',');

/** The elements of `root` that Tab can reach, in document order. */
function focusableElements(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && el.checkVisibility({ visibilityProperty: true }),
  );
}

/** Traps Tab inside `rootEl` until `dispose()`. */
export function createFocusTrap(rootEl) {
  const onKeydown = (event) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const items = focusableElements(rootEl);
    if (items.length === 0) {
      // Nothing to move to: keep focus where it is rather than let it leave.
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === rootEl)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };
  rootEl.addEventListener('keydown', onKeydown);
  return {
    dispose() {
      rootEl.removeEventListener('keydown', onKeydown);
    },
  };
}
