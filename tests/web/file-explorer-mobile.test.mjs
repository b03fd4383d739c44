// The workspace explorer on a phone (a narrow touch screen) against the real
// service: the selection mode, taps that open, the action sheet of a held
// touch, and the floating action button.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { useServiceAndBrowser, withSignedInPage } from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';
import {
  entry, layOut, openExplorer, ownRoot, recordRequests, selectedPaths, waitForNames,
} from '../lib/file-explorer-page.mjs';

const TIMEOUT = 120_000;
const web = useServiceAndBrowser({ args: ['--test-hooks'] });
const PHONE = { viewport: { width: 390, height: 844 }, device: { hasTouch: true, isMobile: true } };

/**
 * The page has no phone layout of its own yet to put an app on the screen:
 * the workspace window is made to fill it below the status bar, above the
 * conversation list, as an app opened full-window on a phone would.
 */
async function fillScreenWithExplorer(page) {
  await page.evaluate(() => {
    const win = document.getElementById('win-workspace');
    document.body.append(win);
    Object.assign(win.style, {
      position: 'fixed', left: '0', top: '44px', width: '100vw', height: 'calc(100vh - 44px)', zIndex: '950',
    });
  });
}

/** Signs `user` in on a phone with `files` in the own folder and the explorer open. */
async function onPhone(files, names, body) {
  const user = await createTestUser(web.service);
  await layOut(ownRoot(web.service, user), files);
  await withSignedInPage(web.browser, web.service, user, PHONE, async (opened) => {
    await openExplorer(opened.page);
    await fillScreenWithExplorer(opened.page);
    await waitForNames(opened.page, names);
    await body({ ...opened, user, root: ownRoot(web.service, user) });
  });
}

/** A finger on the page, driven the way the browser's own touch input arrives. */
async function finger(page) {
  const cdp = await page.context().newCDPSession(page);
  let at = null;
  const send = (type, point) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: point ? [{ x: point.x, y: point.y, id: 1, radiusX: 1, radiusY: 1, force: 1 }] : [],
  });
  return {
    async down(locator) {
      // A reload after a change may redraw the entry while it is looked up: look again.
      let box = null;
      while (!box) box = await locator.boundingBox().catch(() => null);
      at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await send('touchStart', at);
    },
    async moveBy(dx, dy) {
      const steps = 4;
      const from = at;
      for (let i = 1; i <= steps; i += 1) {
        at = { x: from.x + (dx * i) / steps, y: from.y + (dy * i) / steps };
        await send('touchMove', at);
      }
    },
    up: () => send('touchEnd', null),
  };
}

/**
 * Resolves once a timer started now in the page has fired: a hold begun
 * before this call would have ended by then, so its effect would be there.
 */
function pastAHold(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400 + 50)));
}

/** Resolves once the preview shows `name`, and closes it. */
async function closePreviewOf(page, name) {
  await page.waitForSelector('#fp-modal', { state: 'visible' });
  assert.equal(await page.locator('#fp-filename-txt').textContent(), name);
  await page.evaluate(() => window.FilePreview.close());
  await page.waitForSelector('#fp-modal', { state: 'hidden' });
}

const sheet = (page) => page.locator('.ui-action-sheet');

async function sheetContent(page) {
  return {
    title: await sheet(page).locator('.ui-action-sheet__title').textContent(),
    items: await sheet(page).locator('.ui-action-sheet__item:not(.ui-action-sheet__cancel)').allTextContents(),
  };
}

describe('selection mode', { timeout: TIMEOUT }, () => {
  test('"选择" makes taps toggle entries, counted in the toolbar; turning it off clears the selection', async () => {
    await onPhone(
      [{ path: 'docs/', size: 0 }, { path: 'a.txt', size: 1 }, { path: 'b.txt', size: 1 }],
      ['docs/', 'a.txt', 'b.txt'],
      async ({ page }) => {
        const count = page.locator('#file-explorer .fe-selection-count');
        const modeButton = page.locator('#file-explorer .fe-select-mode');
        await modeButton.tap();
        await page.waitForSelector('#file-explorer .fe-select-mode.is-active');
        for (const [path, selected, shown] of [
          ['a.txt', ['a.txt'], '已选 1 项'],
          ['docs', ['docs', 'a.txt'], '已选 2 项'],
          ['b.txt', ['docs', 'a.txt', 'b.txt'], '已选 3 项'],
          ['a.txt', ['docs', 'b.txt'], '已选 2 项'],
        ]) {
          await entry(page, path).tap();
          assert.deepEqual(await selectedPaths(page), selected, `after tapping ${path}`);
          assert.equal(await count.textContent(), shown);
        }
        // A folder tapped in the mode is selected, not opened.
        await waitForNames(page, ['docs/', 'a.txt', 'b.txt']);
        assert.equal(await page.locator('#fp-modal:visible').count(), 0);

        await page.locator('#file-explorer .fe-select-mode').tap();
        assert.deepEqual(await selectedPaths(page), []);
        assert.equal(await count.isHidden(), true);
        assert.equal(await page.locator('#file-explorer .fe-select-mode.is-active').count(), 0);
      },
    );
  });

  test('a selection made by taps is deleted after the batch confirmation', async () => {
    await onPhone(
      [{ path: 'a.txt', size: 1 }, { path: 'b.txt', size: 1 }, { path: 'c.txt', size: 1 }],
      ['a.txt', 'b.txt', 'c.txt'],
      async ({ page, root }) => {
        const deletes = recordRequests(page, 'DELETE', '/workspace/files');
        await page.locator('#file-explorer .fe-select-mode').tap();
        await entry(page, 'a.txt').tap();
        await entry(page, 'c.txt').tap();
        // A phone reaches the batch deletion through a keyboard attached to it.
        await page.keyboard.press('Delete');
        assert.equal(await page.locator('.ui-modal .fe-dialog-text').textContent(), '确定删除选中的 2 项？');
        await page.locator('.ui-modal .fe-dialog-delete').tap();
        await waitForNames(page, ['b.txt']);
        assert.deepEqual(deletes.map((r) => JSON.parse(r.body).path), ['a.txt', 'c.txt']);
        assert.deepEqual(await selectedPaths(page), []);
        assert.deepEqual(await readdir(root), ['b.txt']);
      },
    );
  });
});

describe('taps', { timeout: TIMEOUT }, () => {
  test('a tap on a file opens its preview, a tap on a folder opens the folder', async () => {
    await onPhone(
      [{ path: 'docs/inner.txt', size: 1 }, { path: 'note.txt', content: 'hello' }],
      ['docs/', 'note.txt'],
      async ({ page }) => {
        assert.equal(await page.evaluate(() => typeof window.FilePreview?.open), 'function');
        await entry(page, 'note.txt').tap();
        await closePreviewOf(page, 'note.txt');

        await entry(page, 'docs').tap();
        await waitForNames(page, ['inner.txt']);
      },
    );
  });
});

describe('held touch', { timeout: TIMEOUT }, () => {
  test('a touch held still opens the action sheet titled with the name, with the actions of its kind', async () => {
    await onPhone(
      [{ path: 'docs/', size: 0 }, { path: 'report.pdf', size: 10 }],
      ['docs/', 'report.pdf'],
      async ({ page }) => {
        const touch = await finger(page);
        for (const [path, items] of [
          ['docs', ['打开', '重命名', '删除']],
          ['report.pdf', ['打开', '下载', '重命名', '删除']],
        ]) {
          await touch.down(entry(page, path));
          await sheet(page).waitFor();
          await touch.up();
          assert.deepEqual(await sheetContent(page), { title: path, items });
          // Lifting the finger after the sheet opened is no tap: nothing opened.
          await waitForNames(page, ['docs/', 'report.pdf']);
          await sheet(page).locator('.ui-action-sheet__cancel').tap();
          await sheet(page).waitFor({ state: 'detached' });
        }
      },
    );
  });

  test('the sheet\'s actions act on the held entry', async () => {
    await onPhone(
      [{ path: 'docs/inner.txt', size: 1 }, { path: 'old.txt', size: 1 }, { path: 'gone.txt', size: 1 }],
      ['docs/', 'gone.txt', 'old.txt'],
      async ({ page, root }) => {
        const touch = await finger(page);
        const choose = async (path, label) => {
          await touch.down(entry(page, path));
          await sheet(page).waitFor();
          await touch.up();
          await sheet(page).locator(`.ui-action-sheet__item:text-is("${label}")`).tap();
          await sheet(page).waitFor({ state: 'detached' });
        };

        await choose('old.txt', '重命名');
        const input = page.locator('#file-explorer .fe-name-input');
        await input.fill('new.txt');
        await input.press('Enter');
        await waitForNames(page, ['docs/', 'gone.txt', 'new.txt']);

        await choose('gone.txt', '删除');
        assert.equal(await page.locator('.ui-modal .fe-dialog-text').textContent(), '确定删除 gone.txt 吗？');
        await page.locator('.ui-modal .fe-dialog-delete').tap();
        await waitForNames(page, ['docs/', 'new.txt']);
        assert.equal(existsSync(join(root, 'gone.txt')), false);

        await choose('docs', '打开');
        await waitForNames(page, ['inner.txt']);
      },
    );
  });

  test('a finger that moves or lifts before the hold ends opens no sheet, and the next tap still acts', async () => {
    await onPhone(
      [{ path: 'docs/inner.txt', size: 1 }, { path: 'a.txt', size: 1 }],
      ['docs/', 'a.txt'],
      async ({ page }) => {
        const touch = await finger(page);
        await touch.down(entry(page, 'a.txt'));
        await touch.moveBy(0, 40);
        await pastAHold(page);
        await touch.up();
        assert.equal(await sheet(page).count(), 0);

        // Lifted at once: a tap, which opens the file, and never a sheet later.
        await touch.down(entry(page, 'a.txt'));
        await touch.up();
        await pastAHold(page);
        assert.equal(await sheet(page).count(), 0);
        await closePreviewOf(page, 'a.txt');

        await entry(page, 'docs').tap();
        await waitForNames(page, ['inner.txt']);
      },
    );
  });
});

describe('floating action button', { timeout: TIMEOUT }, () => {
  test('it offers "新建文件夹" and "上传文件"; the first creates a folder through the temporary entry, the second uploads the picked files', async () => {
    await onPhone([{ path: 'z.txt', size: 1 }], ['z.txt'], async ({ page, root }) => {
      const fab = page.locator('#file-explorer .file-fab');
      await fab.tap();
      await sheet(page).waitFor();
      assert.deepEqual(
        await sheet(page).locator('.ui-action-sheet__item:not(.ui-action-sheet__cancel)').allTextContents(),
        ['新建文件夹', '上传文件'],
      );
      await sheet(page).locator('.ui-action-sheet__item:text-is("新建文件夹")').tap();
      const input = page.locator('#file-explorer .fe-new-item .fe-name-input');
      assert.equal(await input.getAttribute('placeholder'), '文件夹名称');
      await input.pressSequentially('照片');
      await input.press('Enter');
      await waitForNames(page, ['照片/', 'z.txt']);
      assert.equal(existsSync(join(root, '照片')), true);

      const pickedDir = await mkdtemp(join(tmpdir(), 'uvra-mobile-'));
      const name = 'phone.txt';
      await writeFile(join(pickedDir, name), 'from the phone');
      await fab.tap();
      const chooser = page.waitForEvent('filechooser');
      await sheet(page).locator('.ui-action-sheet__item:text-is("上传文件")').tap();
      try {
        await (await chooser).setFiles(join(pickedDir, name));
      } finally {
        await rm(pickedDir, { recursive: true, force: true });
      }
      await waitForNames(page, ['照片/', name, 'z.txt']);
      assert.equal(await readFile(join(root, name), 'utf8'), 'from the phone');
    });
  });

  test('it shows on every width that counts as a phone, up to 768 px, and not beyond', async () => {
    await onPhone([], [], async ({ page }) => {
      for (const [width, shown] of [[390, true], [768, true], [769, false]]) {
        await page.setViewportSize({ width, height: 844 });
        assert.equal(await page.locator('#file-explorer .file-fab').isVisible(), shown, `at ${width} px`);
      }
    });
  });
});
