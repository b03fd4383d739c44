// The UI kit reduced for marketplace apps running in frames: a few words,
// toasts, and the markup of a button and a spinner. A plain script that
// defines the global `UvraSDK`; pair it with /sdk/ui-kit-min.css.
(function () {
  'use strict';

  var DICT = { 'ui.save': '保存', 'ui.saving': '保存中...', 'ui.saved': '已保存' };
  // How long each kind of toast stays, and how long its fade-out runs (the
  // sheet's ui-toast-out animation takes the same time).
  var TOAST_DURATION = { success: 3000, error: 5000 };
  var TOAST_ROLE = { success: 'status', error: 'alert' };
  var FADE_MS = 200;

  function esc(text) {
    if (text === null || text === undefined) return '';
    return String(text).replace(/[&<>"]/g, function (ch) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[ch];
    });
  }

  function i18n(key, fallback) {
    if (Object.prototype.hasOwnProperty.call(DICT, key)) return DICT[key];
    return fallback === undefined || fallback === null ? key : fallback;
  }

  function showToast(kind, message) {
    var el = document.createElement('div');
    el.className = 'ui-toast ui-toast--' + kind;
    el.setAttribute('role', TOAST_ROLE[kind]);
    el.textContent = message === null || message === undefined ? '' : String(message);
    (document.getElementById('ui-portal') || document.body).appendChild(el);
    setTimeout(function () {
      el.classList.add('is-leaving');
      setTimeout(function () {
        el.remove();
      }, FADE_MS);
    }, TOAST_DURATION[kind]);
    return el;
  }

  function renderButton(label, variant) {
    var cls = 'ui-btn' + (variant ? ' ui-btn--' + esc(variant) : '');
    return '<button type="button" class="' + cls + '">' + esc(label) + '</button>';
  }

  function renderSpinner(size) {
    return '<span class="ui-spinner ui-spinner--' + esc(size || 'md') + '" role="status" aria-label="加载中..."></span>';
  }

  window.UvraSDK = {
    i18n: i18n,
    toast: {
      success: function (message) { return showToast('success', message); },
      error: function (message) { return showToast('error', message); },
    },
    renderButton: renderButton,
    renderSpinner: renderSpinner,
  };
})();
