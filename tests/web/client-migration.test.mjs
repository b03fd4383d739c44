// Client-side migration of local storage, run by the entry module at every load.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { useServiceAndBrowser, waitForLoadingScreenGone, withPage } from '../lib/browser.mjs';

// A limit per test; suites carry none, since their time grows with their cases.
const TIMEOUT = 30_000;
const VERSION_KEY = 'uvra_client_migration_version';

// One service and one browser for the whole file.
const web = useServiceAndBrowser();

// Seeds local storage before the first page script, on the first load of the
// tab only, so that reloads see what the migration left.
function seedOnce(entries) {
  if (location.protocol !== 'http:') return; // the blank document before navigation has no storage
  if (sessionStorage.getItem('test-seeded')) return;
  sessionStorage.setItem('test-seeded', '1');
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

function readStorage() {
  return Object.fromEntries(Object.keys(localStorage).sort().map((key) => [key, localStorage.getItem(key)]));
}

const json = (value) => JSON.stringify(value);

// Values an earlier client may have left, with what the migration must make of them.
const appStateCases = [
  {
    key: 'uvra:appstate:t1:u1:conversation-sidebar',
    before: json({ workspace: { openedSessionId: 'ses_1', scroll: 12 }, ui: { width: 240 } }),
    after: json({ workspace: { scroll: 12 }, ui: { width: 240 } }),
  },
  {
    key: 'uvra:appstate:t2:u9:conversation-sidebar',
    before: json({ workspace: { openedSessionId: null } }),
    after: json({ workspace: {} }),
  },
  { key: 'uvra:appstate:t1:u1:win-setup', before: json({ ui: { activeTab: 'general' } }), after: json({ ui: { activeTab: 'general' } }) },
  { key: 'uvra:appstate:t1:u1:damaged', before: '{"workspace": {"openedSessionId": ', after: '{"workspace": {"openedSessionId": ' },
  { key: 'uvra:appstate:t1:u1:null', before: 'null', after: 'null' },
  { key: 'uvra:appstate:t1:u1:string-workspace', before: json({ workspace: 'openedSessionId' }), after: json({ workspace: 'openedSessionId' }) },
  { key: 'uvra:appstate:t1:u1:nested', before: json({ ui: { openedSessionId: 'ses_2' } }), after: json({ ui: { openedSessionId: 'ses_2' } }) },
  // Outside the app-state namespace nothing is touched, even the same shape.
  { key: 'uvra:cursor:ses_1', before: json({ workspace: { openedSessionId: 'ses_1' } }), after: json({ workspace: { openedSessionId: 'ses_1' } }) },
  { key: 'uvra_access_token_note', before: json({ workspace: { openedSessionId: 'x' } }), after: json({ workspace: { openedSessionId: 'x' } }) },
];

const seededAppState = Object.fromEntries(appStateCases.map(({ key, before: value }) => [key, value]));
const migratedAppState = Object.fromEntries(appStateCases.map(({ key, after: value }) => [key, value]));
const clearedKeys = 2;

async function loadPage(page) {
  await page.goto(`${web.service.url}/index.html`);
  await waitForLoadingScreenGone(page);
}

describe('client migration', () => {
  const versionCases = [
    { stored: undefined, runs: true },
    { stored: '3', runs: true },
    { stored: 'not a number', runs: true },
    { stored: '4', runs: false },
    { stored: '5', runs: false },
  ];

  for (const { stored, runs } of versionCases) {
    const label = stored === undefined ? 'no stored version' : `stored version "${stored}"`;
    test(`${label}: ${runs ? 'clears remembered conversations and stores "4"' : 'leaves storage alone'}`, { timeout: TIMEOUT }, async () => {
      const seed = { ...seededAppState, ...(stored === undefined ? {} : { [VERSION_KEY]: stored }) };
      await withPage(web.browser, { init: [[seedOnce, seed]] }, async ({ page, record }) => {
        await loadPage(page);
        const expected = runs ? { ...migratedAppState, [VERSION_KEY]: '4' } : seed;
        assert.deepEqual(await page.evaluate(readStorage), Object.fromEntries(Object.entries(expected).sort()));

        const reports = record.console.filter((m) => m.text().startsWith('[Migration]')).map((m) => m.text());
        assert.equal(reports.length, runs ? 1 : 0);
        if (runs) assert.match(reports[0], new RegExp(`\\b${clearedKeys}\\b`));
      });
    });
  }

  test('runs once: a second load keeps what was written after the first', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, { init: [[seedOnce, seededAppState]] }, async ({ page, record }) => {
      await loadPage(page);
      const key = 'uvra:appstate:t1:u1:conversation-sidebar';
      const reopened = json({ workspace: { openedSessionId: 'ses_after_upgrade' } });
      await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, reopened]);

      await loadPage(page);
      const storage = await page.evaluate(readStorage);
      assert.equal(storage[key], reopened);
      assert.equal(storage[VERSION_KEY], '4');
      assert.equal(record.console.filter((m) => m.text().startsWith('[Migration]')).length, 1);
    });
  });

  test('with nothing to clear, only the version is stored and nothing is logged', { timeout: TIMEOUT }, async () => {
    await withPage(web.browser, async ({ page, record }) => {
      await loadPage(page);
      assert.deepEqual(await page.evaluate(readStorage), { [VERSION_KEY]: '4' });
      assert.equal(record.console.filter((m) => m.text().startsWith('[Migration]')).length, 0);
    });
  });
});
