// The search box: a search runs 300 ms after the last key; clearing the box,
// Escape or the back button leave the results for the current folder.

import { searchFiles } from './api.js';
import { searchResultsView, messageView } from './views.js';

const DEBOUNCE_MS = 300;

/**
 * Wires the toolbar's `input` and `clear` button. `explorer` shows the
 * results (`showSearch(fragment)`), leaves them (`leaveSearch()`) and opens
 * a hit (`openSearchHit(root, path)`). Answers `{clear, cancel}`: `clear`
 * empties the box without leaving anything, `cancel` drops a pending or
 * running search.
 */
export function bindSearch({ input, clear }, explorer, signal) {
  let timer = null;
  let running = null;

  const cancel = () => {
    clearTimeout(timer);
    timer = null;
    running?.abort();
    running = null;
  };

  async function run(query) {
    running?.abort();
    const controller = new AbortController();
    running = controller;
    explorer.showSearch(messageView('搜索中...'));
    try {
      const result = await searchFiles(query, controller.signal);
      if (running !== controller) return;
      explorer.showSearch(searchResultsView(result));
    } catch (err) {
      if (running !== controller) return;
      explorer.showSearch(messageView(`搜索失败: ${err?.message ?? err}`, 'error'));
    } finally {
      if (running === controller) running = null;
    }
  }

  const leave = () => {
    cancel();
    input.value = '';
    clear.hidden = true;
    explorer.leaveSearch();
  };

  input.addEventListener('input', () => {
    clearTimeout(timer);
    const query = input.value.trim();
    clear.hidden = input.value === '';
    if (!query) {
      leave();
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      run(query);
    }, DEBOUNCE_MS);
  }, { signal });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    leave();
  }, { signal });
  clear.addEventListener('click', leave, { signal });
  signal.addEventListener('abort', cancel, { once: true });

  return {
    leave,
    cancel,
    clear() {
      cancel();
      input.value = '';
      clear.hidden = true;
    },
  };
}

/** Calls `open(root, path)` for a click on a search hit inside `results`. */
export function onSearchHit(event, open) {
  const hit = event.target.closest('.fe-search-hit');
  if (!hit) return false;
  open(hit.dataset.root, hit.dataset.path);
  return true;
}
