// The one host of the kit's overlays. It is written into the page statically,
// so that overlays never depend on where or when something created it.

const MISSING = '#ui-portal not found in DOM. It must be statically declared in index.html (see Stage 1 §3.7.2).';

/** The element `#ui-portal`; throws when the page does not declare it. */
export function getPortal() {
  const portal = document.getElementById('ui-portal');
  if (!portal) throw new Error(MISSING);
  return portal;
}
