// The explorer's menus: the context menu at the pointer (an entry, a
// selection, the empty area), the action sheet of a long touch, and the
// mobile action button's sheet. Actions are the explorer's; this module
// only chooses which are offered.

import { createMenu, openActionSheet } from '../ui-kit/index.js';
import { lastSegment } from './model.js';

let currentMenu = null;

export function closeExplorerMenu() {
  currentMenu?.dispose();
  currentMenu = null;
}

function openAt(point, items) {
  closeExplorerMenu();
  currentMenu = createMenu({ items, anchor: point });
  currentMenu.open();
}

/**
 * The context menu for `path` (null: the empty area) at `point`. A path
 * that belongs to a selection of several offers to delete them all.
 */
export function openContextMenu(explorer, point, path, type) {
  const selected = explorer.selectedPaths();
  if (path && selected.length > 1 && selected.includes(path)) {
    openAt(point, [{ label: `删除 ${selected.length} 项`, danger: true, onClick: () => explorer.deleteSelection() }]);
    return;
  }
  if (!path) {
    openAt(point, [
      { label: '新建文件夹', onClick: () => explorer.newFolder() },
      { label: '上传文件', onClick: () => explorer.pickUpload() },
    ]);
    return;
  }
  const items = [{ label: '打开', onClick: () => explorer.openEntry(path, type) }];
  if (type !== 'directory') items.push({ label: '下载', onClick: () => explorer.download(path) });
  items.push(
    { label: '重命名', onClick: () => explorer.rename(path) },
    { label: '复制路径', onClick: () => explorer.copyPath(path) },
  );
  openAt(point, items);
}

/** The action sheet of an entry held on a touch screen. */
export function openEntrySheet(explorer, path, type) {
  const items = [{ label: '打开', onClick: () => explorer.openEntry(path, type, { touch: true }) }];
  if (type !== 'directory') items.push({ label: '下载', onClick: () => explorer.download(path, { newWindow: true }) });
  items.push(
    { label: '重命名', onClick: () => explorer.rename(path) },
    { label: '删除', danger: true, onClick: () => explorer.deleteEntry(path) },
  );
  return openActionSheet({ title: lastSegment(path), items });
}

/** The sheet of the mobile action button. */
export function openFabSheet(explorer) {
  return openActionSheet({
    items: [
      { label: '新建文件夹', onClick: () => explorer.newFolder() },
      { label: '上传文件', onClick: () => explorer.pickUpload() },
    ],
  });
}
