// Handover window (win-handover).

// The handover list and its badge are not built yet.
export function initHandover() {}
