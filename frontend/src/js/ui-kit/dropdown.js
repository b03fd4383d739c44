// A list of options under a trigger: a click on the trigger shows or hides
// it, choosing an option reports it and hides the list.

import { createFloating } from './floating.js';

function optionLabel(option) {
  return typeof option === 'object' && option !== null ? option.label : option;
}

function buildList(options) {
  const list = document.createElement('div');
  list.className = 'ui-dropdown';
  list.setAttribute('role', 'listbox');
  options.forEach((option, index) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'ui-dropdown__item';
    button.setAttribute('role', 'option');
    button.dataset.index = String(index);
    button.textContent = String(optionLabel(option) ?? '');
    list.append(button);
  });
  return list;
}

/**
 * @param {{trigger: Element, options: Array<string|{label: string}>,
 *   onSelect?: (option: string|{label: string}) => void}} opts
 *   `onSelect` receives the option exactly as given.
 */
export function createDropdown({ trigger, options = [], onSelect }) {
  const list = buildList(options);
  const floating = createFloating({ trigger, content: list, placement: 'bottom' });

  const onTriggerClick = () => {
    if (floating.isOpen) floating.close();
    else floating.open();
  };
  const onChoose = (event) => {
    const button = event.target.closest('.ui-dropdown__item');
    if (!button || !list.contains(button)) return;
    try {
      onSelect?.(options[Number(button.dataset.index)]);
    } finally {
      floating.close();
    }
  };
  trigger.addEventListener('click', onTriggerClick);
  list.addEventListener('click', onChoose);

  return {
    open: () => floating.open(),
    close: () => floating.close(),
    dispose() {
      trigger.removeEventListener('click', onTriggerClick);
      list.removeEventListener('click', onChoose);
      floating.dispose();
    },
  };
}
