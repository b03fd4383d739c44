// The workspace explorer as the web suites drive it: files laid out in the
// service's data folder, the workspace window opened, the listing read back.
import { mkdir, utimes, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

/** The own folder of `user` in the service's data folder. */
export function ownRoot(service, user) {
  return join(service.dataDir, 'workspaces', user.id);
}

/** The shared folder of the tenant `tenantId`. */
export function sharedRoot(service, tenantId) {
  return join(service.dataDir, 'shared', tenantId);
}

/**
 * Writes `files` below `root`: each `{path, content?, size?, modified?}`
 * (a path ending in "/" is a folder); `modified` is a Date.
 */
export async function layOut(root, files) {
  for (const { path, content, size, modified } of files) {
    const full = join(root, path);
    if (path.endsWith('/')) {
      await mkdir(full, { recursive: true });
    } else {
      await mkdir(dirname(full), { recursive: true });
      await writeFile(full, content ?? Buffer.alloc(size ?? 0, 'x'));
    }
    if (modified) await utimes(full, modified, modified);
  }
}

/** Opens the workspace window and resolves once the explorer shows a listing or a message. */
export async function openExplorer(page) {
  await page.evaluate(async () => {
    const { Desktop } = await import('/js/desktop.js');
    await Desktop.whenLayoutReady();
    if (!Desktop.isWindowOpen('win-workspace')) Desktop.openWindow('win-workspace');
  });
  await page.waitForSelector('#file-explorer .fe-body > :not([data-kind="loading"])');
}

/** The names the listing shows, in display order (folders with their "/"). */
export function shownNames(page) {
  return page.$$eval('#file-explorer .file-item[data-path] .fe-name', (els) => els.map((el) => el.textContent));
}

/** Resolves once the listing shows exactly `names`, in that order. */
export async function waitForNames(page, names) {
  await page.waitForFunction((expected) => {
    const shown = [...document.querySelectorAll('#file-explorer .file-item[data-path] .fe-name')].map((el) => el.textContent);
    return JSON.stringify(shown) === JSON.stringify(expected);
  }, names);
}

/** Right-clicks the empty area below the listing and picks `label` from the menu. */
export async function chooseOnEmptyArea(page, label) {
  const box = await page.locator('#file-explorer .fe-body').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height - 8, { button: 'right' });
  await page.click(`.ui-menu__item:text-is("${label}")`);
}

/** The locator of the entry with `path`. */
export function entry(page, path) {
  return page.locator(`#file-explorer .file-item[data-path="${path.replace(/["\\]/g, '\\$&')}"]`);
}

/** The paths shown as selected. */
export function selectedPaths(page) {
  return page.$$eval('#file-explorer .file-item.is-selected', (els) => els.map((el) => el.dataset.path));
}

/** Records the page's requests whose URL path is `path` (and method `method`): `{method, url, body}` each. */
export function recordRequests(page, method, path) {
  const seen = [];
  page.on('request', (request) => {
    if (request.method() !== method || new URL(request.url()).pathname !== path) return;
    seen.push({ method, url: request.url(), body: request.postData(), headers: request.headers() });
  });
  return seen;
}
