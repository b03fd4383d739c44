// The synced tab: the service's copy of the local folder the desktop build
// keeps in sync, its usage, and (desktop build only) choosing that folder.

import { isNativeShell, shell } from '../platform.js';
import { deleteAllSynced, listDirectory, syncStatus } from './api.js';
import { SYNCED_ROOT } from './model.js';
import { confirmChange } from './dialogs.js';

const FOLDER_KEY = 'uvra-sync-folder';
const CHANGE_WARNING = '改变本地文件夹后，原先文件夹内的文件 agent 将不再能看见和处理，会影响历史对话中涉及这些文件的部分。请确认';

/** The stored local folder in the desktop build (null when none); undefined in a browser. */
export function storedSyncFolder() {
  if (!isNativeShell) return undefined;
  try {
    return localStorage.getItem(FOLDER_KEY) || null;
  } catch {
    return null;
  }
}

/**
 * What the synced tab shows: `{status, entries}` with the folder's entries,
 * or `{status, entries: null}` when it is missing, empty or unreadable.
 */
export async function readSynced(signal) {
  const status = await syncStatus().catch((err) => {
    console.error('[FileExplorer] sync status failed:', err);
    return null;
  });
  let entries = null;
  try {
    const listing = await listDirectory('synced', SYNCED_ROOT, signal);
    if (Array.isArray(listing?.entries) && listing.entries.length > 0) entries = listing.entries;
  } catch (err) {
    if (err?.name === 'AbortError') throw err;
    // No synced folder yet (404) reads as an empty one.
  }
  return { status, entries };
}

async function pickFolder() {
  const picked = await shell?.dialog?.open({ directory: true, multiple: false });
  const path = Array.isArray(picked) ? picked[0] : picked;
  return typeof path === 'string' && path ? path.replace(/\\/g, '/') : null;
}

function adopt(path) {
  localStorage.setItem(FOLDER_KEY, path);
  window.dispatchEvent(new CustomEvent('sync-folder-changed', { detail: { path } }));
}

/**
 * Lets the user choose the local folder (desktop build). Changing one that
 * is set asks first and empties the service's copy before switching; if that
 * fails the old folder stays. `say(text, lasting)` shows a status line;
 * `reload()` redraws the tab afterwards.
 */
export async function chooseSyncFolder({ say, reload }) {
  const current = storedSyncFolder();
  if (current && !(await confirmChange(CHANGE_WARNING))) return;
  let path;
  try {
    path = await pickFolder();
  } catch (err) {
    console.error('[FileExplorer] folder picker failed:', err);
    return;
  }
  if (!path) return;
  if (!current) {
    adopt(path);
    say('✅ 同步文件夹已设置，同步将在后台启动');
    reload();
    return;
  }
  say('⏳ 正在清理服务端文件...', true);
  try {
    await deleteAllSynced();
  } catch (err) {
    console.error('[FileExplorer] emptying the synced folder failed:', err);
    say('❌ 服务端清理失败，已取消更换');
    return;
  }
  adopt(path);
  say('✅ 同步文件夹已更换，同步将重新启动');
  reload();
}
