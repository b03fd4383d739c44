#!/usr/bin/env node
// Cold start and memory of the desktop host against a bare WebKitGTK
// window showing the same page folder, launched alternately by
// WebKitWebDriver, each launch with a fresh, empty profile.
//
//   node bench/startup.mjs [--iterations 10] [--warmup 1] [--settle-ms 2000]
//                          [--renderer default|cpu] [--bare-server service|static] [--json FILE]
//
// Start-up runs from the launched process's start (its /proc start time) to
// the first frame drawn after the page removed its loading screen, which
// leaves the login overlay on screen. A MutationObserver is put in the page
// by WebDriver as soon as the document exists (pageLoadStrategy "none",
// polled) and records the dismissal, the removal and the next frame on the
// page's clock; should the page mark the dismissal and the removal itself
// (performance marks "uvra:loading-screen-dismissed" and
// "uvra:loading-screen-removed"), those are used instead, as they do not
// depend on the observer being in time. performance.timeOrigin
// places those on the wall clock, and the boot time places the process start
// there too. Memory is read from smaps_rollup a fixed time after that frame.
import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import {
  bootWallMs,
  ensureBuilt,
  launch,
  memoryOf,
  processStartWallMs,
  reexecInDbusSession,
  rendererEnv,
  startEnvironment,
  sumMemory,
  summary,
  tickMs,
} from './lib/launch.mjs';

const { values: options } = parseArgs({
  options: {
    iterations: { type: 'string', default: '10' },
    warmup: { type: 'string', default: '1' },
    'settle-ms': { type: 'string', default: '2000' },
    renderer: { type: 'string', default: 'default' },
    'bare-server': { type: 'string', default: 'service' },
    json: { type: 'string' },
  },
});
const ITERATIONS = Number(options.iterations);
const WARMUP = Number(options.warmup);
const SETTLE_MS = Number(options['settle-ms']);
const TARGET_RATIO = 1.1;

// Put in the page as soon as the document at the page's address exists.
// Idempotent: the poll may reach the page more than once.
const INSTALL_OBSERVER = `
const target = arguments[0];
if (location.href !== target) return { installed: false, href: location.href };
if (window.__uvraStartupBench) return { installed: true };
const b = window.__uvraStartupBench = { installedAt: performance.now(), readyState: document.readyState, late: null };
b.done = new Promise((resolve) => { b.finish = resolve; });
let seen = false;
const observer = new MutationObserver(() => check());
function check() {
  const now = performance.now();
  const screen = document.getElementById('app-loading-screen');
  if (screen) seen = true;
  if (screen && b.dismissedAt === undefined && screen.classList.contains('fade-out')) b.dismissedAt = now;
  if (!screen && seen && b.removedAt === undefined) {
    b.removedAt = now;
    observer.disconnect();
    // The frame that no longer has the screen: its callbacks run, then it
    // is laid out and painted in the same task; a message posted from the
    // callback runs after that task.
    requestAnimationFrame(() => {
      b.frameAt = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { b.paintedAt = performance.now(); b.finish(); };
      channel.port2.postMessage(null);
    });
  }
}
const screen = document.getElementById('app-loading-screen');
if (!screen && document.readyState !== 'loading') {
  b.late = 'removed';
  b.finish();
  return { installed: true, late: b.late };
}
if (screen && screen.classList.contains('fade-out')) { b.late = 'dismissed'; b.dismissedAt = null; }
observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
check();
return { installed: true, late: b.late };
`;

const COLLECT = `
const b = window.__uvraStartupBench;
return b.done.then(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  const legacy = performance.timing;
  const overlay = document.getElementById('login-overlay');
  return {
    timeOrigin: performance.timeOrigin,
    installedAt: b.installedAt, readyStateAtInstall: b.readyState, late: b.late,
    dismissedAt: b.dismissedAt ?? null, removedAt: b.removedAt ?? null,
    frameAt: b.frameAt ?? null, paintedAt: b.paintedAt ?? null,
    markDismissed: performance.getEntriesByName('uvra:loading-screen-dismissed')[0]?.startTime ?? null,
    markRemoved: performance.getEntriesByName('uvra:loading-screen-removed')[0]?.startTime ?? null,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
    dcl: nav ? nav.domContentLoadedEventEnd : legacy.domContentLoadedEventEnd - legacy.navigationStart,
    overlayShown: !!overlay && !overlay.classList.contains('hidden') && getComputedStyle(overlay).display !== 'none',
    appHidden: getComputedStyle(document.getElementById('app')).display === 'none',
    platform: document.documentElement.dataset.platform,
  };
});`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measureOnce(program, { display, bootMs, env }) {
  const load = loadavg()[0];
  const run = await launch(program, { display, env, pageLoadStrategy: 'none' });
  try {
    const deadline = Date.now() + 30_000;
    for (;;) {
      let state = null;
      try {
        state = await run.session.execute(INSTALL_OBSERVER, program.pageUrl);
      } catch (error) {
        // The poll may land in the first, empty document just as it unloads.
        if (!/no such frame|unload/i.test(error.message)) throw error;
      }
      if (state?.installed) break;
      if (Date.now() > deadline) throw new Error(`${program.name}: the page never reached ${program.pageUrl}`);
      await sleep(5);
    }
    const page = await run.session.execute(COLLECT);
    if (!page.overlayShown || !page.appHidden) {
      throw new Error(`${program.name}: the page did not end on the login overlay (${JSON.stringify(page)})`);
    }
    const startMs = processStartWallMs(run.tree.ui, bootMs);
    const sinceStart = (pageMs) => (pageMs === null ? null : page.timeOrigin + pageMs - startMs);

    const paintedWall = page.timeOrigin + (page.paintedAt ?? page.installedAt);
    await sleep(Math.max(0, paintedWall + SETTLE_MS - Date.now()));
    const ui = memoryOf(run.tree.ui.pid);
    const webProcesses = run.tree.web();
    const networkProcesses = run.tree.network();
    const web = sumMemory(webProcesses.map((p) => memoryOf(p.pid)));
    const network = sumMemory(networkProcesses.map((p) => memoryOf(p.pid)));

    const marked = page.markDismissed !== null && page.markRemoved !== null;
    return {
      program: program.name,
      platform: page.platform,
      source: marked ? 'page marks' : 'observer',
      load,
      late: marked ? null : page.late,
      readyStateAtInstall: page.readyStateAtInstall,
      ms: {
        navigationStart: sinceStart(0),
        observerInstalled: sinceStart(page.installedAt),
        firstContentfulPaint: sinceStart(page.fcp),
        domContentLoaded: sinceStart(page.dcl),
        dismissed: sinceStart(marked ? page.markDismissed : page.dismissedAt),
        removed: sinceStart(marked ? page.markRemoved : page.removedAt),
        painted: sinceStart(page.paintedAt),
      },
      processes: { web: webProcesses.length, network: networkProcesses.length },
      kib: {
        ui,
        web,
        network,
        uiWeb: sumMemory([ui, web]),
        all: sumMemory([ui, web, network]),
      },
    };
  } finally {
    await run.stop();
  }
}

// --- report ------------------------------------------------------------------

const fmtMs = (v) => (Number.isFinite(v) ? v.toFixed(0) : '–');
const fmtMiB = (kib) => (Number.isFinite(kib) ? (kib / 1024).toFixed(1) : '–');

function row(label, hostValues, bareValues, fmt, width = 46) {
  const h = summary(hostValues);
  const b = summary(bareValues);
  const cell = (s) => `${fmt(s.median)} [${fmt(s.min)}–${fmt(s.max)}]`.padEnd(24);
  const ratio = h.median / b.median;
  console.log(`  ${label.padEnd(width)}${cell(h)}${cell(b)}${Number.isFinite(ratio) ? ratio.toFixed(2) + '×' : '–'}`);
  return ratio;
}

function report(samples, { bootDriftMs, loadBefore, loadAfter, environment }) {
  const of = (name, pick) => samples.filter((s) => s.program === name).map(pick);
  const both = (pick) => [of('host', pick), of('bare', pick)];
  const hostCount = of('host', () => 1).length;
  const bareCount = of('bare', () => 1).length;
  const head = `${'host'.padEnd(24)}${'bare'.padEnd(24)}host/bare`;

  console.log(`\nHost: ${environment.programs.host.pageUrl} (compiled-in page); bare window: ` +
              `${environment.bareUrl} (${environment.bareServerName}); ` +
              `renderer: ${options.renderer === 'cpu' ? 'Skia CPU' : "WebKit's default"}`);
  console.log(`\nStart-up, ms from process start (median [min–max]; host n=${hostCount}, bare n=${bareCount})`);
  console.log(`  ${''.padEnd(46)}${head}`);
  row('navigation start (performance.timeOrigin)', ...both((s) => s.ms.navigationStart), fmtMs);
  row('first contentful paint (loading screen)', ...both((s) => s.ms.firstContentfulPaint), fmtMs);
  row('DOMContentLoaded end', ...both((s) => s.ms.domContentLoaded), fmtMs);
  const dismissed = row('loading screen dismissed (fade starts)', ...both((s) => s.ms.dismissed), fmtMs);
  row('loading screen removed', ...both((s) => s.ms.removed), fmtMs);
  const painted = row('login overlay painted (next frame)  ← target', ...both((s) => s.ms.painted), fmtMs);

  console.log(`\nMemory ${SETTLE_MS} ms after the overlay was painted, MiB (median [min–max])`);
  console.log(`  ${''.padEnd(46)}${head}`);
  for (const [label, key] of [['UI process', 'ui'], ['web process', 'web'], ['network process', 'network']]) {
    row(`${label} RSS`, ...both((s) => s.kib[key].rss), fmtMiB);
    row(`${label} PSS`, ...both((s) => s.kib[key].pss), fmtMiB);
  }
  const rss = row('total RSS, UI + web  ← target', ...both((s) => s.kib.uiWeb.rss), fmtMiB);
  const pss = row('total PSS, UI + web  ← target', ...both((s) => s.kib.uiWeb.pss), fmtMiB);
  const rssAll = row('total RSS, UI + web + network', ...both((s) => s.kib.all.rss), fmtMiB);
  const pssAll = row('total PSS, UI + web + network', ...both((s) => s.kib.all.pss), fmtMiB);

  const verdict = (ratio) => `${ratio.toFixed(2)}× → ${ratio <= TARGET_RATIO ? 'met' : 'NOT met'}`;
  console.log(`\nTarget: the host within ${TARGET_RATIO}× of the bare window (ratio of medians)`);
  console.log(`  start-up to the overlay painted     ${verdict(painted)}`);
  console.log(`  total PSS (UI + web)                ${verdict(pss)}`);
  console.log(`  total RSS (UI + web)                ${verdict(rss)}`);
  console.log(`  for information: start-up to dismissal ${verdict(dismissed)}, ` +
              `PSS with network ${verdict(pssAll)}, RSS with network ${verdict(rssAll)}`);

  const late = samples.filter((s) => s.late);
  const marked = samples.filter((s) => s.source === 'page marks');
  const extraWeb = samples.filter((s) => s.processes.web !== 1);
  console.log('\nMethod');
  if (marked.length) console.log(`  dismissal and removal from the page's own marks in ${marked.length}/${samples.length} launches`);
  console.log(`  observer in place before the dismissal in ${samples.length - late.length}/${samples.length} launches` +
              (late.length ? ` (late: ${late.map((s) => `${s.program}:${s.late}`).join(', ')})` : ''));
  console.log(`  the process start is truncated to a clock tick (${tickMs} ms), so times may be up to ${tickMs} ms ` +
              `long; page clock 1 ms; boot time drift over the run ${bootDriftMs.toFixed(1)} ms`);
  console.log('  "painted" is the end of the first rendering update without the screen; its display follows ' +
              'within one compositor frame (~17 ms)');
  if (extraWeb.length) console.log(`  launches with other than one web process: ${extraWeb.length}`);
  const loads = summary(samples.map((s) => s.load));
  console.log(`  load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, ` +
              `after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}; 1-minute load at the launches ` +
              `${loads.min.toFixed(2)}–${loads.max.toFixed(2)} (${cpus().length} cores)`);
  // The launches themselves keep both cores busy; more than that is someone else.
  if (loadBefore[0] > 1 || loads.max > 2 * cpus().length) {
    console.log('  the machine was busy with other work: start-up times are not those of an idle machine');
  }
}


// --- main ------------------------------------------------------------------

async function main() {
  if (reexecInDbusSession()) return;
  ensureBuilt(['uvra-desktop-e2e', 'uvra-bare-window', 'uvra-service']);
  const env = rendererEnv(options.renderer);
  const loadBefore = loadavg();
  const environment = await startEnvironment({ bareServer: options['bare-server'] });
  const list = environment.programs;
  const samples = [];
  const bootStart = bootWallMs();
  try {
    const context = { display: environment.display, bootMs: bootStart, env };
    for (let i = 0; i < WARMUP; i += 1) {
      for (const program of [list.host, list.bare]) {
        process.stderr.write(`warm-up ${program.name}\n`);
        await measureOnce(program, context);
      }
    }
    for (let i = 0; i < ITERATIONS; i += 1) {
      for (const program of [list.host, list.bare]) {
        try {
          const sample = await measureOnce(program, context);
          samples.push({ iteration: i + 1, ...sample });
          process.stderr.write(`${String(i + 1).padStart(2)} ${program.name.padEnd(4)} painted ` +
                               `${fmtMs(sample.ms.painted)} ms, PSS UI+web ${fmtMiB(sample.kib.uiWeb.pss)} MiB\n`);
        } catch (error) {
          process.stderr.write(`${String(i + 1).padStart(2)} ${program.name} failed: ${error.message}\n`);
        }
      }
    }
  } finally {
    await environment.stop();
  }
  const bootDriftMs = Math.abs(bootWallMs() - bootStart);
  const loadAfter = loadavg();
  if (options.json) {
    const { bareUrl } = environment;
    writeFileSync(options.json, JSON.stringify({ options, bareUrl, samples, bootDriftMs, loadBefore, loadAfter }, null, 2));
  }
  report(samples, { bootDriftMs, loadBefore, loadAfter, environment });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
