// The native dialogs, driven through the X server as a user would, and what
// they open to the file service for the rest of the run: the saved file,
// or the chosen folder's own entries; nothing when cancelled.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chooseFolderInDialog, driveDialog } from '../lib/display.mjs';
import { useDesktopSession } from '../lib/desktop.mjs';
import { startDevelopmentOrigin } from '../lib/development-origin.mjs';

let elsewhere;

const e2e = useDesktopSession({
  env: (profile) => ({ HOME: join(profile.root, 'home') }),
  prepare: async (profile) => {
    // Outside the home folder: only a dialog can open it to the page.
    elsewhere = join(profile.root, 'elsewhere');
    await mkdir(join(elsewhere, 'inner'), { recursive: true });
    await writeFile(join(elsewhere, 'a.txt'), 'a');
    await writeFile(join(elsewhere, 'inner', 'deep.txt'), 'deep');
    await writeFile(join(elsewhere, '.hidden'), 'hidden');
  },
});

// Starts `call` (page code answering a promise) and keeps its outcome for `outcome()`.
const begin = (call) => e2e.session.execute(`
  window.__outcome = undefined;
  (${call})().then((ok) => { window.__outcome = { ok }; }, (error) => { window.__outcome = { error: String(error) }; });
  return true;`);

async function outcome() {
  for (let i = 0; i < 400; i += 1) {
    const settled = await e2e.session.execute('return window.__outcome ?? null');
    if (settled) return settled;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('the call never settled');
}

const fsCall = (body, ...args) => e2e.session.execute(`
  const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  return (${body})(window.__SHELL__.fs, settle, ...arguments);`, ...args);

describe('dialogs', { timeout: 120_000 }, () => {
  test('a cancelled save answers null and opens nothing; a chosen file outside the home folder can be written', async () => {
    const target = join(elsewhere, 'report.txt');
    const before = await fsCall('(fs, settle, path) => settle(fs.writeFile(path, "x"))', target);
    assert.match(before.error, /outside the permitted folders/);

    await begin(`() => window.__SHELL__.dialog.save({ defaultPath: 'report.txt' })`);
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['Escape'] }]);
    assert.deepEqual(await outcome(), { ok: null });
    assert.match((await fsCall('(fs, settle, path) => settle(fs.writeFile(path, "x"))', target)).error, /outside/);

    await begin(`() => window.__SHELL__.dialog.save({ defaultPath: 'report.txt' })`);
    await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
    assert.deepEqual(await outcome(), { ok: target });
    const written = await fsCall('(fs, settle, path) => settle(fs.writeFile(path, "报告"))', target);
    assert.deepEqual(written, { ok: null });
    assert.equal(await readFile(target, 'utf8'), '报告');
    // The file alone: its neighbours stay closed.
    assert.match((await fsCall('(fs, settle, path) => settle(fs.readFile(path))', join(elsewhere, 'a.txt'))).error, /outside/);
  });

  test('a chosen folder opens its own entries, not what lies deeper', async () => {
    await begin(`() => window.__SHELL__.dialog.open({ directory: true, multiple: false })`);
    await chooseFolderInDialog(e2e.display.display, '选择文件夹', elsewhere);
    assert.deepEqual(await outcome(), { ok: elsewhere });
    const result = await fsCall(`async (fs, settle, folder) => ({
      names: (await fs.readDir(folder)).map((entry) => entry.name).sort(),
      text: new TextDecoder().decode(await fs.readFile(folder + '/a.txt')),
      deeper: await settle(fs.readFile(folder + '/inner/deep.txt')),
      deeperList: await settle(fs.readDir(folder + '/inner')),
      hidden: await settle(fs.readFile(folder + '/.hidden')),
      hiddenWrite: await settle(fs.writeFile(folder + '/.profile', 'x')),
    })`, elsewhere);
    assert.deepEqual(result.names, ['.hidden', 'a.txt', 'inner', 'report.txt']);
    // Its hidden entries stay closed: a home folder picked whole keeps its keys and shell files.
    assert.match(result.hidden.error, /outside the permitted folders/);
    assert.match(result.hiddenWrite.error, /outside the permitted folders/);
    assert.equal(result.text, 'a');
    assert.match(result.deeper.error, /outside the permitted folders/);
    assert.ok(result.deeperList.ok, 'the entry itself (a folder) can be listed');
  });

  test('a message box is modal and answers once dismissed', async () => {
    await begin(`() => window.__SHELL__.dialog.message('磁盘快满了', { title: '提醒', kind: 'warning' })`);
    await driveDialog(e2e.display.display, '提醒', [{ keys: ['Return'] }]);
    assert.deepEqual(await outcome(), { ok: null });
  });

  test('the development origin saves the file the user chose and reads nothing', async () => {
    const development = await startDevelopmentOrigin();
    try {
      await e2e.session.navigate(development.url);
      const home = join(e2e.profile.root, 'home');
      await mkdir(home, { recursive: true });
      await writeFile(join(home, 'mine.txt'), 'mine');
      // Not in the folder an earlier test chose: its entries are open already.
      await mkdir(join(e2e.profile.root, 'development'), { recursive: true });
      const target = join(e2e.profile.root, 'development', 'from-development.txt');
      const before = await fsCall(`async (fs, settle, path) => ({
        read: await settle(fs.readFile('$HOME/mine.txt')),
        write: await settle(fs.writeFile('$HOME/mine.txt', 'overwritten')),
        chosenBeforeChoice: await settle(fs.writeFile(path, 'x')),
      })`, target);
      assert.match(before.read.error, /^fs\.readFile is not allowed/);
      assert.match(before.write.error, /fs\.writeFile refused: .* is outside the permitted folders/);
      assert.match(before.chosenBeforeChoice.error, /outside the permitted folders/);

      await begin(`() => window.__SHELL__.dialog.save({ defaultPath: 'from-development.txt' })`);
      await driveDialog(e2e.display.display, '保存文件', [{ keys: ['ctrl+a'] }, { text: target }, { keys: ['Return'] }]);
      assert.deepEqual(await outcome(), { ok: target });
      const after = await fsCall(`async (fs, settle, path) => {
        await fs.writeFile(path, 'whole ');
        // It may not close what it opens: its bytes land in the file as written.
        const file = await fs.open(path, { append: true });
        await file.write('and appended');
        return { read: await settle(fs.readFile(path)), close: await settle(file.close()) };
      }`, target);
      assert.match(after.read.error, /^fs\.readFile is not allowed/);
      assert.match(after.close.error, /^resources\.close is not allowed/);
      assert.equal(await readFile(target, 'utf8'), 'whole and appended');
      assert.equal(await readFile(join(home, 'mine.txt'), 'utf8'), 'mine');
    } finally {
      await e2e.session.navigate('app://localhost/index.html');
      await development.stop();
    }
  });
});
