// A small component model over the page's event bus: state, one render per
// task, and a morph of the mounted DOM towards each new render so that
// focus, scroll positions and what the user typed survive re-rendering.

import { onSSEEvent } from '../os-core.js';

const NOT_A_NODE = 'defineComponent: render() must return a DocumentFragment or a Node';

// Form controls keep what the user typed: they are neither emptied nor
// descended into, and their live value outlives attribute updates.
const FORM_CONTROLS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function keyOf(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.getAttribute('data-key') : null;
}

function sameKind(a, b) {
  return a.nodeType === b.nodeType && a.nodeName === b.nodeName;
}

function syncAttributes(from, to) {
  for (const { name } of [...from.attributes]) {
    if (!to.hasAttribute(name)) from.removeAttribute(name);
  }
  for (const { name, value } of [...to.attributes]) {
    if (from.getAttribute(name) !== value) from.setAttribute(name, value);
  }
}

function morphFormControl(from, to) {
  const { value } = from;
  const checked = from.checked;
  syncAttributes(from, to);
  if (from.value !== value) from.value = value;
  if (from.checked !== checked) from.checked = checked;
}

function morphNode(from, to) {
  if (from.nodeType !== Node.ELEMENT_NODE) {
    if (from.nodeValue !== to.nodeValue) from.nodeValue = to.nodeValue;
    return;
  }
  if (FORM_CONTROLS.has(from.nodeName)) {
    morphFormControl(from, to);
    return;
  }
  syncAttributes(from, to);
  morphChildren(from, to);
}

/**
 * Makes the children of `parent` look like the children of `next`. Keyed
 * children (data-key) are matched by key wherever they are, the rest by
 * their order among the unkeyed ones; matches are updated and moved into
 * place, everything unmatched is removed or inserted.
 */
export function morphChildren(parent, next) {
  const old = [...parent.childNodes];
  const keyed = new Map();
  const unkeyed = [];
  for (const node of old) {
    const key = keyOf(node);
    if (key !== null && !keyed.has(key)) keyed.set(key, node);
    else unkeyed.push(node);
  }

  const kept = new Set();
  let unkeyedIndex = 0;
  let index = 0;
  for (const node of [...next.childNodes]) {
    const key = keyOf(node);
    let match = null;
    if (key !== null) {
      const candidate = keyed.get(key);
      if (candidate && sameKind(candidate, node)) match = candidate;
      keyed.delete(key);
    } else if (unkeyedIndex < unkeyed.length) {
      const candidate = unkeyed[unkeyedIndex++];
      if (sameKind(candidate, node)) match = candidate;
    }

    let placed = node;
    if (match) {
      morphNode(match, node);
      kept.add(match);
      placed = match;
    }
    const current = parent.childNodes[index] ?? null;
    if (current !== placed) parent.insertBefore(placed, current);
    index += 1;
  }

  for (const node of old) {
    if (!kept.has(node)) node.remove();
  }
}

/**
 * Defines a component. Handlers bound through the `html` template stay on
 * the element that first received them, so handlers should read the
 * component's current state rather than values captured at render time.
 * @param {{state?: () => object, render: (state: object) => Node,
 *   sseEvents?: Record<string, (data: unknown, type?: string) => void>,
 *   onMount?: () => void, onDestroy?: () => void, mountTo?: string}} def
 */
export function defineComponent(def) {
  let container = null;
  let renderQueued = false;
  let autoMount = null;
  const unsubscribers = [];

  // A pending self-mount (mountTo) is dropped by an explicit mount or destroy.
  const cancelAutoMount = () => {
    if (!autoMount) return;
    document.removeEventListener('DOMContentLoaded', autoMount);
    autoMount = null;
  };

  const collectRefs = () => {
    const refs = {};
    for (const el of container.querySelectorAll('[ref]')) refs[el.getAttribute('ref')] = el;
    component.refs = refs;
  };

  const component = {
    state: {},
    refs: {},

    /** Mounts into `target` (an element or a selector), by default `mountTo`. */
    mount(target = def.mountTo) {
      if (container) return;
      cancelAutoMount();
      const el = typeof target === 'string' ? document.querySelector(target) : target;
      if (!el) {
        console.warn('[UiKit] defineComponent: mount target not found:', target);
        return;
      }
      container = el;
      component.state = def.state ? def.state() : {};
      for (const [type, handler] of Object.entries(def.sseEvents ?? {})) {
        const listener = (data, eventType) => handler.call(component, data, eventType);
        unsubscribers.push(onSSEEvent(type, listener));
      }
      component.render();
      def.onMount?.call(component);
    },

    destroy() {
      cancelAutoMount();
      if (!container) return;
      def.onDestroy?.call(component);
      unsubscribers.splice(0).forEach((off) => off());
      container.replaceChildren();
      container = null;
      renderQueued = false;
      component.refs = {};
    },

    /** Merges `partial` into the state; one render follows in the next microtask. */
    setState(partial) {
      Object.assign(component.state, partial);
      if (!container || renderQueued) return;
      renderQueued = true;
      queueMicrotask(() => {
        if (!renderQueued) return;
        renderQueued = false;
        if (container) component.render();
      });
    },

    /** Renders now. */
    render() {
      if (!container) return;
      renderQueued = false;
      const result = def.render.call(component, component.state);
      if (!(result instanceof Node)) throw new TypeError(NOT_A_NODE);
      const next = document.createDocumentFragment();
      next.append(result);
      morphChildren(container, next);
      collectRefs();
    },
  };

  if (def.mountTo) {
    autoMount = () => {
      autoMount = null;
      component.mount();
    };
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', autoMount, { once: true });
    } else {
      // After the caller has its handle, so onMount may already refer to it.
      queueMicrotask(() => autoMount?.());
    }
  }

  return component;
}
