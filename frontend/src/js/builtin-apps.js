// The built-in apps, in the order their entries appear. The function panel's
// navigation bar and the phone layout both read this one list, so an app is
// added or renamed in one place.

const app = (fields) => Object.freeze({ role: null, multiView: false, ...fields });

export const BUILTIN_APPS = Object.freeze([
  app({ key: 'workspace', winId: 'win-workspace', label: '工作区', iconClass: 'ic-workspace', icon: 'ri-layout-column-line' }),
  app({ key: 'handover', winId: 'win-handover', label: '交接', iconClass: 'ic-handover', icon: 'ri-hand-coin-line' }),
  app({ key: 'setup', winId: 'win-setup', label: '设置', iconClass: 'ic-setup', icon: 'ri-settings-3-line' }),
  app({ key: 'user', winId: 'win-user', label: '账户', iconClass: 'ic-user', icon: 'ri-user-3-line' }),
  // Apps with several views: the phone layout shows their whole window
  // instead of lifting one pane into its sheet.
  app({ key: 'appstore', winId: 'win-appstore', label: '应用中心', iconClass: 'ic-appstore', icon: 'ri-store-3-fill', multiView: true }),
  // Shown to administrators and super administrators only.
  app({ key: 'admin', winId: 'win-user-mgmt', label: '用户管理', iconClass: 'ic-user-mgmt', icon: 'ri-shield-user-line', role: 'admin', multiView: true }),
]);

export const BUILTIN_BY_WINID = Object.freeze(Object.fromEntries(BUILTIN_APPS.map((entry) => [entry.winId, entry])));

export const BUILTIN_BY_KEY = Object.freeze(Object.fromEntries(BUILTIN_APPS.map((entry) => [entry.key, entry])));
