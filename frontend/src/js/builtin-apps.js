// The built-in apps, in the order of their desktop icons and phone tiles.
// Everything the page shows of an app outside its window's body comes from
// here: the desktop icon, the window shell with its start geometry, the phone
// tile, the function panel's navigation entry and the dock button, so an app
// is added or renamed in one place.
//
// Fields beside key, window id, label and glyph:
// - role: 'admin' for apps shown to administrators and super administrators
//   only; their icon and tile start hidden.
// - multiView: the phone layout shows the whole window instead of lifting
//   one pane into its sheet.
// - navigable: false for an app that has an icon, a tile and a window but no
//   navigation entry and no place in the phone layout's app table.
// - geometry: the window's start place and size in px.
// - dockClass: the colour class of its dock button; null for a window that
//   is never registered with the dock.
// - phoneLabel, phoneIcon: the tile's label and glyph where they differ from
//   the desktop icon's.
// - desktopIconId: an element id for an icon other modules address directly.

const app = ({ label, icon, ...fields }) => Object.freeze({
  role: null,
  multiView: false,
  navigable: true,
  dockClass: null,
  phoneLabel: label,
  phoneIcon: icon,
  desktopIconId: null,
  label,
  icon,
  ...fields,
  geometry: Object.freeze({ ...fields.geometry }),
});

export const BUILTIN_APPS = Object.freeze([
  app({
    key: 'workspace', winId: 'win-workspace', label: '工作区', iconClass: 'ic-workspace', icon: 'ri-layout-column-line',
    geometry: { left: 340, top: 20, width: 400, height: 480 }, dockClass: 'dock-workspace',
  }),
  // The mail window only says where mail is set up: it is never registered,
  // and a tap on its phone tile does nothing.
  app({
    key: 'mail', winId: 'win-mail', label: '邮件', iconClass: 'ic-mail', icon: 'ri-mail-line',
    geometry: { left: 20, top: 20, width: 360, height: 520 }, navigable: false,
  }),
  app({
    key: 'handover', winId: 'win-handover', label: '交接', iconClass: 'ic-handover', icon: 'ri-hand-coin-line',
    geometry: { left: 20, top: 320, width: 300, height: 320 }, dockClass: 'dock-handover',
  }),
  app({
    key: 'setup', winId: 'win-setup', label: '设置', iconClass: 'ic-setup', icon: 'ri-settings-3-line',
    geometry: { left: 60, top: 40, width: 520, height: 560 }, dockClass: 'dock-setup',
  }),
  app({
    key: 'user', winId: 'win-user', label: '账户', iconClass: 'ic-user', icon: 'ri-user-3-line',
    geometry: { left: 20, top: 20, width: 300, height: 460 }, dockClass: 'dock-user',
  }),
  app({
    key: 'appstore', winId: 'win-appstore', label: '应用中心', iconClass: 'ic-appstore', icon: 'ri-store-3-fill',
    geometry: { left: 80, top: 40, width: 520, height: 560 }, dockClass: 'dock-appstore',
    multiView: true, phoneLabel: '应用', phoneIcon: 'ri-apps-2-line',
  }),
  app({
    key: 'admin', winId: 'win-user-mgmt', label: '用户管理', iconClass: 'ic-user-mgmt', icon: 'ri-shield-user-line',
    geometry: { left: 60, top: 40, width: 520, height: 560 }, dockClass: 'dock-user-mgmt',
    role: 'admin', multiView: true, phoneLabel: '管理', phoneIcon: 'ri-admin-line', desktopIconId: 'desktop-icon-user-mgmt',
  }),
]);

export const BUILTIN_BY_WINID = Object.freeze(Object.fromEntries(BUILTIN_APPS.map((entry) => [entry.winId, entry])));

export const BUILTIN_BY_KEY = Object.freeze(Object.fromEntries(BUILTIN_APPS.map((entry) => [entry.key, entry])));

/** Whether `entry` is shown to a member who is (or is not) an administrator or super administrator. */
export function isShownTo(entry, administrator) {
  return !entry.role || (entry.role === 'admin' && Boolean(administrator));
}

/** The `Desktop.registerWindow` configuration of the app `key`, with the owner's own fields (such as `onOpen`) added. */
export function windowConfig(key, extra = {}) {
  const entry = BUILTIN_BY_KEY[key];
  if (!entry?.dockClass) throw new Error(`[Apps] ${key} 不是注册到程序坞的内置应用`);
  return { id: entry.winId, title: entry.label, dockIcon: entry.icon, dockClass: entry.dockClass, ...extra };
}
