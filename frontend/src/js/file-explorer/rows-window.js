// The items of a long listing that are in the document: only the lines near
// the view, so a folder of 10,000 costs what a few screens cost to draw,
// sort and scroll. The lines not drawn are kept as padding of the host
// (the CSS variables --fe-above and --fe-below), so the scroll bar and
// every position are those of the whole listing. Items are of one height
// (one line of text each), which is what lets a position map to an index.
// A listing of at most WHOLE items is drawn whole.

export const WHOLE = 300;
// Lines drawn beyond the view on either side, and how close the view may
// come to a drawn edge before the drawn lines are moved along.
const OVERSCAN_LINES = 40;
const MARGIN_LINES = 15;

/**
 * Draws `count` items into `host` (a table body or a grid) inside the
 * scrolling element `scroller`; `make(index)` builds the item at `index`.
 * `paused()` holds the drawn items as they are (a field is being edited in
 * one of them). Answers the window; `dispose()` releases its listeners.
 */
export function createRowsWindow({ scroller, host, count, make, paused = () => false }) {
  let start = 0;
  let end = 0;
  let drawn = []; // the items of [start, end), in order
  let geometry = null; // { origin, pitch, columns } once laid out

  function build(from, to) {
    const fragment = document.createDocumentFragment();
    const items = [];
    for (let i = from; i < to; i += 1) {
      const item = make(i);
      items.push(item);
      fragment.append(item);
    }
    return { fragment, items };
  }

  function setPadding() {
    const lines = (n) => (geometry ? Math.ceil(n / geometry.columns) : 0);
    const pitch = geometry?.pitch ?? 0;
    host.style.setProperty('--fe-above', `${lines(start) * pitch}px`);
    host.style.setProperty('--fe-below', `${(lines(count) - lines(end)) * pitch}px`);
  }

  // Where line 0 starts in the scroller's content, how far apart lines are,
  // and how many items a line holds; null while the listing is not laid out
  // (its window closed): the first resize after that measures again.
  function measure() {
    const first = drawn[0];
    if (!first || first.offsetHeight === 0 || start !== 0) return null;
    const columns = columnsNow();
    // Fractions count: a rounded pitch would drift by a pixel every few lines.
    const top = first.getBoundingClientRect().top;
    const next = drawn[columns];
    const pitch = next ? next.getBoundingClientRect().top - top : first.getBoundingClientRect().height;
    if (pitch <= 0) return null;
    const origin = top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    return { origin, pitch, columns };
  }

  // The lines [first, last) the view shows.
  function linesInView() {
    const top = scroller.scrollTop - geometry.origin;
    return {
      first: Math.max(0, Math.floor(top / geometry.pitch)),
      last: Math.max(0, Math.ceil((top + scroller.clientHeight) / geometry.pitch)),
    };
  }

  // Draws [from, to), keeping the items already drawn that stay.
  function drawRange(from, to) {
    if (from === start && to === end) return;
    if (to <= start || from >= end) {
      const { fragment, items } = build(from, to);
      for (const item of drawn) item.remove();
      host.append(fragment);
      drawn = items;
    } else {
      for (const item of drawn.slice(0, Math.max(0, from - start))) item.remove();
      for (const item of drawn.slice(Math.max(0, to - start))) item.remove();
      const kept = drawn.slice(Math.max(0, from - start), Math.max(0, to - start));
      const before = from < start ? build(from, start) : { fragment: null, items: [] };
      const after = to > end ? build(end, to) : { fragment: null, items: [] };
      // Kept items are never empty here: the ranges overlap.
      if (before.fragment) kept[0].before(before.fragment);
      if (after.fragment) kept.at(-1).after(after.fragment);
      drawn = [...before.items, ...kept, ...after.items];
    }
    start = from;
    end = to;
    setPadding();
  }

  /** Moves the drawn lines along with the view when it comes near their edge. */
  function update() {
    if (count <= WHOLE || paused()) return;
    if (!geometry) {
      geometry = measure();
      if (!geometry) return;
    }
    const { columns } = geometry;
    const totalLines = Math.ceil(count / columns);
    const view = linesInView();
    const drawnFirst = start / columns;
    const drawnLast = Math.ceil(end / columns);
    const needFirst = Math.max(0, view.first - MARGIN_LINES);
    const needLast = Math.min(totalLines, view.last + MARGIN_LINES);
    if (drawnFirst <= needFirst && drawnLast >= needLast) return;
    const first = Math.max(0, view.first - OVERSCAN_LINES);
    const last = Math.min(totalLines, view.last + OVERSCAN_LINES);
    drawRange(first * columns, Math.min(count, last * columns));
  }

  function columnsNow() {
    if (!host.classList.contains('fe-grid')) return 1;
    return Math.max(1, getComputedStyle(host).gridTemplateColumns.split(' ').filter(Boolean).length);
  }

  function firstDraw() {
    return Math.min(count, OVERSCAN_LINES * 2);
  }

  // A resize may change how many tiles a line holds: measured again from
  // the top, then the view's first item is brought back. The first resize
  // after the window was shown is where a listing drawn while hidden gets
  // measured.
  function relayout() {
    if (count <= WHOLE || paused()) return;
    if (geometry && geometry.columns === columnsNow()) {
      update();
      return;
    }
    const anchor = geometry ? linesInView().first * geometry.columns : 0;
    geometry = null;
    drawRange(0, firstDraw());
    geometry = measure();
    if (!geometry) return;
    setPadding();
    if (anchor > 0) scroller.scrollTop = geometry.origin + Math.floor(anchor / geometry.columns) * geometry.pitch;
    update();
  }

  const resizes = new ResizeObserver(() => relayout());

  // The first lines at once; the rest of the window after the first measure.
  drawRange(0, count <= WHOLE ? count : firstDraw());
  if (count > WHOLE) {
    scroller.addEventListener('scroll', update, { passive: true });
    resizes.observe(scroller);
    geometry = measure();
    setPadding();
  }

  return {
    /** The drawn item at `index`, or null. */
    itemAt: (index) => (index >= start && index < end ? drawn[index - start] : null),

    /** Scrolls `index` into the view (drawing it) and answers its item, or null while not laid out. */
    reveal(index) {
      if (index < 0 || index >= count) return null;
      if (count > WHOLE && geometry && !(index >= start && index < end)) {
        const line = Math.floor(index / geometry.columns);
        scroller.scrollTop = geometry.origin + line * geometry.pitch - scroller.clientHeight / 2;
        update();
      }
      return index >= start && index < end ? drawn[index - start] : null;
    },

    /** Sets the scroll position and draws what it shows. */
    scrollTo(top) {
      scroller.scrollTop = top;
      update();
    },

    update,

    dispose() {
      scroller.removeEventListener('scroll', update);
      resizes.disconnect();
    },
  };
}
