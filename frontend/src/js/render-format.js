// Pure formatting rules of the message renderer: no DOM, no globals, so they
// run the same in the page and under node.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text safe to place in element content and in quoted attribute values. */
export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatFileSize(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n) || n < 0) return '0 B';
  const unit = Math.min(Math.floor(Math.log(n) / Math.log(1024)), SIZE_UNITS.length - 1);
  const value = n / 1024 ** unit;
  return `${unit === 0 ? String(Math.round(value)) : value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

export function fileIcon(mimeType) {
  if (!mimeType) return 'ri-file-line';
  const mime = String(mimeType).toLowerCase();
  if (mime.startsWith('image/')) return 'ri-image-line';
  if (mime.includes('pdf')) return 'ri-file-pdf-line';
  if (mime.includes('spreadsheet') || mime.includes('excel') || mime.includes('csv')) return 'ri-file-excel-line';
  if (mime.includes('word') || mime.includes('document')) return 'ri-file-word-line';
  return 'ri-attachment-line';
}

const FILE_EXTENSIONS = new Set([
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'csv', 'txt', 'md', 'zip', 'rar', '7z', 'tar', 'gz',
  'png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'mp3', 'mp4', 'wav',
]);

// Only the icon needs a type, so the guess covers the extensions that have their own icon.
const ICON_MIME_BY_EXTENSION = {
  pdf: 'application/pdf',
  doc: 'application/word',
  docx: 'application/word',
  xls: 'application/excel',
  xlsx: 'application/excel',
  ppt: 'application/presentation',
  pptx: 'application/presentation',
  csv: 'text/csv',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  svg: 'image/svg',
  webp: 'image/webp',
};

function extensionOf(pathname) {
  const name = pathname.slice(pathname.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

/**
 * Whether a link target points at a downloadable file, judged by the
 * lower-cased path resolved against `base` (the page address) and its query.
 */
export function isFileLink(href, base) {
  let url;
  try {
    url = new URL(String(href), base);
  } catch {
    return false;
  }
  const path = url.pathname.toLowerCase();
  if (FILE_EXTENSIONS.has(extensionOf(path))) return true;
  if (url.searchParams.has('download')) return true;
  const disposition = url.searchParams.get('response-content-disposition');
  if (disposition !== null && disposition.toLowerCase().includes('attachment')) return true;
  return path.endsWith('/file');
}

/** The icon class of a file link, from the type its extension suggests. */
export function fileLinkIcon(href, base) {
  let path = '';
  try {
    path = new URL(String(href), base).pathname.toLowerCase();
  } catch {
    // an unparsable target keeps the generic icon
  }
  return fileIcon(ICON_MIME_BY_EXTENSION[extensionOf(path)]);
}

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];
const DAY_MS = 86_400_000;

const two = (n) => String(n).padStart(2, '0');

function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/**
 * The label of a time separator, relative to `now` in local time: "HH:MM"
 * today, "昨天 HH:MM", "周<d> HH:MM" for the five days before yesterday,
 * "<m>月<d>日 HH:MM" earlier this year, "<y>年<m>月<d>日 HH:MM" before.
 */
export function formatSeparatorLabel(ms, now = Date.now()) {
  const date = new Date(ms);
  const today = new Date(now);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  // Rounded, so a day shortened or lengthened by a clock change still counts as one.
  const daysAgo = Math.round((startOfDay(today) - startOfDay(date)) / DAY_MS);
  if (daysAgo === 0) return time;
  if (daysAgo === 1) return `昨天 ${time}`;
  if (daysAgo >= 2 && daysAgo <= 6) return `周${WEEKDAYS[date.getDay()]} ${time}`;
  const monthDay = `${date.getMonth() + 1}月${date.getDate()}日 ${time}`;
  if (date.getFullYear() === today.getFullYear()) return monthDay;
  return `${date.getFullYear()}年${monthDay}`;
}
