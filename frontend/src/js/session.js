// The signed-in session's plumbing shared by every part of the page: the
// service address, the one authentication object, the authenticated fetch
// and the clipboard.

import { AuthModule } from './auth.js';

function computeApiUrl() {
  const configured = window.UVRA_API_URL;
  const base = typeof configured === 'string' && configured !== '' ? configured : window.location.origin;
  // Every path appended to the base starts with "/".
  return base.replace(/\/+$/, '');
}

const API_URL = computeApiUrl();

export const auth = new AuthModule(API_URL);

export function getApiUrl() {
  return API_URL;
}

// ---- Authenticated requests ------------------------------------------------------

const SERVICE_ORIGIN = new URL(API_URL).origin;

// "/path" is a path under the service address, which may itself have a path.
function serviceUrl(url) {
  const text = String(url);
  if (text.startsWith('/') && !text.startsWith('//')) return new URL(API_URL + text);
  return new URL(text, API_URL);
}

// The access token goes to the service only, never to another origin a
// caller happens to fetch through here.
function requestHeaders(options, token) {
  const headers = new Headers();
  if (!(options.body instanceof FormData)) headers.set('Content-Type', 'application/json');
  new Headers(options.headers ?? undefined).forEach((value, name) => headers.set(name, value));
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return headers;
}

function send(target, options) {
  const toService = target.origin === SERVICE_ORIGIN;
  const token = toService ? auth.getToken() : null;
  return fetch(target.href, { ...options, headers: requestHeaders(options, token) })
    .then((response) => ({ response, token, toService }));
}

/**
 * The one way page modules call the service: attaches the access token and
 * turns a 401 into one shared refresh and one repeat. Never rejects for a
 * status; a 401 that no refresh can cure signs the user out and still comes
 * back to the caller. A relative URL is a path on the service.
 */
export async function fetchWithAuth(url, options = {}) {
  const target = serviceUrl(url);
  // A sign-out or sign-in while the request travels makes its 401 the old
  // session's: neither a refresh, nor a repeat under the next session's
  // token, nor a forced logout of that session.
  const generation = auth.tokenGeneration;
  const first = await send(target, options);
  if (first.response.status !== 401 || !first.toService) return first.response;
  if (auth.tokenGeneration !== generation) return first.response;

  // A refresh that settled while this request was travelling has already
  // replaced the token it was sent with; repeating with the new one is enough,
  // and a second refresh would only spend the rotated refresh token.
  const tokenReplaced = first.token !== null && auth.getToken() !== null && auth.getToken() !== first.token;
  if (!tokenReplaced) {
    const refreshed = await auth.doRefresh();
    if (auth.tokenGeneration !== generation) return first.response;
    if (!refreshed.ok) {
      await auth.forceLogout();
      return first.response;
    }
  }
  return (await send(target, options)).response;
}

export function getFetchWithAuth() {
  return fetchWithAuth;
}

// ---- Clipboard -------------------------------------------------------------------

/** Copies text; rejects only when neither the clipboard API nor the copy command works. */
export async function copyToClipboard(text) {
  const value = String(text ?? '');
  if (window.isSecureContext && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(value);
      return;
    } catch {
      // Refused (no permission, document not focused): the copy command may still work.
    }
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '-9999px';
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  if (!copied) throw new Error('复制失败');
}
