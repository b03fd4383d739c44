// The file service as the page reaches it through the bridge, on real files:
// round trips in the home folder, and nothing reached outside it, however
// the path is written or whatever links stand in the home folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, rename, rm, symlink, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary, useDesktopSession } from '../lib/desktop.mjs';
import { childrenOf, inotifyCount } from '../lib/processes.mjs';

let home;
let outside;

const e2e = useDesktopSession({
  env: (profile) => ({ HOME: join(profile.root, 'home') }),
  prepare: async (profile) => {
    home = join(profile.root, 'home');
    outside = join(profile.root, 'outside');
    await mkdir(join(home, '.ssh'), { recursive: true });
    await mkdir(outside, { recursive: true });
    await writeFile(join(outside, 'secret'), 'secret');
    await writeFile(join(home, '.ssh', 'id'), 'key');
    await symlink(outside, join(home, 'out'));
    await symlink(join(home, '.ssh'), join(home, 'keys'));
  },
});

// Runs `body` (a function of the page) with the file service and a helper
// that settles a promise into {ok} or {error}.
const inPage = (body, ...args) => e2e.session.execute(`
  const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  return (${body})(window.__SHELL__.fs, settle, ...arguments);`, ...args);

describe('files in the home folder', { timeout: 120_000 }, () => {
  test('folders, bytes and listings round-trip; "$HOME/" paths are the home folder\'s', async () => {
    const result = await inPage(`async (fs, settle) => {
      const bytes = new Uint8Array(256 * 1024).map((_, i) => (i * 31) & 255);
      const intoMissing = await settle(fs.writeFile('$HOME/docs/deep/a.bin', bytes));
      await fs.mkdir('$HOME/docs/deep', { recursive: true });
      await fs.mkdir('$HOME/docs/deep', { recursive: true });
      await fs.writeFile('$HOME/docs/deep/a.bin', bytes);
      await fs.writeFile('$HOME/docs/note.txt', '你好');
      const back = await fs.readFile('$HOME/docs/deep/a.bin');
      const stat = await fs.stat('$HOME/docs/deep/a.bin');
      const listing = await fs.readDir('$HOME/docs');
      const names = listing.map((e) => e.name + (e.isDirectory ? '/' : '')).sort();
      const note = listing.find((e) => e.name === 'note.txt');
      return {
        intoMissing: Boolean(intoMissing.error),
        same: back.length === bytes.length && back.every((b, i) => b === bytes[i]),
        stat: { isFile: stat.isFile, size: stat.size, dated: stat.mtime instanceof Date && stat.mtime.getTime() > 0 },
        names,
        listed: { size: note.size, dated: typeof note.mtimeMs === 'number' && note.mtimeMs > 0 },
        exists: [await fs.exists('$HOME/docs/note.txt'), await fs.exists('$HOME/docs/none')],
      };
    }`);
    assert.deepEqual(result, {
      intoMissing: true,
      same: true,
      stat: { isFile: true, size: 256 * 1024, dated: true },
      names: ['deep/', 'note.txt'],
      listed: { size: 6, dated: true },
      exists: [true, false],
    });
    assert.equal(await readFile(join(home, 'docs', 'note.txt'), 'utf8'), '你好');
  });

  test('a large file read in slices at once comes back whole and in order', async () => {
    const size = 21 * 1024 * 1024 + 17;
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + (i >> 20)) & 255;
    await writeFile(join(home, 'large.bin'), bytes);
    const digest = await inPage(`async (fs) => {
      const back = await fs.readFile('$HOME/large.bin');
      return { length: back.length, digest: Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', back))) };
    }`);
    const { createHash } = await import('node:crypto');
    assert.equal(digest.length, size);
    assert.deepEqual(Buffer.from(digest.digest), createHash('sha256').update(bytes).digest());
  });

  test('removing a link removes the link, not what it leads to', async () => {
    await mkdir(join(home, 'linked'), { recursive: true });
    await writeFile(join(home, 'linked', 'target.txt'), 'kept');
    await symlink(join(home, 'linked', 'target.txt'), join(home, 'link-to-target'));
    const result = await inPage(`async (fs) => {
      await fs.remove('$HOME/link-to-target');
      return { link: await fs.exists('$HOME/link-to-target'), target: await fs.exists('$HOME/linked/target.txt') };
    }`);
    assert.deepEqual(result, { link: false, target: true });
    assert.equal(await readFile(join(home, 'linked', 'target.txt'), 'utf8'), 'kept');
  });

  test('a non-empty folder is not removed; a file and then its empty folder are', async () => {
    const result = await inPage(`async (fs, settle) => {
      await fs.mkdir('$HOME/gone/inner', { recursive: true });
      await fs.writeFile('$HOME/gone/inner/x.txt', 'x');
      const full = await settle(fs.remove('$HOME/gone/inner'));
      await fs.remove('$HOME/gone/inner/x.txt');
      await fs.remove('$HOME/gone/inner');
      return { full: full.error ?? null, left: await fs.exists('$HOME/gone/inner') };
    }`);
    assert.match(result.full, /fs\.remove failed: .*not empty/);
    assert.equal(result.left, false);
  });
});

describe('files written piece by piece', { timeout: 120_000 }, () => {
  test('writes land in call order and the file appears whole at close; an unknown handle is refused', async () => {
    await writeFile(join(home, 'streamed.txt'), 'old');
    const result = await inPage(`async (fs, settle) => {
      const file = await fs.open('$HOME/streamed.txt');
      // Not awaited one by one: the order of the calls is the order on disk.
      const sizes = await Promise.all(['one ', 'two ', new TextEncoder().encode('three')].map((part) => file.write(part)));
      const before = new TextDecoder().decode(await fs.readFile('$HOME/streamed.txt'));
      await file.close();
      const after = new TextDecoder().decode(await fs.readFile('$HOME/streamed.txt'));
      const late = await settle(file.write('late'));
      const twice = await settle(file.close());
      const appending = await fs.open('$HOME/streamed.txt', { append: true });
      await appending.write('!');
      await appending.close();
      const again = await settle(fs.open('$HOME/streamed.txt', { createNew: true }));
      const names = (await fs.readDir('$HOME')).map((entry) => entry.name).filter((name) => name.includes('streamed'));
      return { sizes, before, after, late: late.error, twice: twice.error, again: again.error, names };
    }`);
    assert.deepEqual(result.sizes, [4, 4, 5]);
    assert.equal(result.before, 'old', 'nothing half-written is visible');
    assert.equal(result.after, 'one two three');
    assert.match(result.late, /fs\.write failed: \d+ is not an open file/);
    assert.match(result.twice, /resources\.close failed: no resource is open under \d+/);
    assert.match(result.again, /fs\.open failed: .*the file exists/);
    assert.deepEqual(result.names, ['streamed.txt'], 'no temporary left behind');
    assert.equal(await readFile(join(home, 'streamed.txt'), 'utf8'), 'one two three!');
  });
});

describe('watching a folder', { timeout: 120_000 }, () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const told = () => e2e.session.execute('return window.__told');

  test('a burst is told once the folder has been quiet for two seconds, new subfolders included, hidden entries left out', async () => {
    const watched = join(home, 'watched');
    await mkdir(join(watched, 'old'), { recursive: true });
    await mkdir(join(home, 'other'), { recursive: true });
    await e2e.session.execute(`
      window.__told = { watched: [], other: [] };
      const fs = window.__SHELL__.fs;
      const note = (name) => (event) => window.__told[name].push({ ...event, at: Date.now() });
      return Promise.all([
        fs.watch('$HOME/watched', note('watched'), { recursive: true }),
        fs.watch('$HOME/other', note('other'), { recursive: true }),
      ]).then(([stopWatched, stopOther]) => { window.__stop = { watched: stopWatched, other: stopOther }; return true; });`);
    // A burst spread over three seconds: never two seconds quiet until it ends.
    await writeFile(join(watched, 'a.txt'), 'a');
    await pause(700);
    await writeFile(join(watched, 'a.txt'), 'a2');
    await mkdir(join(watched, 'new', 'deeper'), { recursive: true });
    await pause(700);
    await writeFile(join(watched, 'new', 'deeper', 'b.txt'), 'b');
    await writeFile(join(watched, 'old', 'c.txt'), 'c');
    await writeFile(join(watched, '.hidden'), 'h');
    await pause(700);
    await rm(join(watched, 'old', 'c.txt'));
    const lastChange = Date.now();
    let events = [];
    await e2e.session.waitFor('return window.__told.watched.length > 0', { message: 'the watch to tell', timeout: 20_000 });
    // Told together: every type of the burst goes out in the same delivery.
    events = await told().then((all) => all.watched);
    assert.ok(events.every((event) => event.at >= lastChange + 1500), 'nothing was told before the folder was quiet');
    const byPath = {};
    for (const event of events) for (const path of event.paths) byPath[path] = event.type;
    assert.deepEqual(byPath, {
      [join(watched, 'a.txt')]: 'create',
      [join(watched, 'new')]: 'create',
      [join(watched, 'new', 'deeper')]: 'create',
      [join(watched, 'new', 'deeper', 'b.txt')]: 'create',
      [join(watched, 'old', 'c.txt')]: 'remove',
    });

    // A subfolder moved out of the tree is told as removed, and what then
    // happens in its new place is not told under its old name.
    const toldPaths = async () => (await told()).watched.flatMap((event) => event.paths.map((path) => `${event.type} ${path}`));
    await rename(join(watched, 'new'), join(home, 'moved-out'));
    await writeFile(join(home, 'moved-out', 'deeper', 'late.txt'), 'x');
    await writeFile(join(watched, 'trigger.txt'), 'x');
    await e2e.session.waitFor(`return window.__told.watched.some((event) => event.paths.some((path) => path.endsWith('/trigger.txt')))`,
      { message: 'the trigger', timeout: 20_000 });
    const moved = await toldPaths();
    assert.ok(moved.includes(`remove ${join(watched, 'new')}`), moved.join('\n'));
    assert.deepEqual(moved.filter((line) => line.includes('late.txt')), []);
    events = (await told()).watched;

    // Stopped, the watch tells nothing more; the other one still does.
    await e2e.session.execute('return window.__stop.watched().then(() => window.__stop.watched()).then(() => true)');
    await writeFile(join(watched, 'after-stop.txt'), 'x');
    await writeFile(join(home, 'other', 'seen.txt'), 'x');
    await e2e.session.waitFor('return window.__told.other.length > 0', { message: 'the other watch', timeout: 20_000 });
    const after = await told();
    assert.deepEqual(after.other.flatMap((event) => event.paths), [join(home, 'other', 'seen.txt')]);
    assert.equal(after.watched.length, events.length);
    await e2e.session.execute('return window.__stop.other().then(() => true)');
  });
});

describe('a new document', { timeout: 120_000 }, () => {
  test('ends the watches of the one before: their channels are gone', async () => {
    const [host] = childrenOf(e2e.desktop.driver.pid).filter((p) => p.cmdline[0] === hostBinary());
    const before = inotifyCount(host.pid);
    await e2e.session.execute(`const fs = window.__SHELL__.fs;
      return Promise.all(['$HOME', '$HOME/docs', '$HOME/watched'].map((path) => fs.watch(path, () => {}))).then(() => true);`);
    assert.equal(inotifyCount(host.pid), before + 3);
    await e2e.session.refresh();
    await e2e.session.waitFor('return Boolean(window.__SHELL__)', { message: 'the new document' });
    assert.equal(inotifyCount(host.pid), before);
  });
});

describe('nothing outside the home folder', { timeout: 120_000 }, () => {
  test('paths that climb, links that lead out and hidden folders are refused by every operation', async () => {
    const secret = join(outside, 'secret');
    const paths = [
      secret, '$HOME/../outside/secret', `${home}/../outside/secret`, '$HOME/out/secret', '$HOME/out',
      '$HOME/keys/id', '$HOME/.ssh/id', '$HOME/.ssh', 'relative/path', '$HOME\\..\\outside\\secret', '/etc/passwd',
    ];
    const outcomes = await inPage(`async (fs, settle, paths) => {
      const all = [];
      for (const path of paths) {
        for (const [name, call] of [
          ['readFile', () => fs.readFile(path)], ['stat', () => fs.stat(path)], ['exists', () => fs.exists(path)],
          ['readDir', () => fs.readDir(path)], ['writeFile', () => fs.writeFile(path + '/new', 'x')],
          ['mkdir', () => fs.mkdir(path + '/made', { recursive: true })], ['remove', () => fs.remove(path + '/x')],
        ]) all.push({ path, name, ...(await settle(call())) });
      }
      return all;
    }`, paths);
    const passed = outcomes.filter((outcome) => !/refused: .* is outside the permitted folders/.test(outcome.error ?? ''));
    assert.deepEqual(passed, [], 'every call refused with the forbidden-path message');
    assert.equal(await readFile(secret, 'utf8'), 'secret');
    assert.equal(existsSync(join(outside, 'new')) || existsSync(join(outside, 'made')), false);
    assert.equal(existsSync(join(home, '.ssh', 'id')), true);
  });
});
