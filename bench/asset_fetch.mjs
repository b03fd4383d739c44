#!/usr/bin/env node
// Every file of the page folder fetched once per round from inside the
// running page: in the host from its compiled-in table (app://localhost),
// and, for comparison, in the bare window over HTTP from uvra-service.
//
//   node bench/asset_fetch.mjs [--rounds 5] [--bare-server service|static]
//
// Each round fetches the paths one after another (so each time is one
// request's latency, from fetch() to the last byte read), then all at once.
// "no-store" keeps the page's memory cache out of it.
import { readdirSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { parseArgs } from 'node:util';
import { pageDir } from '../tests/lib/service.mjs';
import { ensureBuilt, launch, reexecInDbusSession, startEnvironment, summary } from './lib/launch.mjs';

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    'bare-server': { type: 'string', default: 'service' },
  },
});
const ROUNDS = Number(options.rounds);

/** The page folder's files as request paths, hidden files and folders left out. */
function pagePaths(root = pageDir) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith('.')) continue;
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push({ path: '/' + relative(root, full).split(sep).join('/'), size: statSync(full).size });
    }
  };
  walk(root);
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

function kindOf(path) {
  if (path.includes('/fonts/') && !path.endsWith('.css')) return 'fonts';
  if (/\.html?$/.test(path)) return 'html';
  if (/\.m?js$/.test(path)) return 'js';
  if (path.endsWith('.css')) return 'css';
  return 'other';
}

const FETCH_ROUNDS = `
const [paths, rounds] = arguments;
const one = async (path) => {
  const started = performance.now();
  const response = await fetch(encodeURI(path), { cache: 'no-store' });
  const bytes = (await response.arrayBuffer()).byteLength;
  return { path, status: response.status, bytes, ms: performance.now() - started };
};
return (async () => {
  const result = [];
  for (let round = 0; round < rounds; round += 1) {
    const sequentialStart = performance.now();
    const requests = [];
    for (const path of paths) requests.push(await one(path));
    const sequentialMs = performance.now() - sequentialStart;
    const parallelStart = performance.now();
    const parallel = await Promise.all(paths.map(one));
    const parallelMs = performance.now() - parallelStart;
    result.push({ sequentialMs, parallelMs, requests, parallelFailures: parallel.filter((r) => r.status !== 200).length });
  }
  return result;
})();`;

async function measure(program, files, display) {
  const run = await launch(program, { display });
  try {
    await run.session.waitFor(`return !document.getElementById('app-loading-screen')`, {
      timeout: 30_000,
      message: `${program.name}: the loading screen to be removed`,
    });
    // Let the page's own start-up work end before timing anything.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const rounds = await run.session.execute(FETCH_ROUNDS, files.map((f) => f.path), ROUNDS);
    const expected = new Map(files.map((f) => [f.path, f.size]));
    for (const round of rounds) {
      const wrong = round.requests.filter((r) => r.status !== 200 || r.bytes !== expected.get(r.path));
      if (wrong.length || round.parallelFailures) {
        throw new Error(`${program.name}: wrong answers: ${JSON.stringify(wrong.slice(0, 5))}`);
      }
    }
    return rounds;
  } finally {
    await run.stop();
  }
}

const fmt = (v) => (Number.isFinite(v) ? v.toFixed(2) : '–');
const cell = (values) => {
  const s = summary(values);
  return `${fmt(s.median)} [${fmt(s.min)}–${fmt(s.max)}]`.padEnd(26);
};
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function report(files, results, environment) {
  const totalBytes = files.reduce((sum, f) => sum + f.size, 0);
  console.log(`\nFetch of every page file from inside the page: ${files.length} files, ` +
              `${(totalBytes / 1048576).toFixed(2)} MiB, ${ROUNDS} rounds`);
  console.log(`  host: ${environment.programs.host.pageUrl} (compiled-in, Brotli); ` +
              `bare window: ${environment.bareUrl} (${environment.bareServerName}, files)`);
  console.log(`  ${'ms, median [min–max] over rounds'.padEnd(40)}${'host'.padEnd(26)}${'bare'.padEnd(26)}host/bare`);
  const line = (label, pick) => {
    const h = pick(results.host);
    const b = pick(results.bare);
    const ratio = summary(h).median / summary(b).median;
    console.log(`  ${label.padEnd(40)}${cell(h)}${cell(b)}${fmt(ratio)}×`);
  };
  line('all files one after another, total', (rounds) => rounds.map((r) => r.sequentialMs));
  line('all files at once, total', (rounds) => rounds.map((r) => r.parallelMs));
  line('per request (total / files)', (rounds) => rounds.map((r) => r.sequentialMs / files.length));

  const requests = (rounds) => rounds.flatMap((r) => r.requests);
  console.log(`\n  ${'one request, ms over all rounds'.padEnd(40)}${'host median / p90 / max'.padEnd(26)}${'bare median / p90 / max'.padEnd(26)}`);
  const spread = (list) => {
    const ms = list.map((r) => r.ms);
    return `${fmt(summary(ms).median)} / ${fmt(percentile(ms, 0.9))} / ${fmt(Math.max(...ms))}`.padEnd(26);
  };
  for (const kind of ['all', 'html', 'js', 'css', 'fonts', 'other']) {
    const pick = (rounds) => requests(rounds).filter((r) => kind === 'all' || kindOf(r.path) === kind);
    const count = files.filter((f) => kind === 'all' || kindOf(f.path) === kind).length;
    console.log(`  ${`${kind} (${count} files)`.padEnd(40)}${spread(pick(results.host))}${spread(pick(results.bare))}`);
  }
  const slowest = (rounds) => {
    const byPath = new Map();
    for (const r of requests(rounds)) byPath.set(r.path, [...(byPath.get(r.path) ?? []), r.ms]);
    return [...byPath].map(([path, ms]) => [path, summary(ms).median]).sort((a, b) => b[1] - a[1]).slice(0, 5);
  };
  console.log('\n  slowest files in the host (median ms): ' +
              slowest(results.host).map(([p, ms]) => `${p} ${fmt(ms)}`).join(', '));
  console.log('  slowest files in the bare window (median ms): ' +
              slowest(results.bare).map(([p, ms]) => `${p} ${fmt(ms)}`).join(', '));
}

async function main() {
  if (reexecInDbusSession()) return;
  ensureBuilt(['uvra-desktop-e2e', 'uvra-bare-window', 'uvra-service']);
  const files = pagePaths();
  const environment = await startEnvironment({ bareServer: options['bare-server'] });
  const results = {};
  try {
    for (const program of [environment.programs.host, environment.programs.bare]) {
      results[program.name] = await measure(program, files, environment.display);
    }
  } finally {
    await environment.stop();
  }
  report(files, results, environment);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
