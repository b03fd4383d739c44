// The divider between a display mode's panel and the chat. Dragging it sets
// the panel's share of the width the two split; dragged nearly shut, the
// panel fades, and released below the fade's end it collapses; `expand()`
// grows it back to its share. Share and collapse belong to the machine, not
// to a member.

import { followPointer } from './ui-kit/pointer-follow.js';
import { isNarrowViewport, readItem, removeItem, writeItem } from './window-store.js';

export const DIVIDER_WIDTH = 5;
const ANIMATION_MS = 220;
const TRANSITION = `width ${ANIMATION_MS}ms ease, opacity ${ANIMATION_MS}ms ease`;

/**
 * Follows a divider drag to its release, the divider marked `dragging`
 * meanwhile.
 * @returns {() => void} ends the drag now, as a release would
 */
export function dragDivider(divider, down, { onMove, onEnd }) {
  divider.classList.add('dragging');
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    divider.classList.remove('dragging');
    onEnd();
  };
  const stop = followPointer(divider, down, { onMove, onEnd: end });
  return () => {
    stop();
    end();
  };
}

/**
 * @param {object} config
 * @param {string} config.dividerId the divider's element
 * @param {string} config.collapsedClass on `#app` while the panel is collapsed
 * @param {string} config.ratioProperty the custom property of the root that holds the share
 * @param {string} config.ratioKey stored share
 * @param {string} config.collapsedKey stored collapse
 * @param {number} config.min narrowest open panel, px
 * @param {number} config.fadeStart the panel fades below this width, px
 * @param {number} config.fadeEnd released below this width, the panel collapses, px
 * @param {number} config.chatMin narrowest chat, px
 * @param {number} config.defaultRatio share when none is stored
 * @param {() => number} [config.reserved] width left of the panel that is not split, px
 * @param {() => boolean} [config.canDrag]
 * @param {() => void} [config.onCollapsedChanged] after every collapse and expand,
 *   and when the stored state was applied
 */
export function createPanelDivider(config) {
  const { collapsedClass, ratioKey, collapsedKey, min, fadeStart, fadeEnd, chatMin, defaultRatio } = config;
  const reserved = config.reserved ?? (() => 0);
  const canDrag = config.canDrag ?? (() => true);
  const onCollapsedChanged = config.onCollapsedChanged ?? (() => {});
  const app = () => document.getElementById('app');
  const panel = () => document.getElementById('desktop-panel');
  const divider = () => document.getElementById(config.dividerId);
  const root = document.documentElement;
  // The running collapse or expand: its timer and what completes it.
  let animation = null;
  let finishDrag = null;

  const splitWidth = () => window.innerWidth - reserved() - DIVIDER_WIDTH;

  /** The share for a panel width in px, kept between the two minimums. */
  function ratioFor(px, total = splitWidth()) {
    if (total <= 0) return defaultRatio;
    return Math.min(Math.max(px / total, min / total), (total - chatMin) / total);
  }

  function storedRatio() {
    const value = Number.parseFloat(readItem(ratioKey) ?? '');
    return Number.isFinite(value) && value > 0 && value <= 1 ? value : defaultRatio;
  }

  function setRatio(ratio) {
    root.style.setProperty(config.ratioProperty, String(ratio));
  }

  function isCollapsed() {
    return Boolean(app()?.classList.contains(collapsedClass));
  }

  function clearFade() {
    const el = panel();
    if (!el) return;
    el.style.opacity = '';
    el.classList.remove('fading');
  }

  /** Ends a running collapse or expand now, in its final state. */
  function settleAnimation() {
    if (!animation) return;
    const { timer, complete } = animation;
    animation = null;
    clearTimeout(timer);
    complete();
  }

  function animatePanel(el, width, opacity, onDone) {
    el.style.transition = TRANSITION;
    el.style.width = `${width}px`;
    el.style.opacity = String(opacity);
    const complete = () => {
      el.style.transition = '';
      onDone();
    };
    animation = {
      timer: setTimeout(() => {
        animation = null;
        complete();
      }, ANIMATION_MS),
      complete,
    };
  }

  function showCollapsed() {
    const el = panel();
    if (el) {
      el.style.transition = '';
      el.style.width = '0px';
    }
    clearFade();
    app()?.classList.add(collapsedClass);
  }

  function collapse() {
    settleAnimation();
    showCollapsed();
    writeItem(collapsedKey, '1');
    onCollapsedChanged();
  }

  /** `beforeGrow` runs once the panel counts as open, before it grows in. */
  function expand({ beforeGrow } = {}) {
    settleAnimation();
    const el = panel();
    if (!el || !isCollapsed()) return;
    app().classList.remove(collapsedClass);
    beforeGrow?.();
    const ratio = storedRatio();
    setRatio(ratio);
    // From nothing, so the panel grows in rather than jumping to its share.
    el.style.transition = 'none';
    el.style.width = '0px';
    el.style.opacity = '0';
    void el.offsetWidth;
    animatePanel(el, Math.round(ratio * splitWidth()), 1, () => {
      // The share rule takes over from the animated width.
      el.style.width = '';
      el.style.opacity = '';
    });
    removeItem(collapsedKey);
    onCollapsedChanged();
  }

  function onPointerDown(down) {
    const el = panel();
    if (!el || down.button !== 0 || isNarrowViewport() || finishDrag || !canDrag()) return;
    down.preventDefault();
    settleAnimation();
    // A press during the collapse animation finds the panel collapsed now.
    if (isCollapsed()) return;
    const startX = down.clientX;
    const startWidth = el.getBoundingClientRect().width;
    // Read once: a read on every move would force a layout each time.
    const total = splitWidth();
    const maxWidth = total - chatMin;
    const finish = dragDivider(down.currentTarget, down, {
      onMove(move) {
        const width = Math.min(Math.max(startWidth + move.clientX - startX, 0), maxWidth);
        if (width < min) {
          el.style.width = `${width}px`;
        } else {
          el.style.width = '';
          setRatio(ratioFor(width, total));
        }
        if (width < fadeStart) {
          el.style.opacity = String(Math.max(0, width / fadeStart));
          el.classList.add('fading');
        } else {
          clearFade();
        }
      },
      onEnd() {
        finishDrag = null;
        const width = el.getBoundingClientRect().width;
        if (width < fadeEnd) {
          animatePanel(el, 0, 0, collapse);
          return;
        }
        el.style.width = '';
        const ratio = ratioFor(Math.max(width, min), total);
        setRatio(ratio);
        writeItem(ratioKey, String(ratio));
        clearFade();
      },
    });
    finishDrag = finish;
  }

  /**
   * Ends a drag and an animation and leaves the panel's size to the style
   * sheets; a collapsed panel stays shut until the next mode takes over.
   */
  function release() {
    finishDrag?.();
    settleAnimation();
    const el = panel();
    if (!el) return;
    el.style.width = isCollapsed() ? '0px' : '';
    el.style.transition = '';
    clearFade();
  }

  return {
    /** Listens to the divider until `signal` aborts (the mode's unmount). */
    bind(signal) {
      divider()?.addEventListener('pointerdown', onPointerDown, { signal });
    },

    /** The stored share and, on a wide screen, the stored collapse. */
    applyStored() {
      release();
      setRatio(storedRatio());
      // A phone shows the panel full screen and has no expand button.
      if (readItem(collapsedKey) !== null && !isNarrowViewport()) showCollapsed();
      else app()?.classList.remove(collapsedClass);
      // The other mode may have left the banners beside the chat.
      onCollapsedChanged();
    },

    release,
    isDragging: () => finishDrag !== null,
    collapse,
    expand,
    settleAnimation,
    isCollapsed,
  };
}
