// Two-way sync of a local folder with the workspace's synced folder (desktop build).

// Folder sync is not built yet; nothing is ever dirty, so a flush has nothing to wait for.
const dirtyFiles = new Map();

export function initSyncEngine() {}

export function startSync() {}

export function getDirtyFiles() {
  return dirtyFiles;
}

export async function flushDirtyFiles(_timeoutMs = 30000) {
  return dirtyFiles.size === 0;
}
