// One page-wide stack of open overlays. Escape closes only the uppermost one,
// so a menu opened from a modal closes before the modal does.

const stack = [];

// Registered only while something is open: a page without overlays carries
// no key listener at all.
function onKeydown(event) {
  if (event.key !== 'Escape' || event.isComposing) return;
  const top = stack[stack.length - 1];
  if (!top || !top.escapable) return;
  event.stopImmediatePropagation();
  top.dispose();
}

/**
 * Puts `entry` ({type, escapable, dispose}) on top of the stack and returns
 * the function that removes it again (safe to call more than once).
 */
export function pushOverlay(entry) {
  if (stack.length === 0) document.addEventListener('keydown', onKeydown);
  stack.push(entry);
  return () => removeOverlay(entry);
}

/** Takes `entry` off the stack wherever it is; does nothing if it is not there. */
export function removeOverlay(entry) {
  const index = stack.lastIndexOf(entry);
  if (index === -1) return;
  stack.splice(index, 1);
  if (stack.length === 0) document.removeEventListener('keydown', onKeydown);
}

