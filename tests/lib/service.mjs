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

  return { url, dataDir, output, stop };
}
