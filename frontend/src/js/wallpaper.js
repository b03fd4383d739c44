// Member wallpapers behind the desktop and chat zones.

// Wallpapers are not built yet; both zones keep the default background.
export function initWallpaper() {}
