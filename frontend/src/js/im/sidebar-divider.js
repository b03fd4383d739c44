// The divider right of the conversation sidebar: dragging it sets the
// sidebar's width within its bounds. On narrow windows the mobile layout
// owns the sidebar's size and the divider ignores presses.

import { dragDivider } from '../panel-divider.js';
import { isNarrowViewport } from '../window-store.js';

const SIDEBAR_MIN_PX = 180;
const SIDEBAR_MAX_PX = 480;

/** @returns {() => void} unbinds, ending a drag in progress */
export function bindSidebarDivider(divider, sidebar) {
  let finishDrag = null;
  const onDown = (event) => {
    if (isNarrowViewport() || event.button !== 0 || finishDrag) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = sidebar.getBoundingClientRect().width;
    finishDrag = dragDivider(divider, event, {
      onMove: (move) => {
        const width = Math.min(SIDEBAR_MAX_PX, Math.max(SIDEBAR_MIN_PX, startWidth + move.clientX - startX));
        sidebar.style.width = `${width}px`;
        sidebar.style.flexBasis = `${width}px`;
      },
      onEnd: () => {
        finishDrag = null;
      },
    });
  };
  divider.addEventListener('pointerdown', onDown);
  return () => {
    divider.removeEventListener('pointerdown', onDown);
    finishDrag?.();
  };
}
