// Starts the real local service for a test file: a fresh data folder, an
// ephemeral port, and the page folder of this checkout.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const pageDir = join(repoRoot, 'frontend', 'src');

// A build placed elsewhere (another build type, an installed copy) can be
// named with UVRA_SERVICE_BIN; the default is this checkout's build.
const defaultBinary = join(repoRoot, 'build', 'service', 'uvra-service');

const LISTENING = /^uvra-service listening on (http:\/\/127\.0\.0\.1:\d+)\s*$/m;

// How long a SIGTERM may take before the service counts as hung. Only a
// guard against a stuck test run; no test measures it.
const EXIT_GRACE_MS = 10_000;

// Keeps the last part of the service's output for failure messages, and keeps
// draining the pipes: a full pipe would block the service mid-test.
function captureOutput(child) {
  let text = '';
  const append = (chunk) => {
    text = (text + chunk).slice(-16_384);
  };
  child.stdout.setEncoding('utf8').on('data', append);
  child.stderr.setEncoding('utf8').on('data', append);
  return () => text;
}

function waitForListening(child, output) {
  return new Promise((resolve, reject) => {
    const onData = () => {
      const match = LISTENING.exec(output());
      if (match) {
        cleanup();
        resolve(match[1]);
      }
    };
    const onExit = (code, signal) => {
      cleanup();
      reject(new Error(`uvra-service exited before listening (code ${code}, signal ${signal}):\n${output()}`));
    };
    const onError = (err) => {
      cleanup();
      reject(err);
    };
    const cleanup = () => {
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      child.off('error', onError);
    };
    // Registered after captureOutput's listener, so output() already holds the chunk.
    child.stdout.on('data', onData);
    child.once('exit', onExit);
    child.once('error', onError);
  });
}

function waitForExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

/**
 * Starts uvra-service and resolves once it listens.
 * @param {{ binary?: string, args?: string[] }} [options] `args` go after the defaults, so a flag
 *   given there (a fixed `--port`, for instance) overrides the default one
 * @returns {Promise<{ url: string, dataDir: string, output: () => string, stop: () => Promise<void> }>}
 */
export async function startService({ binary = process.env.UVRA_SERVICE_BIN || defaultBinary, args = [] } = {}) {
  if (!existsSync(binary)) {
    throw new Error(`uvra-service not found at ${binary}; build the service first`);
  }
  const dataDir = await mkdtemp(join(tmpdir(), 'uvra-service-test-'));
  const child = spawn(binary, ['--port', '0', '--data-dir', dataDir, '--page-dir', pageDir, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = captureOutput(child);

  let url;
  try {
    url = await waitForListening(child, output);
  } catch (err) {
    child.kill('SIGKILL');
    await waitForExit(child);
    await rm(dataDir, { recursive: true, force: true });
    throw err;
  }

  let stopping = null;
  const stop = () => {
    stopping ??= (async () => {
      try {
        child.kill('SIGTERM');
        let timer;
        const exited = await Promise.race([
          waitForExit(child).then(() => true),
          new Promise((resolve) => {
            timer = setTimeout(() => resolve(false), EXIT_GRACE_MS);
          }),
        ]);
        clearTimeout(timer);
        if (!exited) {
          child.kill('SIGKILL');
          await waitForExit(child);
          throw new Error(`uvra-service did not exit on SIGTERM:\n${output()}`);
        }
      } finally {
        await rm(dataDir, { recursive: true, force: true });
      }
    })();
    return stopping;
  };

  // A crash: no chance to finish anything it was doing.
  const crash = async () => {
    stopping ??= (async () => {
      try {
        child.kill('SIGKILL');
        await waitForExit(child);
      } finally {
        await rm(dataDir, { recursive: true, force: true });
      }
    })();
    return stopping;
  };

  return { url, dataDir, output, stop, crash };
}

/**
 * One JSON request to a running service, as a test (not the page) makes it.
 * Resolves with the status and the parsed body (null when the body is not JSON).
 * @param {{ url: string }} service
 * @param {string} method
 * @param {string} path
 * @param {{ body?: unknown, token?: string, headers?: Record<string, string> }} [options]
 */
export async function callService(service, method, path, { body, token, headers = {} } = {}) {
  const response = await fetch(`${service.url}${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: response.status, body: json };
}

let userSerial = 0;

/**
 * Creates a user through the service's test hooks (`--test-hooks`) and
 * resolves with its record plus the password. Names are
 * unique per test run.
 * @param {{ url: string }} service
 * @param {{ role?: string, username?: string, password?: string, tenantID?: string, tenantName?: string, balance?: number }} [fields]
 */
export async function createTestUser(service, { role = 'user', username, password = 'secret-pass', ...rest } = {}) {
  userSerial += 1;
  const name = username ?? `${role.replace(/[^a-z]/g, '')}${userSerial}-${process.pid}`;
  const { status, body } = await callService(service, 'POST', '/__test/users', {
    body: { username: name, password, role, ...rest },
  });
  if (status < 200 || status >= 300 || !body?.user) {
    throw new Error(`creating test user ${name} failed: ${status} ${JSON.stringify(body)}`);
  }
  return { ...body.user, password };
}

/** Signs in from the test side; resolves with `{ user, accessToken, refreshToken }` or throws. */
export async function signInAs(service, { username, password }, deviceId) {
  const { status, body } = await callService(service, 'POST', '/auth/login', {
    body: { username, password, deviceId },
    headers: { 'X-Device-ID': deviceId },
  });
  if (status < 200 || status >= 300) throw new Error(`sign-in of ${username} failed: ${status} ${JSON.stringify(body)}`);
  return body;
}
