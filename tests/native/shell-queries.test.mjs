// The host's small services as the page reaches them through the real
// bridge: standard folders and path helpers, application facts, window and
// web view queries, page events, refusals, closing handles, and restarting.
// One host for the whole file, under a window manager (only a window
// manager maximises a window); the restart comes last, since the WebDriver
// session cannot follow the host into its new process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { homedir } from 'node:os';
import { join, posix } from 'node:path';
import { promisify } from 'node:util';
import { startDisplay, startWindowManager, windowGeometry } from '../lib/display.mjs';
import { createProfile, hostBinary, startDesktop } from '../lib/desktop.mjs';
import { repoRoot } from '../lib/service.mjs';
import { childrenOf } from '../lib/processes.mjs';

// Runs `body` (a function of the page) with the shell, the bridge and the
// settled outcome of each promise it passes to `settle`.
const inPage = (body) => `
  const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  return (${body})(window.__SHELL__, window.__SHELL_INTERNALS__, settle);`;

const STANDARD_FOLDERS = [
  'appDataDir', 'appConfigDir', 'appCacheDir', 'appLocalDataDir', 'appLogDir', 'resourceDir', 'homeDir',
  'dataDir', 'localDataDir', 'configDir', 'cacheDir', 'documentDir', 'downloadDir', 'desktopDir',
  'pictureDir', 'audioDir', 'videoDir', 'publicDir', 'templateDir', 'runtimeDir', 'tempDir',
];

/** True while `pid` runs (a zombie has ended). */
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** Hosts running with this profile's configuration folder. */
function hostsOfProfile(profile) {
  const binary = hostBinary();
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!running(pid)) continue;
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (cmdline[0] === binary && environ.includes(`XDG_CONFIG_HOME=${profile.config}`)) {
        found.push({ pid: Number(pid), cmdline });
      }
    } catch { /* gone meanwhile */ }
  }
  return found;
}

async function until(check, message, timeout = 20_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('the host answering the page', { timeout: 180_000 }, () => {
  let display;
  let windowManager;
  let profile;
  let desktop;
  let session;
  let runtimeDir;
  let downloadDir;

  // The host the driver started.
  const firstHost = () => {
    const [host] = childrenOf(desktop.driver.pid).filter((p) => p.cmdline[0] === hostBinary());
    assert.ok(host, 'the driver started the host');
    return host;
  };

  before(async () => {
    display = await startDisplay();
    windowManager = await startWindowManager(display.display);
    profile = await createProfile();
    // A session with a runtime folder and a downloads folder, and no
    // documents folder defined at all.
    runtimeDir = join(profile.root, 'runtime');
    downloadDir = join(profile.root, 'Downloads here');
    await mkdir(runtimeDir, { recursive: true, mode: 0o700 });
    await writeFile(join(profile.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
    desktop = await startDesktop({ display: display.display, profile, env: { XDG_RUNTIME_DIR: runtimeDir } });
    session = await desktop.launch();
  });

  after(async () => {
    await session?.close().catch(() => {});
    await desktop?.stop();
    // A host started again by the restart is no child of the driver.
    for (const { pid } of profile ? hostsOfProfile(profile) : []) process.kill(pid, 'SIGTERM');
    if (profile) await until(() => hostsOfProfile(profile).length === 0, 'the hosts to end').catch(() => {});
    await profile?.remove();
    await windowManager?.stop();
    await display?.stop();
  });

  test('standard folders are absolute and where the session puts them; an undefined one is refused', async () => {
    const folders = await session.execute(inPage(`async (shell, bridge, settle) => {
      const names = ${JSON.stringify(STANDARD_FOLDERS)};
      const answers = await Promise.all(names.map((name) => settle(shell.path[name]())));
      return Object.fromEntries(names.map((name, i) => [name, answers[i]]));
    }`));
    const app = join(profile.data, 'com.uvra.desktop');
    const expected = {
      appDataDir: app,
      appLocalDataDir: app,
      appLogDir: join(app, 'logs'),
      appConfigDir: join(profile.config, 'com.uvra.desktop'),
      appCacheDir: join(profile.cache, 'com.uvra.desktop'),
      resourceDir: join(hostBinary(), '..'),
      homeDir: homedir(),
      dataDir: profile.data,
      localDataDir: profile.data,
      configDir: profile.config,
      cacheDir: profile.cache,
      runtimeDir,
      downloadDir,
    };
    for (const [name, path] of Object.entries(expected)) assert.deepEqual(folders[name], { ok: path }, name);
    assert.deepEqual(folders.documentDir, { error: 'path.documentDir failed: this system defines no documents folder' });
    for (const name of ['tempDir', 'desktopDir']) assert.match(folders[name].ok, /^\//, name);
    // Folders that exist in any session; the app data folder holds the web view's data.
    for (const name of ['appDataDir', 'resourceDir', 'homeDir', 'dataDir', 'configDir', 'cacheDir', 'tempDir',
      'runtimeDir']) {
      assert.ok(existsSync(folders[name].ok), `${name} exists`);
    }
    assert.ok(existsSync(join(folders.resourceDir.ok, 'binaries', 'node')), 'the shipped program is in the resource folder');
  });

  test('the path helpers answer as POSIX paths do, resolving against the host\'s folder', async () => {
    const cases = [
      ['join', ['a', '', '../b/', './c']], ['join', []], ['join', ['/x', '..', '..', 'y']],
      ['resolve', ['a', '../b']], ['resolve', ['/x', 'y', '/z', 'w/']], ['resolve', []],
      ['normalize', ['a//b/./../c/']], ['normalize', ['']], ['normalize', ['../../a']],
      ['dirname', ['/a/b/']], ['dirname', ['file']], ['dirname', ['/']],
      ['basename', ['/a/b.txt/']], ['basename', ['/a/b.txt', '.txt']], ['basename', ['/a/.txt', '.txt']],
      ['extname', ['.bashrc']], ['extname', ['a.']], ['extname', ['a.b.c']], ['extname', ['dir.d/file']],
      ['isAbsolute', ['/a']], ['isAbsolute', ['a/b']], ['isAbsolute', ['']],
    ];
    const answers = await session.execute(inPage(`async (shell) => Promise.all(
      ${JSON.stringify(cases)}.map(([name, args]) => shell.path[name](...args)))`));
    const cwd = readlinkSync(`/proc/${firstHost().pid}/cwd`);
    const expected = cases.map(([name, args]) => (name === 'resolve'
      ? posix.resolve(cwd, ...args) : posix[name](...args)));
    assert.deepEqual(answers, expected);

    const refused = await session.execute(inPage(`async (shell, bridge, settle) => Promise.all([
      settle(bridge.invoke('path.join', { paths: ['a', 5] })),
      settle(bridge.invoke('path.resolve', { paths: 'a' })),
    ])`));
    assert.deepEqual(refused, [
      { error: 'invalid arguments for path.join: every path must be a string' },
      { error: 'invalid arguments for path.resolve: "paths" must be a list' },
    ]);
  });

  test('application facts are the build\'s; app listeners are kept and removed', async () => {
    const cmake = await readFile(join(repoRoot, 'CMakeLists.txt'), 'utf8');
    const version = /project\(uvra VERSION ([0-9.]+)/.exec(cmake)[1];
    const { stdout } = await promisify(execFile)('pkg-config', ['--modversion', 'webkit2gtk-4.1']);
    const facts = await session.execute(inPage(`async (shell, bridge, settle) => {
      const remove = await shell.app.registerListener('app:state', () => {});
      const removed = await settle(remove());
      const again = await settle(remove());
      return {
        name: await shell.app.getName(), version: await shell.app.getVersion(),
        identifier: await shell.app.getIdentifier(), bundleType: await shell.app.getBundleType(),
        shellVersion: await shell.app.getShellVersion(), multiple: await shell.app.supportsMultipleWindows(),
        removed, again,
        removedTwice: await settle(bridge.invoke('app.removeListener', { event: 'app:state', id: 1 })),
        badName: await settle(shell.app.registerListener('app state', () => {})),
      };
    }`));
    assert.deepEqual(facts, {
      name: 'Uvra', version, identifier: 'com.uvra.desktop',
      // Run from the build tree, not installed by a package.
      bundleType: null,
      shellVersion: stdout.trim(), multiple: false,
      removed: { ok: null }, again: { ok: null },
      removedTwice: { error: 'app.removeListener failed: no listener 1 of "app:state"' },
      badName: { error: 'app.registerListener refused: "app state" is not an event name' },
    });
  });

  test('window and web view queries describe the one window in physical pixels', async () => {
    const q = await session.execute(inPage(`async (shell) => {
      const w = shell.window;
      const names = ['title', 'theme', 'scaleFactor', 'innerPosition', 'outerPosition', 'innerSize', 'outerSize',
        'currentMonitor', 'primaryMonitor', 'availableMonitors', 'cursorPosition', 'getAllWindows', 'activityName',
        'sceneIdentifier', 'isFullscreen', 'isMinimized', 'isDecorated', 'isResizable', 'isMaximizable',
        'isMinimizable', 'isClosable', 'isVisible', 'isEnabled', 'isAlwaysOnTop'];
      const answers = Object.fromEntries(await Promise.all(names.map(async (n) => [n, await w[n]()])));
      answers.inside = await w.monitorFromPoint(10.5, 20);
      answers.outside = await w.monitorFromPoint(-5000, 5000);
      answers.webviews = await shell.webview.getAllWebviews();
      answers.webviewPosition = await shell.webview.position();
      answers.webviewSize = await shell.webview.size();
      answers.viewport = { width: window.innerWidth, height: window.innerHeight };
      return answers;
    }`));
    assert.equal(q.title, 'Uvra');
    assert.equal(q.theme, 'light');
    assert.equal(q.scaleFactor, 1);
    assert.deepEqual(q.getAllWindows, ['main']);
    assert.deepEqual(q.webviews, ['main']);
    assert.equal(q.activityName, null);
    assert.equal(q.sceneIdentifier, null);
    assert.deepEqual(
      [q.isFullscreen, q.isMinimized, q.isDecorated, q.isResizable, q.isMaximizable, q.isMinimizable, q.isClosable,
        q.isVisible, q.isEnabled, q.isAlwaysOnTop],
      [false, false, true, true, true, true, true, true, true, false]);

    const screen = { name: q.availableMonitors[0]?.name, position: { x: 0, y: 0 },
                     size: { width: 1920, height: 1080 }, scaleFactor: 1 };
    assert.deepEqual(q.availableMonitors, [screen]);
    assert.deepEqual(q.currentMonitor, screen);
    assert.deepEqual(q.primaryMonitor, screen);
    assert.deepEqual(q.inside, screen);
    assert.equal(q.outside, null);
    assert.ok(q.cursorPosition.x >= 0 && q.cursorPosition.x < 1920 && q.cursorPosition.y >= 0
      && q.cursorPosition.y < 1080, JSON.stringify(q.cursorPosition));

    // The page is the whole inner area; the title bar the window draws is above it.
    assert.deepEqual(q.innerSize, q.viewport);
    assert.deepEqual(q.webviewSize, q.innerSize);
    assert.ok(q.innerSize.width >= 900 && q.innerSize.height >= 600, JSON.stringify(q.innerSize));
    assert.ok(q.outerSize.width >= q.innerSize.width && q.outerSize.height > q.innerSize.height,
      `${JSON.stringify(q.outerSize)} holds ${JSON.stringify(q.innerSize)}`);
    assert.ok(q.innerPosition.y > q.outerPosition.y, 'the title bar is above the page');
    assert.ok(q.innerPosition.x >= q.outerPosition.x
      && q.innerPosition.x + q.innerSize.width <= q.outerPosition.x + q.outerSize.width);
    assert.deepEqual(q.webviewPosition, { x: q.innerPosition.x - q.outerPosition.x,
                                          y: q.innerPosition.y - q.outerPosition.y });
    const x11 = await windowGeometry(display.display, 'Uvra');
    assert.deepEqual({ width: x11.width, height: x11.height }, q.outerSize, 'the X server sees the outer size');
  });

  test('toggleMaximize maximises the window and restores it', async () => {
    const isMaximized = () => session.execute('return window.__SHELL__.window.isMaximized()');
    const before = await session.execute('return window.__SHELL__.window.outerSize()');
    assert.equal(await isMaximized(), false);
    await session.execute('return window.__SHELL__.window.toggleMaximize()');
    await until(isMaximized, 'the window to be maximised');
    const maximised = await session.execute('return window.__SHELL__.window.outerSize()');
    assert.ok(maximised.width > before.width, `${JSON.stringify(maximised)} is wider than ${JSON.stringify(before)}`);
    await session.execute('return window.__SHELL__.window.toggleMaximize()');
    await until(async () => !(await isMaximized()), 'the window to be restored');
  });

  test('an emitted event reaches every listener of its name until it stops listening', async () => {
    const outcome = await session.execute(inPage(`async (shell, bridge, settle) => {
      const heard = { a: [], b: [], other: [], raw: [] };
      const stopA = await shell.event.listen('sync:changed', (e) => heard.a.push(e));
      const stopB = await shell.event.listen('sync:changed', (e) => heard.b.push(e.payload), { target: 'main' });
      const stopOther = await shell.event.listen('other', (e) => heard.other.push(e.payload));
      // A listener whose channel stays open in the page: only the host can keep it from hearing.
      const raw = new shell.core.Channel((m) => heard.raw.push(m.payload));
      const rawId = await bridge.invoke('event.listen', { event: 'sync:changed', handler: raw });
      const settled = (count) => new Promise((resolve) => {
        const poll = () => (heard.b.length >= count ? resolve() : setTimeout(poll, 10));
        poll();
      });
      await shell.event.emit('sync:changed', { n: 1, text: '引号 " </script>' });
      await shell.event.emitTo('main', 'sync:changed', 2);
      await settled(2);
      await stopA();
      await bridge.invoke('event.unlisten', { event: 'sync:changed', id: rawId });
      await shell.event.emit('sync:changed', 3);
      await settled(3);
      await stopB();
      await stopOther();
      raw.close();
      return {
        heard,
        rawId,
        refused: await Promise.all([
          settle(shell.event.emit('with space', 1)),
          settle(shell.event.emit('', 1)),
          settle(shell.event.listen('dot.ted', () => {})),
          settle(shell.event.emitTo('main', 'a;b', 1)),
          settle(shell.event.emitTo('settings', 'fine', 1)),
          settle(bridge.invoke('event.unlisten', { event: 'sync:changed', id: rawId })),
        ]),
      };
    }`));
    assert.deepEqual(outcome.heard.a.map(({ event, payload }) => ({ event, payload })),
      [{ event: 'sync:changed', payload: { n: 1, text: '引号 " </script>' } }, { event: 'sync:changed', payload: 2 }]);
    assert.equal(typeof outcome.heard.a[0].id, 'number');
    assert.deepEqual(outcome.heard.b, [{ n: 1, text: '引号 " </script>' }, 2, 3]);
    assert.deepEqual(outcome.heard.raw, [{ n: 1, text: '引号 " </script>' }, 2]);
    assert.deepEqual(outcome.heard.other, []);
    const nameRule = '(letters, digits, "-", "/", ":" and "_" only)';
    assert.deepEqual(outcome.refused, [
      { error: `event.emit refused: "with space" is not an event name ${nameRule}` },
      { error: `event.emit refused: "" is not an event name ${nameRule}` },
      { error: `event.listen refused: "dot.ted" is not an event name ${nameRule}` },
      { error: `event.emitTo refused: "a;b" is not an event name ${nameRule}` },
      { error: 'event.emitTo refused: there is no window "settings"' },
      { error: `event.unlisten failed: no listener ${outcome.rawId} of "sync:changed"` },
    ]);
  });

  test('every operation of the permission set has a command; an argument it does not take stops it before it runs', async () => {
    const permissions = JSON.parse(await readFile(join(repoRoot, 'host/permissions/main.json'), 'utf8'));
    const operations = Object.keys(permissions.local);
    const outcomes = await session.execute(inPage(`async (shell, bridge, settle) => Promise.all(
      ${JSON.stringify(operations)}.map((op) => settle(bridge.invoke(op, { probe: 1 }))))`));
    const missing = operations.filter((op, i) => /^unknown command/.test(outcomes[i].error ?? ''));
    // The updater's commands come with the update channel.
    assert.deepEqual(missing, operations.filter((op) => op.startsWith('updater.')));
    const ran = operations.filter((op, i) => !outcomes[i].error);
    assert.deepEqual(ran, [], 'no command ran with an argument it does not take');
  });

  test('images, menus and the tray are refused by name, with any arguments', async () => {
    const permissions = JSON.parse(await readFile(join(repoRoot, 'host/permissions/main.json'), 'utf8'));
    const operations = Object.keys(permissions.local).filter((op) => /^(image|menu|tray)\./.test(op));
    assert.ok(operations.length > 30, 'the permission set lists them');
    const outcomes = await session.execute(inPage(`async (shell, bridge, settle) => Promise.all(
      ${JSON.stringify(operations)}.map((op, i) => settle(bridge.invoke(op, i % 2 ? {} : { rid: i, items: [{}] }))))`));
    assert.deepEqual(outcomes, operations.map((op) => ({ error: `${op} is not supported on this platform` })));
  });

  test('resources.close closes a store handle and refuses a number that is not open', async () => {
    const outcome = await session.execute(inPage(`async (shell, bridge, settle) => {
      const store = await shell.store.load('handles.json');
      await store.set('unsaved', 1);
      const closed = await settle(store.close());
      return {
        closed,
        afterClose: await settle(store.get('unsaved')),
        twice: await settle(store.close()),
        unknown: await settle(shell.resources.close(987654)),
        reopened: await (await shell.store.load('handles.json')).get('unsaved') ?? 'undefined',
      };
    }`));
    assert.deepEqual(outcome.closed, { ok: null });
    assert.match(outcome.afterClose.error, /^store\.get failed: no store is open under \d+$/);
    assert.match(outcome.twice.error, /^resources\.close failed: no resource is open under \d+$/);
    assert.deepEqual(outcome.unknown, { error: 'resources.close failed: no resource is open under 987654' });
    assert.equal(outcome.reopened, 'undefined', 'closing dropped the unsaved change');
  });

  test('the web inspector opens and closes on request', async () => {
    const toggles = await session.execute(inPage(`async (shell) => [
      await shell.webview.toggleInspector(), await shell.webview.toggleInspector()]`));
    assert.deepEqual(toggles, [true, false]);
  });

  // Last: the session ends with the host's first process.
  test('process.restart ends the host cleanly and starts it again with the same arguments', async () => {
    const host = firstHost();
    const webProcesses = childrenOf(host.pid).map((p) => p.pid);
    const child = await session.execute(`return window.__SHELL__.shell.spawn('binaries/node',
      ['-e', 'setInterval(() => {}, 60000)'], { sidecar: true }, {}).then((c) => c.pid)`);
    assert.ok(running(child));
    assert.equal(existsSync(profile.windowStateFile), false, 'nothing saved before the first close');

    // The answer may be lost with the window; the processes tell what happened.
    await session.execute('window.__SHELL__.process.restart(); return true').catch(() => {});

    await until(() => !running(host.pid), 'the first host process to end');
    assert.equal(running(child), false, 'its child ended with it');
    // Its web processes end once their connection to it has closed.
    await until(() => webProcesses.every((pid) => !running(pid)), 'its web processes to end');
    assert.ok(existsSync(profile.windowStateFile), 'the window state was saved as on a normal close');

    const [restarted] = await until(() => hostsOfProfile(profile).length && hostsOfProfile(profile),
      'the host to start again');
    assert.notEqual(restarted.pid, host.pid);
    assert.deepEqual(restarted.cmdline, host.cmdline);
    // It runs: its window is up again and its page has a web process.
    await windowGeometry(display.display, 'Uvra');
    await until(() => childrenOf(restarted.pid).some((p) => /WebKitWebProcess/.test(p.cmdline[0])),
      'the new host\'s web process');
  });
});
