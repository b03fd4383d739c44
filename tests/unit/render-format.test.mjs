// The renderer's pure formatting rules (module render-format), in node:
// sizes, icons, separator labels against a fixed "now", file-link detection,
// escaping.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  escapeHtml,
  fileIcon,
  fileLinkIcon,
  formatFileSize,
  formatSeparatorLabel,
  isFileLink,
} from '../../frontend/src/js/render-format.js';

const BASE = 'http://127.0.0.1:4096/index.html';

test('formatFileSize', () => {
  const cases = [
    [undefined, '0 B'],
    [null, '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024 + 300 * 1024, '5.3 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [2048 * 1024 ** 3, '2048.0 GB'],
  ];
  for (const [bytes, expected] of cases) assert.equal(formatFileSize(bytes), expected, `formatFileSize(${bytes})`);
});

test('fileIcon', () => {
  const cases = [
    [undefined, 'ri-file-line'],
    ['', 'ri-file-line'],
    ['image/png', 'ri-image-line'],
    ['image/svg+xml', 'ri-image-line'],
    ['application/pdf', 'ri-file-pdf-line'],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'ri-file-excel-line'],
    ['application/vnd.ms-excel', 'ri-file-excel-line'],
    ['text/csv', 'ri-file-excel-line'],
    ['application/msword', 'ri-file-word-line'],
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'ri-file-word-line'],
    ['application/zip', 'ri-attachment-line'],
    ['text/plain', 'ri-attachment-line'],
  ];
  for (const [mime, expected] of cases) assert.equal(fileIcon(mime), expected, `fileIcon(${mime})`);
});

describe('time separator labels', () => {
  // Local wall-clock dates, so the table holds in any time zone.
  const now = new Date(2024, 4, 15, 12, 0).getTime(); // Wednesday 15 May 2024
  const at = (...parts) => new Date(...parts).getTime();

  test('relative to a fixed now', () => {
    const cases = [
      [at(2024, 4, 15, 9, 5), '09:05'],
      [at(2024, 4, 15, 0, 0), '00:00'],
      [at(2024, 4, 15, 23, 59), '23:59'],
      [at(2024, 4, 14, 23, 59), '昨天 23:59'],
      [at(2024, 4, 14, 0, 1), '昨天 00:01'],
      [at(2024, 4, 13, 8, 0), '周一 08:00'],
      [at(2024, 4, 12, 8, 0), '周日 08:00'],
      [at(2024, 4, 11, 8, 0), '周六 08:00'],
      [at(2024, 4, 9, 18, 30), '周四 18:30'],
      [at(2024, 4, 8, 18, 30), '5月8日 18:30'],
      [at(2024, 0, 1, 7, 3), '1月1日 07:03'],
      [at(2023, 11, 31, 22, 45), '2023年12月31日 22:45'],
      [at(2019, 6, 4, 6, 7), '2019年7月4日 06:07'],
    ];
    for (const [ms, expected] of cases) {
      assert.equal(formatSeparatorLabel(ms, now), expected, new Date(ms).toString());
    }
  });

  test('recent days win over the change of year', () => {
    const newYear = at(2025, 0, 2, 10, 0);
    assert.equal(formatSeparatorLabel(at(2025, 0, 1, 9, 0), newYear), '昨天 09:00');
    assert.equal(formatSeparatorLabel(at(2024, 11, 31, 9, 0), newYear), '周二 09:00');
    assert.equal(formatSeparatorLabel(at(2024, 11, 20, 9, 0), newYear), '2024年12月20日 09:00');
  });
});

test('file links', () => {
  const cases = [
    ['https://files.example.com/report.pdf', true, 'ri-file-pdf-line'],
    ['https://files.example.com/Report.PDF?x=1', true, 'ri-file-pdf-line'],
    ['/workspace/notes/plan.docx', true, 'ri-file-word-line'],
    ['/plugin/abc/sheet.XLSX#top', true, 'ri-file-excel-line'],
    ['data.csv', true, 'ri-file-excel-line'],
    ['https://x.example/deck.pptx', true, 'ri-attachment-line'],
    ['https://x.example/a/b/archive.tar.gz', true, 'ri-file-line'],
    ['https://x.example/photo.JPEG', true, 'ri-image-line'],
    ['https://x.example/song.mp3', true, 'ri-file-line'],
    ['https://x.example/notes.md', true, 'ri-file-line'],
    ['https://x.example/get?id=7&download', true, 'ri-file-line'],
    ['https://x.example/get?download=1', true, 'ri-file-line'],
    ['https://bucket.example/obj?response-content-disposition=attachment%3B%20filename%3Da.bin', true, 'ri-file-line'],
    ['https://bucket.example/obj?response-content-disposition=ATTACHMENT', true, 'ri-file-line'],
    ['https://bucket.example/obj?response-content-disposition=inline', false, null],
    ['/plugin/abc/file', true, 'ri-file-line'],
    ['https://x.example/api/v1/file', true, 'ri-file-line'],
    ['https://x.example/profile', false, null],
    ['https://x.example/file/', false, null],
    ['https://x.example/report.pdf.html', false, null],
    ['https://x.example/?q=report.pdf', false, null],
    ['https://x.example', false, null],
    ['mailto:someone@example.com', false, null],
  ];
  for (const [href, file, iconClass] of cases) {
    assert.equal(isFileLink(href, BASE), file, `isFileLink(${href})`);
    if (iconClass) assert.equal(fileLinkIcon(href, BASE), iconClass, `fileLinkIcon(${href})`);
  }
});

test('escapeHtml', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    [0, '0'],
    ['plain', 'plain'],
    [`<a href="x" title='y'>&amp;</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;'],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected);
});
