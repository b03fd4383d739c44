// The one place page code touches local files (desktop build): pure path
// helpers, and thin wrappers around the host's file service that normalise
// paths and fold errors into simple results. Without the service (the web
// build) reads give empty results and writes throw.

import { shell } from './platform.js';

const LOG = '[NativeFs]';
const NO_SERVICE = '文件服务不可用';

/** `p` with every backslash turned into "/"; nothing gives the empty text. */
export function normalizePath(p) {
  return p === null || p === undefined ? '' : String(p).replace(/\\/g, '/');
}

/** The parts joined with "/", each run of several "/" collapsed into one. */
export function joinPath(...parts) {
  return parts.map(normalizePath).join('/').replace(/\/{2,}/g, '/');
}

/** The path up to its last "/"; "." when there is none, or only the leading one. */
export function getDirname(filePath) {
  const path = normalizePath(filePath);
  const last = path.lastIndexOf('/');
  return last <= 0 ? '.' : path.slice(0, last);
}

/**
 * `fullPath` relative to `basePath`, without a leading "/"; null when it is
 * not below the base (a sibling that only shares the base's first letters
 * is not below it) or is the base itself.
 */
export function getRelativePath(fullPath, basePath) {
  const full = normalizePath(fullPath);
  const base = normalizePath(basePath);
  if (!full || !base || !full.startsWith(base)) return null;
  const rest = full.slice(base.length);
  if (rest !== '' && !base.endsWith('/') && !rest.startsWith('/')) return null;
  const relative = rest.startsWith('/') ? rest.slice(1) : rest;
  return relative === '' ? null : relative;
}

// A stat's time, whichever way the service gives it, in milliseconds.
function millis(time) {
  if (time === null || time === undefined) return 0;
  const value = time instanceof Date ? time.getTime() : typeof time === 'number' ? time : Date.parse(String(time));
  return Number.isFinite(value) ? value : 0;
}

/**
 * The file functions over `getService()` (the host's file service, or null
 * when there is none), logging to `log`.
 */
export function createNativeFs(getService, log = console) {
  const service = () => getService() ?? null;
  const needService = () => {
    const fs = service();
    if (!fs) throw new Error(NO_SERVICE);
    return fs;
  };

  async function fsReadDir(dirPath) {
    const fs = service();
    if (!fs) return [];
    const dir = normalizePath(dirPath);
    let listing;
    try {
      listing = await fs.readDir(dir);
    } catch (err) {
      log.error(LOG, 'listing failed:', dir, err);
      return [];
    }
    const entries = [];
    // One after the other: a folder of thousands must not open thousands of calls at once.
    for (const item of Array.isArray(listing) ? listing : []) {
      const entry = { name: item?.name, isDirectory: item?.isDirectory === true, size: 0, mtime: 0 };
      // The host's listing carries each entry's stat already: no call per
      // entry. A link's is the link's own; its stat says what it leads to.
      if (Number.isFinite(item?.size) && item && 'mtimeMs' in item && item.isSymlink !== true) {
        entry.size = item.size;
        entry.mtime = millis(item.mtimeMs);
        entries.push(entry);
        continue;
      }
      try {
        const stat = await fs.stat(joinPath(dir, entry.name));
        entry.isDirectory = stat?.isDirectory === true;
        entry.size = Number.isFinite(stat?.size) ? stat.size : 0;
        entry.mtime = millis(stat?.mtime);
      } catch (err) {
        log.warn(LOG, 'stat failed:', entry.name, err);
      }
      entries.push(entry);
    }
    return entries;
  }

  async function fsReadFile(filePath) {
    const fs = service();
    if (!fs) return null;
    try {
      return await fs.readFile(normalizePath(filePath));
    } catch (err) {
      log.error(LOG, 'reading failed:', filePath, err);
      return null;
    }
  }

  async function fsEnsureDir(dirPath) {
    const fs = service();
    if (!fs) return;
    try {
      await fs.mkdir(normalizePath(dirPath), { recursive: true });
    } catch (err) {
      log.warn(LOG, 'making the folder failed:', dirPath, err);
    }
  }

  async function fsWriteFile(filePath, content) {
    const fs = needService();
    const path = normalizePath(filePath);
    await fsEnsureDir(getDirname(path));
    try {
      await fs.writeFile(path, content);
    } catch (err) {
      log.error(LOG, 'writing failed:', path, err);
      throw err;
    }
  }

  async function fsRemove(filePath) {
    const fs = needService();
    try {
      await fs.remove(normalizePath(filePath));
    } catch (err) {
      log.error(LOG, 'removing failed:', filePath, err);
      throw err;
    }
  }

  async function fsExists(filePath) {
    const fs = service();
    if (!fs) return false;
    try {
      return (await fs.exists(normalizePath(filePath))) === true;
    } catch (err) {
      log.warn(LOG, 'exists failed:', filePath, err);
      return false;
    }
  }

  /** Watches `dirPath` and everything below it; the stop function, or null. */
  async function fsWatch(dirPath, callback) {
    const fs = service();
    if (typeof fs?.watch !== 'function') {
      log.warn(LOG, 'no file watch here');
      return null;
    }
    try {
      const stop = await fs.watch(normalizePath(dirPath), callback, { recursive: true });
      return typeof stop === 'function' ? stop : null;
    } catch (err) {
      log.error(LOG, 'watching failed:', dirPath, err);
      return null;
    }
  }

  return Object.freeze({ fsReadDir, fsReadFile, fsWriteFile, fsRemove, fsExists, fsEnsureDir, fsWatch });
}

export const {
  fsReadDir, fsReadFile, fsWriteFile, fsRemove, fsExists, fsEnsureDir, fsWatch,
} = createNativeFs(() => shell?.fs ?? null);
