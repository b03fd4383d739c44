// A long AI conversation (1,000 messages in 250 turns) opened in the chat
// view of the signed-in page in Chromium against the real service: how long
// after the history answer the latest message is on screen, then, scrolling
// up through every older page, how far the rows on screen move when a page
// is put above them and how long each page takes from its answer to paint.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn } from '../tests/lib/browser.mjs';
import { callService, createTestUser, startService } from '../tests/lib/service.mjs';
import { median, pageProbe, runBench, verdict } from './lib/page-probe.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    turns: { type: 'string', default: '250' },
    pages: { type: 'string' },
    viewport: { type: 'string', default: '1280x720' },
    json: { type: 'string' },
    trace: { type: 'boolean', default: false },
  },
});
const RUNS = Number(options.runs);
const TRACE = options.trace;
const TURNS = Number(options.turns);
const PAGE_LIMIT = options.pages === undefined ? Infinity : Number(options.pages);
const [VIEW_WIDTH, VIEW_HEIGHT] = options.viewport.split('x').map(Number);

const OPEN_TARGET_MS = 100;
const SHIFT_TOLERANCE_PX = 1;
const LONG_TASK_MS = 50;
// The view keeps the end in view this long after drawing history.
const SETTLE_WAIT_MS = 800;

// ---- the conversation --------------------------------------------------------------

const ANSWER = [
  '根据工作区里的文件，我整理了下面几点：',
  '',
  '1. **目标**：先把数据按月份汇总，再找出波动最大的三个类别。',
  '2. **步骤**：读取 `ledger.csv`，按 `category` 分组，计算每月的合计与环比。',
  '3. **结果**：交通和餐饮的波动最大，其次是办公用品。',
  '',
  '如果需要，我可以把结果写成一份报告，或者画成图表放进工作区。',
  'The totals are in `notes/summary.md`; each line is one category with its monthly figures.',
].join('\n');

function toolPart(tool, displayName, icon, input, output, at) {
  return {
    type: 'tool',
    tool,
    displayName,
    icon,
    category: 'workspace',
    state: { status: 'completed', input, output, time: { start: at, end: at + 40 } },
  };
}

/** The four messages of turn `n`: the question, two tool steps, the answer. */
function turnMessages(n) {
  const at = Date.now();
  return [
    { role: 'user', text: `第 ${n} 个问题：请帮我看看这个月的账目有什么异常？` },
    {
      role: 'assistant',
      finish: 'tool-calls',
      parts: [
        { type: 'reasoning', text: '先看看工作区里已有哪些文件。', time: { start: at, end: at + 20 } },
        toolPart('list_files', '查看文件', '📁', { path: '' }, 'ledger.csv (18342 字节)\nnotes/\n', at),
      ],
    },
    {
      role: 'assistant',
      finish: 'tool-calls',
      parts: [
        toolPart('read_file', '读取文件', '📄', { path: 'ledger.csv' }, 'date,category,amount\n2024-05-01,交通,32.5\n…', at),
        toolPart('write_note', '写笔记', '📝', { path: 'notes/summary.md', content: '# 汇总\n' }, '已写入 notes/summary.md（12 字节）', at),
      ],
    },
    {
      role: 'assistant',
      finish: 'stop',
      tokens: 1200 + n * 40,
      parts: [{ type: 'text', text: `（第 ${n} 轮）${ANSWER}`, isFinishMessage: true }],
    },
  ];
}

async function createConversation(service, user) {
  const hook = async (path, body) => {
    const { status, body: answer } = await callService(service, 'POST', path, { body });
    if (status !== 200) throw new Error(`${path} answered ${status}: ${JSON.stringify(answer)}`);
    return answer;
  };
  const conversation = await hook('/__test/conversations', { username: user.username, kind: 'ai', title: '长对话' });
  let last = null;
  for (let n = 1; n <= TURNS; n += 1) {
    for (const message of turnMessages(n)) {
      last = await hook(`/__test/conversations/${conversation.id}/messages`, { ...message, announce: 'none' });
    }
  }
  // The page opens the newest conversation at start; this one is newer, so
  // the long one is opened by the click that is timed.
  await hook('/__test/conversations', { username: user.username, kind: 'ai', title: '另一个会话' });
  return { conversation, lastMessageId: last.id };
}

// ---- in the page -------------------------------------------------------------------

/** In the page: opens the conversation from the list and times its newest turns. */
function timeOpen({ conversationId, lastMessageId }) {
  const probe = window.__pageProbe;
  const selector = `#${CSS.escape(`msg-${lastMessageId}`)}`;
  return new Promise((resolve) => {
    const clicked = performance.now();
    const observer = new MutationObserver(() => {
      if (!document.querySelector(`.im-chat-view .im-message-list ${selector}`)) return;
      observer.disconnect();
      const inserted = performance.now();
      probe.afterNextFrame((painted) => {
        const answer = performance.getEntriesByType('resource')
          .filter((entry) => entry.name.includes('/messages?turns=') && !entry.name.includes('beforeTurnId') && entry.startTime >= clicked)
          .at(-1);
        const parsed = probe.parsed.filter((p) => !p.url.includes('beforeTurnId') && p.time >= clicked).at(-1);
        const list = document.querySelector('.im-chat-view .im-message-list');
        const row = document.querySelector(selector).getBoundingClientRect();
        const box = list.getBoundingClientRect();
        resolve({
          clicked,
          responseEnd: answer?.responseEnd ?? null,
          serverMs: answer ? answer.responseStart - answer.requestStart : null,
          parsed: parsed?.time ?? null,
          inserted,
          painted,
          rows: list.querySelectorAll('.im-message-row').length,
          latestVisible: row.bottom > box.top && row.top < box.bottom,
        });
      });
    });
    observer.observe(document, { childList: true, subtree: true });
    document.querySelector(`.conversation-item[data-conversation-id="${CSS.escape(conversationId)}"]`).click();
  });
}

/**
 * In the page: scrolls the list to its top, which brings the next older page,
 * and measures where the row that was at the top of the view is before the
 * page arrives, after each insertion of its rows (the view draws a page a
 * few turns at a time, with `aria-busy` on the list until the last) and
 * after the paint that follows the last. Resolves with null when there is no
 * older page left.
 */
function timeOlderPage() {
  const probe = window.__pageProbe;
  const list = document.querySelector('.im-chat-view .im-message-list');
  if (!list.querySelector(':scope > .top-sentinel')) return null;
  const rowCount = () => list.querySelectorAll('.im-message-row').length;
  const countBefore = rowCount();
  list.scrollTo({ top: 0, behavior: 'instant' });
  const reference = [...list.children].find((el) => !el.classList.contains('top-sentinel') && el.getBoundingClientRect().height > 0);
  const top = () => reference.getBoundingClientRect().top;
  const before = top();
  const scrolled = performance.now();
  return new Promise((resolve) => {
    const insertions = [];
    const observer = new MutationObserver(() => {
      const rows = rowCount();
      if (rows <= (insertions.at(-1)?.rows ?? countBefore)) return;
      insertions.push({ time: performance.now(), top: top(), rows });
      if (list.getAttribute('aria-busy') === 'true') return;
      observer.disconnect();
      probe.afterNextFrame((painted) => {
        const atPaint = top();
        const answer = performance.getEntriesByType('resource')
          .filter((entry) => entry.name.includes('beforeTurnId') && entry.startTime >= scrolled)
          .at(-1);
        const parsed = probe.parsed.filter((p) => p.url.includes('beforeTurnId') && p.time >= scrolled).at(-1);
        resolve({
          scrolled,
          responseEnd: answer?.responseEnd ?? null,
          serverMs: answer ? answer.responseStart - answer.requestStart : null,
          parsed: parsed?.time ?? null,
          inserted: insertions[0].time,
          drawn: insertions.at(-1).time,
          slices: insertions.length,
          painted,
          before,
          atInserts: insertions.map((i) => i.top),
          atPaint,
          rows: rowCount(),
          added: rowCount() - countBefore,
        });
      });
    });
    observer.observe(list, { childList: true });
  });
}

async function measureRun(browser, service, user, { conversation, lastMessageId }) {
  const { context, page, record } = await openSignedIn(browser, service, user, { init: [[pageProbe, { parsedUrl: '/messages?turns=', reader: 'text' }]] });
  try {
    await page.setViewportSize({ width: VIEW_WIDTH, height: VIEW_HEIGHT });
    await page.waitForSelector(`.conversation-item[data-conversation-id="${conversation.id}"]`);
    const open = await page.evaluate(timeOpen, { conversationId: conversation.id, lastMessageId });
    if (open.responseEnd === null) throw new Error('no resource timing entry for the first history page');
    await page.waitForTimeout(SETTLE_WAIT_MS);
    if (TRACE) await browser.startTracing(page, { categories: ['toplevel', '__metadata'] });
    const pages = [];
    while (pages.length < PAGE_LIMIT) {
      const measured = await page.evaluate(timeOlderPage);
      if (measured === null) break;
      pages.push(measured);
    }
    const cpuTasks = TRACE ? mainThreadTasks(await browser.stopTracing()) : null;
    const end = await page.evaluate(() => {
      const list = document.querySelector('.im-chat-view .im-message-list');
      const ids = [...list.querySelectorAll('.im-message-row, .turn-step')].map((el) => el.dataset.messageId);
      // Steps sit inside their answer's row, so the order is read from the rows alone.
      const rowIds = [...list.querySelectorAll('.im-message-row')].map((el) => el.dataset.messageId);
      let outOfOrder = 0;
      for (let i = 1; i < rowIds.length; i += 1) if (rowIds[i] < rowIds[i - 1]) outOfOrder += 1;
      return {
        rows: list.querySelectorAll('.im-message-row').length,
        steps: list.querySelectorAll('.turn-step').length,
        distinct: new Set(ids).size,
        drawn: ids.length,
        outOfOrder,
        catchUps: performance.getEntriesByType('resource').filter((e) => e.name.includes('/messages?after=')).map((e) => e.name.replace(/^.*\?/, '?')),
        longTasks: window.__pageProbe.longTasks,
      };
    });
    return { open, pages, end, cpuTasks, pageErrors: record.pageErrors.map(String) };
  } finally {
    await context.close();
  }
}

/**
 * The page's main-thread tasks in a Chromium trace, each as the CPU time the
 * thread spent in it (ms): on a busy machine a task's wall time is mostly
 * the wait for a core. The page's renderer is the one that ran the most.
 */
function mainThreadTasks(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents;
  const mainThreads = new Set(events
    .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.name.endsWith('RunTask') || typeof e.tdur !== 'number') continue;
    const key = `${e.pid}:${e.tid}`;
    if (!mainThreads.has(key)) continue;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e.tdur / 1000);
  }
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  return [...byThread.values()].sort((a, b) => sum(b) - sum(a))[0] ?? [];
}

// ---- statistics and report -----------------------------------------------------------

const fmt = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '—');

function summarise(run) {
  const { open, pages } = run;
  const pageTimes = pages.map((p) => p.painted - p.responseEnd);
  const shifts = pages.flatMap((p) => [...p.atInserts, p.atPaint].map((top) => top - p.before));
  const from = open.responseEnd;
  const measuredTasks = run.end.longTasks.filter((t) => t.start + t.duration >= open.clicked);
  return {
    open: {
      toParsed: open.parsed - from,
      toInserted: open.inserted - from,
      toPainted: open.painted - from,
      clickToPainted: open.painted - open.clicked,
      serverMs: open.serverMs,
      rows: open.rows,
      latestVisible: open.latestVisible,
    },
    pages: pages.length,
    pageMedian: median(pageTimes),
    pageMax: Math.max(...pageTimes),
    pageParsedToInserted: median(pages.map((p) => p.inserted - p.parsed)),
    pageParsedToDrawn: median(pages.map((p) => p.drawn - p.parsed)),
    slices: median(pages.map((p) => p.slices)),
    pageServer: median(pages.map((p) => p.serverMs)),
    maxShift: Math.max(0, ...shifts.map(Math.abs)),
    shiftSigned: shifts.reduce((a, b) => (Math.abs(b) > Math.abs(a) ? b : a), 0),
    rows: run.end.rows,
    steps: run.end.steps,
    duplicates: run.end.drawn - run.end.distinct,
    outOfOrder: run.end.outOfOrder,
    catchUps: run.end.catchUps,
    longest: Math.max(0, ...measuredTasks.map((t) => t.duration)),
    over: measuredTasks.filter((t) => t.duration > LONG_TASK_MS).length,
    cpuLongest: run.cpuTasks ? Math.max(0, ...run.cpuTasks) : NaN,
    cpuOver: run.cpuTasks ? run.cpuTasks.filter((ms) => ms > LONG_TASK_MS).length : NaN,
  };
}

function report(summaries, { loadBefore, loadAfter, messages }) {
  const med = (pick) => median(summaries.map(pick));
  const perRun = (pick, digits) => summaries.map((s) => fmt(pick(s), digits)).join(' / ');
  const openPainted = med((s) => s.open.toPainted);
  const maxShift = Math.max(...summaries.map((s) => s.maxShift));
  const lines = [
    `${messages} messages in ${TURNS} turns, ${RUNS} runs (medians of the runs; per run after the colon), viewport ${VIEW_WIDTH}×${VIEW_HEIGHT}`,
    `load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`,
    '',
    '| ms | median | per run |',
    '|---|---|---|',
    `| open: answer → page has it parsed | ${fmt(med((s) => s.open.toParsed))} | ${perRun((s) => s.open.toParsed)} |`,
    `| open: answer → latest message in the DOM | ${fmt(med((s) => s.open.toInserted))} | ${perRun((s) => s.open.toInserted)} |`,
    `| **open: answer → latest message painted** | **${fmt(openPainted)}** | ${perRun((s) => s.open.toPainted)} |`,
    `| open: click → latest message painted | ${fmt(med((s) => s.open.clickToPainted))} | ${perRun((s) => s.open.clickToPainted)} |`,
    `| open: server (request → first byte) | ${fmt(med((s) => s.open.serverMs))} | ${perRun((s) => s.open.serverMs)} |`,
    `| older page: answer → painted, median of the pages | ${fmt(med((s) => s.pageMedian))} | ${perRun((s) => s.pageMedian)} |`,
    `| older page: answer → painted, slowest page | ${fmt(med((s) => s.pageMax))} | ${perRun((s) => s.pageMax)} |`,
    `| older page: parsed → first rows in the DOM, median | ${fmt(med((s) => s.pageParsedToInserted))} | ${perRun((s) => s.pageParsedToInserted)} |`,
    `| older page: parsed → all its rows in the DOM, median | ${fmt(med((s) => s.pageParsedToDrawn))} | ${perRun((s) => s.pageParsedToDrawn)} |`,
    `| older page: insertions (slices), median | ${fmt(med((s) => s.slices), 0)} | ${perRun((s) => s.slices, 0)} |`,
    `| older page: server, median | ${fmt(med((s) => s.pageServer))} | ${perRun((s) => s.pageServer)} |`,
    `| largest shift of the top row, px (at every insertion and painted) | ${fmt(maxShift, 2)} | ${perRun((s) => s.shiftSigned, 2)} |`,
    `| longest task from the click on | ${fmt(med((s) => s.longest))} | ${perRun((s) => s.longest)} |`,
    `| tasks over ${LONG_TASK_MS} ms | | ${perRun((s) => s.over, 0)} |`,
    ...(TRACE ? [
      `| paging, CPU time of the main thread's longest task | ${fmt(med((s) => s.cpuLongest))} | ${perRun((s) => s.cpuLongest)} |`,
      `| paging, main-thread tasks over ${LONG_TASK_MS} ms of CPU time | | ${perRun((s) => s.cpuOver, 0)} |`,
    ] : []),
    '',
    `pages loaded per run: ${perRun((s) => s.pages, 0)}; rows at the end: ${perRun((s) => s.rows, 0)} `
      + `(+ ${perRun((s) => s.steps, 0)} steps); first page: ${summaries[0].open.rows} rows, latest message `
      + `${summaries.every((s) => s.open.latestVisible) ? 'visible' : 'NOT visible in some run'} when painted`,
    `messages drawn twice at the end: ${perRun((s) => s.duplicates, 0)}; places where a message follows a newer one: `
      + `${perRun((s) => s.outOfOrder, 0)}; catch-up requests: ${summaries.map((s) => s.catchUps.join(' ') || 'none').join(' / ')}`,
    '',
    `${verdict(openPainted <= OPEN_TARGET_MS)}  open: answer → latest message painted ≤ ${OPEN_TARGET_MS} ms (${fmt(openPainted)})`,
    `${verdict(maxShift <= SHIFT_TOLERANCE_PX)}  older pages: the top row moves by 0 ± ${SHIFT_TOLERANCE_PX} px (largest ${fmt(maxShift, 2)})`,
  ];
  console.log(lines.join('\n'));
}

async function main() {
  const loadBefore = loadavg();
  const service = await startService({ args: ['--test-hooks'] });
  let browser;
  try {
    browser = await launchChromium();
    const user = await createTestUser(service);
    process.stderr.write(`creating ${TURNS * 4} messages\n`);
    const created = await createConversation(service, user);
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) {
      const run = await measureRun(browser, service, user, created);
      runs.push(run);
      const s = summarise(run);
      process.stderr.write(`run ${i + 1}: open ${fmt(s.open.toPainted)} ms after the answer, ${s.pages} older pages `
        + `(median ${fmt(s.pageMedian)} ms), largest shift ${fmt(s.maxShift, 2)} px\n`);
      if (run.pageErrors.length > 0) process.stderr.write(`  page errors: ${run.pageErrors.join('; ')}\n`);
    }
    const summaries = runs.map(summarise);
    report(summaries, { loadBefore, loadAfter: loadavg(), messages: TURNS * 4 });
    if (options.json) writeFileSync(options.json, JSON.stringify({ runs, summaries }, null, 2));
  } finally {
    await browser?.close();
    await service.stop();
  }
}

runBench(main);
