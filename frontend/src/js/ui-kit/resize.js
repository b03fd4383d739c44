// Resize handles on an element: dragging one changes the element's width
// and height by the pointer's travel. The element must be positioned, since
// the handles sit on its edges.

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

    let drag = null;
    const onPointerDown = (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const rect = target.getBoundingClientRect();
      drag = { id: event.pointerId, x: event.clientX, y: event.clientY, width: rect.width, height: rect.height };
      handle.setPointerCapture(event.pointerId);
      handle.classList.add('is-dragging');
    };
    const onPointerMove = (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      const [sx, sy] = signs;
      const width = sx ? drag.width + sx * (event.clientX - drag.x) : drag.width;
      const height = sy ? drag.height + sy * (event.clientY - drag.y) : drag.height;
      if (sx && width > 0) target.style.width = `${width}px`;
      if (sy && height > 0) target.style.height = `${height}px`;
      const rect = target.getBoundingClientRect();
      onResize?.({ width: rect.width, height: rect.height });
    };
    const onPointerEnd = (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      drag = null;
      handle.classList.remove('is-dragging');
    };

    handle.addEventListener('pointerdown', onPointerDown);
    handle.addEventListener('pointermove', onPointerMove);
    handle.addEventListener('pointerup', onPointerEnd);
    handle.addEventListener('pointercancel', onPointerEnd);
    cleanups.push(() => {
      handle.removeEventListener('pointerdown', onPointerDown);
      handle.removeEventListener('pointermove', onPointerMove);
      handle.removeEventListener('pointerup', onPointerEnd);
      handle.removeEventListener('pointercancel', onPointerEnd);
      handle.remove();
    });
  }

  return {
    dispose() {
      cleanups.splice(0).forEach((cleanup) => cleanup());
    },
  };
}
