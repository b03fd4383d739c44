// The event hub under many open session streams: a thousand `GET /events`
// streams held open with heartbeats, then events published through the test
// hook as fast as several clients can, counted as they arrive on every
// stream with their end-to-end latency. Also the service's memory and
// threads with the streams open. Plain node `http` clients, one socket per
// stream, all in this process.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { createTestUser, signInAs, startService } from '../tests/lib/service.mjs';

const { values: options } = parseArgs({
  options: {
    users: { type: 'string', default: '100' },
    'streams-per-user': { type: 'string', default: '10' },
    'heartbeat-ms': { type: 'string', default: '1000' },
    'hold-s': { type: 'string', default: '15' },
    'emit-s': { type: 'string', default: '10' },
    emitters: { type: 'string', default: '8' },
    json: { type: 'string' },
  },
});
const USERS = Number(options.users);
const PER_USER = Number(options['streams-per-user']);
const STREAMS = USERS * PER_USER;
const HEARTBEAT_MS = Number(options['heartbeat-ms']);
const HOLD_MS = Number(options['hold-s']) * 1000;
const EMIT_MS = Number(options['emit-s']) * 1000;
const EMITTERS = Number(options.emitters);
// Room above the streams for the emitters' connections and the set-up calls.
const MAX_STREAMS = STREAMS + 100;
// Time allowed, after the last publish, for queued events to arrive.
const DRAIN_MS = 5_000;

// --- file descriptors ----------------------------------------------------------

// One socket per stream here and one per stream in the service (which
// inherits this process's limits), plus the database, pipes and emitters.
const NEEDED_FDS = STREAMS + 512;

function openFileLimit() {
  const soft = Number(spawnSync('sh', ['-c', 'ulimit -Sn'], { encoding: 'utf8' }).stdout.trim());
  const hard = spawnSync('sh', ['-c', 'ulimit -Hn'], { encoding: 'utf8' }).stdout.trim();
  return { soft, hard: hard === 'unlimited' ? Infinity : Number(hard) };
}

// Node cannot raise its own limit, so the script runs itself again under a
// shell that has raised it.
function reexecWithMoreFiles() {
  const { soft, hard } = openFileLimit();
  if (soft >= NEEDED_FDS || process.env.UVRA_BENCH_FDS_RAISED === '1') return false;
  if (hard < NEEDED_FDS) throw new Error(`ulimit -n is at most ${hard}; ${NEEDED_FDS} are needed`);
  process.stderr.write(`raising ulimit -n from ${soft} to ${NEEDED_FDS}\n`);
  const result = spawnSync('sh', ['-c', `ulimit -n ${NEEDED_FDS} && exec "$@"`, 'sh', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, UVRA_BENCH_FDS_RAISED: '1' },
  });
  process.exitCode = result.status ?? 1;
  return true;
}

// --- the service process ------------------------------------------------------

// tests/lib's startService does not hand out the pid: the service is this
// process's only uvra-service child.
function servicePid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (comm === 'uvra-service' && ppid === process.pid) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('uvra-service child not found');
}

const CLOCK_TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

function processFigures(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  const statLine = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const stat = statLine.slice(statLine.lastIndexOf(')') + 2).split(' ');
  return {
    rssMiB: field('VmRSS') / 1024,
    threads: field('Threads'),
    fds: readdirSync(`/proc/${pid}/fd`).length,
    // utime + stime, fields 14 and 15 of stat.
    cpuS: (Number(stat[11]) + Number(stat[12])) / CLOCK_TICKS,
  };
}

// --- streams --------------------------------------------------------------------

/**
 * One session stream: counts heartbeats with their times, and hands every
 * other event to `onEvent(name, data, receivedAt)`.
 */
function openStream(url, token, index, onEvent) {
  const stream = { index, connId: null, heartbeats: [], ended: null, status: null, request: null };
  return new Promise((resolve, reject) => {
    const request = http.get(`${url}/events?sessionID=&token=${encodeURIComponent(token)}`, { agent: false }, (response) => {
      stream.status = response.statusCode;
      if (response.statusCode !== 200) {
        response.resume();
        reject(new Error(`stream ${index}: HTTP ${response.statusCode}`));
        return;
      }
      response.setEncoding('utf8');
      let buffer = '';
      response.on('data', (chunk) => {
        const receivedAt = performance.now();
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) !== -1) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let name = 'message';
          let data = '';
          for (const line of frame.split('\n')) {
            if (line.startsWith('event: ')) name = line.slice(7);
            else if (line.startsWith('data: ')) data = line.slice(6);
          }
          if (name === 'connId') {
            stream.connId = JSON.parse(data).connId;
            resolve(stream);
          } else if (name === 'heartbeat') {
            stream.heartbeats.push(receivedAt);
          } else {
            onEvent(name, data, receivedAt);
          }
        }
      });
      response.on('end', () => {
        stream.ended ??= 'ended by the service';
      });
      response.on('error', (error) => {
        stream.ended ??= error.message;
      });
    });
    request.on('error', (error) => {
      stream.ended ??= error.message;
      reject(error);
    });
    stream.request = request;
  });
}

async function inBatches(items, size, fn) {
  const results = [];
  for (let i = 0; i < items.length; i += size) {
    results.push(...(await Promise.all(items.slice(i, i + size).map(fn))));
  }
  return results;
}

// --- publishing ------------------------------------------------------------------

function emitOnce(agent, url, body) {
  return new Promise((resolve, reject) => {
    const payload = JSON.stringify(body);
    const request = http.request(`${url}/__test/events/emit`, {
      method: 'POST',
      agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        text += chunk;
      });
      response.on('end', () => {
        if (response.statusCode !== 200) reject(new Error(`emit: HTTP ${response.statusCode} ${text}`));
        else resolve(JSON.parse(text).delivered);
      });
    });
    request.on('error', reject);
    request.end(payload);
  });
}

// --- statistics ------------------------------------------------------------------

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const fmt = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '—');

// --- the run ---------------------------------------------------------------------------

async function main() {
  const limit = openFileLimit();
  const loadBefore = loadavg();
  const service = await startService({
    args: ['--test-hooks', '--max-streams', String(MAX_STREAMS), '--heartbeat-interval', String(HEARTBEAT_MS)],
  });
  const sockets = [];
  const agent = new http.Agent({ keepAlive: true, maxSockets: EMITTERS });
  try {
    const pid = servicePid();
    // The worker pool starts its threads as the server starts listening.
    await delay(1_000);
    const idle = processFigures(pid);

    process.stderr.write(`creating ${USERS} users and signing each in\n`);
    const users = await inBatches([...Array(USERS).keys()], 4, async (i) => {
      const user = await createTestUser(service, { username: `bench${i}-${process.pid}` });
      const { accessToken } = await signInAs(service, user, crypto.randomUUID());
      return { username: user.username, token: accessToken };
    });

    // Events received, by the publish's sequence number.
    const emitted = new Map();
    const latencies = [];
    let received = 0;
    let receivedInWindow = 0;
    let windowEnd = Infinity;
    const onEvent = (name, data, receivedAt) => {
      if (name !== 'bench') return;
      const { sentAt } = JSON.parse(data);
      received += 1;
      if (receivedAt <= windowEnd) receivedInWindow += 1;
      latencies.push(receivedAt - sentAt);
    };

    process.stderr.write(`opening ${STREAMS} streams\n`);
    const openStarted = performance.now();
    const streams = await inBatches(
      users.flatMap((user, u) => Array.from({ length: PER_USER }, (_, k) => ({ user, index: u * PER_USER + k }))),
      50,
      async ({ user, index }) => {
        const stream = await openStream(service.url, user.token, index, onEvent);
        sockets.push(stream.request);
        return stream;
      },
    );
    const openMs = performance.now() - openStarted;

    process.stderr.write(`holding them for ${HOLD_MS / 1000} s\n`);
    const holdStart = performance.now();
    await delay(HOLD_MS);
    const holdEnd = performance.now();
    const held = processFigures(pid);
    const beats = streams.map((stream) => {
      const times = stream.heartbeats.filter((t) => t >= holdStart && t <= holdEnd);
      const edges = [holdStart, ...times, holdEnd];
      let gap = 0;
      for (let i = 1; i < edges.length; i += 1) gap = Math.max(gap, edges[i] - edges[i - 1]);
      return { count: times.length, gap };
    });
    const endedWhileHeld = streams.filter((stream) => stream.ended).length;

    process.stderr.write(`publishing for ${EMIT_MS / 1000} s from ${EMITTERS} clients\n`);
    const cpuBefore = processFigures(pid).cpuS;
    let publishes = 0;
    let queued = 0;
    let next = 0;
    const emitStart = performance.now();
    windowEnd = emitStart + EMIT_MS;
    const emitter = async () => {
      while (performance.now() < windowEnd) {
        const seq = next;
        next += 1;
        const user = users[seq % users.length];
        const delivered = await emitOnce(agent, service.url, {
          username: user.username,
          event: 'bench',
          data: { seq, sentAt: performance.now() },
        });
        queued += delivered;
        publishes += 1;
      }
    };
    await Promise.all(Array.from({ length: EMITTERS }, emitter));
    const emitEnd = performance.now();
    const drainDeadline = emitEnd + DRAIN_MS;
    while (received < queued && performance.now() < drainDeadline) await delay(20);
    const cpuAfter = processFigures(pid).cpuS;
    const endedTotal = streams.filter((stream) => stream.ended).length;

    latencies.sort((a, b) => a - b);
    const counts = beats.map((b) => b.count).sort((a, b) => a - b);
    const gaps = beats.map((b) => b.gap).sort((a, b) => a - b);
    const expectedBeats = HOLD_MS / HEARTBEAT_MS;
    const windowS = (emitEnd - emitStart) / 1000;
    const results = {
      streams: STREAMS,
      users: USERS,
      heartbeatMs: HEARTBEAT_MS,
      openMs,
      fdLimit: limit.soft,
      idle,
      held,
      heartbeats: {
        expectedPerStream: expectedBeats,
        min: counts[0],
        median: percentile(counts, 50),
        max: counts.at(-1),
        streamsBelowHalf: counts.filter((c) => c < expectedBeats / 2).length,
        maxGapMs: gaps.at(-1),
        endedWhileHeld,
      },
      publishing: {
        emitters: EMITTERS,
        windowS,
        publishes,
        publishesPerS: publishes / windowS,
        queued,
        received,
        receivedInWindowPerS: receivedInWindow / (EMIT_MS / 1000),
        deliveredPerS: received / windowS,
        missing: queued - received,
        serviceCpuS: cpuAfter - cpuBefore,
        streamsEnded: endedTotal,
        latencyMs: {
          p50: percentile(latencies, 50),
          p90: percentile(latencies, 90),
          p99: percentile(latencies, 99),
          max: latencies.at(-1),
        },
      },
      loadBefore,
      loadAfter: loadavg(),
    };
    report(results);
    if (options.json) writeFileSync(options.json, JSON.stringify(results, null, 2));
  } finally {
    for (const request of sockets) request.destroy();
    agent.destroy();
    await service.stop();
  }
}

function report(r) {
  const h = r.heartbeats;
  const p = r.publishing;
  const lines = [
    `${r.streams} session streams (${r.users} users × ${r.streams / r.users}), heartbeat every ${r.heartbeatMs} ms, ulimit -n ${r.fdLimit}`,
    `load average before ${r.loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${r.loadAfter.map((v) => v.toFixed(2)).join(' ')}`,
    '',
    '| service process | idle, no stream | streams open |',
    '|---|---|---|',
    `| RSS | ${fmt(r.idle.rssMiB)} MiB | ${fmt(r.held.rssMiB)} MiB |`,
    `| threads | ${r.idle.threads} | ${r.held.threads} |`,
    `| open files | ${r.idle.fds} | ${r.held.fds} |`,
    '',
    `all ${r.streams} opened in ${fmt(r.openMs, 0)} ms`,
    '',
    `| heartbeats while held | |`,
    '|---|---|',
    `| per stream, expected | ${fmt(h.expectedPerStream, 0)} |`,
    `| per stream, min / median / max | ${h.min} / ${h.median} / ${h.max} |`,
    `| longest gap on any stream | ${fmt(h.maxGapMs, 0)} ms |`,
    `| streams with under half the beats | ${h.streamsBelowHalf} |`,
    `| streams ended | ${h.endedWhileHeld} |`,
    '',
    `| publishing, ${p.emitters} clients for ${fmt(p.windowS)} s | |`,
    '|---|---|',
    `| publishes (POST /__test/events/emit) | ${p.publishes} (${fmt(p.publishesPerS, 0)}/s) |`,
    `| events queued on streams / received | ${p.queued} / ${p.received} (missing ${p.missing}) |`,
    `| **events delivered per second** | **${fmt(p.deliveredPerS, 0)}** (received within the window: ${fmt(p.receivedInWindowPerS, 0)}/s) |`,
    `| latency p50 / p90 / p99 / max | ${fmt(p.latencyMs.p50)} / ${fmt(p.latencyMs.p90)} / ${fmt(p.latencyMs.p99)} / ${fmt(p.latencyMs.max)} ms |`,
    `| service CPU time | ${fmt(p.serviceCpuS, 2)} s |`,
    `| streams ended by the end | ${p.streamsEnded} |`,
  ];
  console.log(lines.join('\n'));
}

if (!reexecWithMoreFiles()) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
