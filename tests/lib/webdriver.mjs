// A small W3C WebDriver client for driving the desktop host through
// WebKitWebDriver: start a driver, open a session on the host binary,
// run scripts, read and set the window, click.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const error = payload?.value;
    throw new Error(`WebDriver ${method} ${path}: ${error?.error ?? response.status} ${error?.message ?? ''}`);
  }
  return payload.value;
}

/**
 * Starts WebKitWebDriver with the given environment (the host it launches
 * inherits it: display, XDG folders).
 * @returns {Promise<{ url: string, pid: number, output: () => string, stop: () => Promise<void> }>}
 */
export async function startDriver({ env }) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  const append = (chunk) => { text = (text + chunk).slice(-32_768); };
  child.stdout.setEncoding('utf8').on('data', append);
  child.stderr.setEncoding('utf8').on('data', append);
  const url = `http://127.0.0.1:${port}`;
  // The driver has no readiness line; its status endpoint answers once it listens.
  for (let attempt = 0; ; attempt += 1) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${text}`);
    try {
      const status = await request(url, 'GET', '/status');
      if (status.ready !== false) break;
    } catch (error) {
      if (attempt > 200) throw new Error(`WebKitWebDriver did not start: ${error.message}\n${text}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return {
    url,
    pid: child.pid,
    output: () => text,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

export class Session {
  constructor(driverUrl, id) {
    this.base = `${driverUrl}/session/${id}`;
    this.driverUrl = driverUrl;
    this.id = id;
  }

  /** Opens a session on the host binary in automation mode. */
  static async open(driverUrl, binary) {
    const value = await request(driverUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    });
    return new Session(driverUrl, value.sessionId);
  }

  /** Runs a function body in the page; a returned promise is awaited. */
  execute(script, ...args) {
    return request(this.base, 'POST', '/execute/sync', { script, args });
  }

  /** Polls a script until it returns a truthy value. */
  async waitFor(script, { timeout = 15_000, interval = 50, message = script } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(script);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${message}`);
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }

  url() { return request(this.base, 'GET', '/url'); }
  navigate(url) { return request(this.base, 'POST', '/url', { url }); }
  refresh() { return request(this.base, 'POST', '/refresh', {}); }
  windowRect() { return request(this.base, 'GET', '/window/rect'); }
  setWindowRect(rect) { return request(this.base, 'POST', '/window/rect', rect); }

  async find(selector) {
    const value = await request(this.base, 'POST', '/element', { using: 'css selector', value: selector });
    return value[ELEMENT];
  }

  async click(selector) {
    const element = await this.find(selector);
    return request(this.base, 'POST', `/element/${element}/click`, {});
  }

  /** The text of the page's open alert, once one is open. */
  async waitForAlert({ timeout = 15_000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        return await request(this.base, 'GET', '/alert/text');
      } catch (error) {
        if (!/no such alert/.test(error.message) || Date.now() > deadline) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** Whether an alert is open now. */
  async alertOpen() {
    try {
      await request(this.base, 'GET', '/alert/text');
      return true;
    } catch (error) {
      if (/no such alert/.test(error.message)) return false;
      throw error;
    }
  }

  /** A PNG of what the window shows now. */
  async screenshot() {
    return Buffer.from(await request(this.base, 'GET', '/screenshot'), 'base64');
  }

  /** A PNG of what the element under `selector` shows now. */
  async elementScreenshot(selector) {
    const element = await this.find(selector);
    return Buffer.from(await request(this.base, 'GET', `/element/${element}/screenshot`), 'base64');
  }

  acceptAlert() { return request(this.base, 'POST', '/alert/accept', {}); }

  close() { return request(this.driverUrl, 'DELETE', `/session/${this.id}`); }
}
