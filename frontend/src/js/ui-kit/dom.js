// DOM helpers of the kit: escaping, emptying, and the `html` tagged template
// that turns markup with interpolated values into a document fragment.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/** Escapes `&`, `<`, `>` and `"`; null and undefined become the empty string. */
export function esc(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"]/g, (ch) => ENTITIES[ch]);
}

/** Removes every child of `container`. */
export function clear(container) {
  container.replaceChildren();
}

// `key="…"` is the reconciliation key; it lives in the DOM as data-key.
const KEY_ATTRIBUTE = /(^|\s)key="/g;
// An interpolation that is the whole value of an inline handler attribute.
const HANDLER_ATTRIBUTE = /(\s)on([a-z][\w-]*)="$/i;

const SLOT_PREFIX = 'ui-kit-slot:';
const BIND_ATTRIBUTE = 'data-ui-kit-on-';

/**
 * Builds a fragment from a template. Interpolated strings and numbers are
 * escaped text, elements are inserted as clones, fragments are moved in,
 * arrays item by item; a function given as an `on<event>="…"` value is
 * bound with addEventListener. Markup parts must quote attributes with `"`.
 */
export function html(strings, ...values) {
  const nodes = [];
  const handlers = [];
  let markup = '';

  const append = (value) => {
    if (value === null || value === undefined) return;
    if (Array.isArray(value)) {
      value.forEach(append);
      return;
    }
    if (typeof value === 'function') return;
    if (value instanceof Node && (value.nodeType === Node.ELEMENT_NODE
      || value.nodeType === Node.DOCUMENT_FRAGMENT_NODE)) {
      markup += `<!--${SLOT_PREFIX}${nodes.length}-->`;
      nodes.push(value.nodeType === Node.ELEMENT_NODE ? value.cloneNode(true) : value);
      return;
    }
    markup += esc(value);
  };

  strings.forEach((raw, i) => {
    let part = raw.replace(KEY_ATTRIBUTE, '$1data-key="');
    if (i < values.length) {
      const handler = HANDLER_ATTRIBUTE.exec(part);
      if (handler) {
        // Never leave an interpolated value in an inline handler: as
        // attribute text it would run as script once the node is connected.
        part = part.slice(0, handler.index + 1);
        markup += part;
        if (typeof values[i] === 'function') {
          markup += `${BIND_ATTRIBUTE}${handlers.length}="`;
          handlers.push({ event: handler[2].toLowerCase(), listener: values[i] });
        } else {
          markup += 'data-ui-kit-dropped="';
        }
        return;
      }
      markup += part;
      append(values[i]);
      return;
    }
    markup += part;
  });

  const template = document.createElement('template');
  template.innerHTML = markup;
  const fragment = document.createDocumentFragment();
  fragment.append(...template.content.childNodes);

  if (nodes.length) fillSlots(fragment, nodes);
  handlers.forEach(({ event, listener }, index) => {
    const name = `${BIND_ATTRIBUTE}${index}`;
    const el = fragment.querySelector(`[${name}]`);
    if (!el) return;
    el.removeAttribute(name);
    el.addEventListener(event, listener);
  });
  for (const el of fragment.querySelectorAll('[data-ui-kit-dropped]')) el.removeAttribute('data-ui-kit-dropped');
  return fragment;
}

function fillSlots(fragment, nodes) {
  const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_COMMENT);
  const slots = [];
  for (let comment = walker.nextNode(); comment; comment = walker.nextNode()) {
    if (comment.data.startsWith(SLOT_PREFIX)) slots.push(comment);
  }
  for (const slot of slots) {
    const node = nodes[Number(slot.data.slice(SLOT_PREFIX.length))];
    if (node) slot.replaceWith(node);
    else slot.remove();
  }
}
