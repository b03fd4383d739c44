// What a download link asks for, read from the link as written.

// Bytes the page made itself: fetched as they are, never from the service.
const LOCAL_SCHEMES = /^(blob|data):/;

/** Whether `url` holds bytes the page made itself rather than a service file. */
export function isPageMadeUrl(url) {
  return LOCAL_SCHEMES.test(url);
}

/**
 * The URL (a link that does not begin with "http" is a path on the service
 * at `apiUrl`, not on the page's origin; a blob or data link stays as it is)
 * and the file name (the `download` attribute, else the link's last
 * "/"-separated segment, query included, else "download").
 */
export function downloadTarget(anchor, apiUrl) {
  const href = anchor.getAttribute('href') ?? '';
  const named = anchor.getAttribute('download');
  const fileName = named || (isPageMadeUrl(href) ? '' : href.split('/').pop()) || 'download';
  const url = href.startsWith('http') || isPageMadeUrl(href) ? href : apiUrl + href;
  return { url, fileName };
}
