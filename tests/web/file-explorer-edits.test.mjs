// The workspace explorer changing files against the real service: upload,
// rename, new folder, delete with its confirmations, live reloads in a
// second tab, and hostile names that must stay text.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { openSignedIn, useServiceAndBrowser, withContext, withSignedInPage } from '../lib/browser.mjs';
import { callService, createTestUser, repoRoot, signInAs } from '../lib/service.mjs';
import {
  chooseOnEmptyArea, entry, layOut, openExplorer, ownRoot, recordRequests, selectedPaths, shownNames, waitForNames,
} from '../lib/file-explorer-page.mjs';

const TIMEOUT = 120_000;
const VECTORS = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'xss-vectors.json'), 'utf8'));
const web = useServiceAndBrowser({ args: ['--test-hooks'] });

const dialogText = (page) => page.textContent('.ui-modal .fe-dialog-text');

describe('upload', { timeout: TIMEOUT }, () => {
  test('picked files go up in one multipart request into the current folder, then the folder reloads', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'inbox/' }, { path: 'inbox/a.txt', content: 'old' }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const uploads = recordRequests(page, 'POST', '/workspace/upload');
      await openExplorer(page);
      await entry(page, 'inbox').click();
      await waitForNames(page, ['a.txt']);
      const chooser = page.waitForEvent('filechooser');
      await chooseOnEmptyArea(page, '上传文件');
      await (await chooser).setFiles([
        { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('new') },
        { name: '报告.md', mimeType: 'text/markdown', buffer: Buffer.from('# 标题') },
      ]);
      await waitForNames(page, ['a (2).txt', 'a.txt', '报告.md']);
      assert.equal(uploads.length, 1);
      assert.match(uploads[0].headers['content-type'], /^multipart\/form-data/);
      assert.match(uploads[0].headers.authorization, /^Bearer /);
      const root = ownRoot(web.service, user);
      assert.equal(readFileSync(join(root, 'inbox', 'a.txt'), 'utf8'), 'old');
      assert.equal(readFileSync(join(root, 'inbox', '报告.md'), 'utf8'), '# 标题');
      assert.equal(await page.locator('#file-explorer .fe-upload').count(), 0);
    });
  });

  test('files dropped from the desktop upload once per drop; a refused upload still reloads', async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const uploads = recordRequests(page, 'POST', '/workspace/upload');
      await openExplorer(page);
      const drop = (names) => page.evaluate((list) => {
        const data = new DataTransfer();
        for (const name of list) data.items.add(new File([`content of ${name}`], name));
        const body = document.querySelector('#file-explorer .fe-body');
        body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: data }));
        const overlay = document.querySelector('#file-explorer .fe-drop-overlay');
        const shown = !overlay.hidden && overlay.textContent;
        body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
        return shown;
      }, names);
      assert.equal(await drop(['one.txt', 'two.txt']), '释放以上传到当前目录');
      await waitForNames(page, ['one.txt', 'two.txt']);
      assert.equal(uploads.length, 1);
      assert.equal(await page.isHidden('#file-explorer .fe-drop-overlay'), true);

      // A name the service refuses: the request fails, the listing is read again all the same.
      const listingsBefore = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('/workspace/files?')).length);
      await drop(['..']);
      await page.waitForFunction((before) => performance.getEntriesByType('resource')
        .filter((e) => e.name.includes('/workspace/files?')).length > before, listingsBefore);
      assert.equal(uploads.length, 2);
      assert.deepEqual(await shownNames(page), ['one.txt', 'two.txt']);
    });
  });
});

describe('upload progress', { timeout: TIMEOUT }, () => {
  test('a large upload shows its batch\'s bar growing while it is sent, and the bar is gone once it has ended', async () => {
    const user = await createTestUser(web.service);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      // Everything the upload area goes through, in order, as it happens.
      await page.evaluate(() => {
        window.__uploadArea = [];
        const area = document.querySelector('#file-explorer .fe-uploads');
        new MutationObserver((records) => {
          for (const record of records) {
            if (record.type === 'attributes') {
              window.__uploadArea.push({ value: Number(record.target.getAttribute('aria-valuenow')) });
              continue;
            }
            for (const node of record.addedNodes) {
              if (node.matches?.('.fe-upload')) {
                window.__uploadArea.push({ shown: node.querySelector('.fe-upload-label')?.textContent, bar: Boolean(node.querySelector('.ui-progress[role="progressbar"]')) });
              }
            }
            for (const node of record.removedNodes) if (node.matches?.('.fe-upload')) window.__uploadArea.push({ gone: true });
          }
        }).observe(area, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-valuenow'] });
      });
      // A slow uplink, so that the request is sent in many steps the page hears of.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * 1024 * 1024,
      });
      const chooser = page.waitForEvent('filechooser');
      await chooseOnEmptyArea(page, '上传文件');
      await (await chooser).setFiles([{ name: 'large.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(4 * 1024 * 1024, 7) }]);
      await waitForNames(page, ['large.bin']);
      await cdp.detach();

      const seen = await page.evaluate(() => window.__uploadArea);
      assert.deepEqual(seen[0], { shown: '上传 large.bin', bar: true });
      assert.deepEqual(seen.at(-1), { gone: true });
      const values = seen.slice(1, -1).map((step) => step.value);
      assert.ok(values.every((value) => Number.isFinite(value)), `only the bar changed in between: ${JSON.stringify(seen)}`);
      assert.ok(values.filter((value) => value > 0 && value < 100).length >= 2, `it grew in steps: ${values}`);
      assert.ok(values.every((value, i) => i === 0 || value >= values[i - 1]), `it only grew: ${values}`);
      assert.equal(await page.locator('#file-explorer .fe-upload').count(), 0);
      assert.equal(readFileSync(join(ownRoot(web.service, user), 'large.bin')).length, 4 * 1024 * 1024);
    });
  });
});

describe('rename and new folder', { timeout: TIMEOUT }, () => {
  test('F2 renames the one selected entry with its base name selected; Escape and an unchanged name send nothing', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'docs/report.final.pdf', size: 3 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const renames = recordRequests(page, 'POST', '/workspace/rename');
      await openExplorer(page);
      await entry(page, 'docs').click();
      await waitForNames(page, ['report.final.pdf']);
      await entry(page, 'docs/report.final.pdf').click({ modifiers: ['Control'] });

      await page.keyboard.press('F2');
      const input = page.locator('#file-explorer .fe-name-input');
      assert.deepEqual(await input.evaluate((el) => [el.value, el.selectionStart, el.selectionEnd]), ['report.final.pdf', 0, 12]);
      await page.keyboard.press('Escape');
      assert.deepEqual(await shownNames(page), ['report.final.pdf']);

      await page.keyboard.press('F2');
      await input.press('Enter');
      assert.deepEqual(await shownNames(page), ['report.final.pdf']);
      assert.equal(renames.length, 0);

      await page.keyboard.press('F2');
      await input.pressSequentially('summary');
      const answered = page.waitForResponse((r) => r.url().endsWith('/workspace/rename'));
      await input.press('Enter');
      assert.equal((await answered).status(), 200);
      await waitForNames(page, ['summary.pdf']);
      assert.deepEqual(renames.map((r) => JSON.parse(r.body)), [{ oldPath: 'docs/report.final.pdf', newPath: 'docs/summary.pdf' }]);
      assert.equal(existsSync(join(ownRoot(web.service, user), 'docs', 'summary.pdf')), true);
    });
  });

  test('a rename to a taken name restores the old name', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'a.txt', size: 1 }, { path: 'b.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await waitForNames(page, ['a.txt', 'b.txt']);
      await entry(page, 'a.txt').click({ button: 'right' });
      await page.click('.ui-menu__item:text-is("重命名")');
      const input = page.locator('#file-explorer .fe-name-input');
      await input.fill('b.txt');
      const answered = page.waitForResponse((r) => r.url().endsWith('/workspace/rename'));
      await input.press('Enter');
      assert.equal((await answered).status(), 409);
      await waitForNames(page, ['a.txt', 'b.txt']);
    });
  });

  test('"新建文件夹" puts a named input at the top; a name creates the folder, an empty one removes the entry', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'z.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const mkdirs = recordRequests(page, 'POST', '/workspace/mkdir');
      await openExplorer(page);
      await waitForNames(page, ['z.txt']);
      const newFolder = () => chooseOnEmptyArea(page, '新建文件夹');
      await newFolder();
      const input = page.locator('#file-explorer tbody > tr:first-child .fe-name-input');
      assert.equal(await input.getAttribute('placeholder'), '文件夹名称');
      await input.press('Enter');
      assert.equal(await page.locator('#file-explorer .fe-new-item').count(), 0);
      assert.equal(mkdirs.length, 0);

      await newFolder();
      await input.pressSequentially('项目 A');
      await input.press('Enter');
      await waitForNames(page, ['项目 A/', 'z.txt']);
      assert.deepEqual(mkdirs.map((r) => JSON.parse(r.body)), [{ path: '项目 A' }]);
    });
  });
});

describe('delete', { timeout: TIMEOUT }, () => {
  test('Delete asks about one entry by name, and several by count, deleting them one after another', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), ['a', 'b', 'c', 'd'].map((n) => ({ path: `${n}.txt`, size: 1 })).concat([{ path: 'dir/x.txt', size: 1 }]));
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      const deletes = recordRequests(page, 'DELETE', '/workspace/files');
      await openExplorer(page);
      await waitForNames(page, ['dir/', 'a.txt', 'b.txt', 'c.txt', 'd.txt']);

      await entry(page, 'dir').click({ modifiers: ['Control'] });
      await page.keyboard.press('Delete');
      assert.equal(await dialogText(page), '确定删除 dir 吗？');
      assert.equal(await page.textContent('.ui-modal .fe-dialog-text strong'), 'dir');
      await page.click('.ui-modal button:text-is("取消")');
      assert.equal(deletes.length, 0);

      await page.keyboard.press('Delete');
      await page.click('.ui-modal .fe-dialog-delete');
      await waitForNames(page, ['a.txt', 'b.txt', 'c.txt', 'd.txt']);
      assert.equal(await page.locator('.ui-modal').count(), 0);

      await entry(page, 'a.txt').click({ modifiers: ['Control'] });
      await entry(page, 'c.txt').click({ modifiers: ['Shift'] });
      await page.keyboard.press('Delete');
      assert.equal(await dialogText(page), '确定删除选中的 3 项？');
      await page.click('.ui-modal .fe-dialog-delete');
      await waitForNames(page, ['d.txt']);
      assert.deepEqual(deletes.map((r) => JSON.parse(r.body).path), ['dir', 'a.txt', 'b.txt', 'c.txt']);
      assert.deepEqual(await selectedPaths(page), []);
      assert.deepEqual(await readdir(ownRoot(web.service, user)), ['d.txt']);
    });
  });

  test('a failed delete keeps the dialog with its button disabled and the error shown until it is closed', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), [{ path: 'gone.txt', size: 1 }]);
    await withSignedInPage(web.browser, web.service, user, async ({ page }) => {
      await openExplorer(page);
      await waitForNames(page, ['gone.txt']);
      await entry(page, 'gone.txt').click({ modifiers: ['Control'] });
      await page.keyboard.press('Delete');
      await callService(web.service, 'DELETE', '/workspace/files', {
        body: { path: 'gone.txt' }, token: (await signInAs(web.service, user, crypto.randomUUID())).accessToken,
      });
      await page.click('.ui-modal .fe-dialog-delete');
      await page.waitForSelector('.ui-modal .fe-dialog-error:text-is("文件不存在或已被删除")');
      const button = page.locator('.ui-modal .fe-dialog-delete');
      assert.deepEqual([await button.textContent(), await button.isDisabled()], ['删除中...', true]);
      await page.click('.ui-modal button:text-is("取消")');
      assert.equal(await page.locator('.ui-modal').count(), 0);
    });
  });
});

describe('live changes', { timeout: TIMEOUT }, () => {
  test('a change made in one tab or through the API reloads the other tab, keeping its selection and scroll', async () => {
    const user = await createTestUser(web.service);
    const names = Array.from({ length: 80 }, (_, i) => `file-${String(i).padStart(3, '0')}.txt`);
    await layOut(ownRoot(web.service, user), names.map((path) => ({ path, size: 1 })));
    await withContext(openSignedIn(web.browser, web.service, user), async (tabA) => {
      await withContext(openSignedIn(web.browser, web.service, user), async (tabB) => {
        await openExplorer(tabA.page);
        await openExplorer(tabB.page);
        await waitForNames(tabB.page, names);
        await entry(tabB.page, 'file-040.txt').click({ modifiers: ['Control'] });
        await entry(tabB.page, 'file-041.txt').click({ modifiers: ['Control'] });
        const scrollTop = await tabB.page.$eval('#file-explorer .fe-body', (el) => {
          el.scrollTop = 400;
          return el.scrollTop;
        });
        assert.ok(scrollTop > 0, 'the listing scrolls');

        // Tab A deletes a selected file of tab B and makes a folder.
        await entry(tabA.page, 'file-041.txt').click({ modifiers: ['Control'] });
        await tabA.page.keyboard.press('Delete');
        await tabA.page.click('.ui-modal .fe-dialog-delete');
        await waitForNames(tabB.page, names.filter((n) => n !== 'file-041.txt'));
        assert.deepEqual(await selectedPaths(tabB.page), ['file-040.txt']);
        assert.equal(await tabB.page.$eval('#file-explorer .fe-body', (el) => el.scrollTop), scrollTop);

        const token = (await signInAs(web.service, user, crypto.randomUUID())).accessToken;
        const made = await callService(web.service, 'POST', '/workspace/mkdir', { body: { path: 'from-api' }, token });
        assert.equal(made.status, 200);
        await waitForNames(tabB.page, ['from-api/', ...names.filter((n) => n !== 'file-041.txt')]);
        assert.deepEqual(await selectedPaths(tabB.page), ['file-040.txt']);
        assert.equal(await tabB.page.$eval('#file-explorer .fe-body', (el) => el.scrollTop), scrollTop);
      });
    });
  });
});

describe('hostile names', { timeout: TIMEOUT }, () => {
  // Vectors that are valid file names: one segment, no control characters, at most 255 bytes.
  const NAMES = [...new Set(VECTORS.filter((v) => !v.includes('/') && v !== '.' && v !== '..' && !/[\u0000-\u001f\u007f\\]/.test(v)
    && Buffer.byteLength(v) <= 255))];

  test('names and search lines from the service are text: nothing runs, nothing is injected', async () => {
    const user = await createTestUser(web.service);
    await layOut(ownRoot(web.service, user), NAMES.map((name) => ({ path: name, content: `hostile ${name}\n` })));
    const sentinel = () => {
      window.__xssCalls = [];
      window.__xss = (n) => window.__xssCalls.push(n);
    };
    await withSignedInPage(web.browser, web.service, user, { init: [sentinel] }, async ({ page }) => {
      await openExplorer(page);
      await page.waitForFunction((count) => document.querySelectorAll('#file-explorer .file-item[data-path]').length === count, NAMES.length);
      const shown = new Set(await shownNames(page));
      for (const name of NAMES) assert.ok(shown.has(name), `shown as text: ${name}`);
      for (const view of ['图标', '列表']) {
        await page.click('#file-explorer .fe-view');
        await page.click(`.ui-menu__item:text-is("${view}")`);
      }
      await page.fill('#file-explorer .fe-search-input', 'hostile');
      await page.waitForSelector('#file-explorer .fe-search-results .fe-search-line');
      const lines = await page.$$eval('#file-explorer .fe-search-line', (els) => els.map((el) => el.textContent));
      assert.ok(lines.length > 0);
      for (const line of lines) assert.match(line, /^L1: hostile /);

      await page.click('#file-explorer .fe-search-clear');
      await entry(page, NAMES[0]).click({ modifiers: ['Control'] });
      await page.keyboard.press('Delete');
      assert.equal(await page.textContent('.ui-modal .fe-dialog-text strong'), NAMES[0]);
      await page.click('.ui-modal button:text-is("取消")');
      const injected = await page.evaluate(() => ({
        calls: window.__xssCalls,
        scripts: document.querySelectorAll('#file-explorer script, #file-explorer iframe, #file-explorer img, #file-explorer svg, #file-explorer object').length,
        handlers: [...document.querySelectorAll('#file-explorer *')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
      }));
      assert.deepEqual(injected, { calls: [], scripts: 0, handlers: 0 });
    });
  });
});
