// The divider between the floating desktop and the chat: dragging it sets the
// desktop panel's share of the page, dragging it nearly shut collapses the
// panel, and the expand button brings it back. Share and collapsed state are
// the machine's, not a member's.

import { followPointer } from './pointer-follow.js';
import { isNarrowViewport, readItem, removeItem, writeItem } from './window-store.js';

export const DESKTOP_MIN = 260;
export const FADE_START = 180;
export const FADE_END = 100;
export const CHAT_MIN = 280;
export const DEFAULT_RATIO = 0.68;
export const DIVIDER_WIDTH = 5;
const RATIO_KEY = 'uvra_desktop_ratio';
const COLLAPSED_KEY = 'uvra_desktop_collapsed';
const PANEL_MS = 220;
const PANEL_TRANSITION = `width ${PANEL_MS / 1000}s ease, opacity ${PANEL_MS / 1000}s ease`;

/** The panel share for a width in px, kept between the two minimums. */
export function ratioFor(px, viewportWidth = window.innerWidth) {
  const total = viewportWidth - DIVIDER_WIDTH;
  if (total <= 0) return DEFAULT_RATIO;
  const low = DESKTOP_MIN / total;
  const high = (viewportWidth - DIVIDER_WIDTH - CHAT_MIN) / total;
  return Math.min(Math.max(px / total, low), high);
}

function storedRatio() {
  const value = Number.parseFloat(readItem(RATIO_KEY));
  return Number.isFinite(value) && value > 0 && value <= 1 ? value : null;
}

/**
 * @param {{ onCollapsedChanged: () => void }} deps called after every collapse and
 *   expand, and when a mount has applied the stored state
 */
export function createPanelDivider({ onCollapsedChanged }) {
  const app = document.getElementById('app');
  const panel = document.getElementById('desktop-panel');
  const divider = document.getElementById('desktop-divider');
  const root = document.documentElement;
  let collapsed = false;
  let animationTimer = null;
  let animationDone = null;

  function setRatio(ratio) {
    root.style.setProperty('--desktop-ratio', String(ratio));
  }

  function applyStoredRatio() {
    const ratio = storedRatio();
    if (ratio === null) root.style.removeProperty('--desktop-ratio');
    else setRatio(ratio);
    return ratio ?? DEFAULT_RATIO;
  }

  function clearFade() {
    panel.style.opacity = '';
    panel.classList.remove('fading');
  }

  function cancelAnimation() {
    clearTimeout(animationTimer);
    animationTimer = null;
    animationDone = null;
    panel.style.transition = '';
  }

  /** Ends a running collapse or expand now, in its final state. */
  function settleAnimation() {
    const done = animationDone;
    cancelAnimation();
    done?.();
  }

  function animatePanel(width, opacity, onDone) {
    cancelAnimation();
    panel.style.transition = PANEL_TRANSITION;
    panel.style.width = `${width}px`;
    panel.style.opacity = String(opacity);
    animationDone = onDone;
    animationTimer = setTimeout(settleAnimation, PANEL_MS);
  }

  function collapse() {
    cancelAnimation();
    panel.style.width = '0px';
    clearFade();
    app.classList.add('desktop-collapsed');
    collapsed = true;
    writeItem(COLLAPSED_KEY, '1');
    onCollapsedChanged();
  }

  function expand() {
    if (!collapsed) return;
    collapsed = false;
    app.classList.remove('desktop-collapsed');
    const ratio = applyStoredRatio();
    const target = Math.round(ratio * (window.innerWidth - DIVIDER_WIDTH));
    clearFade();
    panel.style.opacity = '0';
    void panel.offsetWidth; // start from the collapsed width
    animatePanel(target, 1, () => {
      // The share rule takes over from the animated width.
      panel.style.width = '';
      panel.style.opacity = '';
    });
    removeItem(COLLAPSED_KEY);
    onCollapsedChanged();
  }

  function onPointerDown(down) {
    if (down.button !== 0 || isNarrowViewport()) return;
    down.preventDefault();
    cancelAnimation();
    const startX = down.clientX;
    const startWidth = panel.getBoundingClientRect().width;
    divider.classList.add('dragging');
    followPointer(divider, down, {
      onMove(event) {
        const max = window.innerWidth - DIVIDER_WIDTH - CHAT_MIN;
        const width = Math.min(Math.max(startWidth + event.clientX - startX, 0), max);
        if (width < DESKTOP_MIN) {
          panel.style.width = `${width}px`;
        } else {
          panel.style.width = '';
          setRatio(ratioFor(width));
        }
        if (width < FADE_START) {
          panel.style.opacity = String(Math.max(0, width / FADE_START));
          panel.classList.add('fading');
        } else {
          clearFade();
        }
      },
      onEnd() {
        divider.classList.remove('dragging');
        const width = panel.getBoundingClientRect().width;
        if (width < FADE_END) {
          animatePanel(0, 0, collapse);
          return;
        }
        panel.style.width = '';
        const ratio = ratioFor(Math.max(width, DESKTOP_MIN));
        setRatio(ratio);
        writeItem(RATIO_KEY, String(ratio));
        clearFade();
      },
    });
  }

  return {
    /** Once per page. */
    bind() {
      divider?.addEventListener('pointerdown', onPointerDown);
    },

    /** On every mount: the stored share and, on a wide screen, the stored collapse. */
    applyStored() {
      cancelAnimation();
      panel.style.width = '';
      clearFade();
      applyStoredRatio();
      collapsed = false;
      app.classList.remove('desktop-collapsed');
      // A phone shows the panel full screen and has no expand button.
      if (readItem(COLLAPSED_KEY) === '1' && !isNarrowViewport()) collapse();
      // The other mode may have left the banners beside the chat.
      else onCollapsedChanged();
    },

    expand,
    settleAnimation,
    isCollapsed: () => collapsed,
  };
}
