// What a download link asks for, read from the link as written.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { downloadTarget } from '../../frontend/src/js/download-target.js';

const anchor = (attributes) => ({ getAttribute: (name) => (name in attributes ? attributes[name] : null) });

test('the URL and file name of a download link', () => {
  const api = 'http://127.0.0.1:24096/api';
  for (const [attributes, expected] of [
    [{ href: '/files/report.pdf', download: '年报.pdf' }, { url: `${api}/files/report.pdf`, fileName: '年报.pdf' }],
    [{ href: '/files/report.pdf?v=2', download: '' }, { url: `${api}/files/report.pdf?v=2`, fileName: 'report.pdf?v=2' }],
    [{ href: 'https://cdn.example/x/a.zip', download: '' }, { url: 'https://cdn.example/x/a.zip', fileName: 'a.zip' }],
    [{ href: '/files/', download: '' }, { url: `${api}/files/`, fileName: 'download' }],
    [{ download: '' }, { url: api, fileName: 'download' }],
    // Bytes the page made itself (an export, a generated file) are not the service's.
    [{ href: 'blob:app://localhost/6f1c', download: '导出.csv' }, { url: 'blob:app://localhost/6f1c', fileName: '导出.csv' }],
    [{ href: 'data:text/plain,hi', download: '' }, { url: 'data:text/plain,hi', fileName: 'download' }],
  ]) assert.deepEqual(downloadTarget(anchor(attributes), api), expected, JSON.stringify(attributes));
});
