// The floating desktop's menu bar: the view menu with its window-mode
// submenu, and the clock.

const CLOCK_PERIOD_MS = 15_000;
const WINDOW_MODES = [
  { mode: 'standard', label: '标准' },
  { mode: 'maximized', label: '最大' },
];

function formatClock(date) {
  return date.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit' });
}

function makePopup(id, className) {
  const popup = document.createElement('div');
  popup.id = id;
  popup.className = className;
  popup.setAttribute('role', 'menu');
  popup.style.display = 'none';
  return popup;
}

function makeEntry(text, { id, mode, trailing } = {}) {
  const entry = document.createElement('div');
  entry.className = 'menubar-popup-item';
  entry.setAttribute('role', 'menuitem');
  if (id) entry.id = id;
  if (mode) entry.dataset.mode = mode;
  const check = document.createElement('span');
  check.className = 'menubar-popup-check';
  const label = document.createElement('span');
  label.className = 'menubar-popup-label';
  label.textContent = text;
  entry.append(check, label);
  if (trailing) {
    const arrow = document.createElement('span');
    arrow.className = 'menubar-popup-arrow';
    arrow.textContent = trailing;
    entry.append(arrow);
  }
  return entry;
}

/**
 * @param {{ getWindowMode: () => string, setWindowMode: (mode: string) => void }} deps
 */
export function createMenubar({ getWindowMode, setWindowMode }) {
  const viewItem = document.getElementById('menubar-view');
  const clockEl = document.querySelector('.desktop-menubar-time');
  const host = document.getElementById('desktop-panel') ?? document.body;
  let menu = null;
  let submenu = null;
  let parentEntry = null;
  let clockTimer = null;

  function isOpen() {
    return menu !== null && menu.style.display !== 'none';
  }

  function hideSubmenu() {
    if (submenu) submenu.style.display = 'none';
    parentEntry?.classList.remove('active');
  }

  function showSubmenu() {
    for (const entry of submenu.querySelectorAll('[data-mode]')) {
      entry.querySelector('.menubar-popup-check').textContent = entry.dataset.mode === getWindowMode() ? '✓' : '';
    }
    const rect = parentEntry.getBoundingClientRect();
    submenu.style.left = `${rect.right - 2}px`;
    submenu.style.top = `${rect.top}px`;
    submenu.style.display = '';
    parentEntry.classList.add('active');
  }

  // Any click outside the item and its popups closes them; the listener
  // exists only while the menu is open.
  function onDocumentClick(event) {
    if (viewItem.contains(event.target) || menu.contains(event.target) || submenu.contains(event.target)) return;
    closeMenus();
  }

  function openMenu() {
    const rect = viewItem.getBoundingClientRect();
    menu.style.left = `${rect.left}px`;
    menu.style.top = `${rect.bottom + 2}px`;
    menu.style.display = '';
    viewItem.classList.add('active');
    document.addEventListener('click', onDocumentClick, true);
  }

  function closeMenus() {
    if (!menu) return;
    document.removeEventListener('click', onDocumentClick, true);
    menu.style.display = 'none';
    hideSubmenu();
    viewItem.classList.remove('active');
  }

  // The popups are built the first time and kept; only their listeners
  // come and go with the mode.
  function build() {
    if (menu) return;
    menu = makePopup('desktop-view-menu', 'menubar-popup');
    parentEntry = makeEntry('应用窗口模式', { id: 'menu-win-mode', trailing: '›' });
    menu.append(parentEntry);
    submenu = makePopup('desktop-view-submenu', 'menubar-popup menubar-submenu');
    for (const { mode, label } of WINDOW_MODES) submenu.append(makeEntry(label, { mode }));
    host.append(menu, submenu);
  }

  /** Builds the menus if need be and listens to them until `signal` aborts. */
  function bind(signal) {
    if (!viewItem) return;
    build();
    const options = { signal };
    viewItem.addEventListener('click', () => (isOpen() ? closeMenus() : openMenu()), options);
    parentEntry.addEventListener('mouseenter', showSubmenu, options);
    parentEntry.addEventListener('mouseleave', (event) => {
      if (!submenu.contains(event.relatedTarget)) hideSubmenu();
    }, options);
    submenu.addEventListener('mouseleave', (event) => {
      if (!parentEntry.contains(event.relatedTarget)) hideSubmenu();
    }, options);
    submenu.addEventListener('click', (event) => {
      const entry = event.target.closest('[data-mode]');
      if (!entry) return;
      setWindowMode(entry.dataset.mode);
      closeMenus();
    }, options);
  }

  function tick() {
    if (clockEl) clockEl.textContent = formatClock(new Date());
  }

  return {
    bind,
    closeMenus,
    startClock() {
      if (clockTimer !== null) return;
      tick();
      clockTimer = setInterval(tick, CLOCK_PERIOD_MS);
    },
    stopClock() {
      clearInterval(clockTimer);
      clockTimer = null;
    },
  };
}
