// Download links inside the desktop window, which has no download manager:
// a click on an `a[download]` is taken over, the file fetched with the
// user's credentials and streamed into the file the user picks in the
// native save dialog. The message file links use `downloadToDisk` too.

import { shell } from './platform.js';
import { fetchWithAuth, getApiUrl } from './session.js';
import { fsEnsureDir, getDirname } from './native-fs.js';
import { showDownloadProgress } from './download-progress.js';
import { downloadTarget, isPageMadeUrl } from './download-target.js';

const LOG = '[NativeDownload]';
// Bridge calls carry at least this much each: a call per network chunk
// (often a few KiB) would cost more than the bytes.
const WRITE_BATCH_BYTES = 1 << 20;

// Batches the body's chunks into the open file; `onBytes` hears each batch.
// A failure stops the transfer too.
async function streamInto(file, body, onBytes) {
  const reader = body.getReader();
  try {
    await copyBatches(reader, file, onBytes);
  } catch (err) {
    reader.cancel().catch(() => {});
    throw err;
  }
}

async function copyBatches(reader, file, onBytes) {
  let batch = [];
  let batched = 0;
  const flush = async () => {
    if (batched === 0) return;
    const bytes = new Uint8Array(batched);
    let at = 0;
    for (const chunk of batch) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    batch = [];
    batched = 0;
    await file.write(bytes);
    onBytes(bytes.length);
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    batch.push(value);
    batched += value.length;
    if (batched >= WRITE_BATCH_BYTES) await flush();
  }
  await flush();
}

/**
 * Fetches `url` with the user's credentials and writes it where the user
 * chooses. The dialog opens as soon as the answer starts, and the body
 * streams to disk behind it with progress shown, so a large file is never
 * held whole in memory; a cancelled dialog drops the transfer and says
 * nothing. Any failure is logged and told in a blocking alert.
 */
export async function downloadToDisk(url, fileName, { fetch = fetchWithAuth, alert = window.alert.bind(window) } = {}) {
  let progress = null;
  try {
    const response = await (isPageMadeUrl(url) ? window.fetch(url) : fetch(url));
    if (!response.ok) throw new Error(`下载失败: ${response.status}`);
    const fs = shell?.fs;
    const dialog = shell?.dialog;
    if (!fs?.open || !dialog?.save) throw new Error('文件服务不可用');
    const chosen = await dialog.save({ defaultPath: fileName });
    if (!chosen) {
      await response.body?.cancel().catch(() => {});
      return;
    }
    await fsEnsureDir(getDirname(chosen));
    const file = await fs.open(chosen);
    const total = Number(response.headers.get('Content-Length')) || 0;
    progress = showDownloadProgress(fileName, total);
    try {
      if (response.body) await streamInto(file, response.body, (bytes) => progress.advance(bytes));
    } catch (err) {
      // Half a file is not the download: whatever was there stays.
      await file.discard().catch(() => {});
      throw err;
    }
    await file.close();
  } catch (err) {
    console.error(LOG, 'download failed:', url, err);
    alert(`下载失败：${err?.message ?? err}`);
  } finally {
    progress?.dispose();
  }
}

function onClick(event) {
  const anchor = event.target instanceof Element ? event.target.closest('a[download]') : null;
  // Attachments open in the file preview, which offers its own download.
  if (!anchor || anchor.classList.contains('attachment-downloadable')) return;
  event.preventDefault();
  event.stopPropagation();
  const { url, fileName } = downloadTarget(anchor, getApiUrl());
  downloadToDisk(url, fileName);
}

// Only where the window has no download manager of its own; the listener
// lasts as long as the page.
if (shell) document.addEventListener('click', onClick, true);
