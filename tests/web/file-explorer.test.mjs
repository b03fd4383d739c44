// The workspace explorer in Chromium against the real service: listing and
// sorting, selection, moving by drag and drop, a folder of thousands drawn
// only near the view, search and its tabs, and the synced tab of a browser.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import {
  signInThroughOverlay, useServiceAndBrowser, waitForLoginOverlay, withSignedInPage,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';
import {
  entry, layOut, openExplorer, ownRoot, recordRequests, selectedPaths, sharedRoot, shownNames, waitForNames,
} from '../lib/file-explorer-page.mjs';

const TIMEOUT = 120_000;
const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const day = (n) => new Date(2026, 0, n, 12, 0, 0);

async function chooseSort(page, label) {
  await page.click('#file-explorer .fe-sort');
  await page.click(`.ui-menu__item:text-is("${label}")`);
}

describe('listing', { timeout: TIMEOUT }, () => {
  test('rows show names, sizes and dates; each sort key orders folders first, and picking it again reverses', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [
      { path: 'b.txt', size: 2048, modified: day(3) },
      { path: 'Zeta/', modified: day(1) },
      { path: 'README', size: 10, modified: day(9) },
      { path: 'a.md', size: 3 * 1024 * 1024, modified: day(2) },
      { path: 'alpha/', modified: day(5) },
      { path: 'c.TXT', size: 500, modified: day(4) },
    ]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await waitForNames(page, ['alpha/', 'Zeta/', 'a.md', 'b.txt', 'c.TXT', 'README']);
      const rows = await page.$$eval('#file-explorer tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
      assert.deepEqual(rows, [
        ['alpha/', '-', '01-05'],
        ['Zeta/', '-', '01-01'],
        ['a.md', '3.0M', '01-02'],
        ['b.txt', '2.0K', '01-03'],
        ['c.TXT', '500B', '01-04'],
        ['README', '10B', '01-09'],
      ]);

      for (const [label, expected] of [
        ['大小', ['alpha/', 'Zeta/', 'README', 'c.TXT', 'b.txt', 'a.md']],
        ['大小', ['Zeta/', 'alpha/', 'a.md', 'b.txt', 'c.TXT', 'README']],
        ['类型', ['alpha/', 'Zeta/', 'a.md', 'b.txt', 'c.TXT', 'README']],
        ['扩展名', ['alpha/', 'Zeta/', 'README', 'a.md', 'b.txt', 'c.TXT']],
        ['修改时间', ['Zeta/', 'alpha/', 'a.md', 'b.txt', 'c.TXT', 'README']],
        ['名称', ['alpha/', 'Zeta/', 'a.md', 'b.txt', 'c.TXT', 'README']],
      ]) {
        await chooseSort(page, label);
        await waitForNames(page, expected);
      }
      // Only the first listing asked the service; sorting redraws what it has.
      const listings = await page.evaluate(() => performance.getEntriesByType('resource')
        .filter((e) => e.name.includes('/workspace/files?')).length);
      assert.equal(listings, 1);
    });
  });

  test('folders open on click, the breadcrumb and the back button lead up, and the icon view shows tiles', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'docs/inner/deep.txt', size: 1 }, { path: 'top.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await entry(page, 'docs').click();
      await waitForNames(page, ['inner/']);
      await entry(page, 'docs/inner').click();
      await waitForNames(page, ['deep.txt']);
      assert.deepEqual(await page.$$eval('#file-explorer .fe-crumb', (els) => els.map((el) => el.textContent)), ['~', 'docs', 'inner']);
      await page.click('#file-explorer .fe-up');
      await waitForNames(page, ['inner/']);
      await page.click('#file-explorer .fe-crumb-home');
      await waitForNames(page, ['docs/', 'top.txt']);
      assert.equal(await page.locator('#file-explorer .fe-up').count(), 0);

      await page.click('#file-explorer .fe-view');
      await page.click('.ui-menu__item:text-is("图标")');
      await page.waitForSelector('#file-explorer .fe-grid .fe-tile[data-path="top.txt"]');
      assert.deepEqual(await page.$$eval('#file-explorer .fe-tile .fe-name', (els) => els.map((el) => el.textContent)), ['docs', 'top.txt']);
    });
  });

  test('an empty root says so; a failed listing shows the service error', async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await page.waitForSelector('#file-explorer .fe-message:text-is("工作区为空")');
      await page.evaluate(async () => (await import('/js/file-explorer.js')).loadDirectory('missing'));
      await page.waitForSelector('#file-explorer .fe-message[data-kind="error"]:text-is("文件不存在或已被删除")');
    });
  });
});

describe('selection', { timeout: TIMEOUT }, () => {
  test('Shift-click after a Ctrl-click selects the range between them in display order; Ctrl+A selects all', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), ['a', 'b', 'c', 'd', 'e'].map((n) => ({ path: `${n}.txt`, size: 1 })));
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await waitForNames(page, ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt']);
      await entry(page, 'd.txt').click({ modifiers: ['Control'] });
      await entry(page, 'b.txt').click({ modifiers: ['Shift'] });
      assert.deepEqual(await selectedPaths(page), ['b.txt', 'c.txt', 'd.txt']);
      assert.equal(await page.textContent('#file-explorer .fe-selection-count'), '已选 3 项');

      await entry(page, 'a.txt').click();
      assert.deepEqual(await selectedPaths(page), []);
      assert.equal(await page.isHidden('#file-explorer .fe-selection-count'), true);

      await page.keyboard.press('Control+A');
      assert.deepEqual(await selectedPaths(page), ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt']);
    });
  });

  test('dropping a selection of three files on a folder sends one move with the three paths', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [
      { path: 'target/' }, { path: 'one.txt', size: 1 }, { path: 'two.txt', size: 1 }, { path: 'three.txt', size: 1 }, { path: 'stay.txt', size: 1 },
    ]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const moves = recordRequests(page, 'POST', '/workspace/move');
      await openExplorer(page);
      await waitForNames(page, ['target/', 'one.txt', 'stay.txt', 'three.txt', 'two.txt']);
      for (const name of ['one.txt', 'three.txt', 'two.txt']) await entry(page, name).click({ modifiers: ['Control'] });
      await entry(page, 'two.txt').dragTo(entry(page, 'target'));
      await waitForNames(page, ['target/', 'stay.txt']);
      assert.equal(moves.length, 1);
      const body = JSON.parse(moves[0].body);
      assert.deepEqual({ dest: body.dest, paths: [...body.paths].sort() }, { dest: 'target', paths: ['one.txt', 'three.txt', 'two.txt'] });
      assert.deepEqual(await selectedPaths(page), []);
      await entry(page, 'target').click();
      await waitForNames(page, ['one.txt', 'three.txt', 'two.txt']);
    });
  });
});

describe('a folder of thousands', { timeout: TIMEOUT }, () => {
  const COUNT = 3000;
  const names = Array.from({ length: COUNT }, (_, i) => `f-${String(i).padStart(4, '0')}.txt`);
  const drawnCount = (page) => page.$$eval('#file-explorer .file-item[data-path]', (els) => els.length);
  const isDrawn = async (page, path) => (await entry(page, path).count()) === 1;
  // Scrolls the listing to `where` ("top", "bottom") and resolves once `path` is drawn.
  async function scrollUntilDrawn(page, where, path) {
    await page.$eval('#file-explorer .fe-body', (body, to) => {
      body.scrollTop = to === 'top' ? 0 : body.scrollHeight;
    }, where);
    await entry(page, path).waitFor();
  }

  test('only rows near the view are drawn, in both views, yet the scroll spans them all; selections reach every row', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), names.map((path) => ({ path, size: 1 })));
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await entry(page, names[0]).waitFor();
      const { rowHeight, scrollHeight } = await page.$eval('#file-explorer .fe-body', (body) => ({
        rowHeight: body.querySelector('.file-item').getBoundingClientRect().height, scrollHeight: body.scrollHeight,
      }));
      assert.ok(scrollHeight >= COUNT * rowHeight, `the scroll spans every row: ${scrollHeight} for rows of ${rowHeight}`);

      await scrollUntilDrawn(page, 'bottom', names.at(-1));
      assert.equal(await isDrawn(page, names[0]), false, 'the first rows left the document');
      assert.ok(await drawnCount(page) < COUNT / 3, `rows drawn: ${await drawnCount(page)}`);
      const lastBox = await entry(page, names.at(-1)).boundingBox();
      const bodyBox = await page.locator('#file-explorer .fe-body').boundingBox();
      assert.ok(lastBox.y + lastBox.height <= bodyBox.y + bodyBox.height + 1, 'the last row is at the end of the scroll, in view');

      // Ctrl+A selects rows that are not drawn; they show selected once they are.
      await entry(page, names.at(-2)).click();
      await page.keyboard.press('Control+A');
      assert.equal(await page.textContent('#file-explorer .fe-selection-count'), `已选 ${COUNT} 项`);
      await scrollUntilDrawn(page, 'top', names[0]);
      assert.equal(await entry(page, names[0]).evaluate((el) => el.classList.contains('is-selected')), true);

      // A Shift range from a row at the top to one at the end.
      await entry(page, names[2]).click();
      await entry(page, names[2]).click({ modifiers: ['Control'] });
      await scrollUntilDrawn(page, 'bottom', names.at(-3));
      await entry(page, names.at(-3)).click({ modifiers: ['Shift'] });
      assert.equal(await page.textContent('#file-explorer .fe-selection-count'), `已选 ${COUNT - 4} 项`);

      await page.click('#file-explorer .fe-view');
      await page.click('.ui-menu__item:text-is("图标")');
      await page.locator('#file-explorer .fe-grid .fe-tile').first().waitFor();
      await scrollUntilDrawn(page, 'bottom', names.at(-1));
      assert.equal(await isDrawn(page, names[0]), false);
      assert.ok(await drawnCount(page) < COUNT / 3, `tiles drawn: ${await drawnCount(page)}`);
      await scrollUntilDrawn(page, 'top', names[0]);
    });
  });

  test('tiles stay under the view when a resize changes how many fit a line, and a listing drawn in a closed window is laid out once shown', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), names.map((path) => ({ path, size: 1 })));
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      // The paths of the tiles the view shows (a point may fall between tiles).
      const inView = () => page.$eval('#file-explorer .fe-body', (body) => {
        const view = body.getBoundingClientRect();
        return [...body.querySelectorAll('.file-item[data-path]')].filter((el) => {
          const box = el.getBoundingClientRect();
          return box.bottom > view.top && box.top < view.bottom;
        }).map((el) => el.dataset.path);
      });
      await openExplorer(page);
      await page.click('#file-explorer .fe-view');
      await page.click('.ui-menu__item:text-is("图标")');
      await page.locator('#file-explorer .fe-grid .fe-tile').first().waitFor();
      await page.$eval('#file-explorer .fe-body', (body) => {
        body.scrollTop = body.scrollHeight / 2;
      });
      const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await frames();
      assert.ok((await inView()).length > 0, 'tiles under the view in the middle of the folder');
      const columns = () => page.$eval('#file-explorer .fe-grid', (grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length);
      const before = await columns();
      const viewport = page.viewportSize();
      await page.setViewportSize({ width: Math.round(viewport.width * 0.6), height: viewport.height });
      await page.waitForFunction((was) => getComputedStyle(document.querySelector('#file-explorer .fe-grid')).gridTemplateColumns.split(' ').length !== was, before);
      // The resize is heard after the layout of its frame.
      await frames();
      const shown = await inView();
      assert.ok(shown.length > 0, 'tiles under the view');
      assert.ok(shown.every((path) => path > names[COUNT / 4] && path < names[(COUNT * 3) / 4]), `still the middle of the folder: ${shown[0]} … ${shown.at(-1)}`);
      await page.setViewportSize(viewport);

      // Read again while the window is closed: nothing can be measured until it opens.
      await page.evaluate(async () => {
        const { Desktop } = await import('/js/desktop.js');
        Desktop.closeWindow('win-workspace');
        await (await import('/js/file-explorer.js')).loadDirectory('.');
      });
      await page.evaluate(async () => (await import('/js/desktop.js')).Desktop.openWindow('win-workspace'));
      await entry(page, names[0]).waitFor();
      await scrollUntilDrawn(page, 'bottom', names.at(-1));
      assert.ok(await drawnCount(page) < COUNT / 3);
    });
  });

  test('F2 on a selected row scrolled out of view brings it back to rename it', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), names.map((path) => ({ path, size: 1 })));
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await entry(page, names[5]).click({ modifiers: ['Control'] });
      await scrollUntilDrawn(page, 'bottom', names.at(-1));
      assert.equal(await isDrawn(page, names[5]), false);
      await page.keyboard.press('F2');
      const input = entry(page, names[5]).locator('input.fe-name-input');
      await input.waitFor();
      assert.equal(await input.inputValue(), names[5]);
      await input.fill('改名.txt');
      await input.press('Enter');
      // The new name sorts after every "f-": the listing read again ends with it.
      await scrollUntilDrawn(page, 'bottom', '改名.txt');
      assert.ok(existsSync(join(ownRoot(web.service, user), '改名.txt')));
      assert.equal(existsSync(join(ownRoot(web.service, user), names[5])), false);
    });
  });
});

describe('search', { timeout: TIMEOUT }, () => {
  test('a quickly typed term sends one search for the whole term; clearing returns to the folder', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [
      { path: 'notes/plan.md', content: 'first line\nthe budget is ready\n' },
      { path: 'budget.xlsx', size: 4 },
    ]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const searches = recordRequests(page, 'POST', '/workspace/search');
      await openExplorer(page);
      await waitForNames(page, ['notes/', 'budget.xlsx']);
      await page.locator('#file-explorer .fe-search-input').pressSequentially('budget');
      await page.waitForSelector('#file-explorer .fe-search-results');
      assert.deepEqual(searches.map((s) => JSON.parse(s.body)), [{ query: 'budget' }]);

      const sections = await page.$$eval('#file-explorer .fe-search-section', (els) => els.map((el) => ({
        title: el.querySelector('.fe-search-title').textContent,
        count: el.querySelector('.fe-search-count').textContent,
        hits: [...el.querySelectorAll('.fe-search-hit')].map((hit) => hit.textContent.replace(/\s+/g, ' ').trim()),
      })));
      assert.deepEqual(sections, [
        { title: '文件名匹配', count: '1 条', hits: ['budget.xlsx'] },
        { title: '文件内容匹配', count: '1 条', hits: ['notes/plan.md L2: the budget is ready'] },
      ]);
      assert.equal(await page.textContent('#file-explorer .fe-back'), '返回');

      await page.click('#file-explorer .fe-search-clear');
      await waitForNames(page, ['notes/', 'budget.xlsx']);
      assert.equal(await page.inputValue('#file-explorer .fe-search-input'), '');
      assert.equal(searches.length, 1);
    });
  });

  test('a hit in the shared folder switches to "共享", opens its folder and highlights the file', async () => {
    const tenantID = `t-${crypto.randomUUID()}`;
    const user = await createTestUser(web.service, { tenantID, tenantName: 'Acme' });
    await layOut(sharedRoot(web.service, user.tenantID ?? tenantID), [{ path: 'team/roadmap-2027.md', content: '# plan' }, { path: 'team/other.md', content: 'x' }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await page.fill('#file-explorer .fe-search-input', 'roadmap-2027');
      const hit = page.locator('#file-explorer .fe-search-hit[data-path="team/roadmap-2027.md"]');
      await hit.waitFor();
      assert.equal(await hit.locator('.fe-tag').textContent(), '共享');
      await hit.click();
      await page.waitForSelector('#file-explorer .file-item.file-item-highlight[data-path="team/roadmap-2027.md"]');
      assert.equal(await page.textContent('.fe-tab.is-active'), '共享');
      assert.deepEqual(await shownNames(page), ['other.md', 'roadmap-2027.md']);
      assert.equal(await page.inputValue('#file-explorer .fe-search-input'), '');
      const lastListing = await page.evaluate(() => performance.getEntriesByType('resource')
        .filter((e) => e.name.includes('/files?')).at(-1).name);
      assert.match(lastListing, /\/workspace\/shared\/files\?path=team$/);
    });
  });
});

describe('synced tab in a browser', { timeout: TIMEOUT }, () => {
  test('without synced files it explains where the folder is chosen and never offers to choose one', async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await page.evaluate(() => localStorage.setItem('uvra-sync-folder', '/home/someone/sync'));
      await openExplorer(page);
      await page.click('.fe-tab[data-tab="synced"]');
      await page.waitForSelector('#file-explorer .fe-synced-empty');
      assert.equal(await page.textContent('#file-explorer .fe-synced-hint'), '通过 Desktop 客户端配置本地文件夹后，文件将在此显示');
      assert.equal(await page.locator('#file-explorer .fe-sync-choose, #file-explorer .fe-sync-change').count(), 0);
      assert.equal(await page.textContent('#file-explorer .fe-sync-usage'), '0 B / 10.0 GB (0%)');
    });
  });

  test('with synced files it lists them under "synced" with the usage bar', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'synced/report.pdf', size: 2048 }, { path: 'synced/sub/x.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await page.click('.fe-tab[data-tab="synced"]');
      await waitForNames(page, ['sub/', 'report.pdf']);
      assert.match(await page.textContent('#file-explorer .fe-sync-usage'), /^2\.0 KB \/ 10\.0 GB \(/);
      await entry(page, 'synced/sub').click();
      await waitForNames(page, ['x.txt']);
      await page.click('#file-explorer .fe-up');
      await waitForNames(page, ['sub/', 'report.pdf']);
      assert.equal(await page.locator('#file-explorer .fe-sync-change').count(), 0);
    });
  });
});

describe('sign-in', { timeout: TIMEOUT }, () => {
  test('signing out empties the explorer, and the next user starts at the root of "我的" with nothing selected', async () => {
    const first = await createTestUser(web.service);
    const second = await createTestUser(web.service);
    await layOut(ownRoot(web.service, first), [{ path: 'private/secret.txt', size: 1 }]);
    await layOut(ownRoot(web.service, second), [{ path: 'mine.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, first, async ({ page }) => {
      await openExplorer(page);
      await entry(page, 'private').click();
      await entry(page, 'private/secret.txt').click({ modifiers: ['Control'] });
      await page.click('#file-explorer .fe-select-mode');
      await page.evaluate(async () => (await import('/js/session.js')).auth.logout());
      await waitForLoginOverlay(page);
      assert.equal(await page.locator('#file-explorer .file-item').count(), 0);

      await signInThroughOverlay(page, second);
      await openExplorer(page);
      await waitForNames(page, ['mine.txt']);
      assert.deepEqual(await selectedPaths(page), []);
      assert.equal(await page.locator('#file-explorer .fe-select-mode.is-active').count(), 0);
      assert.deepEqual(await page.$$eval('#file-explorer .fe-crumb', (els) => els.map((el) => el.textContent)), ['~']);
    });
  });
});

