// Dragging: an entry dragged onto a folder moves what it carries there
// (the selection when it belongs to it); files dragged in from the desktop
// are uploaded into the current folder, one request per drop.

import { draggedPaths } from './model.js';

// The entries' own drag carries this type beside plain text, so a drop can
// tell a move inside the explorer from files of the desktop.
const PATHS_TYPE = 'application/x-uvra-workspace-paths';

function hasFiles(event) {
  return [...(event.dataTransfer?.types ?? [])].includes('Files');
}

function isMove(event) {
  return [...(event.dataTransfer?.types ?? [])].includes(PATHS_TYPE);
}

function folderUnder(event, root) {
  const item = event.target instanceof Element ? event.target.closest('.file-item[data-type="directory"]') : null;
  return item && root.contains(item) ? item : null;
}

/** Binds dragging on `root` until `signal` aborts; `overlay` shows while desktop files are over it. */
export function bindDragDrop(explorer, root, overlay, signal) {
  const on = (type, listener) => root.addEventListener(type, listener, { signal });
  let depth = 0;
  const hideOverlay = () => {
    depth = 0;
    overlay.hidden = true;
  };

  on('dragstart', (event) => {
    const item = event.target instanceof Element ? event.target.closest('.file-item[data-path]') : null;
    if (!item || !event.dataTransfer) return;
    const text = JSON.stringify(draggedPaths(new Set(explorer.selectedPaths()), item.dataset.path));
    event.dataTransfer.setData(PATHS_TYPE, text);
    event.dataTransfer.setData('text/plain', text);
    event.dataTransfer.effectAllowed = 'move';
  });

  on('dragenter', (event) => {
    if (!hasFiles(event) || !explorer.canUpload()) return;
    depth += 1;
    overlay.hidden = false;
  });
  on('dragleave', (event) => {
    if (hasFiles(event) && depth > 0 && --depth === 0) overlay.hidden = true;
    folderUnder(event, root)?.classList.remove('is-drop-target');
  });
  on('dragover', (event) => {
    if (hasFiles(event) && explorer.canUpload()) {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      return;
    }
    const folder = isMove(event) ? folderUnder(event, root) : null;
    if (!folder) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    folder.classList.add('is-drop-target');
  });
  on('drop', (event) => {
    if (hasFiles(event)) {
      event.preventDefault();
      hideOverlay();
      const files = [...(event.dataTransfer.files ?? [])];
      if (files.length > 0 && explorer.canUpload()) explorer.upload(files);
      return;
    }
    const folder = isMove(event) ? folderUnder(event, root) : null;
    if (!folder) return;
    event.preventDefault();
    folder.classList.remove('is-drop-target');
    let paths;
    try {
      paths = JSON.parse(event.dataTransfer.getData(PATHS_TYPE));
    } catch {
      return;
    }
    if (Array.isArray(paths) && paths.length > 0) explorer.move(paths, folder.dataset.path);
  });
  on('dragend', hideOverlay);
  signal.addEventListener('abort', hideOverlay, { once: true });
}
