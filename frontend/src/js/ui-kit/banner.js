// Notification banners: a card with icon, texts, actions and a progress bar
// that runs out over the banner's duration. The caller mounts the card.

const CLOSE_LABEL = '关闭';
// Matches the leave transition of `.ui-banner.is-dismiss`.
const LEAVE_MS = 300;

function div(className, text) {
  const el = document.createElement('div');
  el.className = className;
  if (text !== undefined) el.textContent = String(text);
  return el;
}

function icon(className) {
  const el = document.createElement('i');
  el.className = className;
  el.setAttribute('aria-hidden', 'true');
  return el;
}

function button(className, text) {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = className;
  if (text !== undefined) el.textContent = String(text);
  return el;
}

function buildCard({ title, subtitle, description, iconClass, urgent, actions, compact, timed }) {
  const el = div(compact ? 'ui-banner ui-banner--compact' : 'ui-banner');
  el.setAttribute('role', urgent ? 'alert' : 'status');

  const header = div('ui-banner__header');
  const iconEl = icon(`ui-banner__icon ${iconClass}`);
  if (urgent) iconEl.classList.add('is-pulsing');
  const titleWrap = div('ui-banner__title-wrap');
  titleWrap.append(div('ui-banner__title', title));
  if (subtitle) titleWrap.append(div('ui-banner__subtitle', subtitle));
  const close = button('ui-banner__close ui-close');
  close.setAttribute('aria-label', CLOSE_LABEL);
  close.title = CLOSE_LABEL;
  close.append(icon('ri-close-line'));
  header.append(iconEl, titleWrap, close);
  el.append(header);

  if (!compact) {
    const body = div('ui-banner__body');
    if (description) body.append(div('ui-banner__desc', description));
    if (actions.length) {
      const row = div('ui-banner__actions');
      actions.forEach((action, index) => {
        const variant = action.primary ? 'ui-btn--primary' : 'ui-btn--ghost';
        const actionButton = button(`ui-btn ui-btn--sm ${variant} ui-banner__action`, action.label ?? '');
        actionButton.dataset.index = String(index);
        row.append(actionButton);
      });
      body.append(row);
    }
    el.append(body);
  }

  const progress = div('ui-banner__progress');
  const bar = div('ui-banner__progress-bar');
  progress.append(bar);
  progress.hidden = !timed;
  el.append(progress);
  return { el, bar };
}

/**
 * @param {{title?: string, subtitle?: string, description?: string, icon?: string,
 *   urgent?: boolean, duration?: number, actions?: Array<{label: string, primary?: boolean,
 *   onClick?: (event: MouseEvent) => void}>, onClick?: (event: MouseEvent) => void}} [opts]
 *   `duration` in ms; 0 or less keeps the banner until it is closed.
 * @returns {{el: HTMLElement, dismiss: () => void}}
 */
export function createBanner({
  title = '', subtitle = '', description = '', icon: iconClass = 'ri-notification-line',
  urgent = false, duration = 8000, actions = [], onClick,
} = {}) {
  const actionList = Array.isArray(actions) ? actions : [];
  const total = Number(duration);
  const timed = total > 0;
  const compact = !description && actionList.length === 0;
  const { el, bar } = buildCard({
    title, subtitle, description, iconClass, urgent: Boolean(urgent), actions: actionList, compact, timed,
  });
  if (onClick) el.style.cursor = 'pointer';

  let remaining = timed ? total : 0;
  let startedAt = 0;
  let timer = null;
  let shown = false;
  let hovered = false;
  let dismissed = false;

  const setBar = (fraction, runOutMs) => {
    bar.style.transition = 'none';
    bar.style.transform = `scaleX(${fraction})`;
    if (runOutMs > 0) {
      void bar.offsetWidth; // commit the start value so the transition runs from it
      bar.style.transition = `transform ${runOutMs}ms linear`;
      bar.style.transform = 'scaleX(0)';
    }
  };

  const run = () => {
    if (!timed || dismissed || timer !== null) return;
    startedAt = performance.now();
    timer = setTimeout(dismiss, remaining);
    setBar(remaining / total, remaining);
  };

  const pause = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    remaining = Math.max(0, remaining - (performance.now() - startedAt));
    setBar(remaining / total, 0);
  };

  let frame = requestAnimationFrame(() => {
    frame = null;
    shown = true;
    el.classList.add('is-show');
    if (!hovered) run();
  });

  const onEnter = () => {
    hovered = true;
    pause();
  };
  const onLeave = () => {
    hovered = false;
    if (shown) run();
  };
  const onCardClick = (event) => {
    if (event.target.closest('.ui-banner__close')) {
      dismiss();
      return;
    }
    const actionButton = event.target.closest('.ui-banner__action');
    const handler = actionButton ? actionList[Number(actionButton.dataset.index)]?.onClick : onClick;
    if (!actionButton && !onClick) return;
    try {
      handler?.(event);
    } finally {
      dismiss();
    }
  };
  el.addEventListener('mouseenter', onEnter);
  el.addEventListener('mouseleave', onLeave);
  el.addEventListener('click', onCardClick);

  function dismiss() {
    if (dismissed) return;
    dismissed = true;
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    clearTimeout(timer);
    timer = null;
    el.removeEventListener('mouseenter', onEnter);
    el.removeEventListener('mouseleave', onLeave);
    el.removeEventListener('click', onCardClick);
    el.classList.add('is-dismiss');
    setTimeout(() => el.remove(), LEAVE_MS);
  }

  return { el, dismiss };
}
