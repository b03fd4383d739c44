// Resize handles on an element: dragging one changes the element's width
// and height by the pointer's travel. The element must be positioned, since
// the handles sit on its edges.

import { followPointer } from './pointer-follow.js';

// Which way a handle's travel counts for width and height.
const DIRECTIONS = {
  n: [0, -1], s: [0, 1], e: [1, 0], w: [-1, 0],
  ne: [1, -1], nw: [-1, -1], se: [1, 1], sw: [-1, 1],
};

/**
 * @param {HTMLElement} target
 * @param {{handles?: Array<keyof typeof DIRECTIONS>, onResize?: (size: {width: number, height: number}) => void}} [opts]
 */
export function attachResize(target, { handles = ['se'], onResize } = {}) {
  const unknown = handles.find((dir) => !Object.hasOwn(DIRECTIONS, dir));
  if (unknown !== undefined) throw new Error(`attachResize: unknown handle "${unknown}"`);
  const cleanups = [];

  for (const dir of handles) {
    const signs = DIRECTIONS[dir];
    const handle = document.createElement('div');
    handle.className = `ui-resize-handle ui-resize-handle--${dir}`;
    handle.setAttribute('aria-hidden', 'true');
    target.append(handle);

    // Stops following the drag in progress, if any.
    let stopDrag = null;
    const onPointerDown = (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      stopDrag?.();
      const rect = target.getBoundingClientRect();
      const start = { x: event.clientX, y: event.clientY, width: rect.width, height: rect.height };
      const [sx, sy] = signs;
      stopDrag = followPointer(handle, event, {
        onMove: (move) => {
          const width = sx ? start.width + sx * (move.clientX - start.x) : start.width;
          const height = sy ? start.height + sy * (move.clientY - start.y) : start.height;
          if (sx && width > 0) target.style.width = `${width}px`;
          if (sy && height > 0) target.style.height = `${height}px`;
          const size = target.getBoundingClientRect();
          onResize?.({ width: size.width, height: size.height });
        },
        onEnd: () => {
          stopDrag = null;
          handle.classList.remove('is-dragging');
        },
      });
      handle.classList.add('is-dragging');
    };

    handle.addEventListener('pointerdown', onPointerDown);
    cleanups.push(() => {
      stopDrag?.();
      handle.removeEventListener('pointerdown', onPointerDown);
      handle.remove();
    });
  }

  return {
    dispose() {
      cleanups.splice(0).forEach((cleanup) => cleanup());
    },
  };
}
