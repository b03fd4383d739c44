// The explorer itself: its state, what its body shows, and the actions the
// toolbar, pointer, menus and dialogs call. Built once for the page's life
// into the workspace window; each sign-in binds its listeners with the
// sign-in's signal and the end of the sign-in empties it.

import { html } from '../ui-kit/index.js';
import { copyToClipboard, getAuth } from '../os-core.js';
import { isNativeShell } from '../platform.js';
import * as api from './api.js';
import {
  ROOT, SYNCED_ROOT, TABS, isRoot, joinPath, keepPresent, lastSegment, movesIntoItself, nextSort,
  parentPath, selectionRange, sortEntries,
} from './model.js';
import { buildToolbar, drawActions, drawNav, showSelectionCount } from './toolbar.js';
import { itemsHost, listingItem, listingView, messageView, syncStatusBar, syncedEmptyView } from './views.js';
import { createRowsWindow } from './rows-window.js';
import { bindSearch } from './search.js';
import { bindPointer } from './pointer.js';
import { bindDragDrop } from './drag-drop.js';
import { startNewFolder, startRename } from './editing.js';
import { closeExplorerDialogs, confirmBatchDelete, confirmDelete } from './dialogs.js';
import { closeExplorerMenu, openFabSheet } from './menus.js';
import { uploadBatch } from './upload.js';
import { chooseSyncFolder, readSynced, storedSyncFolder } from './synced.js';

const LOG = '[FileExplorer]';
const HIGHLIGHT_DELAY_MS = 200;
const HIGHLIGHT_MS = 3000;
const STATUS_MS = 6000;

function freshState() {
  return {
    tab: 'mine',
    path: ROOT,
    view: 'list',
    sort: { key: 'name', descending: false },
    entries: null, // the last listing, as the service sent it
    ordered: [], // its entries in display order
    shows: 'loading', // 'listing', 'search', 'synced-empty', 'message'
    syncStatus: null,
    selected: new Set(),
    lastClicked: null,
    selectionMode: false,
  };
}

function isMobileDevice() {
  return window.innerWidth <= 768 && (navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches);
}

/**
 * Builds the explorer into `root` (the element `#file-explorer`), its tab bar
 * before `content` (the window's `.workspace-content`).
 */
export function createExplorer(root, content) {
  let state = freshState();
  let signIn = null; // the current sign-in's AbortSignal
  let loading = null; // AbortController of the listing in flight
  let loadSerial = 0;
  let editing = null; // cancels the inline field being edited
  let reloadAfterEdit = false;
  let menus = [];
  let rows = null; // the drawn part of the listing shown
  const timers = new Set();

  // ---- Skeleton ----------------------------------------------------------------------
  content.parentElement?.querySelector(':scope > .fe-tabs')?.remove();
  const tabBar = html`<div class="fe-tabs" role="tablist">${TABS.map((tab) => html`<button type="button" class="fe-tab" role="tab" data-tab="${tab.key}">${tab.label}</button>`)}</div>`.firstElementChild;
  content.before(tabBar);
  root.classList.add('file-explorer');
  root.tabIndex = -1;
  root.replaceChildren(html`<div class="fe-toolbar ui-toolbar"></div>
    <div class="fe-status-line" hidden></div>
    <div class="fe-uploads"></div>
    <div class="fe-body"></div>
    <div class="fe-sync-footer" hidden></div>
    <div class="fe-drop-overlay" hidden>释放以上传到当前目录</div>
    <input class="fe-file-input" type="file" multiple hidden>
    <button type="button" class="file-fab" title="新建"><i class="ri-add-line" aria-hidden="true"></i></button>`);
  const els = {
    toolbar: buildToolbar(root.querySelector('.fe-toolbar')),
    status: root.querySelector('.fe-status-line'),
    uploads: root.querySelector('.fe-uploads'),
    body: root.querySelector('.fe-body'),
    footer: root.querySelector('.fe-sync-footer'),
    overlay: root.querySelector('.fe-drop-overlay'),
    fileInput: root.querySelector('.fe-file-input'),
    fab: root.querySelector('.file-fab'),
  };
  let search = null;

  const later = (fn, ms) => {
    const id = setTimeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
  };

  // ---- Drawing -----------------------------------------------------------------------
  const rootPath = () => (state.tab === 'synced' ? SYNCED_ROOT : ROOT);

  function drawToolbar() {
    const admin = Boolean(getAuth()?.isAdmin?.());
    drawNav(els.toolbar.nav, {
      path: state.path,
      home: admin ? '工作区' : '~',
      rootPath: rootPath(),
      searching: state.shows === 'search',
      onNavigate: (target) => loadDirectory(target ?? parentPath(state.path)),
      onLeaveSearch: () => search?.leave(),
    });
    for (const menu of menus.splice(0)) menu.dispose();
    menus = drawActions(els.toolbar.actions, {
      sort: state.sort,
      view: state.view,
      selectionMode: state.selectionMode,
      onToggleSelectionMode: () => {
        state.selectionMode = !state.selectionMode;
        if (!state.selectionMode) clearSelection();
        drawToolbar();
      },
      onSort: (key) => {
        state.sort = nextSort(state.sort, key);
        redraw();
      },
      onView: (view) => {
        state.view = view;
        redraw();
      },
      onChangeSyncFolder: isNativeShell && state.tab === 'synced' ? () => changeSyncFolder() : null,
    });
    showSelectionCount(els.toolbar.actions, state.selected.size);
    for (const tab of tabBar.querySelectorAll('.fe-tab')) {
      const active = tab.dataset.tab === state.tab;
      tab.classList.toggle('is-active', active);
      tab.setAttribute('aria-selected', String(active));
    }
  }

  function show(fragment, shows) {
    rows?.dispose();
    rows = null;
    state.shows = shows;
    els.body.replaceChildren(fragment);
    drawToolbar();
  }

  function drawFooter() {
    els.footer.hidden = state.tab !== 'synced';
    els.footer.replaceChildren(state.tab === 'synced' ? syncStatusBar(state.syncStatus) : '');
  }

  // Draws the last listing at `scrollTop`; of a folder of thousands only the
  // rows near the view are in the document (rows-window.js).
  function redraw({ scrollTop = 0 } = {}) {
    if (!state.entries) return;
    state.ordered = sortEntries(state.entries, state.sort.key, state.sort.descending);
    drawFooter();
    if (state.ordered.length === 0) {
      show(messageView(isRoot(state.path) ? '工作区为空' : '文件夹为空', 'empty'), 'listing');
      return;
    }
    const { view, path, ordered } = state;
    show(listingView(view), 'listing');
    rows = createRowsWindow({
      scroller: els.body,
      host: itemsHost(els.body.firstElementChild),
      count: ordered.length,
      make: (index) => listingItem(view, ordered[index], path, state.selected),
      paused: () => editing !== null,
    });
    rows.scrollTo(scrollTop);
  }

  function showMessage(text, kind) {
    state.entries = null;
    state.ordered = [];
    drawFooter();
    show(messageView(text, kind), 'message');
  }

  // ---- Selection ---------------------------------------------------------------------
  function itemElement(path) {
    return els.body.querySelector(`.file-item[data-path="${CSS.escape(path)}"]`);
  }

  // The item of `path`, scrolled into the view and drawn when it was not.
  function revealItem(path) {
    const drawn = itemElement(path);
    if (drawn || !rows) return drawn;
    const name = lastSegment(path);
    return rows.reveal(state.ordered.findIndex((entry) => entry.name === name));
  }

  // One pass over the drawn items: a lookup per path would be quadratic for
  // "select all" in a folder of thousands.
  function setSelection(paths) {
    state.selected = new Set(paths);
    for (const item of els.body.querySelectorAll('.file-item[data-path]')) {
      item.classList.toggle('is-selected', state.selected.has(item.dataset.path));
    }
    showSelectionCount(els.toolbar.actions, state.selected.size);
  }

  function clearSelection() {
    if (state.selected.size > 0) setSelection([]);
  }

  const orderedPaths = () => state.ordered.map((entry) => joinPath(state.path, entry.name));

  // ---- Loading -----------------------------------------------------------------------
  function failureText(err) {
    if (err?.status !== undefined) return err.message || '加载失败';
    return `Error: ${err?.message ?? err}`;
  }

  function beginLoad() {
    loading?.abort();
    loading = new AbortController();
    loadSerial += 1;
    return { serial: loadSerial, signal: loading.signal };
  }

  async function loadSynced({ keep = false } = {}) {
    const { serial, signal } = beginLoad();
    state.path = SYNCED_ROOT;
    if (!keep) showMessage('加载中...', 'loading');
    let result;
    try {
      result = await readSynced(signal);
    } catch (err) {
      if (serial === loadSerial && err?.name !== 'AbortError') showMessage(failureText(err), 'error');
      return;
    }
    if (serial !== loadSerial) return;
    state.syncStatus = result.status;
    if (result.entries) {
      adoptListing(result.entries, keep);
      return;
    }
    state.entries = null;
    state.ordered = [];
    drawFooter();
    show(syncedEmptyView(storedSyncFolder(), () => changeSyncFolder()), 'synced-empty');
  }

  function adoptListing(entries, keep) {
    const scrollTop = keep ? els.body.scrollTop : 0;
    state.entries = entries;
    const present = entries.map((entry) => joinPath(state.path, entry.name));
    state.selected = new Set(keep ? keepPresent(state.selected, present) : []);
    if (!keep) state.lastClicked = null;
    redraw({ scrollTop });
  }

  /** Loads and draws the folder `path` of the current tab; `keep` holds selection and scroll (a reload). */
  async function loadDirectory(path = ROOT, { keep = false } = {}) {
    if (!signIn || signIn.aborted) return;
    if (state.tab === 'synced' && (isRoot(path) || path === SYNCED_ROOT)) {
      await loadSynced({ keep });
      return;
    }
    const { serial, signal } = beginLoad();
    state.path = isRoot(path) ? ROOT : path;
    if (!keep) showMessage('加载中...', 'loading');
    let listing;
    try {
      listing = await api.listDirectory(state.tab, state.path, signal);
    } catch (err) {
      if (serial !== loadSerial || err?.name === 'AbortError') return;
      console.error(LOG, 'listing failed:', err);
      showMessage(failureText(err), 'error');
      return;
    }
    if (serial !== loadSerial) return;
    adoptListing(Array.isArray(listing?.entries) ? listing.entries : [], keep);
  }

  function reload() {
    return loadDirectory(state.path, { keep: true });
  }

  /** Someone changed workspace files: the folder shown is read again, selection and scroll kept. */
  function handleWorkspaceChanged() {
    if (!signIn || signIn.aborted || state.shows === 'search') return;
    if (editing) {
      reloadAfterEdit = true;
      return;
    }
    reload();
  }

  function switchTab(tab) {
    if (!TABS.some((entry) => entry.key === tab)) return;
    state.tab = tab;
    state.selected = new Set();
    state.lastClicked = null;
    search?.clear();
    return loadDirectory(tab === 'synced' ? SYNCED_ROOT : ROOT);
  }

  // ---- Actions -------------------------------------------------------------------------
  function openFile(path) {
    const url = api.serveUrl(state.tab, path);
    const name = lastSegment(path);
    const preview = window.FilePreview;
    if (typeof preview?.open === 'function' && (typeof preview.canPreview !== 'function' || preview.canPreview(name))) {
      preview.open(url, name, null);
      return;
    }
    window.open(url, '_blank', 'noopener,noreferrer');
  }

  function openEntry(path, type) {
    if (type === 'directory') loadDirectory(path);
    else openFile(path);
  }

  async function download(path, { newWindow = false } = {}) {
    const url = api.serveUrl(state.tab, path, { download: true });
    const name = lastSegment(path);
    if (isNativeShell) {
      const { downloadToDisk } = await import('../native-download.js');
      await downloadToDisk(url, name);
      return;
    }
    if (newWindow) {
      window.open(url, '_blank', 'noopener,noreferrer');
      return;
    }
    const anchor = document.createElement('a');
    anchor.href = url;
    anchor.download = name;
    anchor.hidden = true;
    document.body.append(anchor);
    anchor.click();
    anchor.remove();
  }

  function endEdit() {
    editing = null;
    rows?.update();
    // The field took the focus with it; the explorer's keys must keep working.
    if (!document.activeElement || document.activeElement === document.body) root.focus({ preventScroll: true });
    if (reloadAfterEdit) {
      reloadAfterEdit = false;
      reload();
    }
  }

  function rename(path) {
    if (editing || state.shows !== 'listing') return;
    const item = revealItem(path);
    if (!item) return;
    const tab = state.tab;
    editing = startRename(item, lastSegment(path), {
      rename: async (name) => {
        await api.renamePath(tab, path, joinPath(parentPath(path), name));
        reloadAfterEdit = true;
      },
      onEnd: endEdit,
    });
  }

  function newFolder() {
    if (editing || state.shows !== 'listing') return;
    if (!state.ordered.length) redrawEmptyAsTable();
    // The entry goes at the top of the listing, which must be drawn and in view.
    rows?.scrollTo(0);
    const tab = state.tab;
    const dir = state.path;
    editing = startNewFolder(itemsHost(els.body.firstElementChild), state.view, {
      create: async (name) => {
        await api.makeDirectory(tab, joinPath(dir, name));
        reloadAfterEdit = true;
      },
      onEnd: endEdit,
    });
  }

  // An empty folder shows a line of text; a new folder needs the table to sit in.
  function redrawEmptyAsTable() {
    show(listingView(state.view), 'listing');
  }

  function canUpload() {
    return Boolean(signIn && !signIn.aborted) && state.shows !== 'search' && state.shows !== 'loading';
  }

  async function upload(files) {
    if (!files.length) return;
    const tab = state.tab;
    const dir = state.path;
    try {
      await uploadBatch(els.uploads, tab, dir, files);
    } catch (err) {
      console.error(LOG, 'upload failed:', err);
    }
    if (state.tab === tab && state.path === dir) reload();
  }

  async function move(paths, dest) {
    if (movesIntoItself(paths, dest)) return;
    try {
      await api.movePaths(state.tab, paths, dest);
    } catch (err) {
      console.error(LOG, 'move failed:', err);
    }
    clearSelection();
    reload();
  }

  function deleteEntry(path) {
    const tab = state.tab;
    confirmDelete(lastSegment(path), () => api.deletePath(tab, path), () => {
      setSelection([...state.selected].filter((selected) => selected !== path));
      reload();
    });
  }

  function deleteSelection() {
    const paths = [...state.selected];
    if (paths.length === 0) return;
    const tab = state.tab;
    confirmBatchDelete(paths.length, async () => {
      for (const path of paths) {
        try {
          await api.deletePath(tab, path);
        } catch (err) {
          console.error(LOG, `deleting ${path} failed:`, err);
        }
      }
    }, () => {
      clearSelection();
      reload();
    });
  }

  async function openSearchHit(hitRoot, path) {
    search?.clear();
    state.tab = hitRoot === 'shared' ? 'shared' : 'mine';
    state.selected = new Set();
    await loadDirectory(parentPath(path));
    later(() => {
      const item = revealItem(path);
      if (!item) return;
      item.classList.add('file-item-highlight');
      item.scrollIntoView({ block: 'nearest' });
      later(() => item.classList.remove('file-item-highlight'), HIGHLIGHT_MS);
    }, HIGHLIGHT_DELAY_MS);
  }

  function say(text, lasting = false) {
    els.status.textContent = text;
    els.status.hidden = false;
    if (!lasting) {
      later(() => {
        if (els.status.textContent === text) els.status.hidden = true;
      }, STATUS_MS);
    }
  }

  function changeSyncFolder() {
    return chooseSyncFolder({ say, reload: () => loadSynced() });
  }

  const explorer = {
    isMobile: isMobileDevice,
    selectionMode: () => state.selectionMode,
    selectedPaths: () => [...state.selected],
    lastClicked: () => state.lastClicked,
    setLastClicked: (path) => {
      state.lastClicked = path;
    },
    toggleSelected(path) {
      const next = new Set(state.selected);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      state.lastClicked = path;
      setSelection(next);
    },
    selectRange(path) {
      setSelection(selectionRange(orderedPaths(), state.lastClicked, path));
    },
    selectAll: () => setSelection(orderedPaths()),
    clearSelection,
    showsListing: () => state.shows === 'listing',
    canUpload,
    openEntry,
    download: (path, options) => download(path, options).catch((err) => console.error(LOG, 'download failed:', err)),
    rename,
    newFolder,
    pickUpload: () => {
      if (canUpload()) els.fileInput.click();
    },
    upload,
    move,
    deleteEntry,
    deleteSelection,
    copyPath: (path) => copyToClipboard(path).catch((err) => console.error(LOG, 'copy failed:', err)),
    openSearchHit,
    showSearch: (fragment) => {
      state.entries = null;
      els.footer.hidden = true;
      show(fragment, 'search');
    },
    leaveSearch: () => {
      if (state.shows === 'search') loadDirectory(state.path);
    },
  };

  // ---- Page-life wiring ---------------------------------------------------------------------
  tabBar.addEventListener('click', (event) => {
    const button = event.target.closest('.fe-tab');
    if (button) switchTab(button.dataset.tab);
  });
  els.fileInput.addEventListener('change', () => {
    const files = [...els.fileInput.files];
    els.fileInput.value = '';
    upload(files);
  });
  els.fab.addEventListener('click', () => openFabSheet(explorer));

  return {
    explorer,
    loadDirectory,
    handleWorkspaceChanged,
    switchTab,
    getState: () => state,

    /** Binds what one sign-in needs; the signal's end empties the explorer. */
    startSignIn(signal) {
      signIn = signal;
      search = bindSearch(els.toolbar, explorer, signal);
      bindPointer(explorer, root, signal);
      bindDragDrop(explorer, root, els.overlay, signal);
      signal.addEventListener('abort', () => this.endSignIn(), { once: true });
    },

    endSignIn() {
      loading?.abort();
      loadSerial += 1;
      editing?.();
      editing = null;
      reloadAfterEdit = false;
      for (const id of timers) clearTimeout(id);
      timers.clear();
      for (const menu of menus.splice(0)) menu.dispose();
      closeExplorerMenu();
      closeExplorerDialogs();
      search?.clear();
      search = null;
      state = freshState();
      els.status.hidden = true;
      els.uploads.replaceChildren();
      showMessage('', 'empty');
    },

    /** Back to the root of the own folder with nothing selected, read again. */
    reset() {
      const view = state.view;
      state = freshState();
      state.view = view;
      search?.clear();
      return loadDirectory(ROOT);
    },
  };
}
