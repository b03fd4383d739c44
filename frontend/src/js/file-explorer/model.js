// What the explorer knows without a document: paths of a tab's root, the
// order of a listing, sizes and dates as shown, file icons, and ranges of a
// selection. Everything here is pure, so it is tested without a browser.

export const ROOT = '.';
export const SYNCED_ROOT = 'synced';

export const TABS = Object.freeze([
  Object.freeze({ key: 'mine', label: '我的' }),
  Object.freeze({ key: 'shared', label: '共享' }),
  Object.freeze({ key: 'synced', label: '同步' }),
]);

export const SORT_OPTIONS = Object.freeze([
  Object.freeze({ key: 'name', label: '名称', icon: 'ri-sort-alpha-asc' }),
  Object.freeze({ key: 'kind', label: '类型', icon: 'ri-layout-grid-line' }),
  Object.freeze({ key: 'ext', label: '扩展名', icon: 'ri-file-code-line' }),
  Object.freeze({ key: 'size', label: '大小', icon: 'ri-scales-line' }),
  Object.freeze({ key: 'modified', label: '修改时间', icon: 'ri-time-line' }),
]);

export const VIEW_OPTIONS = Object.freeze([
  Object.freeze({ key: 'list', label: '列表', icon: 'ri-list-check' }),
  Object.freeze({ key: 'icon', label: '图标', icon: 'ri-grid-line' }),
]);

/** The request prefix of a tab: the shared folder has its own, the synced folder is part of the own root. */
export function prefixOf(tab) {
  return tab === 'shared' ? '/workspace/shared' : '/workspace';
}

// ---- Paths ------------------------------------------------------------------

export function isRoot(path) {
  return path === ROOT || path === '' || path === undefined || path === null;
}

/** The path of `name` inside the folder `dir`. */
export function joinPath(dir, name) {
  return isRoot(dir) ? String(name) : `${dir}/${name}`;
}

/** The folder holding `path`; the root for a name at the root. */
export function parentPath(path) {
  if (isRoot(path)) return ROOT;
  const cut = path.lastIndexOf('/');
  return cut < 0 ? ROOT : path.slice(0, cut);
}

export function lastSegment(path) {
  const text = String(path ?? '');
  return text.slice(text.lastIndexOf('/') + 1);
}

/** One breadcrumb step per component of `path`, each with the path it leads to. */
export function breadcrumbOf(path) {
  if (isRoot(path)) return [];
  const parts = path.split('/').filter(Boolean);
  return parts.map((name, i) => ({ name, path: parts.slice(0, i + 1).join('/') }));
}

/** Where the base name of `name` ends: before its last dot, or its whole length without one (a leading dot does not count). */
export function baseNameEnd(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

// ---- Extensions and icons ---------------------------------------------------------

/** The extension a listing sorts by: only when the last dot is not the first character. */
export function sortExtension(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** The extension an icon is chosen by: whenever the name holds a dot (".env" counts as env). */
export function iconExtension(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const ICON_TABLE = [
  [['js', 'ts', 'jsx', 'tsx'], 'ri-javascript-line', 'file-color-js'],
  [['py'], 'ri-code-s-slash-line', 'file-color-py'],
  [['rb', 'c', 'cpp', 'h', 'cs', 'kt'], 'ri-code-s-slash-line', 'file-color-code'],
  [['go'], 'ri-code-s-slash-line', 'file-color-go'],
  [['rs'], 'ri-code-s-slash-line', 'file-color-rs'],
  [['java'], 'ri-code-s-slash-line', 'file-color-java'],
  [['swift'], 'ri-code-s-slash-line', 'file-color-swift'],
  [['html'], 'ri-html5-line', 'file-color-html'],
  [['css', 'scss'], 'ri-css3-line', 'file-color-css'],
  [['vue'], 'ri-code-box-line', 'file-color-vue'],
  [['svelte'], 'ri-code-box-line', 'file-color-html'],
  [['json'], 'ri-braces-line', 'file-color-json'],
  [['yaml', 'yml', 'toml', 'ini'], 'ri-file-settings-line', 'file-color-yaml'],
  [['xml'], 'ri-file-code-line', 'file-color-xml'],
  [['env', 'lock'], 'ri-lock-line', 'file-color-lock'],
  [['md'], 'ri-markdown-line', 'file-color-md'],
  [['txt'], 'ri-file-text-line', 'file-color-txt'],
  [['pdf'], 'ri-file-pdf-2-line', 'file-color-pdf'],
  [['doc', 'docx'], 'ri-file-word-line', 'file-color-word'],
  [['xls', 'xlsx', 'csv'], 'ri-file-excel-line', 'file-color-excel'],
  [['ppt', 'pptx'], 'ri-file-ppt-line', 'file-color-ppt'],
  [['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'ico'], 'ri-image-line', 'file-color-image'],
  [['mp3', 'wav'], 'ri-music-line', 'file-color-media'],
  [['mp4', 'mov'], 'ri-video-line', 'file-color-media'],
  [['zip', 'tar', 'gz', 'rar', '7z'], 'ri-file-zip-line', 'file-color-zip'],
  [['sh', 'bash', 'zsh'], 'ri-terminal-line', 'file-color-shell'],
  [['sql', 'db', 'sqlite'], 'ri-database-2-line', 'file-color-db'],
  [['log'], 'ri-file-list-line', 'file-color-log'],
];

const ICONS = new Map(ICON_TABLE.flatMap(([extensions, icon, color]) => extensions.map((ext) => [ext, Object.freeze({ icon, color })])));
const FOLDER_ICON = Object.freeze({ icon: 'ri-folder-3-fill', color: 'file-color-dir' });
const PLAIN_ICON = Object.freeze({ icon: 'ri-file-3-line', color: '' });

/** `{icon, color}` classes of an entry; `color` is empty for unknown types. */
export function fileIcon(name, isDirectory = false) {
  if (isDirectory) return FOLDER_ICON;
  return ICONS.get(iconExtension(String(name))) ?? PLAIN_ICON;
}

// ---- Order ------------------------------------------------------------------------

export function isDirectory(entry) {
  return entry?.type === 'directory';
}

function compareText(a, b) {
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

// Keys are computed once per entry of a listing, for every sort of it: a
// folder of 10,000 would otherwise lower-case every name some 130,000
// times per sort.
function sortKeys(entry) {
  const name = String(entry.name ?? '');
  return {
    entry,
    folder: isDirectory(entry),
    name: name.toLowerCase(),
    raw: name,
    ext: sortExtension(name),
    size: typeof entry.size === 'number' ? entry.size : -1,
    modified: String(entry.modified ?? ''),
  };
}

// Listings are not changed once received, so their keys can be kept with them.
const keyedListings = new WeakMap();

const byName = (a, b) => compareText(a.name, b.name) || compareText(a.raw, b.raw);

const COMPARATORS = {
  name: byName,
  // Files without an extension come last among files.
  kind: (a, b) => ((a.ext === '') - (b.ext === '')) || compareText(a.ext, b.ext) || byName(a, b),
  ext: (a, b) => compareText(a.ext, b.ext) || byName(a, b),
  size: (a, b) => (a.size - b.size) || byName(a, b),
  modified: (a, b) => compareText(a.modified, b.modified) || byName(a, b),
};

/**
 * A new array of `entries` in display order: folders first, then files, each
 * group by `key`; `descending` reverses the comparison inside the groups.
 */
export function sortEntries(entries, key = 'name', descending = false) {
  const compare = COMPARATORS[key] ?? COMPARATORS.name;
  const sign = descending ? -1 : 1;
  let keyed = keyedListings.get(entries);
  if (!keyed) {
    keyed = entries.map(sortKeys);
    keyedListings.set(entries, keyed);
  }
  return keyed
    .slice()
    .sort((a, b) => ((b.folder - a.folder) || sign * compare(a, b)))
    .map((one) => one.entry);
}

/** The state after picking sort option `key`: the current one flips direction, another sorts ascending. */
export function nextSort(current, key) {
  if (current.key === key) return { key, descending: !current.descending };
  return { key, descending: false };
}

// ---- Shown values ------------------------------------------------------------------

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** A listing's size column: "-", "<n>B", "<x.x>K" or "<x.x>M". */
export function formatSize(size) {
  if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) return '-';
  if (size < KIB) return `${size}B`;
  if (size < MIB) return `${(size / KIB).toFixed(1)}K`;
  return `${(size / MIB).toFixed(1)}M`;
}

/** The synced folder's usage figures: "0 B", else one decimal in KB, MB or GB. */
export function formatQuotaSize(bytes) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  if (value < MIB) return `${(value / KIB).toFixed(1)} KB`;
  if (value < GIB) return `${(value / MIB).toFixed(1)} MB`;
  return `${(value / GIB).toFixed(1)} GB`;
}

/** The width of the usage bar in percent: the service's figure, kept within 0 to 100. */
export function usageBarPercent(percent) {
  const value = Number(percent);
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

/** "MM-DD" of a modification time in the page's time zone; empty when the time is unreadable. */
export function formatDate(iso) {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The count line of a search section. */
export function searchSectionCount(section) {
  const total = Number(section?.total) || 0;
  if (total === 0) return '无匹配';
  return section?.hasMore ? `${total} 条（仅显示前 50 条）` : `${total} 条`;
}

// ---- Selection --------------------------------------------------------------------------

/**
 * The paths from `anchor` to `target` inclusive, in display order `ordered`
 * (either may come first); just `target` when the anchor is no longer shown.
 */
export function selectionRange(ordered, anchor, target) {
  const from = ordered.indexOf(anchor);
  const to = ordered.indexOf(target);
  if (to < 0) return [];
  if (from < 0) return [target];
  return ordered.slice(Math.min(from, to), Math.max(from, to) + 1);
}

/** The paths of `selected` that `present` still holds, in their selection order. */
export function keepPresent(selected, present) {
  const shown = new Set(present);
  return [...selected].filter((path) => shown.has(path));
}

/** The paths a drag carries: the whole selection when the dragged entry belongs to it, else the entry alone. */
export function draggedPaths(selected, path) {
  return selected.has(path) ? [...selected] : [path];
}

/** Whether moving `paths` into `dest` would put a folder inside itself. */
export function movesIntoItself(paths, dest) {
  return paths.some((path) => dest === path || dest.startsWith(`${path}/`));
}
