// Desktop facade: window registry, badges, connection dot, display modes.

// The window system (registry, drivers, stored layouts, badges) is not built
// yet; the built-in windows stay as the skeleton places them, closed.
export const Desktop = {
  async restoreLayout(_memberId) {},
  clearLayout() {},
  setBadge(_winId, _value) {},
};
