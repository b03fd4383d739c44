// Photographs the UI kit's catalogue page in Chromium, served by the real
// service, to docs/ui-kit-catalog.png. Needs a built service (scripts/setup.sh).
//   node scripts/ui-kit-catalog-screenshot.mjs [output.png]
import { join } from 'node:path';

import { launchChromium } from '../tests/lib/browser.mjs';
import { repoRoot, startService } from '../tests/lib/service.mjs';

const output = process.argv[2] ?? join(repoRoot, 'docs', 'ui-kit-catalog.png');
const VIEWPORT = { width: 1280, height: 900 };

const service = await startService();
let browser;
try {
  browser = await launchChromium();
  const page = await browser.newPage({ viewport: VIEWPORT });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} ${response.url()}`);
  });
  // No animation frame mid-spin in the picture.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${service.url}/dev/ui-kit-catalog.html`, { waitUntil: 'networkidle' });
  await page.evaluate(() => document.fonts.ready);
  if (problems.length) throw new Error(`the catalogue reported problems:\n${problems.join('\n')}`);
  await page.screenshot({ path: output });
  console.log(`catalogue screenshot: ${output}`);
} finally {
  await browser?.close();
  await service.stop();
}
