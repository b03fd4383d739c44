// Children of the external program as the page starts them through the
// bridge: output in order and one close after it, standard input in call
// order, the refusal of any other program, and no process left behind by a
// kill or by the window closing, a wrapper's own children included.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from '../lib/webdriver.mjs';
import { buildDir, useDesktopSession } from '../lib/desktop.mjs';

const e2e = useDesktopSession({ launch: false });

// Alive: in the process table and not a zombie waiting to be reaped.
function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0] !== 'Z';
  } catch {
    return false;
  }
}

async function gone(pids, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(alive)) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

// In the page: starts the runtime with `script`, keeps what it says in
// window.__child, and answers its pid.
const startChild = (session, script, { ignoreTerm = false } = {}) => session.execute(`
  const [script] = arguments;
  const log = window.__child = { out: '', err: '', closes: [], order: [] };
  return window.__SHELL__.shell.spawn('binaries/node', ['-e', script], { sidecar: true, env: { UVRA_CHILD_TEST: 'yes' } }, {
    onStdout: (text) => { log.out += text; log.order.push('out'); },
    onStderr: (text) => { log.err += text; log.order.push('err'); },
    onClose: (end) => { log.closes.push(end); log.order.push('close'); },
  }).then((child) => { window.__handle = child; return child.pid; });`, ignoreTerm ? script.replace('/*TERM*/', "process.on('SIGTERM', () => {});") : script);

const childLog = (session) => session.execute('return window.__child');

async function closedLog(session) {
  for (let i = 0; i < 400; i += 1) {
    const log = await childLog(session);
    if (log.closes.length > 0) return log;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('the child never closed');
}

// Reads lines; "quit" ends it with code 3 after a last line on each stream.
const ECHO = `
  console.log('env=' + process.env.UVRA_CHILD_TEST);
  let buffer = '';
  process.stdin.on('data', (chunk) => {
    buffer += chunk;
    let cut;
    while ((cut = buffer.indexOf('\\n')) >= 0) {
      const line = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 1);
      if (line === 'quit') { process.stderr.write('bye\\n'); process.stdout.write('last é\\n', () => process.exit(3)); return; }
      process.stdout.write('got ' + line + '\\n');
    }
  });`;

// Starts a grandchild in the same group, reports both pids, then waits.
const WRAPPER = `
  const { spawn } = require('node:child_process');
  const grandchild = spawn(process.execPath, ['-e', "/*TERM*/ setInterval(() => {}, 1000)"], { stdio: 'ignore' });
  /*TERM*/
  console.log(JSON.stringify({ grandchild: grandchild.pid }));
  setInterval(() => {}, 1000);`;

describe('children of the runtime', { timeout: 120_000 }, () => {
  let session;
  before(async () => { session = await e2e.desktop.launch(); });
  after(async () => { await session?.close().catch(() => {}); });

  test('input reaches the child in call order; output and the end arrive in order, the close once', async () => {
    const pid = await startChild(session, ECHO);
    assert.ok(pid > 0);
    await session.execute(`const h = window.__handle;
      return Promise.all([h.write('one\\n'), h.write(new TextEncoder().encode('two\\n')), h.write('quit\\n')]);`);
    const log = await closedLog(session);
    assert.equal(log.out, 'env=yes\ngot one\ngot two\nlast é\n');
    assert.equal(log.err, 'bye\n');
    assert.deepEqual(log.closes, [{ code: 3, signal: null }]);
    assert.equal(log.order.at(-1), 'close');
    const late = await session.execute(`return window.__handle.kill().then(() => 'killed', (e) => String(e))`);
    assert.match(late, /shell\.kill failed: the child has ended/);
    assert.equal(await gone([pid]), true);
  });

  test('another program, or the runtime not marked as shipped with the host, does not start', async () => {
    const outcomes = await session.execute(`
      const settle = (p) => p.then(() => 'started', (e) => String(e));
      const spawn = (program, sidecar) => window.__SHELL__.shell.spawn(program, ['-e', '1'], { sidecar });
      return Promise.all([settle(spawn('/bin/sh', true)), settle(spawn('binaries/../binaries/node', true)),
                          settle(spawn('node', true)), settle(spawn('binaries/node', false))]);`);
    for (const outcome of outcomes) assert.match(outcome, /shell\.spawn refused/);
  });

  for (const ignoreTerm of [false, true]) {
    test(`a kill ends the child and what it started${ignoreTerm ? ', also when they ignore SIGTERM' : ''}`, async () => {
      const pid = await startChild(session, WRAPPER, { ignoreTerm });
      let grandchild;
      for (let i = 0; i < 400 && !grandchild; i += 1) {
        const { out } = await childLog(session);
        if (out.includes('\n')) grandchild = JSON.parse(out).grandchild;
        else await new Promise((resolve) => setTimeout(resolve, 25));
      }
      assert.ok(alive(pid) && alive(grandchild));
      await session.execute('return window.__handle.kill()');
      assert.equal(await gone([pid, grandchild]), true, 'no survivor');
      const { closes } = await closedLog(session);
      assert.equal(closes.length, 1);
    });
  }
});

test('closing the window ends every child and what it started', { timeout: 120_000 }, async () => {
  const session = await e2e.desktop.launch();
  let pids;
  try {
    const pid = await startChild(session, WRAPPER, { ignoreTerm: true });
    let grandchild;
    for (let i = 0; i < 400 && !grandchild; i += 1) {
      const { out } = await childLog(session);
      if (out.includes('\n')) grandchild = JSON.parse(out).grandchild;
      else await new Promise((resolve) => setTimeout(resolve, 25));
    }
    pids = [pid, grandchild];
    assert.ok(pids.every(alive));
  } finally {
    await session.close();
  }
  assert.equal(await gone(pids), true, 'no survivor after the window closed');
});

test('an installed host finds the runtime beside it, started through the command in the program folder', { timeout: 120_000 }, async () => {
  const prefix = await mkdtemp(join(tmpdir(), 'uvra-install-'));
  try {
    const installed = spawnSync('cmake', ['--install', buildDir, '--prefix', prefix], { encoding: 'utf8' });
    assert.equal(installed.status, 0, installed.stderr);
    const session = await Session.open(e2e.desktop.driver.url, join(prefix, 'bin', 'uvra-desktop'));
    try {
      await startChild(session, 'console.log(process.version)');
      assert.equal((await closedLog(session)).out.trim(), process.version);
    } finally {
      await session.close().catch(() => {});
    }
  } finally {
    await rm(prefix, { recursive: true, force: true });
  }
});
