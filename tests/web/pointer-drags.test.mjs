// Drags that lose their pointer capture before the button is released: the
// kit's slider and resize handles and the sidebar's divider must end the drag
// there, so that the release somewhere else and a later hover with no button
// held change nothing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  addKitStage, openSignedIn, useServiceAndBrowser, withUiKitPage,
} from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 60_000;
const VIEWPORT = { width: 1000, height: 700 };

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

/**
 * Presses on `selector`, moves by `dx`, takes the capture away (as the page
 * does when the element is hidden or another element claims the pointer),
 * releases far away and then hovers across the element with no button held.
 * Resolves with `read()` after the release and after the hover.
 */
async function dragLosingCapture(page, selector, dx, read) {
  await page.evaluate(() => {
    document.addEventListener('pointerdown', (event) => {
      window.pressedPointer = event.pointerId;
    }, { capture: true, once: true });
  });
  const { x, y, box } = await centre(page, selector);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y, { steps: 3 });
  const captured = await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const had = el.hasPointerCapture(window.pressedPointer);
    el.releasePointerCapture(window.pressedPointer);
    return had;
  }, selector);
  assert.equal(captured, true, `${selector} held the pointer while dragged`);
  await page.mouse.move(VIEWPORT.width - 5, VIEWPORT.height - 5, { steps: 2 });
  await page.mouse.up();
  const released = await read();
  await page.mouse.move(box.x, y);
  await page.mouse.move(box.x + box.width, y, { steps: 4 });
  await page.mouse.move(box.x + box.width + 60, y, { steps: 2 });
  return { released, hovered: await read() };
}

describe('a drag that loses its pointer capture ends there', () => {
  const kitCases = [
    {
      name: 'the kit slider',
      selector: '#stage .ui-slider',
      build: () => {
        window.control = window.kit.createSlider(document.getElementById('stage'), { value: 20 });
      },
      read: () => ({
        value: window.control.value,
        dragging: document.querySelector('#stage .ui-slider').classList.contains('is-dragging'),
      }),
    },
    {
      name: 'a kit resize handle',
      selector: '#box .ui-resize-handle--e',
      build: () => {
        const box = document.createElement('div');
        box.id = 'box';
        box.style.cssText = 'position: relative; width: 200px; height: 120px;';
        document.getElementById('stage').append(box);
        window.control = window.kit.attachResize(box, { handles: ['e'] });
      },
      read: () => ({
        width: document.getElementById('box').getBoundingClientRect().width,
        dragging: document.querySelector('#box .ui-resize-handle').classList.contains('is-dragging'),
      }),
    },
  ];

  for (const { name, selector, build, read } of kitCases) {
    test(name, { timeout: TIMEOUT }, async () => {
      const load = async (page) => {
        await page.goto(`${web.service.url}/dev/ui-kit-catalog.html`);
        await addKitStage(page);
      };
      await withUiKitPage(web.browser, { viewport: VIEWPORT, load }, async (page) => {
        await page.evaluate(build);
        const { released, hovered } = await dragLosingCapture(page, selector, 40, () => page.evaluate(read));
        assert.equal(released.dragging, false, 'no longer marked as dragged');
        assert.deepEqual(hovered, released, 'a hover with no button changes nothing');
        await page.evaluate(() => window.control.dispose());
      });
    });
  }

  test('the sidebar divider', { timeout: TIMEOUT }, async () => {
    const user = await createTestUser(web.service);
    const { page, context } = await openSignedIn(web.browser, web.service, user, { viewport: VIEWPORT });
    try {
      const read = () => page.evaluate(() => ({
        width: Math.round(document.getElementById('conversation-sidebar').getBoundingClientRect().width),
        dragging: document.getElementById('conversation-divider').classList.contains('dragging'),
      }));
      const before = await read();
      const { released, hovered } = await dragLosingCapture(page, '#conversation-divider', 40, read);
      assert.equal(released.dragging, false, 'no longer marked as dragged');
      assert.equal(released.width, before.width + 40, 'the travel before the loss counts');
      assert.deepEqual(hovered, released, 'a hover with no button changes nothing');
    } finally {
      await context.close();
    }
  });
});
