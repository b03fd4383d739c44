// The first click in a freshly signed-in page, each in a browser of its own
// (some costs, such as the audio system's start, are paid once a browser),
// in Chromium against the real service: how long its event handlers run and how long until the next
// paint (the Event Timing API's first-input entry), and the longest task
// from the click on, while the page does nothing else. The click lands on
// the sidebar's header, where it presses nothing: what it costs is what the
// page does for any first click. Then the first tone is played (as a
// notification would), and the longest task from it on is taken too: the
// audio context is made for it.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn } from '../tests/lib/browser.mjs';
import { createTestUser, startService } from '../tests/lib/service.mjs';
import { median, pageProbe, runBench } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '7' },
  },
});
const RUNS = Number(options.runs);
// What the page does after a click may end in a task of its own; this long
// after it, anything the click set off has run.
const AFTER_CLICK_MS = 1500;
const LONG_TASK_MS = 50;

/** In the page: the first input's timing, and the long tasks that began at it or after. */
function readFirstClick() {
  const [entry] = performance.getEntriesByType('first-input');
  if (!entry) return null;
  const tasks = window.__pageProbe.longTasks.filter((task) => task.start + task.duration >= entry.startTime);
  return {
    type: entry.name,
    handlers: entry.processingEnd - entry.processingStart,
    toPaint: entry.duration,
    tasks: tasks.map((task) => task.duration),
  };
}

async function measureRun(service, user) {
  const browser = await launchChromium();
  try {
    const { page } = await openSignedIn(browser, service, user, { init: [pageProbe] });
    await page.click('.sidebar-header', { position: { x: 4, y: 4 } });
    await page.waitForTimeout(AFTER_CLICK_MS);
    const measured = await page.evaluate(readFirstClick);
    if (!measured) throw new Error('the page recorded no first input');
    const { tasks, ...timing } = measured;
    const toneTasks = await page.evaluate(async (settleMs) => {
      const started = performance.now();
      const { playTone } = await import('/js/notification.js');
      await playTone('default', 0);
      await new Promise((resolve) => setTimeout(resolve, settleMs));
      return window.__pageProbe.longTasks.filter((task) => task.start + task.duration >= started).map((task) => task.duration);
    }, AFTER_CLICK_MS);
    return {
      ...timing,
      longest: Math.max(0, ...tasks),
      over: tasks.filter((duration) => duration > LONG_TASK_MS).length,
      toneLongest: Math.max(0, ...toneTasks),
    };
  } finally {
    await browser.close();
  }
}

const fmt = (value) => (Number.isFinite(value) ? value.toFixed(1) : '—');

async function main() {
  const loadBefore = loadavg();
  const service = await startService({ args: ['--test-hooks'] });
  try {
    const user = await createTestUser(service);
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await measureRun(service, user));
    const row = (label, pick) => `| ${label} | ${fmt(median(runs.map(pick)))} | ${runs.map((r) => fmt(pick(r))).join(' / ')} |`;
    console.log([
      `${RUNS} fresh browsers, one click each; load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadavg().map((v) => v.toFixed(2)).join(' ')}`,
      '',
      '| ms | median | per run |',
      '|---|---|---|',
      row('first click: its event handlers', (r) => r.handlers),
      row('first click: to the next paint', (r) => r.toPaint),
      row('longest task from the click on', (r) => r.longest),
      `| tasks over ${LONG_TASK_MS} ms from the click on | | ${runs.map((r) => r.over).join(' / ')} |`,
      row('then the first tone: longest task from it on', (r) => r.toneLongest),
    ].join('\n'));
  } finally {
    await service.stop();
  }
}

runBench(main);
