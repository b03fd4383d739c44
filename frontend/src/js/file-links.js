// Clicks on file links inside messages. Rendered links never carry the access
// token (it expires every 15 minutes and would leak with a copied link); the
// token is added here, at the moment of the click.

const DOWNLOAD_FAILED = '下载失败：';

/** Decodes a URI component, or gives it back unchanged when it is not valid. */
export function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/**
 * A service path as a full URL with `token=` appended, or null when the path
 * would lead anywhere but the service ("//host", "@host", "\\host"): the token
 * goes nowhere else.
 */
export function withTokenQuery(apiUrl, path, token) {
  const value = String(path ?? '');
  if (!value.startsWith('/') || value.startsWith('//') || value.includes('\\')) return null;
  const separator = value.includes('?') ? '&' : '?';
  const url = `${apiUrl}${value}${separator}token=${encodeURIComponent(token ?? '')}`;
  const base = typeof location === 'undefined' ? undefined : location.href;
  try {
    if (new URL(url, base).origin !== new URL(apiUrl, base).origin) return null;
  } catch {
    return null;
  }
  return url;
}

function lastSegment(path) {
  const segments = String(path ?? '').split('/').filter(Boolean);
  return segments.length > 0 ? segments[segments.length - 1] : '';
}

function withoutDownloadFlag(url) {
  return url.replace(/([?&])download=1(&|$)/, (_, lead, tail) => (tail ? lead : '')).replace(/[?&]$/, '');
}

/**
 * Installs the page-wide click handler over `root`. `deps` gives the service
 * address, the current token, the authenticated fetch, the alert, when it
 * exists the file preview, and where the browser has no download manager
 * (the desktop window) `saveToDisk(url, filename)`, which tells of its own
 * failures. Returns the function that removes it.
 */
export function installFileLinkHandler(root, {
  getApiUrl, getToken, fetchWithAuth, alert, getPreview = () => null, saveToDisk = null,
}) {
  async function download(url, filename) {
    if (saveToDisk) {
      await saveToDisk(url, filename);
      return;
    }
    const response = await fetchWithAuth(url);
    if (!response.ok) throw new Error(`下载失败: ${response.status}`);
    const blob = await response.blob();
    const objectUrl = URL.createObjectURL(blob);
    const anchor = document.createElement('a');
    anchor.href = objectUrl;
    anchor.download = filename;
    anchor.style.display = 'none';
    document.body.append(anchor);
    try {
      anchor.click();
    } finally {
      anchor.remove();
      // The click has started the download; the URL is no longer needed once it ran.
      setTimeout(() => URL.revokeObjectURL(objectUrl), 0);
    }
  }

  function openUrl(url, filename) {
    const preview = getPreview();
    if (preview?.open && preview.canPreview?.(filename)) {
      preview.open(withoutDownloadFlag(url), filename, null);
      return;
    }
    window.open(url, '_blank', 'noopener,noreferrer');
  }

  function onClick(event) {
    if (event.defaultPrevented || event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;

    const workspace = target.closest('[data-workspace-href]');
    if (workspace) {
      event.preventDefault();
      const url = withTokenQuery(getApiUrl(), workspace.dataset.workspaceHref, getToken());
      if (!url) return;
      const parsed = new URL(url, location.href);
      const name = lastSegment(parsed.searchParams.get('path')) || workspace.dataset.label || lastSegment(parsed.pathname) || 'file';
      openUrl(url, safeDecode(name));
      return;
    }

    const attachment = target.closest('.attachment-downloadable, .attachment-image-preview');
    if (attachment) {
      event.preventDefault();
      const href = attachment.getAttribute('href');
      if (!href) return;
      const name = safeDecode(attachment.getAttribute('download') || attachment.dataset.filename || lastSegment(href.split('?')[0]) || 'file');
      const url = href.startsWith('/') ? `${getApiUrl()}${href}` : href;
      download(url, name).catch((err) => alert(`${DOWNLOAD_FAILED}${err?.message ?? err}`));
      return;
    }

    const link = target.closest('.file-source-link, .markdown-body a[href]');
    if (!link) return;
    const href = link.getAttribute('href');
    if (!href || href.startsWith('#')) return;
    const url = href.startsWith('/') ? withTokenQuery(getApiUrl(), href, getToken()) : href;
    if (!url) {
      event.preventDefault();
      return;
    }
    const preview = getPreview();
    if (!preview?.open) {
      if (href.startsWith('/')) {
        event.preventDefault();
        window.open(url, '_blank', 'noopener,noreferrer');
      }
      return;
    }
    const parsed = new URL(url, location.href);
    const name = lastSegment(parsed.searchParams.get('path')) || lastSegment(href.split('?')[0]) || 'file';
    event.preventDefault();
    preview.open(url, safeDecode(name), null);
  }

  root.addEventListener('click', onClick);
  return () => root.removeEventListener('click', onClick);
}
