// UI kit: the one module the page loads for the kit; it re-exports every factory.

export { clear, esc, html } from './dom.js';
export { getPortal } from './portal.js';
export { createFocusTrap } from './focus-trap.js';
export { closeModal, createModal, openModal } from './modal.js';
export { createFloating } from './floating.js';
export { attachContextMenu, createMenu, openActionSheet } from './menu.js';
export { createDropdown } from './dropdown.js';
export { createBanner } from './banner.js';
export { attachTooltip } from './tooltip.js';
export { renderUiAvatar, renderUiBadge, renderUiButton, renderUiChip, renderUiEmpty, renderUiSpinner } from './render.js';
export { attachSaveButton, createSaveButton } from './button.js';
export { createTabs } from './tabs.js';
export { createToggle } from './toggle.js';
export { createSlider } from './slider.js';
export { createProgress } from './progress.js';
export { attachInput } from './input.js';
export { attachResize } from './resize.js';
export { followPointer } from './pointer-follow.js';
export { defineComponent } from './component.js';
export { i18n, setDict } from './i18n.js';
export { BREAKPOINTS, matches } from './breakpoints.js';
