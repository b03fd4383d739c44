// What a download link asks for, read from the link as written.

/**
 * The URL (a link that does not begin with "http" is a path on the service
 * at `apiUrl`, not on the page's origin) and the file name (the `download`
 * attribute, else the link's last "/"-separated segment, query included,
 * else "download").
 */
export function downloadTarget(anchor, apiUrl) {
  const href = anchor.getAttribute('href') ?? '';
  const named = anchor.getAttribute('download');
  const fileName = named || href.split('/').pop() || 'download';
  const url = href.startsWith('http') ? href : apiUrl + href;
  return { url, fileName };
}
