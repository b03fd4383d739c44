// File preview window (classic script: window.FilePreview).
(function () {
  'use strict';

  // The preview window (PDF, images, markdown, HTML, text, DOCX, XLSX) is not
  // built yet: nothing counts as previewable, so callers fall back to download.
  window.FilePreview = {
    canPreview: function () { return false; },
    open: function () { throw new Error('[FilePreview] preview is not available yet'); },
    close: function () {},
  };
})();
