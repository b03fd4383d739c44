// The account window's body: the sign-in form and the profile on the
// profile view, the password form on its own view. account-ui.js fills and
// wires it for each sign-in.

import { html } from './ui-kit/dom.js';

export function accountWindowBody() {
  return html`<section class="win-view active" data-view="profile">
    <div id="auth-form" class="user-auth-form">
      <div class="user-section-title">登录账户</div>
      <input id="auth-username" class="user-input" type="text" placeholder="用户名" autocomplete="username" autocapitalize="off" spellcheck="false">
      <input id="auth-password" class="user-input" type="password" placeholder="密码" autocomplete="current-password">
      <div id="auth-error" class="user-error" role="alert"></div>
      <button type="button" id="btn-login" class="user-btn user-btn--primary">登录</button>
    </div>
    <div id="user-info" class="user-info" style="display:none">
      <div class="user-card">
        <div id="user-avatar" class="user-avatar" aria-hidden="true"></div>
        <div class="user-identity">
          <div id="user-display-name" class="user-display-name"></div>
          <span id="user-role-badge" class="user-role-badge role-user"></span>
        </div>
      </div>
      <div class="user-meta">
        <div class="user-meta-row"><span class="user-meta-label">ID</span><span id="user-id" class="user-meta-value"></span></div>
        <div id="user-created" class="user-created"></div>
      </div>
      <div class="user-balance">
        <div class="user-balance-head">
          <span class="user-meta-label">余额</span>
          <span id="user-balance-amount" class="user-balance-amount"></span>
        </div>
        <div class="user-usage">
          <div class="user-usage-item"><span class="user-meta-label">输入 Token</span><span id="user-usage-input" class="user-usage-value">0</span></div>
          <div class="user-usage-item"><span class="user-meta-label">输出 Token</span><span id="user-usage-output" class="user-usage-value">0</span></div>
        </div>
      </div>
      <div class="user-actions">
        <button type="button" id="btn-change-password" class="user-btn"><i class="ri-lock-password-line" aria-hidden="true"></i><span>修改密码</span></button>
        <button type="button" id="btn-changelog" class="user-btn"><i class="ri-file-list-3-line" aria-hidden="true"></i><span>更新日志</span></button>
        <button type="button" id="btn-logout" class="user-btn user-btn--danger"><i class="ri-logout-box-r-line" aria-hidden="true"></i><span>退出登录</span></button>
      </div>
    </div>
  </section>
  <section class="win-view" data-view="change-password">
    <div class="user-subheader">
      <button type="button" id="change-pwd-back" class="user-back" title="返回" aria-label="返回"><i class="ri-arrow-left-s-line" aria-hidden="true"></i></button>
      <span class="user-section-title">修改密码</span>
    </div>
    <div class="user-password-form">
      <input id="pwd-old" class="user-input" type="password" placeholder="当前密码" autocomplete="current-password">
      <input id="pwd-new" class="user-input" type="password" placeholder="新密码" autocomplete="new-password">
      <input id="pwd-confirm" class="user-input" type="password" placeholder="确认新密码" autocomplete="new-password">
      <div id="pwd-error" class="user-error" role="alert"></div>
      <div class="user-form-actions">
        <button type="button" id="pwd-cancel" class="user-btn">取消</button>
        <button type="button" id="pwd-submit" class="user-btn user-btn--primary">修改</button>
      </div>
    </div>
  </section>`;
}
