// Texts of the kit. The kit's own `ui.*` texts are fixed; business modules
// may add their own keys but never replace the kit's, so every dialog, button
// and empty state reads the same words everywhere in the page.

import zhCN from '../i18n/zh-CN.js';

const KIT_PREFIX = 'ui.';

// The page speaks Simplified Chinese; the kit's built-in words come from its
// language file so that the texts live in one place.
const BUILT_IN_KEYS = [
  'ui.save', 'ui.saving', 'ui.saved', 'ui.cancel', 'ui.confirm', 'ui.delete',
  'ui.retry', 'ui.close', 'ui.back', 'ui.empty.default', 'ui.error.default', 'ui.loading',
];

const dictionary = new Map(BUILT_IN_KEYS.map((key) => [key, zhCN[key]]));

/** The text of `key`: the dictionary's, else `fallback`, else the key itself. */
export function i18n(key, fallback) {
  if (dictionary.has(key)) return dictionary.get(key);
  return fallback ?? key;
}

/**
 * Merges business texts into the dictionary. A dictionary holding any `ui.`
 * key is refused as a whole, before anything is merged.
 * @param {Record<string, string>} dict
 */
export function setDict(dict) {
  const entries = Object.entries(dict);
  const reserved = entries.find(([key]) => key.startsWith(KIT_PREFIX));
  if (reserved) {
    throw new Error(`setDict 拒绝覆盖 ui-kit 命名空间 key "${reserved[0]}"。业务文案请用业务前缀（如 'appstore.install'）。`);
  }
  for (const [key, text] of entries) dictionary.set(key, text);
}
