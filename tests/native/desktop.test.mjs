// The window system in the desktop build: after sign-in the function panel
// lists the built-in apps and docks the account window on a real click; a
// switch to floating windows keeps that window and the view it shows, and the
// floating layout comes back after a reload.
import { test } from 'node:test';
import { createTestUser } from '../lib/service.mjs';
import { signInThroughOverlay, useDisplayAndService, withDesktopOnBareBus } from '../lib/desktop.mjs';

const e2e = useDisplayAndService();

test('the function panel docks the account window; floating mode keeps it and is restored after a reload', { timeout: 150_000 }, async () => {
  const user = await createTestUser(e2e.service);
  await withDesktopOnBareBus({ display: e2e.display.display }, async (desktop) => {
    const browser = await desktop.launch();
    await signInThroughOverlay(browser, user);
    await browser.waitFor(`return document.getElementById('app').classList.contains('fp-mode')
      && [...document.querySelectorAll('#navibar-items .navibar-item')].map((item) => item.title).join() === '工作区,交接,设置,账户,应用中心'`,
    { message: 'the navigation bar of a member' });

    await browser.click('.navibar-item[data-win="win-user"]');
    await browser.waitFor(`const win = document.getElementById('win-user');
      return win.classList.contains('fp-docked') && !win.classList.contains('hidden') && win.offsetWidth > 0
        && document.querySelector('.navibar-item[data-win="win-user"]').classList.contains('is-active')`,
    { message: 'the docked account window' });
    await browser.click('#btn-change-password');
    await browser.waitFor(`return document.querySelector('#win-user .win-view.active')?.dataset.view === 'change-password'`,
      { message: 'the change-password view' });

    await browser.execute('return import("/js/desktop.js").then(({ Desktop }) => Desktop.switchMode("desktop"))');
    await browser.waitFor(`const win = document.getElementById('win-user');
      return document.getElementById('app').classList.contains('desktop-mode')
        && !win.classList.contains('hidden') && !win.classList.contains('fp-docked') && win.offsetWidth > 0
        && document.querySelector('#win-user .win-view.active')?.dataset.view === 'change-password'
        && document.querySelector('#dock-dynamic .dock-item[data-win="win-user"]')?.style.display !== 'none'`,
    { message: 'the same window floating, on the same view, in the dock' });

    // Its geometry and openness are stored for this member and come back.
    await browser.execute('document.querySelector("#win-user .win-btn-max").click()');
    await browser.waitFor(`return localStorage.getItem('uvra_desktop_windows_' + arguments[0])?.includes('"win-user"')`.replace('arguments[0]', JSON.stringify(String(user.id))),
      { message: 'the stored layout' });
    await browser.refresh();
    await browser.waitFor(`const win = document.getElementById('win-user');
      return document.getElementById('app')?.classList.contains('desktop-mode')
        && win && !win.classList.contains('hidden') && win.style.width === '100%'`,
    { message: 'the floating layout after a reload', timeout: 30_000 });
    await browser.close();
  });
});
