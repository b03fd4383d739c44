// The service's test hooks (routes under /__test/, served only with
// `--test-hooks`): set-up and fault injection no page or user can reach,
// called from the test side. Every function takes the running service first;
// testHooks() binds them all to a service that a file starts later.
import { callService, createTestUser } from './service.mjs';

export { createTestUser };

/** One hook call; resolves with the answer's body and throws on any status outside 2xx. */
export async function callHook(service, method, path, body) {
  const { status, body: answer } = await callService(service, method, path, { body });
  if (status < 200 || status >= 300) throw new Error(`${method} ${path} answered ${status}: ${JSON.stringify(answer)}`);
  return answer;
}

/** A conversation (`kind` "ai" unless given) of `fields.username`; resolves with the service's answer. */
export function createConversation(service, fields) {
  return callHook(service, 'POST', '/__test/conversations', { kind: 'ai', ...fields });
}

/** A stored message; `announce` says which event, if any, the service sends for it. */
export function addMessage(service, conversationId, fields) {
  return callHook(service, 'POST', `/__test/conversations/${encodeURIComponent(conversationId)}/messages`, fields);
}

/** The channels a conversation is bound to outside the web page. */
export function bindChannels(service, conversationId, channels) {
  return callHook(service, 'POST', `/__test/conversations/${encodeURIComponent(conversationId)}/binding`, { channels });
}

/** A rating of a message as `username` gave it. */
export function rateMessage(service, { username, messageID, value }) {
  return callHook(service, 'POST', '/__test/feedback', { username, messageID, value });
}

/** Sends `event` with `data` down every stream of `username`. */
export function emitEvent(service, username, event, data) {
  return callHook(service, 'POST', '/__test/events/emit', { username, event, data });
}

/** Drops every open event stream, as a network fault would. */
export function dropAllStreams(service) {
  return callHook(service, 'POST', '/__test/events/drop-all');
}

/** The streams the service holds open for `username`: `[{ kind, platform }]`. */
export async function openStreams(service, username) {
  return (await callHook(service, 'GET', `/__test/events/streams?username=${encodeURIComponent(username)}`)).streams;
}

/** The scripted agent's pace, `{ chunkDelayMs, stepDelayMs }`; `{}` restores the default. */
export function setAgentPace(service, pace) {
  return callHook(service, 'POST', '/__test/agent/pace', pace);
}

/** Request counters: `{ refresh, login, me, setup, logout }`. */
export function readCounters(service) {
  return callHook(service, 'GET', '/__test/counters');
}

export async function resetCounters(service) {
  await callHook(service, 'POST', '/__test/reset-counters');
}

/** Makes every access token issued so far answer 401. */
export async function expireAccessTokens(service) {
  await callHook(service, 'POST', '/__test/expire-access-tokens');
}

const HOOKS = {
  call: callHook,
  createUser: createTestUser,
  createConversation,
  addMessage,
  bindChannels,
  rateMessage,
  emit: emitEvent,
  dropAllStreams,
  openStreams,
  setAgentPace,
  readCounters,
  resetCounters,
  expireAccessTokens,
};

/**
 * Every hook above bound to one service. `source` is the service, or a
 * function that answers it at each call (a file's service starts in its
 * `before` hook, and a restart replaces it).
 * @param {{ url: string } | (() => { url: string })} source
 */
export function testHooks(source) {
  const current = typeof source === 'function' ? source : () => source;
  return Object.fromEntries(Object.entries(HOOKS).map(([name, fn]) => [name, (...args) => fn(current(), ...args)]));
}
