// Init script for page tests: keeps the live listeners of every target, so a
// test can tell whether a component's dispose removed what it added. `once`
// and `signal` listeners remove themselves and are not counted. With
// `addedFrom` (a path fragment such as "/js/ui-kit/"), only listeners added
// by scripts under that path count, since the rest of the page adds and
// removes its own meanwhile.
//
// With `{ withSignals: true }` as the option, listeners bound to a
// signal count too until their signal aborts: what a lifetime binds is then
// visible, and `liveTotal()` counts only listeners whose target still lives
// (the window, the document, connected nodes), the ones that can leak.
export function listenerLedger(option) {
  const addedFrom = typeof option === 'string' ? option : option?.addedFrom;
  const withSignals = Boolean(option?.withSignals);
  const live = new Map();
  const counted = (options) => !options?.once && (withSignals || !options?.signal)
    && (!addedFrom || new Error().stack.includes(addedFrom));
  const capture = (options) => (typeof options === 'boolean' ? options : Boolean(options?.capture));
  const { addEventListener: add, removeEventListener: remove } = EventTarget.prototype;
  EventTarget.prototype.addEventListener = function addEventListener(type, listener, options) {
    if (listener && counted(options)) {
      const entries = live.get(this) ?? [];
      const c = capture(options);
      if (!entries.some((e) => e.type === type && e.listener === listener && e.capture === c)) {
        const entry = { type, listener, capture: c };
        entries.push(entry);
        live.set(this, entries);
        const signal = options?.signal;
        if (signal && !signal.aborted) {
          add.call(signal, 'abort', () => {
            const index = entries.indexOf(entry);
            if (index !== -1) entries.splice(index, 1);
            if (entries.length === 0) live.delete(this);
          }, { once: true });
        }
      }
    }
    return add.call(this, type, listener, options);
  };
  EventTarget.prototype.removeEventListener = function removeEventListener(type, listener, options) {
    const entries = live.get(this);
    if (entries) {
      const c = capture(options);
      const index = entries.findIndex((e) => e.type === type && e.listener === listener && e.capture === c);
      if (index !== -1) entries.splice(index, 1);
      if (entries.length === 0) live.delete(this);
    }
    return remove.call(this, type, listener, options);
  };
  const living = (target) => target === window || target === document || (target instanceof Node && target.isConnected);
  window.__listeners = {
    total: () => [...live.values()].reduce((sum, entries) => sum + entries.length, 0),
    liveTotal: () => [...live].filter(([target]) => living(target)).reduce((sum, [, entries]) => sum + entries.length, 0),
    liveByTarget: () => [...live].filter(([target]) => living(target)).map(([target, entries]) => {
      const name = target === window ? 'window' : target === document ? 'document'
        : `${target.nodeName.toLowerCase()}${target.id ? `#${target.id}` : ''}${target.className && typeof target.className === 'string' ? `.${target.className.split(' ')[0]}` : ''}`;
      return `${name}: ${entries.map((e) => e.type).sort().join(',')}`;
    }).sort(),
    on: (target) => (live.get(target) ?? []).map((e) => e.type).sort(),
  };
}
