// The super administrator's filter bar above the conversation list: all
// conversations, or only those rated up or down.

import { html } from '../ui-kit/dom.js';

/**
 * @param {(filter: 'like' | 'dislike' | null) => void} onChoose called for every tab clicked
 * @returns {{ el: HTMLElement, show: (filter: string | null) => void }} `show` marks the active tab
 */
export function createFeedbackTabs(onChoose) {
  const el = html`<div id="sa-feedback-tabs" class="sa-feedback-tabs" onclick="${onTab}"><button type="button" class="sa-feedback-tab" data-filter="">All</button><button type="button" class="sa-feedback-tab like" data-filter="like" aria-label="like"><i class="ri-thumb-up-line" aria-hidden="true"></i></button><button type="button" class="sa-feedback-tab dislike" data-filter="dislike" aria-label="dislike"><i class="ri-thumb-down-line" aria-hidden="true"></i></button></div>`.firstElementChild;

  function onTab(event) {
    const tab = event.target.closest('.sa-feedback-tab');
    if (!tab || !el.contains(tab)) return;
    onChoose(tab.dataset.filter || null);
  }

  return {
    el,
    show(filter) {
      for (const tab of el.querySelectorAll('.sa-feedback-tab')) {
        tab.classList.toggle('active', (tab.dataset.filter || null) === filter);
      }
    },
  };
}
