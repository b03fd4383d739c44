// Window frames of the floating desktop: geometry, full size, stacking, the
// open/close/minimise animations, the title-bar drag and the resize handles.
// What an open or a close means for the dock and the stored layout is the
// driver's business; this module reports through the callbacks it is given.

import { followPointer } from './ui-kit/pointer-follow.js';

export const WIN_MIN_W = 220;
export const WIN_MIN_H = 160;
const FIRST_Z = 200;
const OPEN_TRANSITION = 'opacity 0.18s ease, transform 0.18s ease';
const CLOSE_TRANSITION = 'opacity 0.14s ease, transform 0.14s ease';
const CLOSE_MS = 140;
const OPEN_FALLBACK_MS = 250;
const OUT_TRANSFORMS = {
  close: 'scale(0.93)',
  minimise: 'translateY(20px) scale(0.85)',
};
const RESIZE_DIRS = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];
const GEOMETRY = ['left', 'top', 'width', 'height'];
const FULL_GEOMETRY = { left: '0', top: '0', width: '100%', height: '100%' };

export function readGeometry(el) {
  return Object.fromEntries(GEOMETRY.map((key) => [key, el.style[key]]));
}

export function applyGeometry(el, geometry) {
  for (const key of GEOMETRY) el.style[key] = geometry?.[key] ?? '';
}

/** A length in px ("340px" or a bare number), null for anything else ("100%", ""). */
export function pixels(value) {
  const match = /^\s*(-?\d+(?:\.\d+)?)(px)?\s*$/.exec(typeof value === 'string' ? value : '');
  return match ? Number(match[1]) : null;
}

// Bounds may cross when the canvas is smaller than the minimum: the low one wins,
// so a title bar never leaves through the top or left edge.
export function clamp(value, low, high) {
  return Math.max(low, Math.min(value, high));
}

function clearMotion(el) {
  el.style.transition = '';
  el.style.opacity = '';
  el.style.transform = '';
}

// Frames swallow pointer moves that cross them; a drag turns them off until release.
function muteFrames(el) {
  const frames = [...el.querySelectorAll('iframe')];
  const before = frames.map((frame) => frame.style.pointerEvents);
  for (const frame of frames) frame.style.pointerEvents = 'none';
  return () => frames.forEach((frame, i) => {
    frame.style.pointerEvents = before[i];
  });
}

/**
 * @param {{ canvas: HTMLElement,
 *   onControl: (action: 'close' | 'minimise' | 'maximise', el: HTMLElement) => void,
 *   onGeometryCommitted: (el: HTMLElement) => void }} deps
 */
export function createWindowFrames({ canvas, onControl, onGeometryCommitted }) {
  // Per element: full size, full size caused by the window mode, the normal
  // geometry kept while full size, the built-in start geometry, the running
  // animation, its resize handles (built once, kept) and the signal its
  // listeners are bound to.
  const memories = new WeakMap();
  let zCounter = FIRST_Z;

  function memoryOf(el) {
    let memory = memories.get(el);
    if (!memory) {
      memory = {
        full: false, fullByMode: false, normal: null, start: readGeometry(el), animation: null, handles: null, boundTo: null,
      };
      memories.set(el, memory);
    }
    return memory;
  }

  function allWindows() {
    return [...document.querySelectorAll('.desktop-window')];
  }

  /** The canvas's client box in viewport coordinates. */
  function canvasBox() {
    const rect = canvas.getBoundingClientRect();
    return {
      left: rect.left + canvas.clientLeft,
      top: rect.top + canvas.clientTop,
      width: canvas.clientWidth,
      height: canvas.clientHeight,
    };
  }

  /** The canvas size, or the viewport's while the canvas has none (a panel still expanding). */
  function canvasSize() {
    return {
      width: canvas.clientWidth || window.innerWidth,
      height: canvas.clientHeight || window.innerHeight,
    };
  }

  function focus(el) {
    for (const other of allWindows()) {
      if (other !== el) other.classList.remove('focused');
    }
    el.classList.add('focused');
    zCounter += 1;
    el.style.zIndex = String(zCounter);
  }

  function raiseCounterTo(z) {
    if (z > zCounter) zCounter = z;
  }

  function goFullSize(el, byMode) {
    const memory = memoryOf(el);
    memory.normal = readGeometry(el);
    applyGeometry(el, FULL_GEOMETRY);
    el.style.borderRadius = '0';
    memory.full = true;
    memory.fullByMode = byMode;
    el.classList.add('is-maximized');
  }

  function restoreNormal(el) {
    const memory = memoryOf(el);
    if (memory.normal) applyGeometry(el, memory.normal);
    el.style.borderRadius = '';
    memory.full = false;
    memory.fullByMode = false;
    memory.normal = null;
    el.classList.remove('is-maximized');
  }

  /** Takes a window back to its start geometry and forgets its full-size memory. */
  function resetToStart(el) {
    const memory = memoryOf(el);
    cancelAnimation(el);
    applyGeometry(el, memory.start);
    el.style.borderRadius = '';
    el.style.zIndex = '';
    el.classList.remove('is-maximized', 'focused');
    memory.full = false;
    memory.fullByMode = false;
    memory.normal = null;
  }

  /** Restores the full-size memory of a stored record made full size by the window mode. */
  function adoptModeFullSize(el, normal) {
    const memory = memoryOf(el);
    el.style.borderRadius = '0';
    memory.full = true;
    memory.fullByMode = true;
    memory.normal = { ...normal };
    el.classList.add('is-maximized');
  }

  /** Shrinks and moves a window in normal geometry so that it lies inside the canvas. */
  function fitIntoCanvas(el) {
    if (memoryOf(el).full) return;
    const size = canvasSize();
    // A share ("100%": a stored window its own button had maximised) is no
    // width in px; such a window takes the whole canvas.
    const width = Math.min(pixels(el.style.width) || size.width, size.width);
    const height = Math.min(pixels(el.style.height) || size.height, size.height);
    const left = Math.min(Math.max(0, pixels(el.style.left) ?? 0), size.width - width);
    const top = Math.min(Math.max(0, pixels(el.style.top) ?? 0), size.height - height);
    applyGeometry(el, { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
  }

  // ---- Animations: one per window; a new one replaces the running one ----

  function cancelAnimation(el) {
    const memory = memoryOf(el);
    memory.animation?.cancel();
    memory.animation = null;
    clearMotion(el);
  }

  /** Runs the end of a running animation now (a mode switch, the show-desktop button). */
  function settle(el) {
    memoryOf(el).animation?.finish();
  }

  function settleAll() {
    for (const el of allWindows()) settle(el);
  }

  /** A window fading out counts as going away: it is hidden once its timer ends. */
  function isLeaving(el) {
    const kind = memoryOf(el).animation?.kind;
    return kind === 'close' || kind === 'minimise';
  }

  function playOpen(el, onDone) {
    cancelAnimation(el);
    const memory = memoryOf(el);
    el.style.transition = 'none';
    el.style.opacity = '0';
    el.style.transform = 'scale(0.94)';
    el.classList.remove('hidden');
    void el.offsetWidth; // the start state must be laid out before the transition
    el.style.transition = OPEN_TRANSITION;
    el.style.opacity = '1';
    el.style.transform = 'scale(1)';

    const animation = { kind: 'open' };
    // An element that is not rendered (the page hidden behind the login
    // overlay, say) runs no transition and sends no transitionend.
    const fallback = setTimeout(() => animation.finish(), OPEN_FALLBACK_MS);
    const release = () => {
      clearTimeout(fallback);
      el.removeEventListener('transitionend', onEnd);
      el.removeEventListener('transitioncancel', onEnd);
      if (memory.animation === animation) memory.animation = null;
    };
    animation.cancel = release;
    animation.finish = () => {
      release();
      clearMotion(el);
      onDone();
    };
    function onEnd(event) {
      if (event.target === el) animation.finish();
    }
    el.addEventListener('transitionend', onEnd);
    el.addEventListener('transitioncancel', onEnd);
    memory.animation = animation;
  }

  /** Fades a window out ('close' or 'minimise') and hides it after 140 ms. */
  function playOut(el, kind, onDone) {
    cancelAnimation(el);
    const memory = memoryOf(el);
    el.style.transition = CLOSE_TRANSITION;
    el.style.opacity = '0';
    el.style.transform = OUT_TRANSFORMS[kind];

    const animation = { kind };
    let timer = setTimeout(() => animation.finish(), CLOSE_MS);
    const release = () => {
      clearTimeout(timer);
      timer = null;
      if (memory.animation === animation) memory.animation = null;
    };
    animation.cancel = release;
    animation.finish = () => {
      release();
      el.classList.add('hidden');
      clearMotion(el);
      onDone();
    };
    memory.animation = animation;
  }

  // ---- Pointer handling on one window ----

  function startMove(el, titlebar, down) {
    if (down.button !== 0 || down.target.closest('.win-controls')) return;
    down.preventDefault();
    const rect = el.getBoundingClientRect();
    const grabX = down.clientX - rect.left;
    const grabY = down.clientY - rect.top;
    const unmute = muteFrames(el);
    followPointer(titlebar, down, {
      onMove(event) {
        const box = canvasBox();
        el.style.left = `${clamp(event.clientX - grabX - box.left, 0, box.width - el.offsetWidth)}px`;
        el.style.top = `${clamp(event.clientY - grabY - box.top, 0, box.height - el.offsetHeight)}px`;
      },
      onEnd() {
        unmute();
        onGeometryCommitted(el);
      },
    });
  }

  function startResize(el, handle, dir, down) {
    if (down.button !== 0 || memoryOf(el).full) return;
    down.stopPropagation();
    down.preventDefault();
    const start = {
      x: down.clientX, y: down.clientY,
      left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight,
    };
    const unmute = muteFrames(el);
    followPointer(handle, down, {
      onMove(event) {
        const dx = event.clientX - start.x;
        const dy = event.clientY - start.y;
        let { left, top, width, height } = start;
        if (dir.includes('e')) width = Math.max(WIN_MIN_W, start.width + dx);
        if (dir.includes('s')) height = Math.max(WIN_MIN_H, start.height + dy);
        if (dir.includes('w')) {
          width = Math.max(WIN_MIN_W, start.width - dx);
          left = start.left + start.width - width;
        }
        if (dir.includes('n')) {
          height = Math.max(WIN_MIN_H, start.height - dy);
          top = start.top + start.height - height;
        }
        const box = canvasBox();
        left = clamp(left, 0, box.width - WIN_MIN_W);
        top = clamp(top, 0, box.height - WIN_MIN_H);
        applyGeometry(el, { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
      },
      onEnd() {
        unmute();
        onGeometryCommitted(el);
      },
    });
  }

  /** The eight resize handles, added to the window the first time. */
  function handlesOf(el) {
    const memory = memoryOf(el);
    memory.handles ??= RESIZE_DIRS.map((dir) => {
      const handle = document.createElement('div');
      handle.className = `win-resize-handle win-resize-${dir}`;
      handle.setAttribute('aria-hidden', 'true');
      el.append(handle);
      return { dir, handle };
    });
    return memory.handles;
  }

  /**
   * Binds the title bar, the controls and the resize handles until `signal`
   * aborts; binding again to the same signal adds nothing.
   */
  function bind(el, signal) {
    const memory = memoryOf(el);
    if (memory.boundTo === signal) return;
    memory.boundTo = signal;
    const options = { signal };

    // Capture phase: a press anywhere focuses, also where a handle stops the event.
    el.addEventListener('pointerdown', () => focus(el), { ...options, capture: true });

    const titlebar = el.querySelector('.win-titlebar');
    titlebar?.addEventListener('pointerdown', (event) => startMove(el, titlebar, event), options);

    const controls = [['.win-btn-close', 'close'], ['.win-btn-min', 'minimise'], ['.win-btn-max', 'maximise']];
    for (const [selector, action] of controls) {
      el.querySelector(selector)?.addEventListener('click', (event) => {
        event.stopPropagation();
        onControl(action, el);
      }, options);
    }

    for (const { dir, handle } of handlesOf(el)) {
      handle.addEventListener('pointerdown', (event) => startResize(el, handle, dir, event), options);
    }
  }

  return {
    memoryOf,
    allWindows,
    bind,
    focus,
    raiseCounterTo,
    goFullSize,
    restoreNormal,
    resetToStart,
    adoptModeFullSize,
    fitIntoCanvas,
    playOpen,
    playOut,
    cancelAnimation,
    settle,
    settleAll,
    isLeaving,
  };
}
