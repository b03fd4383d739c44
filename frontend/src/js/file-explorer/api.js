// The explorer's calls to the service. Each answers the parsed body or throws
// an Error whose message is the service's `error` text (shown unchanged).

import { fetchWithAuth, getApiUrl, getAuth } from '../os-core.js';
import { prefixOf } from './model.js';

async function readError(response, fallback) {
  let message = '';
  try {
    message = (await response.json())?.error ?? '';
  } catch {
    // Not JSON: the status says enough.
  }
  const error = new Error(message || `${fallback} (${response.status})`);
  error.status = response.status;
  return error;
}

async function call(path, { method = 'GET', body, signal, fallback = '请求失败' } = {}) {
  const response = await fetchWithAuth(`${getApiUrl()}${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw await readError(response, fallback);
  const text = await response.text();
  return text ? JSON.parse(text) : {};
}

export function listDirectory(tab, path, signal) {
  return call(`${prefixOf(tab)}/files?path=${encodeURIComponent(path)}`, { signal, fallback: '加载失败' });
}

export function searchFiles(query, signal) {
  return call('/workspace/search', { method: 'POST', body: { query }, signal, fallback: '搜索失败' });
}

export function deletePath(tab, path) {
  return call(`${prefixOf(tab)}/files`, { method: 'DELETE', body: { path }, fallback: '删除失败' });
}

export function movePaths(tab, paths, dest) {
  return call(`${prefixOf(tab)}/move`, { method: 'POST', body: { paths, dest }, fallback: '移动失败' });
}

export function renamePath(tab, oldPath, newPath) {
  return call(`${prefixOf(tab)}/rename`, { method: 'POST', body: { oldPath, newPath }, fallback: '重命名失败' });
}

export function makeDirectory(tab, path) {
  return call(`${prefixOf(tab)}/mkdir`, { method: 'POST', body: { path }, fallback: '创建失败' });
}

export function syncStatus() {
  return call('/sync/status', { fallback: '无法获取配额信息' });
}

export function deleteAllSynced() {
  return call('/sync/delete-all', { method: 'POST', fallback: '服务端清理失败' });
}

/**
 * The serve URL of a file with the current token, asked for at the moment
 * of use (tokens last minutes); `download` asks for an attachment.
 */
export function serveUrl(tab, path, { download = false } = {}) {
  const query = new URLSearchParams({ path, token: getAuth().getToken() ?? '' });
  if (download) query.set('download', '1');
  return `${getApiUrl()}${prefixOf(tab)}/serve?${query}`;
}

// fetch cannot tell how much of a body has been sent, so uploads go through
// XMLHttpRequest; the token is attached here as fetchWithAuth would.
function sendForm(url, form, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', url);
    const token = getAuth().getToken();
    if (token) request.setRequestHeader('Authorization', `Bearer ${token}`);
    request.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    });
    request.addEventListener('load', () => resolve(request));
    request.addEventListener('error', () => reject(new Error('上传失败: 网络错误')));
    request.addEventListener('abort', () => reject(new Error('上传已取消')));
    request.send(form);
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/**
 * Uploads `files` into the folder `path` in one multipart request;
 * `onProgress(fraction)` hears how much has been sent. An expired token is
 * refreshed once and the request repeated, as for every other call.
 */
export async function uploadFiles(tab, path, files, onProgress = () => {}) {
  const form = new FormData();
  form.append('path', path);
  for (const file of files) form.append('files', file, file.name);
  const url = `${getApiUrl()}${prefixOf(tab)}/upload`;
  let request = await sendForm(url, form, onProgress);
  if (request.status === 401 && (await getAuth().doRefresh())?.ok) {
    onProgress(0);
    request = await sendForm(url, form, onProgress);
  }
  const body = parseJson(request.responseText);
  if (request.status < 200 || request.status >= 300) {
    const error = new Error(body?.error || `上传失败 (${request.status})`);
    error.status = request.status;
    throw error;
  }
  return body ?? {};
}
