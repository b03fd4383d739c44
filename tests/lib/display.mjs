// A private X display for tests that open real windows. Reuses the
// caller's display when one is set (a developer watching the run).
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

/**
 * @returns {Promise<{ display: string, stop: () => Promise<void> }>}
 */
export async function startDisplay() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: async () => {} };
  // -displayfd makes Xvfb pick a free display and print its number once ready.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { errors = (errors + chunk).slice(-4096); });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].setEncoding('utf8').on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${errors}`)));
  });
  return {
    display: `:${number}`,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

/**
 * Starts a window manager (Openbox) on `display`, for tests of what only a
 * window manager does (maximising); resolves once it manages windows.
 * @returns {Promise<{ stop: () => Promise<void> }>}
 */
export async function startWindowManager(display) {
  const child = spawn('openbox', ['--sm-disable', '--startup', 'echo window-manager-ready'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { errors = (errors + chunk).slice(-4096); });
  await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      text += chunk;
      if (text.includes('window-manager-ready')) resolve();
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`openbox exited (${code}): ${errors}`)));
  });
  return {
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

const xdotool = (display, args) =>
  promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: display } });

// xdotool's search takes a pattern; this one matches the whole title only.
const exactly = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

/**
 * Types `keys` (xdotool key names such as 'ctrl+q') into the visible window
 * titled `title`, through the X server as a real keyboard would, so the
 * window's own key handling sees them before the focused widget does.
 */
export async function typeInWindow(display, title, keys) {
  await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', exactly(title),
    'windowfocus', '--sync', 'key', '--clearmodifiers', ...keys]);
}

/**
 * Where the visible window titled `title` is on the screen, as the X server
 * has it: everything the window draws, its title bar included.
 * @returns {Promise<{ x: number, y: number, width: number, height: number }>}
 */
export async function windowGeometry(display, title) {
  const { stdout } = await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', exactly(title),
    'getwindowgeometry', '--shell']);
  const value = (name) => Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(stdout)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

/**
 * Drives the native dialog titled `title`: `steps` are, in order, text to
 * type (`{ text }`), keys to press (`{ keys: [...] }`) or a pause for the
 * dialog to settle (`{ settle: ms }`: a completion list opens as one types).
 */
export async function driveDialog(display, title, steps) {
  await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', exactly(title), 'windowfocus', '--sync']);
  for (const step of steps) {
    if (step.text !== undefined) await xdotool(display, ['type', '--delay', '5', step.text]);
    else if (step.keys) await xdotool(display, ['key', '--clearmodifiers', ...step.keys]);
    else if (step.settle) await new Promise((resolve) => setTimeout(resolve, step.settle));
  }
}

/**
 * Chooses `folder` (an absolute path) in the native folder dialog titled
 * `title`: a typed "/" opens its location field (holding that "/"), the
 * rest of the path follows, Delete drops the name of a sole subfolder the
 * field may have completed (selected after the cursor), and Return on a
 * path ending in "/" chooses the folder itself.
 */
export function chooseFolderInDialog(display, title, folder) {
  return driveDialog(display, title, [
    { text: '/' }, { settle: 500 }, { text: `${folder.replace(/^\//, '')}/` }, { settle: 800 }, { keys: ['Delete', 'Return'] },
  ]);
}
