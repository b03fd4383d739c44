// The key-value store and the credential service as the page reaches them
// through the bridge, against real files and a real Secret Service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay } from '../lib/display.mjs';
import { createProfile, startDesktop, withDesktopOnBareBus } from '../lib/desktop.mjs';
import { startKeyring } from '../lib/keyring.mjs';

let display;

before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

// Runs `body` (a function of the page) with the settled outcome of each promise it returns.
const settle = (body) => `
  const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  return (${body})(window.__SHELL__, settle);`;

describe('with a keyring on the session bus', { timeout: 120_000 }, () => {
  let keyring;
  let profile;
  let desktop;
  let session;

  before(async () => {
    keyring = await startKeyring();
    profile = await createProfile();
    desktop = await startDesktop({ display: display.display, profile });
    session = await desktop.launch();
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    await profile?.remove();
    await keyring?.stop();
  });

  test('a store keeps changes in memory until saved, in the app data folder', async () => {
    const file = join(profile.appDataDir, 'uvra-test.json');
    // A missing key answers undefined, a stored null answers null.
    const result = await session.execute(settle(`async (shell, settle) => {
      const shown = (value) => (value === undefined ? 'undefined' : value);
      const store = await shell.store.load('uvra-test.json');
      const missing = shown(await store.get('missing'));
      await store.set('answer', { n: 42, text: '引号 " 和 \\\\' });
      await store.set('nothing', null);
      await store.set('gone', true);
      const removed = await store.delete('gone');
      const again = await shell.store.load('uvra-test.json');
      return { missing, removed, gone: shown(await again.get('gone')), nothing: shown(await again.get('nothing')),
               seenByAgain: await again.get('answer') };
    }`));
    assert.deepEqual(result, { missing: 'undefined', removed: true, gone: 'undefined', nothing: null,
                               seenByAgain: { n: 42, text: '引号 " 和 \\' } });
    assert.equal(existsSync(file), false, 'nothing is written before save');
    await session.execute(`return window.__SHELL__.store.load('uvra-test.json').then((s) => s.save())`);
    assert.deepEqual(JSON.parse(await readFile(file, 'utf8')), { answer: { n: 42, text: '引号 " 和 \\' },
                                                                 nothing: null });
  });

  test('store names are plain file names; a damaged file is refused, not replaced', async () => {
    await mkdir(profile.appDataDir, { recursive: true });
    await writeFile(join(profile.appDataDir, 'damaged.json'), '{"half": ');
    const outcomes = await session.execute(settle(`async (shell, settle) => Promise.all([
      '../outside.json', '/etc/passwd', '.hidden.json', 'a/b.json', '', 'damaged.json',
    ].map((name) => settle(shell.store.load(name))))`));
    for (const outcome of outcomes.slice(0, 5)) assert.match(outcome.error, /store\.load refused/);
    assert.match(outcomes[5].error, /damaged/);
    assert.equal(await readFile(join(profile.appDataDir, 'damaged.json'), 'utf8'), '{"half": ');
  });

  test('credentials round-trip through the keyring and stay out of plain files', async () => {
    const secret = { username: 'ada', password: 'pässwörd "quoted"' };
    const result = await session.execute(settle(`async (shell, settle) => {
      const before = await shell.credentials.get('saved_credentials');
      await shell.credentials.set('saved_credentials', ${JSON.stringify(secret)});
      const read = await shell.credentials.get('saved_credentials');
      await shell.credentials.set('saved_credentials', { username: 'ada', password: 'second' });
      const replaced = await shell.credentials.get('saved_credentials');
      return { before, read, replaced };
    }`));
    assert.deepEqual(result, { before: null, read: secret, replaced: { username: 'ada', password: 'second' } });
    assert.deepEqual(JSON.parse(await keyring.lookup('saved_credentials')), { username: 'ada', password: 'second' });

    const cleared = await session.execute(settle(`async (shell, settle) => {
      await shell.credentials.delete('saved_credentials');
      const missing = await settle(shell.credentials.delete('saved_credentials'));
      return { after: await shell.credentials.get('saved_credentials'), missing };
    }`));
    assert.deepEqual(cleared, { after: null, missing: { ok: null } });
    assert.equal(await keyring.lookup('saved_credentials'), null);
  });

  test('an entry another program stored under the same names is not ours', async () => {
    await keyring.storeForeign('shared_name', '{"password":"not yours"}');
    const value = await session.execute(`return window.__SHELL__.credentials.get('shared_name')`);
    assert.equal(value, null);
  });
});

test('without a Secret Service the credential calls reject and the store still works', { timeout: 60_000 },
  () => withDesktopOnBareBus({ display: display.display }, async (desktop) => {
    const session = await desktop.launch();
    const outcomes = await session.execute(settle(`async (shell, settle) => ({
      get: await settle(shell.credentials.get('saved_credentials')),
      set: await settle(shell.credentials.set('saved_credentials', { password: 'x' })),
      store: await settle(shell.store.load('other.json').then((s) => s.get('k')).then((v) => v === undefined)),
    })`));
    assert.match(outcomes.get.error, /credentials\.get failed/);
    assert.match(outcomes.set.error, /credentials\.set failed/);
    assert.deepEqual(outcomes.store, { ok: true });
    await session.close();
  }));
