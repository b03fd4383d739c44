// The icon of a window wherever it is shown (dock, desktop, navigation bar):
// its image, or its glyph when there is none or the image fails to load.
// Addresses and class names go in as attribute values, never as markup.

const LAST_RESORT_GLYPH = 'ri-apps-line';

/** The glyph of a window configuration without an image. */
export function glyphOf(config) {
  return config.dockIcon || config.dockIconFallback || LAST_RESORT_GLYPH;
}

export function glyphElement(className) {
  const icon = document.createElement('i');
  icon.className = className;
  icon.setAttribute('aria-hidden', 'true');
  return icon;
}

/**
 * Fills `holder` with the image, or with the glyph when there is no image or
 * it fails to load (then `onFallback` runs).
 */
export function fillIcon(holder, imageUrl, fallbackGlyph, { onFallback } = {}) {
  holder.replaceChildren();
  if (!imageUrl) {
    holder.append(glyphElement(fallbackGlyph));
    return;
  }
  const img = document.createElement('img');
  img.alt = '';
  img.draggable = false;
  img.addEventListener('error', () => {
    img.replaceWith(glyphElement(fallbackGlyph));
    onFallback?.();
  }, { once: true });
  img.src = imageUrl;
  holder.append(img);
}
