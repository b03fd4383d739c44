// Tabs: a tab list with one panel per tab; exactly one tab is active.

let tabSets = 0;

const NEXT_KEYS = { horizontal: 'ArrowRight', vertical: 'ArrowDown' };
const PREVIOUS_KEYS = { horizontal: 'ArrowLeft', vertical: 'ArrowUp' };

function normalise(item) {
  return typeof item === 'string' ? { label: item, content: '' } : item;
}

function fill(panel, content) {
  if (content instanceof Node) panel.append(content);
  else if (content !== null && content !== undefined) panel.textContent = String(content);
}

/**
 * Builds tabs in `container`. Labels and string contents are text; a node
 * as content is moved into its panel.
 * @param {Element} container
 * @param {{items?: Array<string | {label: string, content?: string | Node}>,
 *   active?: number, vertical?: boolean, onChange?: (index: number, item: object) => void}} [opts]
 */
export function createTabs(container, { items = [], active = 0, vertical = false, onChange } = {}) {
  const entries = items.map(normalise);
  const orientation = vertical ? 'vertical' : 'horizontal';
  // Panel ids end in "tab-panel-<i>" and carry a per-set prefix, so two tab
  // sets in one document never share an id.
  const prefix = `ui-tabs-${++tabSets}`;

  const root = document.createElement('div');
  root.className = vertical ? 'ui-tabs ui-tabs--vertical' : 'ui-tabs';
  const list = document.createElement('div');
  list.className = 'ui-tabs__list';
  list.setAttribute('role', 'tablist');
  list.setAttribute('aria-orientation', orientation);

  const buttons = [];
  const panels = [];
  entries.forEach((item, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'ui-tabs__btn';
    button.id = `${prefix}-tab-${i}`;
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-controls', `${prefix}-tab-panel-${i}`);
    button.textContent = String(item.label ?? '');
    buttons.push(button);

    const panel = document.createElement('div');
    panel.className = 'ui-tabs__panel';
    panel.id = `${prefix}-tab-panel-${i}`;
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', button.id);
    fill(panel, item.content);
    panels.push(panel);
  });
  list.append(...buttons);
  root.append(list, ...panels);
  container.append(root);

  let activeIndex = -1;

  const show = (index) => {
    activeIndex = index;
    buttons.forEach((button, i) => {
      const selected = i === index;
      button.classList.toggle('is-active', selected);
      button.setAttribute('aria-selected', String(selected));
      button.tabIndex = selected ? 0 : -1;
      panels[i].classList.toggle('is-active', selected);
      panels[i].hidden = !selected;
    });
  };

  const activate = (index) => {
    if (!Number.isInteger(index) || index < 0 || index >= entries.length) return;
    if (index === activeIndex) return;
    show(index);
    onChange?.(index, entries[index]);
  };

  const onClick = (event) => {
    const index = buttons.indexOf(event.target.closest('.ui-tabs__btn'));
    if (index !== -1) activate(index);
  };

  const onKeydown = (event) => {
    const count = buttons.length;
    let index;
    if (event.key === NEXT_KEYS[orientation]) index = (activeIndex + 1) % count;
    else if (event.key === PREVIOUS_KEYS[orientation]) index = (activeIndex - 1 + count) % count;
    else if (event.key === 'Home') index = 0;
    else if (event.key === 'End') index = count - 1;
    else return;
    event.preventDefault();
    activate(index);
    buttons[index].focus();
  };

  list.addEventListener('click', onClick);
  list.addEventListener('keydown', onKeydown);
  if (entries.length) show(Math.min(Math.max(0, active), entries.length - 1));

  return {
    activate,
    get activeIndex() {
      return activeIndex;
    },
    panels,
    buttons,
    dispose() {
      list.removeEventListener('click', onClick);
      list.removeEventListener('keydown', onKeydown);
      root.remove();
    },
  };
}
