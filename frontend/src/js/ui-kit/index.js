// UI kit: primitives and overlays mounted in #ui-portal.

// The kit's factories (modal, menu, action sheet, banner, …) are not built yet.
export {};
