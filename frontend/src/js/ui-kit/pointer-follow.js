// Follows one pointer from its pointerdown until it is released: the pointer
// is captured by `target`, and the move and end listeners exist only for the
// length of that press.

/**
 * @param {HTMLElement} target element that received the pointerdown
 * @param {PointerEvent} down
 * @param {{ onMove?: (event: PointerEvent) => void,
 *   onEnd?: (event: PointerEvent, cancelled: boolean) => void }} handlers
 *   `cancelled` is true for pointercancel and for a capture lost before release
 * @returns {() => void} stops following without calling `onEnd`
 */
export function followPointer(target, down, { onMove, onEnd }) {
  const { pointerId } = down;
  let last = down;
  let following = true;

  const stop = () => {
    if (!following) return;
    following = false;
    target.removeEventListener('pointermove', move);
    target.removeEventListener('pointerup', finish);
    target.removeEventListener('pointercancel', finish);
    target.removeEventListener('lostpointercapture', lost);
    if (target.hasPointerCapture?.(pointerId)) target.releasePointerCapture(pointerId);
  };
  function move(event) {
    if (event.pointerId !== pointerId) return;
    last = event;
    onMove?.(event);
  }
  function finish(event) {
    if (event.pointerId !== pointerId) return;
    stop();
    onEnd?.(event, event.type === 'pointercancel');
  }
  // The element went away (hidden, removed) before the release arrived.
  function lost(event) {
    if (event.pointerId !== pointerId) return;
    stop();
    onEnd?.(last, true);
  }

  target.addEventListener('pointermove', move);
  target.addEventListener('pointerup', finish);
  target.addEventListener('pointercancel', finish);
  target.addEventListener('lostpointercapture', lost);
  try {
    target.setPointerCapture(pointerId);
  } catch {
    // The pointer is already gone; its up event still ends the press.
  }
  return stop;
}
