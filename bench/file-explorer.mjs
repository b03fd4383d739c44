// The workspace explorer in Chromium against the real service: a folder of
// 10,000 files listed (answer → rows painted) and sorted by each key, and
// its scroll jumped about, with the page's long tasks; the search
// over 1,000 text files of 10 KB (service time); and the upload of a 100 MB
// file through the page (throughput).
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn } from '../tests/lib/browser.mjs';
import { createTestUser, signInAs, startService } from '../tests/lib/service.mjs';
import { median, pageProbe, runBench } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    files: { type: 'string', default: '10000' },
    'search-files': { type: 'string', default: '1000' },
    'upload-mb': { type: 'string', default: '100' },
  },
});
const RUNS = Number(options.runs);
const FILES = Number(options.files);
const SEARCH_FILES = Number(options['search-files']);
const UPLOAD_MB = Number(options['upload-mb']);
const LONG_TASK_MS = 50;
const SORT_LABELS = ['大小', '类型', '扩展名', '修改时间', '名称'];

const fmt = (value) => (Number.isFinite(value) ? value.toFixed(1) : '—');

async function layOutFolder(root) {
  const big = join(root, 'big');
  await mkdir(big, { recursive: true });
  const extensions = ['txt', 'md', 'pdf', 'png', 'js', ''];
  for (let i = 0; i < FILES; i += 1) {
    const ext = extensions[i % extensions.length];
    await writeFile(join(big, `file-${String((i * 7919) % FILES).padStart(5, '0')}${ext ? `.${ext}` : ''}`), 'x'.repeat(i % 977));
  }
  const texts = join(root, 'texts');
  await mkdir(texts, { recursive: true });
  const line = 'the quick brown fox jumps over the lazy dog 0123456789\n';
  const body = line.repeat(Math.ceil(10240 / line.length)).slice(0, 10240);
  for (let i = 0; i < SEARCH_FILES; i += 1) {
    await writeFile(join(texts, `note-${i}.txt`), i % 100 === 0 ? `${body}\nneedle-${i} here\n` : body);
  }
}

/**
 * In the page: runs `act` (a click) and resolves with when the rows were put
 * in the document and painted, and how many rows the document holds then.
 * Only the rows near the view are drawn, in the task that has the answer
 * (or the click), so the first rows in the document are all there will be.
 */
function timeDraw({ selector, menuLabel }) {
  const probe = window.__pageProbe;
  const body = document.querySelector('#file-explorer .fe-body');
  return new Promise((resolve) => {
    const started = performance.now();
    const observer = new MutationObserver(() => {
      if (!body.querySelector('.file-item[data-path]')) return;
      observer.disconnect();
      const inserted = performance.now();
      probe.afterNextFrame((painted) => resolve({
        started, inserted, painted, drawn: body.querySelectorAll('.file-item[data-path]').length,
      }));
    });
    observer.observe(body, { childList: true, subtree: true });
    if (selector) document.querySelector(selector).click();
    if (menuLabel) {
      const item = [...document.querySelectorAll('.ui-menu__item')].find((el) => el.textContent === menuLabel);
      item.click();
    }
  });
}

/**
 * In the page: jumps the listing to each of `positions` (fractions of its
 * scroll) and resolves with the time from the jump to the next frame
 * painted, and whether a row was under the middle of the view in it.
 */
function timeScrolls(positions) {
  const probe = window.__pageProbe;
  const body = document.querySelector('#file-explorer .fe-body');
  const jumps = [];
  const jump = (i) => new Promise((resolve) => {
    if (i === positions.length) {
      resolve(jumps);
      return;
    }
    const started = performance.now();
    body.scrollTop = positions[i] * (body.scrollHeight - body.clientHeight);
    probe.afterNextFrame((painted) => {
      const box = body.getBoundingClientRect();
      const under = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      jumps.push({ started, painted, covered: Boolean(under?.closest('.file-item[data-path]')) });
      // The next jump from a frame of its own.
      requestAnimationFrame(() => resolve(jump(i + 1)));
    });
  });
  return jump(0);
}

const SCROLL_POSITIONS = [0.5, 1, 0.25, 0.75, 0, 0.9, 0.1, 0.6];

async function measureListing(browser, service, user) {
  const { context, page } = await openSignedIn(browser, service, user, { init: [[pageProbe, { parsedUrl: '/workspace/files?' }]] });
  try {
    await page.evaluate(async () => {
      const { Desktop } = await import('/js/desktop.js');
      await Desktop.whenLayoutReady();
      Desktop.openWindow('win-workspace');
    });
    await page.waitForSelector('#file-explorer .file-item[data-path="big"]');
    const load = await page.evaluate(timeDraw, { selector: '#file-explorer .file-item[data-path="big"]' });
    const answer = await page.evaluate(() => {
      const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/workspace/files?path=big')).at(-1);
      return { responseEnd: entry.responseEnd, serverMs: entry.responseStart - entry.requestStart, bytes: entry.encodedBodySize };
    });
    const sorts = [];
    for (const label of SORT_LABELS) {
      await page.click('#file-explorer .fe-sort');
      sorts.push({ label, ...(await page.evaluate(timeDraw, { menuLabel: label })) });
    }
    const scrolls = await page.evaluate(timeScrolls, SCROLL_POSITIONS);
    const longTasks = await page.evaluate(() => window.__pageProbe.longTasks);
    return { load, answer, sorts, scrolls, longTasks };
  } finally {
    await context.close();
  }
}

function longTasksIn(tasks, from, to) {
  return tasks.filter((task) => task.start <= to && task.start + task.duration >= from).map((task) => task.duration);
}

async function measureSearch(service, user) {
  const { accessToken } = await signInAs(service, user, crypto.randomUUID());
  const times = [];
  let answer = null;
  for (let i = 0; i < 5; i += 1) {
    const started = performance.now();
    const response = await fetch(`${service.url}/workspace/search`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      body: JSON.stringify({ query: 'needle-' }),
    });
    answer = await response.json();
    times.push(performance.now() - started);
  }
  return { times, total: answer?.content?.total, filenameTotal: answer?.filename?.total };
}

async function measureUpload(browser, service, user) {
  const { context, page } = await openSignedIn(browser, service, user);
  try {
    return await page.evaluate(async (megabytes) => {
      const { uploadFiles } = await import('/js/file-explorer/api.js');
      const file = new File([new Uint8Array(megabytes * 1024 * 1024).fill(120)], 'large.bin');
      const results = [];
      for (let i = 0; i < 3; i += 1) {
        let progressEvents = 0;
        const started = performance.now();
        await uploadFiles('mine', 'big-uploads', [file], () => {
          progressEvents += 1;
        });
        results.push({ ms: performance.now() - started, progressEvents });
      }
      return results;
    }, UPLOAD_MB);
  } finally {
    await context.close();
  }
}

async function main() {
  const loadBefore = loadavg();
  const service = await startService({ args: ['--test-hooks'] });
  let browser;
  try {
    browser = await launchChromium();
    const user = await createTestUser(service);
    const root = join(service.dataDir, 'workspaces', user.id);
    process.stderr.write(`laying out ${FILES} files and ${SEARCH_FILES} text files\n`);
    await layOutFolder(root);
    await mkdir(join(root, 'big-uploads'), { recursive: true });

    const runs = [];
    for (let i = 0; i < RUNS; i += 1) {
      runs.push(await measureListing(browser, service, user));
      process.stderr.write(`run ${i + 1} done\n`);
    }
    const lines = [
      `${FILES} files in one folder, ${RUNS} runs; medians, ms`,
      `load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadavg().map((v) => v.toFixed(2)).join(' ')}`,
      '',
      '| | server (request → first byte) | answer → rows painted | rows in the document | longest task | tasks over 50 ms |',
      '|---|---|---|---|---|---|',
    ];
    const loadRows = runs.map((run) => {
      const tasks = longTasksIn(run.longTasks, run.answer.responseEnd, run.load.painted);
      return {
        server: run.answer.serverMs,
        painted: run.load.painted - run.answer.responseEnd,
        drawn: run.load.drawn,
        longest: Math.max(0, ...tasks),
        over: tasks.filter((d) => d > LONG_TASK_MS).length,
      };
    });
    const med = (rows, key) => fmt(median(rows.map((row) => row[key])));
    lines.push(`| listing (${Math.round(runs[0].answer.bytes / 1024)} KiB answer) | ${med(loadRows, 'server')} | ${med(loadRows, 'painted')} | ${med(loadRows, 'drawn')} | ${med(loadRows, 'longest')} | ${loadRows.map((r) => r.over).join(' / ')} |`);
    lines.push('', '| sort by | click → rows painted | longest task | tasks over 50 ms |', '|---|---|---|---|');
    for (const [i, label] of SORT_LABELS.entries()) {
      const rows = runs.map((run) => {
        const sort = run.sorts[i];
        const tasks = longTasksIn(run.longTasks, sort.started, sort.painted);
        return {
          painted: sort.painted - sort.started,
          longest: Math.max(0, ...tasks),
          over: tasks.filter((d) => d > LONG_TASK_MS).length,
        };
      });
      lines.push(`| ${label} | ${med(rows, 'painted')} | ${med(rows, 'longest')} | ${rows.map((r) => r.over).join(' / ')} |`);
    }
    const jumps = runs.flatMap((run) => run.scrolls.map((jump) => {
      const tasks = longTasksIn(run.longTasks, jump.started, jump.painted);
      return { ms: jump.painted - jump.started, longest: Math.max(0, ...tasks), covered: jump.covered };
    }));
    lines.push('', `scroll jumps (${SCROLL_POSITIONS.length} per run to ${SCROLL_POSITIONS.join(', ')} of the scroll): `
      + `jump → next frame painted ${fmt(median(jumps.map((j) => j.ms)))} ms median, ${fmt(Math.max(...jumps.map((j) => j.ms)))} ms at most; `
      + `longest task ${fmt(Math.max(0, ...jumps.map((j) => j.longest)))} ms; rows in view in that frame: ${jumps.filter((j) => j.covered).length} of ${jumps.length}`);

    const search = await measureSearch(service, user);
    lines.push('', `search "needle-" over ${SEARCH_FILES} text files of 10 KB (and ${FILES} other names): `
      + `${fmt(median(search.times))} ms median of ${search.times.length} (${search.times.map(fmt).join(', ')}), `
      + `${search.total} content matches, ${search.filenameTotal} name matches`);

    const uploads = await measureUpload(browser, service, user);
    const rates = uploads.map((u) => UPLOAD_MB / (u.ms / 1000));
    lines.push('', `upload of ${UPLOAD_MB} MB through the page (one multipart request): `
      + `${uploads.map((u) => fmt(u.ms)).join(' / ')} ms, ${rates.map(fmt).join(' / ')} MB/s, `
      + `${uploads.map((u) => u.progressEvents).join(' / ')} progress events`);
    console.log(lines.join('\n'));
  } finally {
    await browser?.close();
    await service.stop();
  }
}

runBench(main);
