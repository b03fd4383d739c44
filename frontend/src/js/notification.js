// Banners, alert tones, native notifications and their settings.

// The notification settings view is not built yet.
export function initNotifyConfigUI() {}
