// Workspace file explorer (win-workspace): the user's own, shared and synced
// files on the service. The explorer is built once for the page's life;
// every sign-in binds it anew and the end of a sign-in empties it.

import { onSSEEvent } from './os-core.js';
import { createExplorer } from './file-explorer/explorer.js';

let instance = null;

function build() {
  const root = document.getElementById('file-explorer');
  const content = root?.closest('.workspace-content');
  if (!root || !content) {
    console.error('[FileExplorer] the workspace window has no #file-explorer');
    return null;
  }
  return createExplorer(root, content);
}

/**
 * Starts the explorer for a sign-in whose end is `lifetime`: at the first
 * sign-in of the page it is built and loads the root; at a later one it is
 * reset. Live `workspace.changed` events reload the folder shown.
 */
export function initFileExplorer(lifetime) {
  const first = instance === null;
  if (first) instance = build();
  if (!instance) return;
  instance.startSignIn(lifetime.signal);
  onSSEEvent('workspace.changed', handleWorkspaceChanged, { signal: lifetime.signal });
  if (first) instance.loadDirectory('.');
  else resetFileExplorer();
}

/** Back to the root of the own folder, nothing selected, selection mode off; reloads. */
export function resetFileExplorer() {
  return instance?.reset();
}

/** Loads and draws `path` of the current tab. */
export function loadDirectory(path) {
  return instance?.loadDirectory(path);
}

/** Reads the folder shown again, keeping what is selected and where it is scrolled. */
export function handleWorkspaceChanged() {
  instance?.handleWorkspaceChanged();
}
