// Shared by the benchmarks that drive real windows: the programs under
// comparison, one launch with a fresh profile under WebKitWebDriver, the
// process tree of a launch, and the clocks needed to place a process's
// start on the page's time line.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { pageDir, repoRoot, startService } from '../../tests/lib/service.mjs';
import { createProfile } from '../../tests/lib/desktop.mjs';
import { startDisplay } from '../../tests/lib/display.mjs';
import { startKeyring } from '../../tests/lib/keyring.mjs';
import { startDriver, Session } from '../../tests/lib/webdriver.mjs';
import { startStaticServer } from './static-server.mjs';

export { repoRoot };
export const buildDir = process.env.UVRA_BUILD_DIR || join(repoRoot, 'build');

/** The service address compiled into uvra-desktop-e2e. */
export const SERVICE_PORT = 24096;
export const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`;

/**
 * The two programs compared: the host with its compiled-in page, and the
 * bare window showing the same page folder over HTTP, by default from
 * uvra-service.
 */
export function programs({ bareUrl = `${SERVICE_URL}/` } = {}) {
  return {
    host: {
      name: 'host',
      binary: join(buildDir, 'host', 'uvra-desktop-e2e'),
      args: ['--automation'],
      pageUrl: 'app://localhost/index.html',
    },
    bare: {
      name: 'bare',
      binary: join(buildDir, 'bench', 'uvra-bare-window'),
      args: ['--automation', bareUrl],
      pageUrl: bareUrl,
    },
  };
}

/**
 * What both benchmarks run against: a private display, an unlocked keyring
 * as a desktop session has one (the host's login overlay asks it for a
 * remembered login), uvra-service on the address compiled into the host
 * (the host talks to it in any case), and the server the bare window gets
 * the page from: the service itself, or the static server.
 */
export async function startEnvironment({ bareServer }) {
  if (!['service', 'static'].includes(bareServer)) {
    throw new Error(`--bare-server takes service or static, not ${bareServer}`);
  }
  const stops = [];
  const stop = async () => {
    for (const step of stops.reverse()) await step();
  };
  try {
    const display = await startDisplay();
    stops.push(() => display.stop());
    const keyring = await startKeyring();
    stops.push(() => keyring.stop());
    const service = await startService({
      binary: join(buildDir, 'service', 'uvra-service'),
      args: ['--port', String(SERVICE_PORT)],
    });
    stops.push(() => service.stop());
    const staticServer = bareServer === 'static' ? await startStaticServer(pageDir) : null;
    if (staticServer) stops.push(() => staticServer.stop());
    const bareUrl = `${staticServer?.url ?? SERVICE_URL}/`;
    return {
      display: display.display,
      bareUrl,
      bareServerName: staticServer ? 'a minimal static server' : 'uvra-service',
      programs: programs({ bareUrl }),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * Builds what the benchmarks launch, turning the bench option on in an
 * existing build folder if need be. The build folder itself comes from
 * ./scripts/setup.sh.
 */
export function ensureBuilt(targets) {
  const cache = join(buildDir, 'CMakeCache.txt');
  if (!existsSync(cache)) {
    throw new Error(`${buildDir} is not configured: run ./scripts/setup.sh first`);
  }
  const run = (args) => {
    // Build output goes to stderr, so that stdout holds only the figures.
    const result = spawnSync('cmake', args, { stdio: ['ignore', 2, 2] });
    if (result.status !== 0) throw new Error(`cmake ${args.join(' ')} failed`);
  };
  if (!/^UVRA_BUILD_BENCH:BOOL=ON$/m.test(readFileSync(cache, 'utf8'))) {
    run(['-S', repoRoot, '-B', buildDir, '-DUVRA_BUILD_BENCH=ON']);
  }
  run(['--build', buildDir, '--target', ...targets]);
}

/**
 * Runs this script again inside a private D-Bus session, as the native test
 * suite runs: GTK registers the application and starts the accessibility bus
 * there, and a private bus keeps those the same in every run, whatever the
 * caller's desktop has running.
 * @returns {boolean} true when the caller should exit with the child's status
 */
export function reexecInDbusSession() {
  if (process.env.UVRA_BENCH_DBUS === '1') return false;
  const result = spawnSync('dbus-run-session', ['--', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, UVRA_BENCH_DBUS: '1' },
  });
  process.exitCode = result.status ?? 1;
  return true;
}

// tests/lib's Session.open asks for the default page load strategy; these
// benchmarks need to choose it.
async function openSession(driverUrl, program, pageLoadStrategy) {
  const response = await fetch(`${driverUrl}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          pageLoadStrategy,
          'webkitgtk:browserOptions': { binary: program.binary, args: program.args },
        },
      },
    }),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    throw new Error(`${program.name}: no session: ${payload?.value?.error ?? response.status} ${payload?.value?.message ?? ''}`);
  }
  return new Session(driverUrl, payload.value.sessionId);
}

/**
 * Starts a driver with a fresh, empty profile and opens a session on the
 * program (the driver passes its environment on to the program). `pageLoadStrategy: 'none'` lets scripts run while the page is
 * still loading, which is what lets an observer be in place before the
 * page's own start-up ends.
 */
export async function launch(program, { display, pageLoadStrategy = 'normal', env: extraEnv = {} }) {
  const profile = await createProfile();
  const env = {
    ...process.env,
    ...extraEnv,
    DISPLAY: display,
    XDG_CONFIG_HOME: profile.config,
    XDG_DATA_HOME: profile.data,
    XDG_CACHE_HOME: profile.cache,
  };
  let driver;
  try {
    driver = await startDriver({ env });
    const session = await openSession(driver.url, program, pageLoadStrategy);
    const tree = launchedTree(findDriverPid());
    return {
      session,
      tree,
      async stop() {
        await session.close().catch(() => {});
        await waitForExit(tree.ui.pid, 10_000);
        await driver.stop();
        await profile.remove();
      },
    };
  } catch (error) {
    await driver?.stop();
    await profile.remove();
    throw error;
  }
}

// --- processes -------------------------------------------------------------

/** One process's stat line, split past the command name (which may hold spaces). */
export function readStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    return {
      pid: Number(pid),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      ppid: Number(fields[1]),
      // Field 22 of stat: start time in clock ticks after boot.
      startTicks: Number(fields[19]),
    };
  } catch {
    return null;
  }
}

function allProcesses() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(readStat).filter(Boolean);
}

// The driver of this process; tests/lib's driver does not expose its pid.
function findDriverPid() {
  const drivers = allProcesses().filter((p) => p.comm === 'WebKitWebDriver' && p.ppid === process.pid);
  if (drivers.length !== 1) throw new Error(`expected one WebKitWebDriver child, found ${drivers.length}`);
  return drivers[0].pid;
}

/**
 * The launched program (the driver's child) and its WebKit helpers. Web
 * processes may be several (a process swap); the network process is one.
 */
export function launchedTree(driverPid) {
  const all = allProcesses();
  const children = all.filter((p) => p.ppid === driverPid);
  if (children.length !== 1) throw new Error(`expected one program under the driver, found ${children.length}`);
  const ui = children[0];
  const helpers = () => allProcesses().filter((p) => p.ppid === ui.pid);
  return {
    ui,
    web: () => helpers().filter((p) => p.comm.startsWith('WebKitWebProces')),
    network: () => helpers().filter((p) => p.comm.startsWith('WebKitNetworkPr')),
  };
}

async function waitForExit(pid, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let state;
    try {
      state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
    } catch {
      return;
    }
    if (state === 'Z' || Date.now() > deadline) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Rss and Pss in KiB from smaps_rollup; zeros for a process that is gone. */
export function memoryOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { rss: field('Rss'), pss: field('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

export function sumMemory(list) {
  return list.reduce((total, m) => ({ rss: total.rss + m.rss, pss: total.pss + m.pss }), { rss: 0, pss: 0 });
}

// --- clocks ----------------------------------------------------------------

const CLOCK_TICKS = (() => {
  const result = spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' });
  const ticks = Number(result.stdout?.trim());
  return Number.isFinite(ticks) && ticks > 0 ? ticks : 100;
})();

export const tickMs = 1000 / CLOCK_TICKS;

/**
 * Wall-clock time of boot, in ms, good to about a millisecond. A process's
 * start is counted in ticks of CLOCK_BOOTTIME, /proc/uptime shows that clock
 * in 10 ms steps, and the epoch of both is boot; /proc/stat's btime is in
 * whole seconds, too coarse. Both readings are truncated, so the smallest
 * difference seen over a few tens of ms is the closest to the true one.
 */
export function bootWallMs(sampleMs = 40) {
  let best = Infinity;
  const end = Date.now() + sampleMs;
  while (Date.now() < end) {
    const before = Date.now();
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    const after = Date.now();
    if (after - before <= 1) best = Math.min(best, (before + after) / 2 - uptime * 1000);
  }
  return best;
}

/** Wall-clock start of a process in ms (truncated to a clock tick). */
export function processStartWallMs(stat, bootMs) {
  return bootMs + stat.startTicks * tickMs;
}

/**
 * Environment for both programs. WebKit rasterises with the GPU by default;
 * on a machine without one that is Mesa's software GL, whose first frames
 * (shader compilation) stall rendering for one to three seconds, the same
 * in both programs; Skia's CPU rasteriser takes that out of the comparison.
 */
export function rendererEnv(renderer) {
  if (renderer === 'cpu') return { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
  if (renderer === 'default') return {};
  throw new Error(`unknown renderer ${renderer}: default or cpu`);
}

// --- statistics ------------------------------------------------------------

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function summary(values) {
  const finite = values.filter(Number.isFinite);
  return {
    n: finite.length,
    median: median(finite),
    min: finite.length ? Math.min(...finite) : NaN,
    max: finite.length ? Math.max(...finite) : NaN,
  };
}
