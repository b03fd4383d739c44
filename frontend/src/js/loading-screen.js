// The screen shown from the first paint until the boot knows what to show:
// the desktop of a returning user or the login overlay.

// Slightly longer than the 0.3 s fade, so the element leaves after it is invisible.
const LOADING_SCREEN_REMOVE_MS = 320;

// The marks let start-up be measured from outside without racing the page.
export function dismissLoadingScreen() {
  const screen = document.getElementById('app-loading-screen');
  if (!screen || screen.classList.contains('fade-out')) return;
  performance.mark('uvra:loading-screen-dismissed');
  screen.classList.add('fade-out');
  setTimeout(() => {
    screen.remove();
    performance.mark('uvra:loading-screen-removed');
  }, LOADING_SCREEN_REMOVE_MS);
}
