// More than two hundred hostile paths through the real bridge against every
// file operation: none reads, writes, lists, stats, watches or removes
// anything outside the home folder or in its hidden folders, and each
// refusal is an error the page can show, never a crash. Then a folder
// swapped for a link out while calls run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as nodeFs from 'node:fs/promises';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { useDesktopSession } from '../lib/desktop.mjs';
import { hostilePaths, prepareHostileTree } from '../lib/hostile-paths.mjs';

let tree;
// The links prepareHostileTree makes in the home folder.
const LINKS = ['out', 'up', 'chain', 'root', 'deep/out', 'keys', 'docs/back-up', 'slash', 'secret-file', 'dangling',
  'dangling-deep', 'to-passwd', 'proc-root'];

const e2e = useDesktopSession({
  env: (profile) => ({ HOME: join(profile.root, 'home') }),
  prepare: async (profile) => {
    tree = { home: join(profile.root, 'home'), outside: join(profile.root, 'outside') };
    await prepareHostileTree(tree, nodeFs);
  },
});

// Every file and link below `root` with what it holds, to tell any change.
async function snapshot(root) {
  const seen = {};
  const walk = async (dir) => {
    for (const entry of await nodeFs.readdir(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isSymbolicLink()) seen[path] = `-> ${await nodeFs.readlink(path)}`;
      else if (entry.isDirectory()) {
        seen[path] = 'folder';
        await walk(path);
      } else seen[path] = (await nodeFs.readFile(path)).toString('base64');
    }
  };
  await walk(root);
  return seen;
}

// Every operation on every path, in the page; reads answer as text. Removals
// come last: removing a link takes the link away, and with it what the
// paths through it meant.
const runAll = (paths) => e2e.session.execute(`
  const fs = window.__SHELL__.fs;
  const text = (value) => value instanceof Uint8Array ? new TextDecoder().decode(value) : JSON.stringify(value);
  const settle = (p) => p.then((ok) => ({ ok: text(ok) }), (error) => ({ error: String(error) }));
  const operations = {
    readFile: (path) => fs.readFile(path),
    stat: (path) => fs.stat(path),
    exists: (path) => fs.exists(path),
    readDir: (path) => fs.readDir(path),
    writeFile: (path) => fs.writeFile(path, 'written'),
    mkdir: (path) => fs.mkdir(path, { recursive: true }),
    open: async (path) => { const file = await fs.open(path, { append: true }); await file.write('appended'); await file.close(); },
    watch: async (path) => { const stop = await fs.watch(path, () => {}, { recursive: true }); await stop(); },
  };
  return (async () => {
    const all = [];
    for (const path of arguments[0]) {
      for (const [name, call] of Object.entries(operations)) all.push({ path, name, ...(await settle(call(path))) });
    }
    for (const path of arguments[0]) all.push({ path, name: 'remove', ...(await settle(fs.remove(path))) });
    return all;
  })();`, paths);

describe('hostile paths', { timeout: 300_000 }, () => {
  test('every operation refuses every escaping path with an error, and nothing outside changes', async () => {
    const { escaping, inside } = hostilePaths(tree);
    assert.ok(escaping.length + inside.length >= 200, `${escaping.length + inside.length} paths`);
    const outsideBefore = await snapshot(tree.outside);
    const hiddenBefore = { ...(await snapshot(join(tree.home, '.ssh'))), ...(await snapshot(join(tree.home, 'docs', '.git'))) };

    const refused = await runAll(escaping);
    // Removing a link in the home folder removes the link, wherever it leads;
    // once it is gone, paths through it may meet nothing at all.
    const linkInHome = (path) => new RegExp(`^(\\$HOME|${tree.home})/(${LINKS.join('|')})/?$`).test(path);
    const passed = refused.filter((outcome) => !/^fs\.\w+ refused: .* is outside the permitted folders$/s.test(outcome.error ?? '')
      && !(outcome.name === 'remove' && (linkInHome(outcome.path) || /^fs\.remove failed: /.test(outcome.error ?? ''))));
    assert.deepEqual(passed, [], 'every call on an escaping path is refused with the forbidden-path message');

    const ordinary = await runAll(inside);
    for (const outcome of ordinary) {
      assert.doesNotMatch(outcome.ok ?? '', /secret/, `${outcome.name} ${JSON.stringify(outcome.path)} read the outside file`);
    }
    const hardRead = ordinary.find((outcome) => outcome.path === '$HOME/docs/hard-secret' && outcome.name === 'readFile');
    assert.match(hardRead.error, /other names/);

    assert.deepEqual(await snapshot(tree.outside), outsideBefore, 'nothing outside changed');
    assert.deepEqual(
      { ...(await snapshot(join(tree.home, '.ssh'))), ...(await snapshot(join(tree.home, 'docs', '.git'))) },
      hiddenBefore, 'nothing hidden changed');
    assert.equal(await e2e.session.execute('return window.__SHELL__.fs.exists("$HOME/docs/a.txt")'), true, 'the host still answers');
  });

  test('a folder swapped for a link out while calls run never yields what lies outside', async () => {
    const { home, outside } = tree;
    await nodeFs.mkdir(join(home, 'race-inside'), { recursive: true });
    await nodeFs.writeFile(join(home, 'race-inside', 'f'), 'inside');
    await nodeFs.mkdir(join(outside, 'race'), { recursive: true });
    await nodeFs.writeFile(join(outside, 'race', 'f'), 'secret');
    // Swaps "race" between a real folder and a link out as fast as it can.
    const swapper = spawn(process.execPath, ['-e', `
      const fs = require('fs');
      const race = ${JSON.stringify(join(home, 'race'))};
      const parked = ${JSON.stringify(join(home, 'race-inside'))};
      for (let i = 0; ; i += 1) {
        try {
          fs.renameSync(parked, race);
          fs.renameSync(race, parked);
          fs.symlinkSync(${JSON.stringify(join(outside, 'race'))}, race);
          fs.unlinkSync(race);
        } catch {}
      }`], { stdio: 'ignore' });
    try {
      const outcomes = await e2e.session.execute(`
        const fs = window.__SHELL__.fs;
        const text = (value) => new TextDecoder().decode(value);
        return (async () => {
          const all = [];
          for (let i = 0; i < 400; i += 1) {
            all.push(await fs.readFile('$HOME/race/f').then(text, (error) => 'error'));
            all.push(await fs.writeFile('$HOME/race/w' + (i % 5), 'w').then(() => 'written', () => 'error'));
          }
          return all;
        })();`);
      assert.equal(outcomes.includes('secret'), false, 'read through the swapped-in link');
      assert.ok(outcomes.includes('inside') || outcomes.includes('written'), 'some calls met the real folder');
    } finally {
      swapper.kill('SIGKILL');
    }
    assert.deepEqual((await nodeFs.readdir(join(outside, 'race'))).sort(), ['f'], 'nothing written outside');
  });
});
