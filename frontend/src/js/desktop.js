// Desktop facade: window registry, badges, connection dot, display modes,
// and the in-window view stack.

// The window system (registry, drivers, stored layouts, badges) is not built
// yet; the built-in windows stay as the skeleton places them, closed.
const CONNECTION_LABELS = { connected: '已连接', connecting: '连接中...' };

export const Desktop = {
  async restoreLayout(_memberId) {},
  clearLayout() {},
  setBadge(_winId, _value) {},

  // 'connected', 'connecting' or anything else (shown as disconnected).
  setConnectionStatus(status) {
    const label = CONNECTION_LABELS[status] ?? '已断开';
    const known = status === 'connected' || status === 'connecting' ? status : 'disconnected';
    const dot = document.querySelector('.desktop-conn-dot');
    if (dot) dot.className = `desktop-conn-dot ${known}`;
    const text = document.querySelector('.desktop-menubar-conn-label');
    if (text) text.textContent = label;
    const mobileDot = document.getElementById('mobile-conn-dot');
    if (mobileDot) mobileDot.className = `mobile-conn-dot ${known}`;
    const mobileLabel = document.getElementById('mobile-conn-label');
    if (mobileLabel) mobileLabel.textContent = label;
  },
};

// ---- View stack -----------------------------------------------------------------
// A window with several screens holds them as `.win-body .win-view[data-view]`,
// exactly one of them `active`. History is kept per window element, weakly,
// so a removed window takes its history with it.

const SLIDE_IN = 'win-view-slide-in';
const SLIDE_BACK = 'win-view-slide-back';

const histories = new WeakMap();
// The animationend listener still waiting on each view, so a new transition
// (or a view hidden before its animation ran) never leaves one behind.
const pendingAnimationEnds = new WeakMap();

function viewsOf(winEl) {
  return [...winEl.querySelectorAll('.win-body .win-view')];
}

function findView(winEl, viewName) {
  return viewsOf(winEl).find((view) => view.dataset.view === viewName) ?? null;
}

function activeView(winEl) {
  return viewsOf(winEl).find((view) => view.classList.contains('active')) ?? null;
}

function historyOf(winEl) {
  let history = histories.get(winEl);
  if (!history) {
    history = [];
    histories.set(winEl, history);
  }
  return history;
}

function releaseAnimation(view) {
  const pending = pendingAnimationEnds.get(view);
  if (pending) {
    view.removeEventListener('animationend', pending);
    pendingAnimationEnds.delete(view);
  }
  view.classList.remove(SLIDE_IN, SLIDE_BACK);
}

function activate(winEl, target, animationClass) {
  for (const view of viewsOf(winEl)) {
    if (view !== target) {
      view.classList.remove('active');
      releaseAnimation(view);
    }
  }
  target.classList.add('active');
  releaseAnimation(target);
  if (!animationClass) return;
  const onEnd = () => releaseAnimation(target);
  pendingAnimationEnds.set(target, onEnd);
  target.addEventListener('animationend', onEnd, { once: true });
  target.classList.add(animationClass);
}

export function winPushView(winEl, viewName) {
  if (!winEl) return;
  const target = findView(winEl, viewName);
  const current = activeView(winEl);
  if (!target || target === current) return;
  if (current) historyOf(winEl).push(current.dataset.view);
  activate(winEl, target, SLIDE_IN);
}

export function winPopView(winEl) {
  if (!winEl) return;
  const history = historyOf(winEl);
  if (history.length === 0) return;
  const target = findView(winEl, history.pop());
  if (!target) return;
  activate(winEl, target, SLIDE_BACK);
}

export function winResetView(winEl, viewName) {
  if (!winEl) return;
  historyOf(winEl).length = 0;
  const target = findView(winEl, viewName);
  if (!target || target.classList.contains('active')) return;
  activate(winEl, target, null);
}
