// The local file layer's page side: its path helpers, and the way its file
// functions fold the file service's answers and failures into what callers
// rely on. The host's file service is a stand-in here that records calls;
// the desktop suites run the real one.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

// The module reads the build from the page's globals: a page without the shell bridge.
globalThis.window ??= {};
const nativeFs = await import('../../frontend/src/js/native-fs.js');
const { createNativeFs, getDirname, getRelativePath, joinPath, normalizePath } = nativeFs;

describe('path helpers', () => {
  test('normalizePath', () => {
    for (const [input, expected] of [
      ['C:\\Users\\ada\\x.txt', 'C:/Users/ada/x.txt'],
      ['/a/b', '/a/b'],
      [undefined, ''],
      [null, ''],
      ['', ''],
    ]) assert.equal(normalizePath(input), expected, String(input));
  });

  test('joinPath', () => {
    for (const [parts, expected] of [
      [['C:\\sync\\', 'a.txt'], 'C:/sync/a.txt'],
      [['/a/', '/b'], '/a/b'],
      [['/a', 'b', 'c.txt'], '/a/b/c.txt'],
      [['$HOME/docs', 'x'], '$HOME/docs/x'],
    ]) assert.equal(joinPath(...parts), expected, parts.join(' + '));
  });

  test('getDirname', () => {
    for (const [input, expected] of [
      ['/file.txt', '.'],
      ['file.txt', '.'],
      ['a/b/c.txt', 'a/b'],
      ['/a/b/c.txt', '/a/b'],
      ['C:\\x\\y.txt', 'C:/x'],
    ]) assert.equal(getDirname(input), expected, input);
  });

  test('getRelativePath', () => {
    for (const [full, base, expected] of [
      ['/sync/a/b.txt', '/sync', 'a/b.txt'],
      ['/sync/a/b.txt', '/sync/', 'a/b.txt'],
      ['C:\\sync\\a.txt', 'C:/sync', 'a.txt'],
      ['/sync', '/sync', null],
      ['/sync/', '/sync', null],
      // Shares the base's first letters without being below it.
      ['/syncing/a.txt', '/sync', null],
      ['/other/a.txt', '/sync', null],
      ['', '/sync', null],
      ['/sync/a', '', null],
    ]) assert.equal(getRelativePath(full, base), expected, `${full} in ${base}`);
  });
});

// A file service over a map of paths, recording every call; `fail` names
// operations (or "stat:<path>") that reject.
function standIn({ files = {}, dirs = {}, fail = [], watch = true } = {}) {
  const calls = [];
  const failing = (name) => fail.includes(name);
  const service = {
    async readDir(path) {
      calls.push(['readDir', path]);
      if (failing('readDir')) throw new Error('denied');
      return dirs[path] ?? [];
    },
    async stat(path) {
      calls.push(['stat', path]);
      if (failing(`stat:${path}`)) throw new Error('gone');
      return files[path];
    },
    async readFile(path) {
      calls.push(['readFile', path]);
      if (failing('readFile')) throw new Error('forbidden path');
      return files[path]?.bytes;
    },
    async writeFile(path, bytes) {
      calls.push(['writeFile', path, bytes]);
      if (failing('writeFile')) throw new Error('forbidden path');
    },
    async mkdir(path, options) {
      calls.push(['mkdir', path, options]);
      if (failing('mkdir')) throw new Error('exists');
    },
    async remove(path) {
      calls.push(['remove', path]);
      if (failing('remove')) throw new Error('not empty');
    },
    async exists(path) {
      calls.push(['exists', path]);
      if (failing('exists')) throw new Error('forbidden path');
      return path in files;
    },
  };
  if (watch) {
    service.watch = async (path, callback, options) => {
      calls.push(['watch', path, options]);
      if (failing('watch')) throw new Error('no inotify');
      return () => calls.push(['unwatch', path]);
    };
  }
  return { service, calls };
}

function quietLog() {
  const lines = [];
  const keep = (level) => (...args) => lines.push([level, ...args]);
  return { lines, error: keep('error'), warn: keep('warn') };
}

describe('file functions', () => {
  test('a listing is statted entry by entry, in order; a failed stat keeps the listing\'s word', async () => {
    const when = new Date('2026-01-02T03:04:05Z');
    const { service, calls } = standIn({
      dirs: { '/sync': [{ name: 'b.txt', isDirectory: false }, { name: 'a', isDirectory: true }, { name: 'gone' }] },
      files: {
        '/sync/b.txt': { isDirectory: false, size: 12, mtime: when },
        '/sync/a': { isDirectory: true, mtime: null },
      },
      fail: ['stat:/sync/gone'],
    });
    const { fsReadDir } = createNativeFs(() => service, quietLog());
    assert.deepEqual(await fsReadDir('\\sync'), [
      { name: 'b.txt', isDirectory: false, size: 12, mtime: when.getTime() },
      { name: 'a', isDirectory: true, size: 0, mtime: 0 },
      { name: 'gone', isDirectory: false, size: 0, mtime: 0 },
    ]);
    assert.deepEqual(calls.map(([op, path]) => `${op} ${path}`), ['readDir /sync', 'stat /sync/b.txt', 'stat /sync/a', 'stat /sync/gone']);
  });

  test('a listing that carries each entry\'s stat is taken as it is, without a call per entry', async () => {
    const { service, calls } = standIn({
      dirs: { '/sync': [
        { name: 'b.txt', isDirectory: false, size: 12, mtimeMs: 1700000000123 },
        { name: 'a', isDirectory: true, size: 0, mtimeMs: null },
      ] },
    });
    const { fsReadDir } = createNativeFs(() => service, quietLog());
    assert.deepEqual(await fsReadDir('/sync'), [
      { name: 'b.txt', isDirectory: false, size: 12, mtime: 1700000000123 },
      { name: 'a', isDirectory: true, size: 0, mtime: 0 },
    ]);
    assert.deepEqual(calls.map(([op]) => op), ['readDir']);
  });

  test('reads fold failures into empty results, and so does a missing service', async () => {
    const { service } = standIn({ fail: ['readDir', 'readFile', 'exists'] });
    for (const fs of [createNativeFs(() => service, quietLog()), createNativeFs(() => null, quietLog())]) {
      assert.deepEqual(await fs.fsReadDir('/x'), []);
      assert.equal(await fs.fsReadFile('/x/a'), null);
      assert.equal(await fs.fsExists('/x/a'), false);
      await fs.fsEnsureDir('/x');
    }
  });

  test('a write makes its folder first, then writes; a failed folder does not stop it', async () => {
    const { service, calls } = standIn({ fail: ['mkdir'] });
    const bytes = new Uint8Array([1, 2, 3]);
    await createNativeFs(() => service, quietLog()).fsWriteFile('C:\\sync\\new\\a.bin', bytes);
    assert.deepEqual(calls, [['mkdir', 'C:/sync/new', { recursive: true }], ['writeFile', 'C:/sync/new/a.bin', bytes]]);
  });

  test('writes and removals throw: the service\'s error, or that there is no service', async () => {
    const { service } = standIn({ fail: ['writeFile', 'remove'] });
    const log = quietLog();
    const fs = createNativeFs(() => service, log);
    await assert.rejects(fs.fsWriteFile('/tmp/x', new Uint8Array()), /forbidden path/);
    await assert.rejects(fs.fsRemove('/a/folder'), /not empty/);
    assert.equal(log.lines.filter(([level]) => level === 'error').length, 2, 'each failure logged');
    const none = createNativeFs(() => null, quietLog());
    await assert.rejects(none.fsWriteFile('/a', new Uint8Array()), /文件服务不可用/);
    await assert.rejects(none.fsRemove('/a'), /文件服务不可用/);
  });

  test('a watch is recursive and answers its stop function; without a watch, or when it fails, null', async () => {
    const { service, calls } = standIn();
    const stop = await createNativeFs(() => service, quietLog()).fsWatch('\\sync', () => {});
    stop();
    assert.deepEqual(calls, [['watch', '/sync', { recursive: true }], ['unwatch', '/sync']]);
    const noWatch = standIn({ watch: false }).service;
    assert.equal(await createNativeFs(() => noWatch, quietLog()).fsWatch('/sync', () => {}), null);
    const failing = standIn({ fail: ['watch'] }).service;
    assert.equal(await createNativeFs(() => failing, quietLog()).fsWatch('/sync', () => {}), null);
  });

  test('the module\'s own functions, in a page without the shell, read nothing and refuse to write', async () => {
    assert.deepEqual(await nativeFs.fsReadDir('/x'), []);
    await assert.rejects(nativeFs.fsWriteFile('/x', new Uint8Array()), /文件服务不可用/);
  });
});
