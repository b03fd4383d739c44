// The explorer's rules that need no document: the order of a listing, the
// sizes, dates and icons it shows, paths of a tab's root, and selections.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  baseNameEnd, breadcrumbOf, draggedPaths, fileIcon, formatDate, formatQuotaSize, formatSize, joinPath, keepPresent,
  movesIntoItself, nextSort, parentPath, prefixOf, searchSectionCount, selectionRange, sortEntries, sortExtension,
  usageBarPercent,
} from '../../frontend/src/js/file-explorer/model.js';

const dir = (name) => ({ name, type: 'directory', modified: '2026-01-01T00:00:00.000Z' });
const file = (name, size, modified = '2026-01-01T00:00:00.000Z') => ({ name, type: 'file', size, modified });

const LISTING = [
  file('b.txt', 300, '2026-03-02T10:00:00.000Z'),
  dir('Zeta'),
  file('README', 50, '2026-01-05T10:00:00.000Z'),
  file('A.md', 1000, '2026-02-01T10:00:00.000Z'),
  { name: 'nosize.bin', type: 'file', modified: '2026-01-02T10:00:00.000Z' },
  dir('alpha'),
  file('.env', 10, '2026-04-01T10:00:00.000Z'),
  file('c.TXT', 5, '2026-01-03T10:00:00.000Z'),
];

const names = (entries) => entries.map((entry) => entry.name);

describe('listing order', () => {
  test('each key, ascending and descending; folders always first', () => {
    for (const [key, descending, expected] of [
      ['name', false, ['alpha', 'Zeta', '.env', 'A.md', 'b.txt', 'c.TXT', 'nosize.bin', 'README']],
      ['name', true, ['Zeta', 'alpha', 'README', 'nosize.bin', 'c.TXT', 'b.txt', 'A.md', '.env']],
      // Files without an extension (".env" has none for sorting) come last; ties by name.
      ['kind', false, ['alpha', 'Zeta', 'nosize.bin', 'A.md', 'b.txt', 'c.TXT', '.env', 'README']],
      ['ext', false, ['alpha', 'Zeta', '.env', 'README', 'nosize.bin', 'A.md', 'b.txt', 'c.TXT']],
      // A file without size counts as -1: first among files ascending.
      ['size', false, ['alpha', 'Zeta', 'nosize.bin', 'c.TXT', '.env', 'README', 'b.txt', 'A.md']],
      ['size', true, ['Zeta', 'alpha', 'A.md', 'b.txt', 'README', '.env', 'c.TXT', 'nosize.bin']],
      ['modified', false, ['alpha', 'Zeta', 'nosize.bin', 'c.TXT', 'README', 'A.md', 'b.txt', '.env']],
    ]) {
      assert.deepEqual(names(sortEntries(LISTING, key, descending)), expected, `${key} ${descending ? 'desc' : 'asc'}`);
    }
  });

  test('sorting leaves the listing as it was', () => {
    const before = names(LISTING);
    sortEntries(LISTING, 'size', true);
    assert.deepEqual(names(LISTING), before);
  });

  test('picking the current option flips it, another starts ascending', () => {
    assert.deepEqual(nextSort({ key: 'name', descending: false }, 'name'), { key: 'name', descending: true });
    assert.deepEqual(nextSort({ key: 'name', descending: true }, 'name'), { key: 'name', descending: false });
    assert.deepEqual(nextSort({ key: 'name', descending: true }, 'size'), { key: 'size', descending: false });
  });

  test('a name has an extension for sorting only when its last dot is not its first character', () => {
    for (const [name, ext] of [['a.TXT', 'txt'], ['.env', ''], ['.config.json', 'json'], ['Makefile', ''], ['a.', '']]) {
      assert.equal(sortExtension(name), ext, name);
    }
  });
});

describe('shown values', () => {
  test('sizes of the listing', () => {
    for (const [size, text] of [
      [undefined, '-'], [0, '0B'], [1023, '1023B'], [1024, '1.0K'], [1536, '1.5K'],
      [1024 * 1024 - 1, '1024.0K'], [1024 * 1024, '1.0M'], [5.25 * 1024 * 1024, '5.3M'],
    ]) assert.equal(formatSize(size), text, String(size));
  });

  test('usage of the synced folder', () => {
    for (const [bytes, text] of [
      [0, '0 B'], [512, '0.5 KB'], [1536, '1.5 KB'], [3 * 1024 * 1024, '3.0 MB'], [10737418240, '10.0 GB'],
    ]) assert.equal(formatQuotaSize(bytes), text, String(bytes));
    for (const [percent, width] of [[12.5, 12.5], [130, 100], [-1, 0], ['x', 0]]) {
      assert.equal(usageBarPercent(percent), width, String(percent));
    }
  });

  test('dates read MM-DD in the page time zone', () => {
    const local = new Date(2026, 11, 16, 20, 41, 7);
    assert.equal(formatDate(local.toISOString()), '12-16');
    assert.equal(formatDate('not a date'), '');
  });

  test('search section counts', () => {
    assert.equal(searchSectionCount({ total: 0, matches: [] }), '无匹配');
    assert.equal(searchSectionCount({ total: 3, hasMore: false }), '3 条');
    assert.equal(searchSectionCount({ total: 120, hasMore: true }), '120 条（仅显示前 50 条）');
  });

  test('icons by extension', () => {
    for (const [name, folder, icon, color] of [
      ['src', true, 'ri-folder-3-fill', 'file-color-dir'],
      ['app.TSX', false, 'ri-javascript-line', 'file-color-js'],
      ['main.rs', false, 'ri-code-s-slash-line', 'file-color-rs'],
      ['App.svelte', false, 'ri-code-box-line', 'file-color-html'],
      ['.env', false, 'ri-lock-line', 'file-color-lock'],
      ['notes.md', false, 'ri-markdown-line', 'file-color-md'],
      ['song.wav', false, 'ri-music-line', 'file-color-media'],
      ['clip.mov', false, 'ri-video-line', 'file-color-media'],
      ['data.sqlite', false, 'ri-database-2-line', 'file-color-db'],
      ['Makefile', false, 'ri-file-3-line', ''],
      ['archive.7z', false, 'ri-file-zip-line', 'file-color-zip'],
    ]) assert.deepEqual({ ...fileIcon(name, folder) }, { icon, color }, name);
  });
});

describe('paths', () => {
  test('joining, parents, crumbs and base names', () => {
    assert.equal(joinPath('.', 'a.txt'), 'a.txt');
    assert.equal(joinPath('docs/x', 'a.txt'), 'docs/x/a.txt');
    assert.equal(parentPath('a.txt'), '.');
    assert.equal(parentPath('docs/x/a.txt'), 'docs/x');
    assert.equal(parentPath('.'), '.');
    assert.deepEqual(breadcrumbOf('docs/x'), [{ name: 'docs', path: 'docs' }, { name: 'x', path: 'docs/x' }]);
    assert.deepEqual(breadcrumbOf('.'), []);
    for (const [name, end] of [['report.final.pdf', 12], ['.env', 4], ['Makefile', 8]]) assert.equal(baseNameEnd(name), end, name);
  });

  test('request prefix per tab', () => {
    assert.equal(prefixOf('mine'), '/workspace');
    assert.equal(prefixOf('synced'), '/workspace');
    assert.equal(prefixOf('shared'), '/workspace/shared');
  });

  test('a folder never moves into itself or below itself', () => {
    assert.equal(movesIntoItself(['a', 'b.txt'], 'a'), true);
    assert.equal(movesIntoItself(['a'], 'a/b'), true);
    assert.equal(movesIntoItself(['a'], 'ab'), false);
    assert.equal(movesIntoItself(['x.txt'], '.'), false);
  });
});

describe('selection', () => {
  const order = ['d', 'a', 'b', 'c', 'e'];

  test('a range runs between anchor and target in display order, either way round', () => {
    assert.deepEqual(selectionRange(order, 'a', 'c'), ['a', 'b', 'c']);
    assert.deepEqual(selectionRange(order, 'e', 'a'), ['a', 'b', 'c', 'e']);
    assert.deepEqual(selectionRange(order, 'gone', 'b'), ['b']);
    assert.deepEqual(selectionRange(order, 'a', 'a'), ['a']);
  });

  test('a reload keeps the selected paths that are still there', () => {
    assert.deepEqual(keepPresent(new Set(['a', 'gone', 'c']), ['a', 'b', 'c']), ['a', 'c']);
  });

  test('a drag carries the selection only when the dragged entry belongs to it', () => {
    const selected = new Set(['a', 'b']);
    assert.deepEqual(draggedPaths(selected, 'a'), ['a', 'b']);
    assert.deepEqual(draggedPaths(selected, 'c'), ['c']);
  });
});
