// Links meant for a new window open in the system's browser or mail or
// phone program; the page itself never navigates away for them.
(() => {
  'use strict';
  const shellInternals = window.__SHELL_INTERNALS__;
  if (!shellInternals) return;
  const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/;

  function anchorOf(node) {
    for (let el = node instanceof Element ? node : node?.parentElement; el; el = el.parentElement) {
      if (el.localName === 'a') return el;
    }
    return null;
  }

  function onClick(event) {
    // A click the page already handled, or not made with the main button,
    // is not ours to act on.
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = anchorOf(event.target);
    if (!anchor) return;
    const href = typeof anchor.href === 'string' ? anchor.href : '';
    if (!href || !EXTERNAL.test(href) || anchor.target !== '_blank') return;
    event.preventDefault();
    shellInternals.invoke('shell.open', { url: href }).catch((reason) => {
      console.error('[Shell] opening the link failed:', reason);
    });
  }

  function install() {
    document.addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    install();
  } else {
    document.addEventListener('DOMContentLoaded', install, { once: true });
  }
})();
