// The sidebar's conversation list of a user with 10,000 conversations, in
// the signed-in page in Chromium against the real service: how long after
// the answer the grouped first load is on screen, how long each page of
// "更早" takes from its answer to its items, and the page's long tasks.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn } from '../tests/lib/browser.mjs';
import { callService, createTestUser, startService } from '../tests/lib/service.mjs';
import { median, pageProbe, runBench } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    pages: { type: 'string', default: '20' },
    count: { type: 'string', default: '10000' },
    json: { type: 'string' },
  },
});
const RUNS = Number(options.runs);
const PAGES = Number(options.pages);
const COUNT = Number(options.count);

const FIRST_RENDER_TARGET_MS = 150;
const LONG_TASK_MS = 50;

const HEADER = '#conversation-list .conversation-group[data-group="earlier"] .conversation-group-header';
const LOAD_MORE = '#conversation-list .conversation-group[data-group="earlier"] .conversation-load-more';

/**
 * Init script after the page probe: the moment the list first holds an item
 * and the end of the frame that drew it. A mutation observer's callback runs
 * at the microtask checkpoint of the task that changed the tree, so
 * `firstInsert` is the end of the page's own work on the answer.
 */
function firstItemProbe() {
  const probe = window.__pageProbe;
  probe.firstInsert = null;
  probe.firstPaint = null;
  const observer = new MutationObserver(() => {
    if (!document.querySelector('#conversation-list .conversation-item')) return;
    observer.disconnect();
    probe.firstInsert = performance.now();
    probe.afterNextFrame((time) => {
      probe.firstPaint = time;
    });
  });
  observer.observe(document, { childList: true, subtree: true });
}

/** In the page: clicks `selector` and times the items it brings into "更早". */
function timePage(selector) {
  const probe = window.__pageProbe;
  const items = document.querySelector('#conversation-list .conversation-group[data-group="earlier"] .conversation-group-items');
  const countBefore = items.querySelectorAll('.conversation-item').length;
  return new Promise((resolve) => {
    const clicked = performance.now();
    const observer = new MutationObserver(() => {
      const count = items.querySelectorAll('.conversation-item').length;
      if (count <= countBefore) return;
      observer.disconnect();
      const inserted = performance.now();
      probe.afterNextFrame((painted) => {
        const answer = performance.getEntriesByType('resource')
          .filter((entry) => entry.name.includes('group=earlier') && entry.startTime >= clicked)
          .at(-1);
        const parsed = probe.parsed.filter((p) => p.url.includes('group=earlier') && p.time >= clicked).at(-1);
        resolve({
          clicked,
          parsed: parsed?.time ?? null,
          inserted,
          painted,
          responseEnd: answer?.responseEnd ?? null,
          serverMs: answer ? answer.responseStart - answer.requestStart : null,
          items: count,
          added: count - countBefore,
        });
      });
    });
    observer.observe(items, { childList: true, subtree: true });
    document.querySelector(selector).click();
  });
}

async function measureRun(browser, service, user) {
  const { context, page } = await openSignedIn(browser, service, user, { init: [[pageProbe, { parsedUrl: '/conversations?' }], firstItemProbe] });
  try {
    await page.waitForFunction(() => window.__pageProbe.firstPaint !== null);
    const first = await page.evaluate(() => {
      const probe = window.__pageProbe;
      const answer = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/conversations?') && entry.name.includes('grouped=1'));
      const list = document.getElementById('conversation-list');
      return {
        responseEnd: answer?.responseEnd ?? null,
        serverMs: answer ? answer.responseStart - answer.requestStart : null,
        transferSize: answer?.transferSize ?? null,
        parsed: probe.parsed.find((p) => p.url.includes('grouped=1'))?.time ?? null,
        inserted: probe.firstInsert,
        painted: probe.firstPaint,
        items: list.querySelectorAll('.conversation-item').length,
        listVisible: list.checkVisibility(),
      };
    });
    if (first.responseEnd === null) throw new Error('no resource timing entry for the grouped load');

    // The page's first click or key press anywhere unlocks its audio: that
    // costs a task of its own, timed here apart from the list's clicks.
    const firstGesture = await page.evaluate(() => {
      const started = performance.now();
      document.documentElement.click();
      return { started, ended: performance.now() };
    });
    const pages = [await page.evaluate(timePage, HEADER)];
    for (let i = 0; i < PAGES; i += 1) {
      await page.waitForSelector(LOAD_MORE);
      pages.push(await page.evaluate(timePage, LOAD_MORE));
    }
    const longTasks = await page.evaluate(() => window.__pageProbe.longTasks);
    return { first, firstGesture, pages, longTasks };
  } finally {
    await context.close();
  }
}

// --- statistics and report -----------------------------------------------------------

const fmt = (value) => (Number.isFinite(value) ? value.toFixed(1) : '—');

function summarise(run) {
  const pageFigures = run.pages.map((p) => ({
    toParsed: p.parsed - p.responseEnd,
    parsedToInserted: p.inserted - p.parsed,
    toInserted: p.inserted - p.responseEnd,
    toPainted: p.painted - p.responseEnd,
    clickToPainted: p.painted - p.clicked,
    serverMs: p.serverMs,
    items: p.items,
  }));
  // A task belongs to a measured window when it overlaps it: from the
  // answer (the click, for pages) to the painted frame.
  const windows = [
    { phase: 'first load', from: run.first.responseEnd, to: run.first.painted },
    { phase: 'first click (audio unlock)', from: run.firstGesture.started, to: run.firstGesture.ended },
    ...run.pages.map((p, i) => ({ phase: i === 0 ? 'opening 更早' : `page ${i}`, from: p.clicked, to: p.painted })),
  ];
  const phase = (task) => {
    const end = task.start + task.duration;
    const window = windows.find((w) => task.start <= w.to && end >= w.from);
    if (window) return window.phase;
    return task.start < run.first.responseEnd ? 'start-up' : 'between';
  };
  const tasks = run.longTasks.map((task) => ({ ...task, phase: phase(task) }));
  const measured = tasks.filter((task) => task.phase === 'first load' || task.phase.includes('更早') || task.phase.startsWith('page'));
  return {
    firstGestureMs: run.firstGesture.ended - run.firstGesture.started,
    first: {
      toParsed: run.first.parsed - run.first.responseEnd,
      parsedToInserted: run.first.inserted - run.first.parsed,
      toInserted: run.first.inserted - run.first.responseEnd,
      toPainted: run.first.painted - run.first.responseEnd,
      serverMs: run.first.serverMs,
      items: run.first.items,
      listVisible: run.first.listVisible,
    },
    pages: pageFigures,
    longest: Math.max(0, ...tasks.map((t) => t.duration)),
    longestMeasured: Math.max(0, ...measured.map((t) => t.duration)),
    over50: tasks.filter((t) => t.duration > LONG_TASK_MS),
  };
}

function report(summaries, { loadBefore, loadAfter }) {
  const med = (pick) => median(summaries.map(pick));
  const lines = [
    `${COUNT} conversations, ${RUNS} runs, ${PAGES} pages of "更早" after its first; medians of the runs, ms`,
    `load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`,
    '',
    '| | answer → page has it parsed | parsed → items in DOM (list code) | answer → items in DOM | answer → painted | server (request → first byte) | target |',
    '|---|---|---|---|---|---|---|',
  ];
  const firstPainted = med((s) => s.first.toPainted);
  lines.push(`| grouped first load (${summaries[0].first.items} items) | ${fmt(med((s) => s.first.toParsed))} | `
    + `${fmt(med((s) => s.first.parsedToInserted))} | ${fmt(med((s) => s.first.toInserted))} | `
    + `**${fmt(firstPainted)}** | ${fmt(med((s) => s.first.serverMs))} | ≤ ${FIRST_RENDER_TARGET_MS}: `
    + `${firstPainted <= FIRST_RENDER_TARGET_MS ? 'met' : 'NOT met'} |`);
  const pageRows = summaries[0].pages.length;
  const perPage = (pick) => Array.from({ length: pageRows }, (_, i) => median(summaries.map((s) => pick(s.pages[i]))));
  const columns = ['toParsed', 'parsedToInserted', 'toInserted', 'toPainted', 'serverMs'].map((key) => perPage((p) => p[key]));
  const clickToPainted = perPage((p) => p.clickToPainted);
  const items = summaries[0].pages.map((p) => p.items);
  lines.push(`| "更早" pages, median of ${pageRows} | ${columns.map((c) => fmt(median(c))).join(' | ')} | |`);
  lines.push(`| "更早" pages, slowest | ${columns.map((c) => fmt(Math.max(...c))).join(' | ')} | |`);
  lines.push('', '| page | items shown after | answer → parsed | parsed → DOM | answer → DOM | answer → painted | click → painted |',
    '|---|---|---|---|---|---|---|');
  for (let i = 0; i < pageRows; i += 1) {
    lines.push(`| ${i === 0 ? 'open' : i} | ${items[i]} | ${columns.slice(0, 4).map((c) => fmt(c[i])).join(' | ')} | ${fmt(clickToPainted[i])} |`);
  }
  lines.push('', `first click in the page (audio unlock), synchronous: ${summaries.map((s) => fmt(s.firstGestureMs)).join(' / ')} ms`);
  lines.push('', '| long tasks | per run |', '|---|---|');
  lines.push(`| longest, whole run | ${summaries.map((s) => fmt(s.longest)).join(' / ')} |`);
  lines.push(`| longest, first load and paging | ${summaries.map((s) => fmt(s.longestMeasured)).join(' / ')} |`);
  lines.push(`| over ${LONG_TASK_MS} ms (phase: duration) | ${summaries.map((s) => s.over50.map((t) => `${t.phase}: ${fmt(t.duration)}`).join(', ') || 'none').join(' / ')} |`);
  if (summaries.some((s) => !s.first.listVisible)) lines.push('', 'note: the list was not visible in some run');
  console.log(lines.join('\n'));
}

async function main() {
  const loadBefore = loadavg();
  const service = await startService({ args: ['--test-hooks'] });
  let browser;
  try {
    browser = await launchChromium();
    const user = await createTestUser(service);
    process.stderr.write(`creating ${COUNT} conversations\n`);
    const { status, body } = await callService(service, 'POST', '/__test/conversations/bulk', {
      body: { username: user.username, count: COUNT, kind: 'ai', spreadDays: 400 },
    });
    if (status !== 200) throw new Error(`bulk creation failed: ${status} ${JSON.stringify(body)}`);
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) {
      const run = await measureRun(browser, service, user);
      runs.push(run);
      const s = summarise(run);
      process.stderr.write(`run ${i + 1}: first load painted ${fmt(s.first.toPainted)} ms after the answer, `
        + `pages median ${fmt(median(s.pages.map((p) => p.toPainted)))} ms, longest task ${fmt(s.longest)} ms\n`);
    }
    const summaries = runs.map(summarise);
    report(summaries, { loadBefore, loadAfter: loadavg() });
    if (options.json) writeFileSync(options.json, JSON.stringify({ runs, summaries }, null, 2));
  } finally {
    await browser?.close();
    await service.stop();
  }
}

runBench(main);
