// Init script for page tests: keeps the live listeners of every target, so a
// test can tell whether a component's dispose removed what it added. `once`
// and `signal` listeners remove themselves and are not counted. With
// `addedFrom` (a path fragment such as "/js/ui-kit/"), only listeners added
// by scripts under that path count, since the rest of the page adds and
// removes its own meanwhile.
export function listenerLedger(addedFrom) {
  const live = new Map();
  const counted = (options) => !options?.once && !options?.signal && (!addedFrom || new Error().stack.includes(addedFrom));
  const capture = (options) => (typeof options === 'boolean' ? options : Boolean(options?.capture));
  const { addEventListener: add, removeEventListener: remove } = EventTarget.prototype;
  EventTarget.prototype.addEventListener = function addEventListener(type, listener, options) {
    if (listener && counted(options)) {
      const entries = live.get(this) ?? [];
      const c = capture(options);
      if (!entries.some((e) => e.type === type && e.listener === listener && e.capture === c)) {
        entries.push({ type, listener, capture: c });
        live.set(this, entries);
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
  window.__listeners = {
    total: () => [...live.values()].reduce((sum, entries) => sum + entries.length, 0),
    on: (target) => (live.get(target) ?? []).map((e) => e.type).sort(),
  };
}
