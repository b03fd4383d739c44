// Known script-injection vectors drawn through every path where outside text
// reaches the message renderer, in the served page: once with the content
// policy the desktop host attaches to the page, once without any policy, so
// the policy can never hide a fault of the sanitiser. Every vector calls
// window.__xss(n) if it ever runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { imagesSettled, openPage, useServiceAndBrowser, waitForLoadingScreenGone, withContext } from '../lib/browser.mjs';
import { repoRoot } from '../lib/service.mjs';

const TIMEOUT = 180_000;
const VECTORS = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'xss-vectors.json'), 'utf8'));

const web = useServiceAndBrowser();

// The desktop host's policy for a page whose service lives at `origin`.
function appContentPolicy(origin) {
  const dev = 'http://127.0.0.1:4096';
  return [
    "default-src 'self'",
    "script-src 'self' 'unsafe-inline'",
    "style-src 'self' 'unsafe-inline'",
    `connect-src 'self' ipc: http://ipc.localhost ${dev} ${origin}`,
    `img-src 'self' blob: data: ${dev} ${origin}`,
    `frame-src blob: ${dev} ${origin}`,
  ].join('; ');
}

function installSentinel() {
  window.__xssCalls = [];
  window.__xss = (n) => window.__xssCalls.push(n);
}

async function openServedPage({ withPolicy }) {
  const opened = await openPage(web.browser, { init: [installSentinel] });
  const { page } = opened;
  if (withPolicy) {
    const policy = appContentPolicy(new URL(web.service.url).origin);
    await page.route(`${web.service.url}/index.html`, async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': policy } });
    });
  }
  await page.goto(`${web.service.url}/index.html`);
  await waitForLoadingScreenGone(page);
  return opened;
}

/** Draws every vector through every path, opens the lazy blocks and waits for handlers that might run. */
async function drawCorpus(page, vectors) {
  await page.evaluate(async (list) => {
    const { Render } = await import('/js/render.js');
    const { shareCard } = await import('/js/im/share-card.js');
    const render = new Render();
    const stage = document.createElement('div');
    stage.id = 'xss-stage';
    document.body.append(stage);

    const html = (markup) => {
      const holder = document.createElement('div');
      holder.innerHTML = markup;
      return holder;
    };
    const context = (v) => ({ myID: 'u-me', getSenderName: () => v, getReplyPreview: () => v });
    const card = (v, sourceApp) => ({
      id: v, cardType: v, sourceApp, title: v, subtitle: v, description: v, thumbnail: v,
      sourceAppDisplayName: v, actions: [{ label: v }], payload: { v, [v]: [v] },
    });
    const tool = (v, state) => render.renderPart({ type: 'tool', id: v, tool: v, displayName: v, icon: v, category: v, state });

    const paths = {
      'text part': (v) => render.renderPart({ type: 'text', id: v, text: v }),
      'markdown string': (v) => html(render.markdown(v)),
      'message text': (v) => render.renderMessage({ id: v, role: 'user', senderID: 'u-x', text: v }, context(v)).el,
      'message text part': (v) => render.renderMessage({ id: 'm', role: 'assistant', parts: [{ type: 'text', id: v, text: v }] }, context(v)).el,
      'message other part': (v) => render.renderMessage({ id: 'm', role: 'assistant', parts: [{ type: 'tool', id: v, displayName: v, state: { status: 'error', error: v } }] }, context(v)).el,
      'tool names': (v) => tool(v, { status: v }),
      'tool input and output': (v) => tool(v, { status: 'completed', input: v, output: v }),
      'tool object input, json output': (v) => tool(v, { status: 'completed', input: { [v]: v }, output: { type: 'json', value: { [v]: v } } }),
      'tool text output': (v) => tool(v, { status: 'completed', input: [v], output: { type: 'text', value: v } }),
      'tool error-text output': (v) => tool(v, { status: 'completed', output: { type: 'error-text', text: v } }),
      'tool error-json output': (v) => tool(v, { status: 'completed', output: { type: 'error-json', value: v } }),
      'tool error': (v) => tool(v, { status: 'error', input: v, error: v }),
      reasoning: (v) => render.renderPart({ type: 'reasoning', id: v, text: v }),
      compaction: (v) => render.renderCompactionSummary(v),
      'image file': (v) => render.renderPart({ type: 'file', id: v, filename: v, mimeType: 'image/png', size: 10, sessionID: v }),
      'other file': (v) => render.renderPart({ type: 'file', id: v, fileName: v, mimeType: v, size: v, conversationID: v }),
      'bubble attachments': (v) => render.renderMessage({
        id: 'm', role: 'user', senderID: 'u-x', conversationID: v,
        parts: [
          { type: 'file', id: v, filename: v, mimeType: 'image/jpeg', sessionID: v },
          { type: 'file', id: v, filename: v, mimeType: v },
        ],
      }, context(v)).el,
      'sender names and channel': (v) => render.renderMessage({
        id: v, role: v, senderID: v, text: 'x', mentions: [v], time: { created: 1 },
        source: { channel: v, displayName: v, externalUserID: v },
      }, context(v)).el,
      'sender display name': (v) => render.renderMessage({ id: 'm', role: 'user', senderID: 'u-x', text: 'x', source: { displayName: v, channel: 'web' } }, { myID: 'u-me' }).el,
      'reply preview': (v) => render.renderMessage({ id: 'm', role: 'user', senderID: 'u-x', text: 'x', replyTo: v }, context(v)).el,
      'share card': (v) => shareCard(card(v, v), v),
      'marketplace share card': (v) => shareCard(card(v, `vendor/${v}`), v),
      'share card part': (v) => render.renderShareCard(card(v, v)),
      'share card in a bubble': (v) => render.renderMessage({ id: 'm', role: 'user', senderID: 'u-x', parts: [{ type: 'card', ...card(v, v) }] }, context(v)).el,
      suggestions: (v) => render.renderSuggestionPart({ items: [v, `${v}${v}`] }),
      'suggestion part': (v) => render.renderPart({ type: 'suggestion', id: v, items: [v] }),
      'steps summary': (v) => {
        const group = render.createStepsGroup(v);
        render.updateStepsGroupSummary(group, { type: 'text', text: v });
        const second = render.createStepsGroup(v);
        render.updateStepsGroupSummary(second, { type: 'tool', displayName: v, icon: v, state: { status: 'running' } });
        const holder = document.createElement('div');
        holder.append(group, second, render.createStepContainer(v, v));
        return holder;
      },
      'streamed text': (v) => {
        const part = { type: 'text', id: v, text: '' };
        const el = render.renderPart(part);
        const cuts = [Math.floor(v.length / 3), Math.floor((2 * v.length) / 3), v.length];
        for (const cut of cuts) render.updateTextPart(el, { ...part, text: `Intro.\n\n${v.slice(0, cut)}` });
        render.updateTextPart(el, { ...part, text: `Intro.\n\n${v}\n\nend` }, { final: true });
        return el;
      },
    };

    const toggles = [];
    list.forEach((vector, index) => {
      for (const [name, draw] of Object.entries(paths)) {
        const wrapper = document.createElement('div');
        wrapper.className = 'xss-case';
        wrapper.dataset.path = name;
        wrapper.dataset.vector = String(index + 1);
        wrapper.append(draw(vector));
        stage.append(wrapper);
      }
    });
    for (const details of stage.querySelectorAll('details')) {
      toggles.push(new Promise((resolve) => details.addEventListener('toggle', resolve, { once: true })));
      details.open = true;
    }
    await Promise.all(toggles);
    // Two frames for anything tied to rendering.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, vectors);
  await page.evaluate(imagesSettled, '#xss-stage');
}

/** What the drawn corpus left in the document that could run script. */
function inspectCorpus(page) {
  return page.evaluate(() => {
    const URL_ATTRIBUTES = new Set([
      'href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'poster', 'background', 'ping', 'srcset',
      'values', 'to', 'from', 'by', 'cite', 'codebase', 'data-workspace-href',
    ]);
    const BAD_URL = /^(javascript:|vbscript:|data:text\/html)/;
    const FORBIDDEN = 'script, iframe, object, embed, base, meta, form, style, frame, frameset, link, applet';
    const findings = [];
    const where = (el) => {
      const wrapper = el.closest?.('.xss-case');
      return wrapper ? `vector ${wrapper.dataset.vector} / ${wrapper.dataset.path}` : 'in a template';
    };
    const inspect = (root) => {
      for (const el of root.querySelectorAll('*')) {
        if (el.matches(FORBIDDEN)) findings.push(`${where(el)}: <${el.localName}>`);
        for (const attr of el.attributes) {
          const name = attr.name.toLowerCase();
          if (name.startsWith('on')) findings.push(`${where(el)}: <${el.localName} ${attr.name}>`);
          if (name === 'srcdoc') findings.push(`${where(el)}: <${el.localName} srcdoc>`);
          // Browsers ignore whitespace and control characters inside a scheme.
          // eslint-disable-next-line no-control-regex
          const value = attr.value.replace(/[\u0000-\u0020]/g, '').toLowerCase();
          if (URL_ATTRIBUTES.has(name) && BAD_URL.test(value)) findings.push(`${where(el)}: <${el.localName} ${attr.name}="${attr.value}">`);
        }
        if (el.localName === 'template') inspect(el.content);
      }
    };
    inspect(document.getElementById('xss-stage'));
    return { calls: [...new Set(window.__xssCalls)].sort((a, b) => a - b), findings: [...new Set(findings)] };
  });
}

// Proves the sentinel would see a handler that got through on this page.
async function handlersRunHere(page) {
  return page.evaluate(async () => {
    const probe = document.createElement('div');
    probe.innerHTML = '<img src="/no-such-image.png" onerror="__xss(-1)">';
    // The attribute's handler runs first in the error event's dispatch, so it
    // has run (or failed to) by the time this listener is called.
    const failed = new Promise((resolve) => probe.firstChild.addEventListener('error', resolve, { once: true }));
    document.body.append(probe);
    await failed;
    probe.remove();
    const ran = window.__xssCalls.includes(-1);
    window.__xssCalls = window.__xssCalls.filter((n) => n !== -1);
    return ran;
  });
}

describe('script-injection corpus', () => {
  test('the fixture holds a broad corpus of distinct vectors', () => {
    assert.ok(VECTORS.length >= 100, `${VECTORS.length} vectors`);
    assert.equal(new Set(VECTORS).size, VECTORS.length, 'no duplicates');
    VECTORS.forEach((v, i) => assert.ok(v.includes(`__xss(${i + 1})`) || /base64|&#/.test(v), `vector ${i + 1} calls the sentinel`));
  });

  const outcomes = {};
  for (const withPolicy of [true, false]) {
    const name = withPolicy ? "under the app's content policy" : 'without a content policy';
    test(`nothing runs or remains that could run, ${name}`, { timeout: TIMEOUT }, async () => {
      await withContext(openServedPage({ withPolicy }), async ({ page, record }) => {
        assert.ok(await handlersRunHere(page), 'an inline handler that is not sanitised does run on this page');
        await drawCorpus(page, VECTORS);
        const outcome = await inspectCorpus(page);
        outcomes[name] = outcome;
        assert.deepEqual(outcome.calls, [], 'no vector ran');
        assert.deepEqual(outcome.findings, [], 'no handler, script URL or forbidden element remains');
        assert.deepEqual(record.pageErrors.map(String), [], 'drawing raised no page error');
      });
    });
  }

  test('the policy changes nothing about what is drawn', () => {
    const [a, b] = Object.values(outcomes);
    assert.ok(a && b, 'both runs finished');
    assert.deepEqual(a, b);
  });
});
