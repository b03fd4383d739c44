// The remembered login of the desktop build, end to end: the real host,
// the real page, a real Secret Service and a real service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { callService, createTestUser } from '../lib/service.mjs';
import { expireAccessTokens } from '../lib/test-hooks.mjs';
import { createProfile, startDesktop, useDisplayAndService } from '../lib/desktop.mjs';
import { startBareBus, startKeyring } from '../lib/keyring.mjs';

const e2e = useDisplayAndService();

const overlayFields = `
  const overlay = document.getElementById('login-overlay');
  return !document.getElementById('app-loading-screen') && !overlay.classList.contains('hidden') && {
    username: document.getElementById('overlay-username').value,
    password: document.getElementById('overlay-password').value,
  };`;

// Waits until the overlay shows and its remembered fields have had their
// chance to fill (the keyring read runs beside the rest of the start).
async function settledOverlay(session) {
  await session.waitFor(overlayFields, { message: 'the login overlay' });
  await session.execute(`return window.__SHELL__.credentials.get('saved_credentials').catch(() => null)`);
  return session.execute(overlayFields);
}

// Every plain file below `folder` whose bytes contain `text`.
async function filesContaining(folder, text) {
  const found = [];
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if ((await readFile(path).catch(() => Buffer.alloc(0))).includes(text)) found.push(path);
  }
  return found;
}

async function until(check, message) {
  for (let attempt = 0; !(await check()); attempt += 1) {
    if (attempt > 400) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function withDesktop(options, body) {
  const desktop = await startDesktop({ display: e2e.display.display, ...options });
  try {
    return await body(desktop);
  } finally {
    await desktop.stop();
  }
}

test('a login through the overlay is remembered in the keyring and fills the overlay after a restart',
  { timeout: 120_000 }, async () => {
    const keyring = await startKeyring();
    const profile = await createProfile();
    const user = await createTestUser(e2e.service, { password: 'remember-me "quoted"' });
    try {
      let refreshToken;
      await withDesktop({ profile }, async (desktop) => {
        const first = await desktop.launch();
        assert.deepEqual(await settledOverlay(first), { username: '', password: '' });
        await first.execute(`
          document.getElementById('overlay-username').value = arguments[0];
          document.getElementById('overlay-password').value = arguments[1];
          document.getElementById('overlay-btn-login').click();`, user.username, user.password);
        await first.waitFor(`return document.getElementById('desktop-menubar-user')?.textContent === arguments[0]`
          .replace('arguments[0]', JSON.stringify(user.username)), { message: 'the signed-in desktop' });
        // The keyring write follows the sign-in without blocking it.
        await until(async () => (await keyring.lookup('saved_credentials')) !== null, 'the keyring entry');
        assert.deepEqual(JSON.parse(await keyring.lookup('saved_credentials')),
          { username: user.username, password: user.password });
        refreshToken = await first.execute(`return localStorage.getItem('uvra_refresh_token')`);
        await first.close();
      });
      assert.deepEqual(await filesContaining(profile.root, user.password), [],
        'the password reached no plain file of the profile');

      // The e2e.service ends that login; the next start falls back to the overlay, filled from the keyring.
      await callService(e2e.service, 'POST', '/auth/logout', { body: { refreshToken } });
      await expireAccessTokens(e2e.service);
      await withDesktop({ profile }, async (desktop) => {
        const second = await desktop.launch();
        assert.deepEqual(await settledOverlay(second), { username: user.username, password: user.password });
        await second.close();
      });
    } finally {
      await profile.remove();
      await keyring.stop();
    }
  });

test('a login left in the old store file moves into the keyring and leaves the file', { timeout: 90_000 },
  async () => {
    const keyring = await startKeyring();
    const profile = await createProfile();
    const file = join(profile.appDataDir, 'credentials.json');
    await mkdir(profile.appDataDir, { recursive: true });
    await writeFile(file, JSON.stringify({ saved_credentials: { username: 'veteran', password: 'old-pass' },
      other: 'kept' }));
    try {
      await withDesktop({ profile }, async (desktop) => {
        const session = await desktop.launch();
        assert.deepEqual(await settledOverlay(session), { username: 'veteran', password: 'old-pass' });
        await until(async () => !(await readFile(file, 'utf8')).includes('saved_credentials'), 'the saved file');
        await session.close();
      });
      assert.deepEqual(JSON.parse(await readFile(file, 'utf8')), { other: 'kept' });
      assert.deepEqual(JSON.parse(await keyring.lookup('saved_credentials')),
        { username: 'veteran', password: 'old-pass' });
    } finally {
      await profile.remove();
      await keyring.stop();
    }
  });

test('without a keyring the overlay simply stays empty', { timeout: 60_000 }, async () => {
  const bus = await startBareBus();
  const profile = await createProfile();
  try {
    await withDesktop({ profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } }, async (desktop) => {
      const session = await desktop.launch();
      assert.deepEqual(await settledOverlay(session), { username: '', password: '' });
      const errors = await session.execute(`return document.getElementById('overlay-error').textContent`);
      assert.equal(errors, '');
      await session.close();
    });
  } finally {
    await profile.remove();
    await bus.stop();
  }
});
