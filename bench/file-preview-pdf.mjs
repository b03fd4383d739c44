// A 10 MB PDF attachment opened in the file preview in Chromium against the
// real service: from FilePreview.open to the PDF's frame (the bytes read as
// a stream with progress, checked and handed over as an object URL), and to
// the first page painted (seen in screenshots of the preview's body, so it
// is accurate to one screenshot, some tens of milliseconds). Compared with
// the same bytes fetched whole by the page, the least any preview can take.
// The PDF is made here: 30 pages and an incompressible 10 MB stream.
import { parseArgs } from 'node:util';
import { launchChromium, openSignedIn } from '../tests/lib/browser.mjs';
import { makePdf } from '../tests/lib/pdf-fixture.mjs';
import { PDF_PAGE_COLOUR, shareOfColour } from '../tests/lib/png.mjs';
import { createTestUser, signInAs, startService } from '../tests/lib/service.mjs';
import { createConversation } from '../tests/lib/test-hooks.mjs';
import { median, runBench } from './lib/page-probe.mjs';

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '7' } } });
const RUNS = Number(options.runs);
const PDF = makePdf({ pages: 30, padBytes: 10 * 1024 * 1024 });

async function upload(service, user) {
  const conversation = await createConversation(service, { username: user.username, title: 'bench' });
  const { accessToken } = await signInAs(service, user, crypto.randomUUID());
  const form = new FormData();
  form.append('files', new Blob([PDF], { type: 'application/pdf' }), 'big.pdf');
  const answer = await fetch(`${service.url}/conversations/${conversation.id}/attachment`, {
    method: 'POST', headers: { Authorization: `Bearer ${accessToken}` }, body: form,
  });
  if (!answer.ok) throw new Error(`upload failed: ${answer.status}`);
  const [record] = await answer.json();
  return `${service.url}/conversations/${conversation.id}/attachment/${record.id}`;
}

async function measureRun(page, url) {
  const whole = await page.evaluate(async (u) => {
    const started = performance.now();
    const response = await fetch(u, { headers: { Authorization: `Bearer ${localStorage.getItem('uvra_access_token')}` } });
    await response.arrayBuffer();
    return performance.now() - started;
  }, url);
  const started = Date.now();
  const toFrame = await page.evaluate((u) => new Promise((resolve) => {
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelector('#fp-body iframe.fp-iframe')) {
        observer.disconnect();
        resolve(performance.now() - t0);
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    window.FilePreview.open(u, 'big.pdf', null);
  }), url);
  const body = page.locator('#fp-body');
  while (shareOfColour(await body.screenshot(), PDF_PAGE_COLOUR) < 0.2) { /* not painted yet */ }
  const toPaint = Date.now() - started;
  await page.evaluate(() => window.FilePreview.close());
  await page.waitForFunction(() => document.querySelector('.fp-overlay').hidden);
  return { whole, toFrame, toPaint };
}

async function main() {
  const service = await startService({ args: ['--test-hooks'] });
  const browser = await launchChromium();
  try {
    const user = await createTestUser(service);
    const url = await upload(service, user);
    const { page } = await openSignedIn(browser, service, user, { viewport: { width: 1200, height: 900 } });
    await measureRun(page, url); // warm-up: the viewer's first start
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await measureRun(page, url));
    const fmt = (n) => n.toFixed(0);
    const row = (label, pick) => `| ${label} | ${fmt(median(runs.map(pick)))} | ${runs.map((r) => fmt(pick(r))).join(' / ')} |`;
    console.log(`PDF of ${(PDF.length / 1e6).toFixed(1)} MB, 30 pages, ${RUNS} runs after one warm-up`);
    console.log(['| ms | median | per run |', '|---|---|---|',
      row('the bytes fetched whole by the page', (r) => r.whole),
      row('open → PDF frame in the preview', (r) => r.toFrame),
      row('open → first page painted (± one screenshot)', (r) => r.toPaint)].join('\n'));
  } finally {
    await browser.close();
    await service.stop();
  }
}

runBench(main);
