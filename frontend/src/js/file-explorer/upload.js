// One upload batch (the files of one drop or one pick) with its progress bar
// above the listing; the bar goes when the request has ended, however it ended.

import { createProgress, html } from '../ui-kit/index.js';
import { uploadFiles } from './api.js';

/** Uploads `files` into `path` of `tab`, showing progress in `container`; resolves with the service's answer. */
export async function uploadBatch(container, tab, path, files) {
  const label = files.length === 1 ? `上传 ${files[0].name}` : `上传 ${files.length} 个文件`;
  const row = html`<div class="fe-upload"><span class="fe-upload-label">${label}</span></div>`.firstElementChild;
  container.append(row);
  const bar = createProgress(row, { value: 0, label });
  try {
    return await uploadFiles(tab, path, files, (fraction) => bar.setValue(fraction * 100));
  } finally {
    bar.dispose();
    row.remove();
  }
}
