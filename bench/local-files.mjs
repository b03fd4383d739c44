// The bridge and the file service as the page meets them in the real host:
// the round trip of a JSON command, whole-file reads and writes of 1 MB and
// 50 MB, a 50 MB file streamed in 1 MiB writes, and a folder of 10,000
// files listed with the stat of each (as the page's file layer lists it,
// and with a stat call per entry, one after the other and all at once).
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { createProfile, startDesktop } from '../tests/lib/desktop.mjs';
import { startDisplay } from '../tests/lib/display.mjs';
import { reexecInDbusSession } from './lib/launch.mjs';
import { median, runBench, verdict } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    'round-trips': { type: 'string', default: '5000' },
    runs: { type: 'string', default: '5' },
    files: { type: 'string', default: '10000' },
  },
});
const ROUND_TRIPS = Number(options['round-trips']);
const RUNS = Number(options.runs);
const FILES = Number(options.files);
const MB = 1000 * 1000;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (value) => `${value.toFixed(3)} ms`;

// In the page: round trips of a command the host answers on its main
// thread without touching anything (stopping a watch that is not there),
// timed in batches: the page's clock counts whole milliseconds.
async function roundTrips(count, batch) {
  const invoke = window.__SHELL_INTERNALS__.invoke;
  for (let i = 0; i < 500; i += 1) await invoke('fs.unwatch', { id: 0 });
  const perCall = [];
  for (let done = 0; done < count; done += batch) {
    const started = performance.now();
    for (let i = 0; i < batch; i += 1) await invoke('fs.unwatch', { id: 0 });
    perCall.push((performance.now() - started) / batch);
  }
  return perCall;
}

// In the page: a whole-file write then read of `bytes`, and a streamed write
// of the same, each timed; the content is checked once.
async function throughput(bytes, runs) {
  const fs = window.__SHELL__.fs;
  const data = new Uint8Array(bytes);
  for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;
  const result = { write: [], read: [], streamed: [] };
  // The first run warms the code paths up and is not counted.
  for (let run = -1; run < runs; run += 1) {
    let started = performance.now();
    await fs.writeFile('$HOME/bench/file.bin', data);
    result.write.push(performance.now() - started);
    started = performance.now();
    const back = await fs.readFile('$HOME/bench/file.bin');
    result.read.push(performance.now() - started);
    if (back.length !== data.length || back[4096] !== data[4096]) throw new Error('the file came back different');
    started = performance.now();
    const file = await fs.open('$HOME/bench/streamed.bin');
    const piece = 1 << 20;
    for (let at = 0; at < data.length; at += piece) await file.write(data.subarray(at, at + piece));
    await file.close();
    result.streamed.push(performance.now() - started);
    if (run < 0) for (const times of Object.values(result)) times.length = 0;
  }
  return result;
}

// In the page: the folder listed as the page's file layer lists it (each
// entry's stat comes with the listing), then listed and each entry stat'ed
// one after the other, then with all stats at once.
async function listing(runs) {
  const fs = window.__SHELL__.fs;
  const result = { listed: [], sequential: [], concurrent: [], entries: 0 };
  for (let run = 0; run < runs; run += 1) {
    let started = performance.now();
    let entries = await fs.readDir('$HOME/bench/many');
    result.listed.push(performance.now() - started);
    if (!entries.every((entry) => Number.isFinite(entry.size) && entry.mtimeMs > 0)) throw new Error('a listing without stats');
    started = performance.now();
    entries = await fs.readDir('$HOME/bench/many');
    for (const entry of entries) await fs.stat(`$HOME/bench/many/${entry.name}`);
    result.sequential.push(performance.now() - started);
    started = performance.now();
    entries = await fs.readDir('$HOME/bench/many');
    await Promise.all(entries.map((entry) => fs.stat(`$HOME/bench/many/${entry.name}`)));
    result.concurrent.push(performance.now() - started);
    result.entries = entries.length;
  }
  return result;
}

async function main() {
  if (reexecInDbusSession()) return;
  const display = await startDisplay();
  const profile = await createProfile();
  const home = join(profile.root, 'home');
  await mkdir(join(home, 'bench', 'many'), { recursive: true });
  for (let i = 0; i < FILES; i += 1) await writeFile(join(home, 'bench', 'many', `f${i}.txt`), String(i));
  const desktop = await startDesktop({ display: display.display, profile, env: { HOME: home } });
  const session = await desktop.launch();
  await fetch(`${session.base}/timeouts`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ script: 600_000 }),
  });
  // The page's boot competes with the first calls: measure once it is done.
  await session.waitFor(`return !document.getElementById('app-loading-screen')`, { message: 'the page to boot' });
  const inPage = (fn, ...args) => session.execute(`return (${fn})(...arguments)`, ...args);
  try {
    console.log(`Local files through the bridge (load ${loadavg()[0].toFixed(2)} at the start)\n`);
    const trips = await inPage(roundTrips, ROUND_TRIPS, 20);
    const tripMedian = median(trips);
    console.log(`JSON round trip, ${ROUND_TRIPS} calls in batches of 20: median ${ms(tripMedian)}, ` +
      `p99 ${ms(percentile(trips, 99))}, slowest batch ${ms(Math.max(...trips))} a call — ` +
      `target median ≤ 0.5 ms: ${verdict(tripMedian <= 0.5)}`);

    let slowest = Infinity;
    for (const size of [1 * MB, 50 * MB]) {
      const result = await inPage(throughput, size, RUNS);
      const rate = (times) => size / MB / (median(times) / 1000);
      const rates = { write: rate(result.write), read: rate(result.read), streamed: rate(result.streamed) };
      slowest = Math.min(slowest, rates.write, rates.read);
      console.log(`${size / MB} MB file, median of ${RUNS}: writeFile ${ms(median(result.write))} (${rates.write.toFixed(0)} MB/s), ` +
        `readFile ${ms(median(result.read))} (${rates.read.toFixed(0)} MB/s), ` +
        `streamed in 1 MiB writes ${ms(median(result.streamed))} (${rates.streamed.toFixed(0)} MB/s)`);
    }
    console.log(`  target ≥ 100 MB/s each way: ${verdict(slowest >= 100)}`);

    const listed = await inPage(listing, RUNS);
    const withStats = median(listed.listed);
    console.log(`${listed.entries} files listed with their stats, median of ${RUNS}: ${ms(withStats)} — ` +
      `target < 1 s: ${verdict(withStats < 1000)}`);
    console.log(`  readDir then a stat call per entry: one after the other ${ms(median(listed.sequential))}, ` +
      `all at once ${ms(median(listed.concurrent))}`);
  } finally {
    await session.close().catch(() => {});
    await desktop.stop();
    await rm(profile.root, { recursive: true, force: true });
    await display.stop();
  }
}

runBench(main);
