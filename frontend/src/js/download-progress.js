// The banner that shows a download's progress once it has taken more than
// a moment; a quick one never flashes it.

import { createProgress } from './ui-kit/index.js';
import { showBanner } from './notification.js';

const SHOW_AFTER_MS = 600;

/**
 * Progress of a download of `total` bytes (0 when unknown: the bar sweeps).
 * @returns {{advance: (bytes: number) => void, dispose: () => void}}
 */
export function showDownloadProgress(fileName, total) {
  let received = 0;
  let banner = null;
  let bar = null;

  const update = () => {
    if (!bar) return;
    if (total > 0) bar.setValue((received / total) * 100);
  };

  const timer = setTimeout(() => {
    banner = showBanner({ title: `正在下载 ${fileName}`, icon: 'ri-download-2-line', duration: 0 });
    banner.el.classList.add('download-progress');
    bar = createProgress(banner.el, { indeterminate: total <= 0, label: fileName });
    update();
  }, SHOW_AFTER_MS);

  return {
    advance(bytes) {
      received += bytes;
      update();
    },
    dispose() {
      clearTimeout(timer);
      bar?.dispose();
      banner?.dismiss();
    },
  };
}
