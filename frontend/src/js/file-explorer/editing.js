// Inline editing of names: renaming an entry in place and naming a new
// folder in a temporary entry. Enter or leaving the field submits, Escape
// cancels; each field is answered once.

import { baseNameEnd } from './model.js';
import { newFolderItem } from './views.js';

/**
 * Puts an input in `field`'s place and settles once: `onSubmit(value)` for
 * Enter or blur, `onCancel()` for Escape. Answers a function that cancels it.
 */
function editIn(input, { onSubmit, onCancel }) {
  let settled = false;
  const settle = (submit) => {
    if (settled) return;
    settled = true;
    input.removeEventListener('keydown', onKey);
    input.removeEventListener('blur', onBlur);
    if (submit) onSubmit(input.value.trim());
    else onCancel();
  };
  function onKey(event) {
    // The explorer's own keys (F2, Delete, Ctrl+A) must not act on the field's text.
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      settle(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      settle(false);
    }
  }
  function onBlur() {
    settle(true);
  }
  input.addEventListener('keydown', onKey);
  input.addEventListener('blur', onBlur);
  input.focus();
  return () => settle(false);
}

/**
 * Renames the entry `item` (showing `name`) in place, the base name selected.
 * An empty or unchanged name restores the old text; otherwise
 * `rename(newName)` runs, and its failure restores the old text too.
 * `onEnd()` runs when the field is gone.
 */
export function startRename(item, name, { rename, onEnd }) {
  const label = item.querySelector('.fe-name');
  if (!label) return null;
  const shown = label.textContent;
  const input = document.createElement('input');
  input.className = 'fe-name-input';
  input.value = name;
  label.replaceChildren(input);
  const restore = () => {
    label.textContent = shown;
  };
  const cancel = editIn(input, {
    onSubmit: async (value) => {
      if (!value || value === name) {
        restore();
        onEnd();
        return;
      }
      label.textContent = value;
      try {
        await rename(value);
      } catch (err) {
        console.error('[FileExplorer] rename failed:', err);
        restore();
      }
      onEnd();
    },
    onCancel: () => {
      restore();
      onEnd();
    },
  });
  input.setSelectionRange(0, baseNameEnd(name));
  return cancel;
}

/**
 * A temporary entry at the top of `host` (a table body or a grid) whose
 * input names a new folder: `create(name)` runs for a name; an empty name,
 * Escape or a failure removes the entry. `onEnd()` runs when it is gone.
 */
export function startNewFolder(host, view, { create, onEnd }) {
  const item = newFolderItem(view).firstElementChild;
  host.prepend(item);
  const input = item.querySelector('input');
  return editIn(input, {
    onSubmit: async (value) => {
      if (value) {
        try {
          await create(value);
        } catch (err) {
          console.error('[FileExplorer] creating a folder failed:', err);
        }
      }
      item.remove();
      onEnd();
    },
    onCancel: () => {
      item.remove();
      onEnd();
    },
  });
}
