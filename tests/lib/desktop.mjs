// Runs the real desktop host under WebDriver with a private user profile:
// its own configuration, data and cache folders, and a stand-in for the
// system's default browser that records what it was asked to open.
import { chmod, mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBareBus } from './keyring.mjs';
import { before, after } from 'node:test';
import { startDisplay } from './display.mjs';
import { repoRoot, startService } from './service.mjs';
import { startDriver, Session } from './webdriver.mjs';

export const buildDir = process.env.UVRA_BUILD_DIR || join(repoRoot, 'build');

/** The host built for the end-to-end service address, or a named variant. */
export function hostBinary(variant = 'uvra-desktop-e2e') {
  const binary = join(buildDir, 'host', variant);
  if (!existsSync(binary)) throw new Error(`${binary} is missing; build the host first`);
  return binary;
}

/**
 * The service address compiled into uvra-desktop-e2e. Below the kernel's
 * range of ephemeral ports: a port in it may be held at any moment by some
 * other test's outgoing connection, and the service could not listen.
 */
export const E2E_SERVICE_PORT = 24096;

const OPENED_SCHEMES = ['http', 'https', 'mailto', 'tel'];

async function installLinkOpener(profile) {
  const applications = join(profile.data, 'applications');
  await mkdir(applications, { recursive: true });
  const script = join(profile.root, 'opener.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${profile.openedFile}'\n`);
  await chmod(script, 0o755);
  await writeFile(join(applications, 'uvra-test-opener.desktop'), [
    '[Desktop Entry]',
    'Type=Application',
    'Name=Test link opener',
    `Exec=${script} %u`,
    `MimeType=${OPENED_SCHEMES.map((s) => `x-scheme-handler/${s};`).join('')}`,
    'NoDisplay=true',
    '',
  ].join('\n'));
  await writeFile(join(profile.config, 'mimeapps.list'), [
    '[Default Applications]',
    ...OPENED_SCHEMES.map((s) => `x-scheme-handler/${s}=uvra-test-opener.desktop`),
    '',
  ].join('\n'));
}

/**
 * A user profile for the host; several launches may share one (that is how
 * a second launch finds what the first one saved).
 */
export async function createProfile() {
  const root = await mkdtemp(join(tmpdir(), 'uvra-desktop-test-'));
  const profile = {
    root,
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    openedFile: join(root, 'opened.txt'),
    windowStateFile: join(root, 'config', 'com.uvra.desktop', '.window-state.json'),
    appDataDir: join(root, 'data', 'com.uvra.desktop'),
    async openedLinks() {
      return existsSync(this.openedFile) ? (await readFile(this.openedFile, 'utf8')).split('\n').filter(Boolean) : [];
    },
    // The host's web process may still be flushing caches just after its window closed.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
  await Promise.all([profile.config, profile.data, profile.cache].map((dir) => mkdir(dir, { recursive: true })));
  await installLinkOpener(profile);
  return profile;
}

/**
 * Starts a driver for the profile on the given display. `launch()` starts
 * the host and returns its session; closing the session closes the window
 * and ends the host.
 */
export async function startDesktop({ display, profile, env: extra = {} }) {
  const env = {
    ...process.env,
    ...extra,
    DISPLAY: display,
    XDG_CONFIG_HOME: profile.config,
    XDG_DATA_HOME: profile.data,
    XDG_CACHE_HOME: profile.cache,
  };
  const driver = await startDriver({ env });
  return {
    driver,
    launch: (variant) => Session.open(driver.url, hostBinary(variant)),
    stop: () => driver.stop(),
  };
}

/**
 * Runs `body(desktop)` with a driver for a fresh profile whose session bus
 * offers no services at all, and removes driver, profile and bus afterwards
 * whatever `body` did.
 */
export async function withDesktopOnBareBus({ display }, body) {
  const bus = await startBareBus();
  try {
    const profile = await createProfile();
    try {
      const desktop = await startDesktop({ display, profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      try {
        return await body(desktop);
      } finally {
        await desktop.stop();
      }
    } finally {
      await profile.remove();
    }
  } finally {
    await bus.stop();
  }
}

/**
 * Signs `user` in through the login overlay of a launched host. The form is
 * wired once the boot has decided, which the loading screen's leaving tells.
 */
export async function signInThroughOverlay(session, { username, password }) {
  await session.waitFor(`return !document.getElementById('app-loading-screen')
    && !document.getElementById('login-overlay').classList.contains('hidden')`, { message: 'the login overlay' });
  await session.execute(`
    document.getElementById('overlay-username').value = arguments[0];
    document.getElementById('overlay-password').value = arguments[1];
    document.getElementById('overlay-btn-login').click();`, username, password);
}

/**
 * Opens the window of a started host, signs `user` in through the overlay
 * and resolves with the driver session once the signed-in page has its
 * event stream connected.
 */
export async function launchSignedIn(desktop, user) {
  const session = await desktop.launch();
  await signInThroughOverlay(session, user);
  await session.waitFor(`return document.getElementById('login-overlay').classList.contains('hidden')
    && document.querySelector('.desktop-conn-dot')?.classList.contains('connected')`, { message: 'the signed-in page' });
  return session;
}

/**
 * Starts a private display and a service (with test hooks, on the port the
 * test host is built for) before the file's tests and stops both after
 * them. The returned object holds `display` and `service` once started.
 */
export function useDisplayAndService() {
  const e2e = { display: null, service: null };
  before(async () => {
    e2e.display = await startDisplay();
    e2e.service = await startService({ args: ['--port', String(E2E_SERVICE_PORT), '--test-hooks'] });
  });
  after(async () => {
    await e2e.service?.stop();
    await e2e.display?.stop();
  });
  return e2e;
}

/**
 * Before the file's tests: a private display, a fresh profile, `prepare(profile)`
 * (files the tests need), a driver with `env(profile)` added to the
 * environment and, unless `launch` is false, a launched host; after them all
 * of it is closed and removed. The returned object holds `display`,
 * `profile`, `desktop` and `session` once started.
 */
export function useDesktopSession({ env = () => ({}), prepare = async () => {}, launch = true } = {}) {
  const e2e = { display: null, profile: null, desktop: null, session: null };
  before(async () => {
    e2e.display = await startDisplay();
    e2e.profile = await createProfile();
    await prepare(e2e.profile);
    e2e.desktop = await startDesktop({ display: e2e.display.display, profile: e2e.profile, env: env(e2e.profile) });
    if (launch) e2e.session = await e2e.desktop.launch();
  });
  after(async () => {
    await e2e.session?.close().catch(() => {});
    await e2e.desktop?.stop();
    await e2e.profile?.remove();
    await e2e.display?.stop();
  });
  return e2e;
}

/**
 * Resolves once the file at `path` has `size` bytes: a download from the
 * window appears whole when it is closed, not before.
 */
export async function untilWritten(path, size) {
  for (;;) {
    const found = await stat(path).catch(() => null);
    if (found?.size === size) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
