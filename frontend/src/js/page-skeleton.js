// Completes the page skeleton with the built-in apps' icons, windows and
// phone tiles. index.html loads it as its first module script; module
// scripts run in document order, so every later module finds them in place.

import { accountWindowBody } from './account-window-view.js';
import { buildBuiltinApps } from './builtin-app-shells.js';
import { html } from './ui-kit/dom.js';

// No mail app yet: its window only says where mail is set up.
const mailWindowBody = () => html`<div class="win-mail-hint">请在设置中配置邮件以查看收件箱</div>`;

// The explorer draws into #file-explorer and puts its tabs before the content.
const workspaceWindowBody = () => html`<div class="workspace-content"><div id="file-explorer" class="file-explorer"></div></div>`;

buildBuiltinApps({
  iconLayer: document.getElementById('desktop-icons'),
  canvas: document.getElementById('desktop-canvas'),
  phoneGrid: document.querySelector('#mobile-desktop-canvas .mobile-icon-grid'),
}, { user: accountWindowBody, mail: mailWindowBody, workspace: workspaceWindowBody });
