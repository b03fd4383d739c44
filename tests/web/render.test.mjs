// The message renderer in the signed-in page against the real service: link
// rules, the suggestion cut, time separators, own and others' rows, steps
// groups, lazy tool bodies, promotion of a step, thumbnail tokens, and the
// streamed redraw of a growing answer compared with a full render.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { openSignedIn, useServiceAndBrowser } from '../lib/browser.mjs';
import { createTestUser } from '../lib/service.mjs';

const TIMEOUT = 60_000;

const web = useServiceAndBrowser({ args: ['--test-hooks'] });

let opened;
let page;

// One signed-in page serves the whole file; each test builds on a fresh stage.
async function openRendererPage() {
  const user = await createTestUser(web.service);
  opened = await openSignedIn(web.browser, web.service, user);
  page = opened.page;
  // A stage of its own per test, and helpers every test uses.
  await page.evaluate(async () => {
    const { Render } = await import('/js/render.js');
    window.Render = Render;
    window.freshStage = () => {
      document.getElementById('render-stage')?.remove();
      const stage = document.createElement('div');
      stage.id = 'render-stage';
      document.body.append(stage);
      return stage;
    };
    window.openBlock = async (details) => {
      const toggled = new Promise((resolve) => details.addEventListener('toggle', resolve, { once: true }));
      details.open = true;
      await toggled;
    };
  });
}

let pageReady = null;
async function usePage() {
  pageReady ??= openRendererPage();
  await pageReady;
}

after(async () => {
  await opened?.context.close();
});

describe('links', () => {
  test('internal, file and plain links', { timeout: TIMEOUT }, async () => {
    await usePage();
    const cases = [
      {
        md: '[report](plugin/abc/file)',
        want: { href: null, workspaceHref: '/plugin/abc/file', fileLink: true, icon: 'ri-file-line', extIcon: true, text: 'report' },
      },
      {
        md: '[plan](/workspace/me/plan.docx)',
        want: { href: null, workspaceHref: '/workspace/me/plan.docx', fileLink: true, icon: 'ri-file-word-line', extIcon: true, text: 'plan' },
      },
      {
        md: '[chat](/session/s-1)',
        want: { href: null, workspaceHref: '/session/s-1', fileLink: false, icon: null, extIcon: false, text: 'chat' },
      },
      {
        md: '[r](https://files.example.com/Q3/Report.PDF?sig=abc&x=1)',
        want: { href: 'https://files.example.com/Q3/Report.PDF?sig=abc&x=1', target: '_blank', fileLink: true, icon: 'ri-file-pdf-line', extIcon: true, text: 'r' },
      },
      {
        md: '[docs](https://example.com/guide "The guide")',
        want: { href: 'https://example.com/guide', target: '_blank', rel: 'noopener noreferrer', fileLink: false, title: 'The guide', text: 'docs' },
      },
      {
        md: 'see <https://example.com/auto>',
        want: { href: 'https://example.com/auto', target: '_blank', rel: 'noopener noreferrer', fileLink: false, text: 'https://example.com/auto' },
      },
      {
        md: 'plain https://example.com/bare here',
        want: { href: 'https://example.com/bare', target: '_blank', rel: 'noopener noreferrer', fileLink: false, text: 'https://example.com/bare' },
      },
    ];
    const results = await page.evaluate((mds) => {
      const render = new window.Render();
      return mds.map((md) => {
        const stage = window.freshStage();
        stage.innerHTML = render.markdown(md);
        const a = stage.querySelector('a');
        const fileIcon = a.querySelector('i.file-source-icon');
        return {
          href: a.getAttribute('href'),
          workspaceHref: a.getAttribute('data-workspace-href'),
          target: a.getAttribute('target'),
          rel: a.getAttribute('rel'),
          title: a.getAttribute('title'),
          fileLink: a.classList.contains('file-source-link'),
          icon: fileIcon ? [...fileIcon.classList].find((c) => c.startsWith('ri-')) : null,
          extIcon: !!a.querySelector('i.ri-external-link-line.file-source-ext-icon'),
          text: a.textContent,
        };
      });
    }, cases.map((c) => c.md));
    cases.forEach(({ md, want }, i) => {
      for (const [key, value] of Object.entries(want)) assert.deepEqual(results[i][key], value, `${md}: ${key}`);
    });
  });

  test('message markup keeps no data attributes of its own; only internal paths are workspace links', { timeout: TIMEOUT }, async () => {
    await usePage();
    const cases = [
      { md: '<a data-workspace-href="@evil.example/x.pdf">r</a>', want: null },
      { md: '<a data-workspace-href="//evil.example/x">r</a>', want: null },
      { md: '<a data-workspace-href="/workspace/serve?path=a.pdf">r</a>', want: '/workspace/serve?path=a.pdf' },
      { md: '<span class="im-save-workspace" data-part-id="p" data-conv-id="c">x</span>', want: null },
      { md: '<button data-card-id="sc-1" data-card-payload="{}">x</button>', want: null },
    ];
    const results = await page.evaluate((mds) => {
      const render = new window.Render();
      return mds.map((md) => {
        const stage = window.freshStage();
        stage.innerHTML = render.markdown(md);
        const data = [...stage.querySelectorAll('*')].flatMap((el) => [...el.attributes].filter((a) => a.name.startsWith('data-')));
        return { workspace: stage.querySelector('[data-workspace-href]')?.getAttribute('data-workspace-href') ?? null, others: data.filter((a) => a.name !== 'data-workspace-href').length };
      });
    }, cases.map((c) => c.md));
    cases.forEach(({ md, want }, i) => assert.deepEqual(results[i], { workspace: want, others: 0 }, md));
  });
});

test('a text part shows only what precedes the suggestion marker', { timeout: TIMEOUT }, async () => {
  await usePage();
  const text = await page.evaluate(() => new window.Render()
    .renderPart({ type: 'text', id: 'p1', text: 'Done **here**.\n<|suggestion|>["next", "more"]' }).textContent.trim());
  assert.equal(text, 'Done here.');
});

test('time separators', { timeout: TIMEOUT }, async () => {
  await usePage();
  const MIN = 60_000;
  // Offsets in minutes from an hour ago; "reset" forgets the remembered time.
  const cases = [
    { name: '9 minutes apart share one', times: [0, 9], count: 1 },
    { name: '10 minutes apart get two', times: [0, 10], count: 2 },
    { name: 'the remembered time moves with every message', times: [0, 9, 18], count: 1 },
    { name: 'reset forgets the last time', times: [0, 'reset', 1], count: 2 },
  ];
  const counts = await page.evaluate(([list, min]) => list.map((times) => {
    const render = new window.Render();
    const stage = window.freshStage();
    const base = Date.now() - 60 * min;
    for (const t of times) {
      if (t === 'reset') render.resetTimeSeparator();
      else render.maybeInsertTimeSeparator(stage, base + t * min);
    }
    const labelled = [...stage.children].every((sep) => sep.matches('.time-separator')
      && /\d\d:\d\d/.test(sep.querySelector('.time-separator-label')?.textContent));
    return labelled ? stage.children.length : -1;
  }), [cases.map((c) => c.times), MIN]);
  cases.forEach(({ name, count }, i) => assert.equal(counts[i], count, name));

  const none = await page.evaluate(() => {
    const render = new window.Render();
    const stage = window.freshStage();
    render.maybeInsertTimeSeparator(stage, undefined);
    render.maybeInsertTimeSeparator(stage, 0);
    return stage.children.length;
  });
  assert.equal(none, 0, 'without a time nothing is inserted');
});

test('chat rows: whose they are, names, badge, reply bar, mention, pending', { timeout: TIMEOUT }, async () => {
  await usePage();
  const me = 'u-me';
  const cases = [
    { name: 'assistant without senderID', msg: { role: 'assistant', source: { channel: 'web' } }, side: 'theirs', sender: 'Uvra', avatar: 'U' },
    { name: 'assistant carrying my id', msg: { role: 'assistant', senderID: me }, side: 'theirs', sender: 'Uvra' },
    { name: 'mine by senderID', msg: { role: 'user', senderID: me }, side: 'mine', sender: null },
    { name: 'mine by external user id', msg: { role: 'user', senderID: 'x', source: { channel: 'email', externalUserID: me } }, side: 'mine', badge: 'email' },
    { name: 'typed here without sender', msg: { role: 'user', source: { channel: 'web' } }, side: 'mine' },
    { name: 'pending', msg: { role: 'user', senderID: 'other', pending: true }, side: 'mine', pending: true },
    { name: 'from outside without sender', msg: { role: 'user', source: { channel: 'wecom', displayName: 'wang' } }, side: 'theirs', sender: 'wang', badge: 'wecom', avatar: 'W' },
    { name: 'colleague by name lookup', msg: { role: 'user', senderID: 'u-bob' }, side: 'theirs', sender: 'bob', avatar: 'B' },
    { name: 'unknown colleague', msg: { role: 'user', senderID: 'u-ghost' }, side: 'theirs', sender: '未知用户' },
    { name: 'quoted with preview', msg: { role: 'user', senderID: 'u-bob', replyTo: 'm-1' }, side: 'theirs', reply: 'bob：hello' },
    { name: 'quoted without preview', msg: { role: 'user', senderID: 'u-bob', replyTo: 'm-gone' }, side: 'theirs', reply: '回复' },
    { name: 'mentions me', msg: { role: 'user', senderID: 'u-bob', mentions: [me] }, side: 'theirs', mentioned: true },
  ];
  const rows = await page.evaluate(([list, myID]) => {
    const render = new window.Render();
    const names = { 'u-bob': 'bob' };
    const previews = { 'm-1': 'bob：hello' };
    return list.map(({ msg }, i) => {
      const { el, bodyEl } = render.renderMessage(
        { id: `m${i}`, text: 'hi', time: { created: Date.now() }, ...msg },
        { myID, getSenderName: (id) => names[id], getReplyPreview: (id) => previews[id] },
      );
      return {
        id: el.id,
        messageId: el.dataset.messageId,
        side: el.classList.contains('mine') ? 'mine' : el.classList.contains('theirs') ? 'theirs' : null,
        sender: el.querySelector('.im-sender')?.textContent ?? null,
        avatar: el.querySelector('.im-avatar--theirs')?.textContent ?? null,
        badge: el.querySelector('.channel-badge')?.textContent ?? null,
        reply: bodyEl.querySelector('.im-reply-bar')?.textContent ?? null,
        replyTo: bodyEl.querySelector('.im-reply-bar')?.dataset.replyTo ?? null,
        mentioned: bodyEl.classList.contains('im-mentioned'),
        pending: bodyEl.classList.contains('im-bubble--pending'),
        bubble: bodyEl.classList.contains('im-bubble') && bodyEl.classList.contains('message-body'),
        text: bodyEl.querySelector('.markdown-body')?.textContent.trim(),
      };
    });
  }, [cases, me]);
  cases.forEach((c, i) => {
    const row = rows[i];
    assert.equal(row.id, `msg-m${i}`, c.name);
    assert.equal(row.messageId, `m${i}`, c.name);
    assert.equal(row.side, c.side, c.name);
    assert.ok(row.bubble, c.name);
    assert.equal(row.text, 'hi', c.name);
    assert.equal(row.avatar === null, c.side === 'mine', `${c.name}: avatar only on others' rows`);
    if ('sender' in c) assert.equal(row.sender, c.sender, `${c.name}: sender`);
    if ('avatar' in c) assert.equal(row.avatar, c.avatar, `${c.name}: avatar`);
    assert.equal(row.badge, c.badge ?? null, `${c.name}: badge`);
    if ('reply' in c) assert.deepEqual([row.reply, row.replyTo], [c.reply, c.msg.replyTo], `${c.name}: reply bar`);
    assert.equal(row.mentioned, !!c.mentioned, `${c.name}: mention`);
    assert.equal(row.pending, !!c.pending, `${c.name}: pending`);
  });

  const revoked = await page.evaluate(() => new window.Render()
    .renderMessage({ id: 'r1', role: 'user', senderID: 'u-bob', text: 'secret', revoked: true }, { myID: 'u-me' }).el.textContent);
  assert.equal(revoked, '消息已撤回');
});

describe('steps groups', () => {
  test('summary lines and finishing', { timeout: TIMEOUT }, async () => {
    await usePage();
    const summaries = [
      [{ type: 'compaction' }, 'Context compacted'],
      [{ type: 'reasoning' }, 'Thinking...'],
      [{ type: 'tool', tool: 'bash', icon: '🔧', state: { status: 'running' } }, '正在执行: 🔧 bash'],
      [{ type: 'tool', displayName: 'Read file', state: { status: 'running' } }, '正在执行: ⚙️ Read file'],
      [{ type: 'tool', state: { status: 'completed' } }, '处理中...'],
      [{ type: 'tool', state: { status: 'error' } }, '⚠️ 工具执行失败'],
      [{ type: 'tool', state: { status: 'pending' } }, '工具: ⚙️ unknown'],
      [{ type: 'text', text: '' }, 'Writing...'],
      [{ type: 'text', text: 'short\nanswer' }, 'short answer'],
      [{ type: 'text', text: `${'a'.repeat(39)}\nb${'c'.repeat(10)}` }, `${'a'.repeat(39)} ...`],
      [{ type: 'file' }, 'Processing...'],
    ];
    const lines = await page.evaluate((parts) => {
      const render = new window.Render();
      const group = render.createStepsGroup('g1');
      return parts.map((part) => {
        render.updateStepsGroupSummary(group, part);
        return group.querySelector('.steps-group-status').textContent;
      });
    }, summaries.map(([part]) => part));
    summaries.forEach(([part, want], i) => assert.equal(lines[i], want, JSON.stringify(part)));

    const finished = await page.evaluate(() => {
      const render = new window.Render();
      return [1, 3].map((n) => {
        const group = render.createStepsGroup(`g${n}`);
        const details = group.querySelector('details.steps-group-details');
        details.open = true;
        const dotBefore = !!group.querySelector('summary .blinking-dot');
        render.finalizeStepsGroup(group, n);
        return {
          id: group.id,
          status: group.querySelector('.steps-group-status').textContent,
          dotBefore,
          dotAfter: !!group.querySelector('summary .blinking-dot'),
          open: details.open,
          hasBody: !!group.querySelector('details > .steps-group-body'),
        };
      });
    });
    assert.deepEqual(finished, [
      { id: 'steps-group-g1', status: '1 step completed', dotBefore: true, dotAfter: false, open: false, hasBody: true },
      { id: 'steps-group-g3', status: '3 steps completed', dotBefore: true, dotAfter: false, open: false, hasBody: true },
    ]);
  });

  test('promoting a step keeps its parts and their open state', { timeout: TIMEOUT }, async () => {
    await usePage();
    const result = await page.evaluate(async () => {
      const render = new window.Render();
      const stage = window.freshStage();
      const step = render.createStepContainer('a1', 2);
      const label = step.querySelector('.step-label').textContent;
      const body = step.querySelector('.message-body');
      const first = render.renderPart({ type: 'tool', id: 't1', tool: 'ls', state: { status: 'completed', input: { path: '.' }, output: 'a.txt' } });
      const second = render.renderPart({ type: 'reasoning', id: 'r1', text: 'think', time: { end: 1 } });
      body.append(first, second);
      stage.append(step);
      await window.openBlock(first.querySelector('details'));
      const row = render.promoteToResponse('a1');
      const again = render.promoteToResponse('a1');
      const moved = row.querySelector('.message-body');
      return {
        label,
        rowIsRow: row.classList.contains('im-message-row') && row.classList.contains('theirs'),
        rowId: row.id,
        inDocument: row.isConnected && !step.isConnected,
        sameNodes: moved.children[0] === first && moved.children[1] === second,
        open: [...moved.querySelectorAll('details')].map((d) => d.open),
        slot: moved.classList.contains('message-steps-slot'),
        secondPromotion: again === null,
      };
    });
    assert.deepEqual(result, {
      label: 'Step 2',
      rowIsRow: true,
      rowId: 'msg-a1',
      inDocument: true,
      sameNodes: true,
      open: [true, false],
      slot: true,
      secondPromotion: true,
    });
  });

  test('an assistant row for a running turn', { timeout: TIMEOUT }, async () => {
    await usePage();
    const result = await page.evaluate(() => {
      const render = new window.Render();
      return [true, false].map((running) => {
        const row = render.createAssistantMessage('x1', { running });
        const body = row.querySelector('.im-bubble');
        return {
          id: row.id,
          body: body.classList.contains('message-body') && body.classList.contains('message-steps-slot'),
          running: row.querySelector('.im-avatar--theirs').classList.contains('is-running'),
        };
      });
    });
    assert.deepEqual(result, [
      { id: 'msg-x1', body: true, running: true },
      { id: 'msg-x1', body: true, running: false },
    ]);
  });
});

test('tool bodies are built on first opening', { timeout: TIMEOUT }, async () => {
  await usePage();
  const cases = [
    {
      name: 'completed with input and output',
      state: { status: 'completed', input: { path: 'a', n: 1 }, output: 'file list' },
      lines: ['Input:', '{\n  "path": "a",\n  "n": 1\n}', 'Output:', 'file list'],
    },
    { name: 'pending hides its input', state: { status: 'pending', input: { path: 'a' } }, lines: ['Waiting for execution...'] },
    { name: 'running without input', state: { status: 'running' }, lines: ['Waiting for execution...'] },
    { name: 'running with input', state: { status: 'running', input: { q: 'x' } }, lines: ['Input:', '{\n  "q": "x"\n}'] },
    { name: 'error', state: { status: 'error', input: [1], error: 'boom' }, lines: ['Input:', '[\n  1\n]', 'Error: boom'] },
    { name: 'output only when completed', state: { status: 'running', output: 'early' }, lines: ['Waiting for execution...'] },
    { name: 'text output', state: { status: 'completed', output: { type: 'text', value: 'plain' } }, lines: ['Output:', 'plain'] },
    { name: 'json output', state: { status: 'completed', output: { type: 'json', value: { a: [1] } } }, lines: ['Output:', '{\n  "a": [\n    1\n  ]\n}'] },
    { name: 'error-text output', state: { status: 'completed', output: { type: 'error-text', text: 'denied' } }, lines: ['Output:', 'Error: denied'] },
    { name: 'error-json output', state: { status: 'completed', output: { type: 'error-json', value: { code: 7 } } }, lines: ['Output:', 'Error: {\n  "code": 7\n}'] },
    { name: 'other object output', state: { status: 'completed', output: { rows: 2 } }, lines: ['Output:', '{\n  "rows": 2\n}'] },
  ];
  const results = await page.evaluate(async (list) => {
    const render = new window.Render();
    const stage = window.freshStage();
    const out = [];
    for (const { state } of list) {
      const el = render.renderPart({ type: 'tool', id: 't', tool: 'x', state });
      stage.append(el);
      const details = el.querySelector('details.collapsible-part');
      const content = details.querySelector('.collapsible-content');
      const before = { open: details.open, children: content.childNodes.length };
      await window.openBlock(details);
      out.push({
        before,
        lines: [...content.children].map((child) => child.textContent),
        highlighted: [...content.querySelectorAll('pre code')].every((code) => code.classList.contains('hljs')),
      });
    }
    return out;
  }, cases);
  cases.forEach(({ name, lines }, i) => {
    assert.deepEqual(results[i].before, { open: false, children: 0 }, `${name}: nothing built while closed`);
    assert.deepEqual(results[i].lines, lines, name);
    assert.ok(results[i].highlighted, `${name}: code highlighted once opened`);
  });

  const summary = await page.evaluate(() => {
    const render = new window.Render();
    return [
      { tool: 'bash', icon: '🔧', category: 'shell', state: { status: 'running' } },
      { displayName: 'Search', tool: 'grep', state: { status: 'completed' } },
      { state: { status: 'weird' } },
      {},
    ].map((part) => {
      const el = render.renderPart({ type: 'tool', id: 't', ...part });
      const s = el.querySelector('summary.tool-summary');
      return {
        dot: !!s.querySelector('.blinking-dot'),
        icon: s.querySelector('.tool-icon').textContent,
        name: s.querySelector('.tool-name').textContent,
        status: s.querySelector('.tool-status').textContent,
        statusClass: s.querySelector('.tool-status').className,
        category: s.dataset.category,
      };
    });
  });
  assert.deepEqual(summary, [
    { dot: true, icon: '🔧', name: 'bash', status: 'running', statusClass: 'tool-status running', category: 'shell' },
    { dot: false, icon: '⚙️', name: 'Search', status: 'completed', statusClass: 'tool-status completed', category: '' },
    { dot: false, icon: '⚙️', name: 'unknown', status: 'weird', statusClass: 'tool-status unknown', category: '' },
    { dot: false, icon: '⚙️', name: 'unknown', status: 'unknown', statusClass: 'tool-status unknown', category: '' },
  ]);
});

test('thinking and compaction bodies are built on first opening', { timeout: TIMEOUT }, async () => {
  await usePage();
  const result = await page.evaluate(async () => {
    const render = new window.Render();
    const stage = window.freshStage();
    const running = render.renderPart({ type: 'reasoning', id: 'r1', text: '**plan**\n\n```js\nlet a = 1;\n```' });
    const ended = render.renderPart({ type: 'reasoning', id: 'r2', text: 'x', time: { end: 5 } });
    const compaction = render.renderCompactionSummary('# Summary\n\nkept');
    stage.append(running, ended, compaction);
    const describe = (el) => ({
      summary: el.querySelector('summary').textContent,
      dot: !!el.querySelector('summary .blinking-dot'),
      built: el.querySelector('.collapsible-content').childNodes.length > 0,
    });
    const closed = [running, ended, compaction].map(describe);
    await window.openBlock(running.querySelector('details'));
    await window.openBlock(compaction.querySelector('details'));
    return {
      closed,
      reasoning: running.querySelector('.collapsible-content strong')?.textContent,
      reasoningCode: running.querySelector('.collapsible-content pre code').classList.contains('hljs'),
      compactionHeading: compaction.querySelector('.collapsible-content h1')?.textContent,
      compactionClass: compaction.className,
    };
  });
  assert.deepEqual(result, {
    closed: [
      { summary: 'Thinking Process', dot: true, built: false },
      { summary: 'Thinking Processcompleted', dot: false, built: false },
      { summary: 'Context Summary', dot: false, built: false },
    ],
    reasoning: 'plan',
    reasoningCode: true,
    compactionHeading: 'Summary',
    compactionClass: 'part compaction-part',
  });
});

test('thumbnails carry the access token; links never do', { timeout: TIMEOUT }, async () => {
  await usePage();
  const result = await page.evaluate(async () => {
    const { getAuth, getApiUrl } = await import('/js/os-core.js');
    const token = getAuth().getToken();
    const render = new window.Render();
    const stage = window.freshStage();
    const image = { type: 'file', id: 'f1', filename: 'cat.png', mimeType: 'image/png', size: 2048, sessionID: 's1' };
    const svg = { type: 'file', id: 'f2', filename: 'logo.svg', mimeType: 'image/svg+xml', size: 10, sessionID: 's1' };
    const pdf = { type: 'file', id: 'f3', filename: 'a.pdf', mimeType: 'application/pdf', size: 1536, conversationID: 'c1' };
    stage.append(render.renderPart(image), render.renderPart(svg), render.renderPart(pdf));
    stage.append(render.renderMessage({ id: 'm1', role: 'user', senderID: 'x', conversationID: 'c1', parts: [image, pdf] }, { myID: 'me' }).el);
    stage.insertAdjacentHTML('beforeend', render.markdown('[w](/workspace/me/a.pdf) [x](https://example.com/a)'));

    const thumbs = [...stage.querySelectorAll('img')].map((img) => img.getAttribute('src'));
    const carrying = [];
    for (const el of stage.querySelectorAll('*')) {
      for (const attr of el.attributes) {
        if (attr.value.includes(token) && !(el.tagName === 'IMG' && attr.name === 'src')) carrying.push(`${el.tagName} ${attr.name}`);
      }
    }
    const pdfLink = stage.querySelector('.file-part[data-part-id="f3"] a.attachment-downloadable');
    return {
      token,
      api: getApiUrl(),
      thumbs,
      carrying,
      imageLink: stage.querySelector('.file-part a.attachment-image').getAttribute('href'),
      imageName: stage.querySelector('.file-part a.attachment-image').textContent,
      filename: stage.querySelector('.file-part a.attachment-image').dataset.filename,
      svgIsDownload: !!stage.querySelectorAll('.file-part')[1].querySelector('a.attachment-downloadable'),
      pdf: [pdfLink.getAttribute('href'), pdfLink.getAttribute('download'), pdfLink.getAttribute('target'), pdfLink.textContent],
      saveButtons: [...stage.querySelectorAll('.im-attachment .im-save-workspace')].map((b) => [b.textContent, b.dataset.partId, b.dataset.convId]),
      attachNames: [...stage.querySelectorAll('.im-attachment .im-attach-name')].map((n) => n.textContent),
    };
  });
  assert.ok(result.token, 'signed in');
  const enc = encodeURIComponent(result.token);
  assert.deepEqual(result.thumbs, [
    `${result.api}/conversations/s1/attachment/f1?thumb=true&token=${enc}`,
    `${result.api}/conversations/s1/attachment/f1?thumb=true&token=${enc}`,
  ]);
  assert.deepEqual(result.carrying, [], 'only thumbnail sources hold the token');
  assert.equal(result.imageLink, `${result.api}/conversations/s1/attachment/f1`);
  assert.equal(result.imageName, 'cat.png (2.0 KB)');
  assert.equal(result.filename, 'cat.png');
  assert.ok(result.svgIsDownload, 'an SVG is offered as a download, not drawn');
  assert.deepEqual(result.pdf, [`${result.api}/conversations/c1/attachment/f3`, 'a.pdf', '_blank', 'a.pdf1.5 KB']);
  assert.deepEqual(result.saveButtons, [['保存到工作区', 'f1', 's1'], ['保存到工作区', 'f3', 'c1']]);
  assert.deepEqual(result.attachNames, ['cat.png', 'a.pdf']);
});

test('share card parts and suggestion lists', { timeout: TIMEOUT }, async () => {
  await usePage();
  const result = await page.evaluate(() => {
    const render = new window.Render();
    const stage = window.freshStage();
    stage.replaceChildren(render.renderShareCard({
      id: 'part-9', cardType: 'doc', sourceApp: 'notes', title: 'T', subtitle: 'S', description: 'D',
      sourceAppDisplayName: '笔记', actions: [{ label: '打开' }], payload: { a: 1 },
    }));
    const card = stage.querySelector('.im-share-card');
    const button = card.querySelector('button');
    const list = render.renderSuggestionPart({ items: ['one', '<b>two</b>'] });
    return {
      classes: card.className,
      data: [card.dataset.cardType, card.dataset.sourceApp],
      texts: ['title', 'subtitle', 'desc', 'source'].map((n) => card.querySelector(`.im-share-card-${n}`).textContent),
      button: [button.textContent, Object.keys(button.dataset)],
      suggestions: [...list.querySelectorAll('button.suggestion-item')].map((b) => b.textContent),
      listClass: list.className,
    };
  });
  assert.deepEqual(result, {
    classes: 'im-share-card im-share-card--builtin',
    data: ['doc', 'notes'],
    texts: ['T', 'S', 'D', '来自 笔记'],
    button: ['导入', ['cardId']],
    suggestions: ['one', '<b>two</b>'],
    listClass: 'suggestion-list',
  });
});

test('a share card whose app icon fails to load shows its icon-font fallback', { timeout: TIMEOUT }, async () => {
  await usePage();
  const result = await page.evaluate(async () => {
    const { shareCard } = await import('/js/im/share-card.js');
    const stage = window.freshStage();
    stage.replaceChildren(
      shareCard({ sourceApp: 'vendor/no-such-app', thumbnail: 'ri-apps-line', title: 'T', payload: { q: "it's <ok> & fine" } }, 'sc-1-2'),
      shareCard({ sourceApp: 'no-such-app', title: 'U' }, 'sc-2-3'),
      shareCard({ title: 'V', thumbnail: 'ri-book-line' }, 'sc-3-4'),
    );
    const cards = [...stage.querySelectorAll('.im-share-card')];
    const src = cards[0].querySelector('img').getAttribute('src');
    while (stage.querySelector('img')) await new Promise((resolve) => setTimeout(resolve, 20));
    const button = cards[0].querySelector('button');
    return {
      src,
      classes: cards.map((card) => card.className),
      icons: cards.map((card) => card.querySelector('.im-share-card-icon > i').className),
      button: { ...button.dataset, label: button.textContent },
      payload: JSON.parse(button.dataset.cardPayload),
    };
  });
  assert.deepEqual(result, {
    src: '/plugin/vendor/no-such-app/icon.png',
    classes: ['im-share-card im-share-card--marketplace', 'im-share-card im-share-card--builtin', 'im-share-card im-share-card--builtin'],
    icons: ['ri-apps-line', 'ri-file-card-line', 'ri-book-line'],
    button: { cardId: 'sc-1-2', cardPayload: '{"q":"it\'s <ok> & fine"}', cardType: '', sourceApp: 'vendor/no-such-app', label: '导入' },
    payload: { q: "it's <ok> & fine" },
  });
});

describe('streamed answer text', () => {
  const SAMPLES = {
    paragraphs: 'First line\nsecond line with **bold** and `code`.\n\nAnother paragraph with a [link](https://example.com).\n\n\nThird after two blanks.\n',
    headings: '# Title\n\nIntro text.\n\n## Part A\n\nText A.\n\nSetext\n======\n\n### Part B\nText B.\n',
    code: 'Before.\n\n```js\nfunction f() {\n\n  return 1;\n}\n\n```\n\nBetween.\n\n~~~\nplain\n\n~~~\n\n    indented code\n\n    still code\n\nAfter.\n',
    lists: '- one\n- two\n  - nested\n\n- loose three\n\n1. first\n2. second\n\n3. third\n\nA paragraph.\n\n* star\n\n  continued item paragraph\n\nEnd.\n',
    tables: '| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nText.\n\n| x |\n|---|\n| y |\n',
    // More blocks than one chunk of the settled prefix holds.
    many: Array.from({ length: 60 }, (_, i) => (i % 9 === 4 ? `\`\`\`\ncode ${i}\n\n\`\`\`\n` : `Paragraph ${i}.\n`)).join('\n'),
    mixed: '> quote\n> more\n\n> another quote\n\n---\n\n<div>html block\n\nstill?</div>\n\n<!-- note\n\nhidden -->\n\nDone: see [r](plugin/abc/file).\n',
  };

  test('every intermediate and the final draw equal a full render', { timeout: TIMEOUT }, async () => {
    await usePage();
    const results = await page.evaluate((samples) => {
      const render = new window.Render();
      // Whitespace between blocks is not shown, and highlighting differs by
      // design while streaming: compare without either.
      // The settled prefix sits in chunk elements of its own: unwrap them.
      const normalized = (el, { highlighted = false } = {}) => {
        const copy = el.cloneNode(true);
        for (const chunk of copy.querySelectorAll(':scope > .md-chunk')) chunk.replaceWith(...chunk.childNodes);
        for (const node of [...copy.childNodes]) {
          if (node.nodeType === Node.TEXT_NODE && !node.textContent.trim()) node.remove();
        }
        if (!highlighted) {
          for (const code of copy.querySelectorAll('code')) {
            code.textContent = code.textContent;
            code.classList.remove('hljs');
            if (!code.classList.length) code.removeAttribute('class');
            code.removeAttribute('data-highlighted');
          }
        }
        return copy.innerHTML;
      };
      const out = {};
      for (const [name, text] of Object.entries(samples)) {
        const mismatches = [];
        const el = render.renderPart({ type: 'text', id: `p-${name}`, text: '' });
        // Uneven steps, so lines and fences arrive split at many points.
        let end = 0;
        let step = 1;
        while (end < text.length) {
          end = Math.min(text.length, end + step);
          step = (step % 11) + 2;
          const prefix = text.slice(0, end);
          render.updateTextPart(el, { type: 'text', id: `p-${name}`, text: prefix });
          const full = render.renderPart({ type: 'text', id: `p-${name}`, text: prefix });
          if (normalized(el) !== normalized(full)) mismatches.push({ at: end, streamed: normalized(el), full: normalized(full) });
        }
        const firstBlockOf = (part) => {
          const first = part.firstElementChild;
          return first?.classList.contains('md-chunk') ? first.firstElementChild : first;
        };
        const firstBlock = firstBlockOf(el);
        render.updateTextPart(el, { type: 'text', id: `p-${name}`, text }, { final: true });
        const full = render.renderPart({ type: 'text', id: `p-${name}`, text });
        out[name] = {
          mismatches: mismatches.slice(0, 2),
          finalEqual: normalized(el, { highlighted: true }) === normalized(full, { highlighted: true }),
          partId: el.dataset.partId,
          firstBlockKept: firstBlockOf(el) === firstBlock,
          chunks: el.querySelectorAll(':scope > .md-chunk').length,
        };
      }
      return out;
    }, SAMPLES);
    for (const [name, r] of Object.entries(results)) {
      assert.deepEqual(r.mismatches, [], `${name}: intermediate draws`);
      assert.ok(r.finalEqual, `${name}: final draw`);
      assert.equal(r.partId, `p-${name}`, `${name}: part id kept`);
      assert.ok(r.firstBlockKept, `${name}: the stable prefix is not redrawn`);
    }
    assert.ok(results.many.chunks > 1, `the long sample's prefix spans ${results.many.chunks} chunks`);
  });

  test('a long answer is redrawn at a cost that does not grow with what is drawn', { timeout: TIMEOUT }, async () => {
    await usePage();
    const result = await page.evaluate(() => {
      const render = new window.Render();
      // About 100 KB of paragraphs, lists, tables and code, arriving in 2,000 updates.
      const blocks = [];
      for (let i = 0; blocks.join('').length < 100_000; i += 1) {
        blocks.push(
          `## Section ${i}\n\nSome text for section ${i} with **bold** and a [link](https://example.com/${i}).\n\n`,
          `- item ${i}a\n- item ${i}b\n\n| k | v |\n|---|---|\n| ${i} | ${i * 2} |\n\n`,
          `\`\`\`js\nfunction f${i}() {\n\n  return ${i};\n}\n\`\`\`\n\n`,
        );
      }
      const text = blocks.join('');
      // What the sanitiser is handed is what was parsed: count it.
      const purify = window.DOMPurify;
      const sanitize = purify.sanitize;
      let handled = 0;
      purify.sanitize = function counted(html, options) {
        handled += typeof html === 'string' ? html.length : html.innerHTML.length;
        return sanitize.call(this, html, options);
      };
      try {
        const el = render.renderPart({ type: 'text', id: 'long', text: '' });
        const updates = 2000;
        for (let u = 1; u <= updates; u += 1) {
          const end = Math.round((text.length * u) / updates);
          render.updateTextPart(el, { type: 'text', id: 'long', text: text.slice(0, end) }, { final: u === updates });
        }
        const full = render.renderPart({ type: 'text', id: 'long', text });
        const blocks = (part) => [...part.children].flatMap((c) => (c.classList.contains('md-chunk') ? [...c.children] : [c])).length;
        return { length: text.length, handled, same: el.textContent === full.textContent && blocks(el) === blocks(full) };
      } finally {
        purify.sanitize = sanitize;
      }
    });
    assert.ok(result.same, 'the streamed answer ends equal to a full render');
    // Redrawing everything each time would hand the sanitiser about 1,000
    // times the answer; redrawing the tail only, a small multiple of it.
    assert.ok(result.handled < result.length * 20, `sanitised ${result.handled} characters for a ${result.length}-character answer`);
  });

  test('reference-style links defined after or before them are links in the final draw, as in a full render', { timeout: TIMEOUT }, async () => {
    await usePage();
    const samples = {
      after: 'See [the docs][1] and [two].\n\nMore text in between.\n\n```\n[1] in code stays\n```\n\n[1]: https://example.com/docs "Docs"\n[two]: https://example.com/two\n',
      before: '[a]: https://a.example\n\nUse [a] here.\n\n- an item with [a]\n\nEnd.',
    };
    const results = await page.evaluate((texts) => {
      const render = new window.Render();
      const unwrapped = (el) => {
        const copy = el.cloneNode(true);
        for (const chunk of copy.querySelectorAll(':scope > .md-chunk')) chunk.replaceWith(...chunk.childNodes);
        return copy.innerHTML.replace(/>\s+</g, '><');
      };
      const out = {};
      for (const [name, text] of Object.entries(texts)) {
        const el = render.renderPart({ type: 'text', id: name, text: '' });
        for (let end = 3; end < text.length; end += 7) render.updateTextPart(el, { type: 'text', id: name, text: text.slice(0, end) });
        render.updateTextPart(el, { type: 'text', id: name, text }, { final: true });
        const full = render.renderPart({ type: 'text', id: name, text });
        out[name] = { equal: unwrapped(el) === unwrapped(full), links: [...el.querySelectorAll('a')].map((a) => a.getAttribute('href')) };
      }
      return out;
    }, samples);
    assert.deepEqual(results, {
      after: { equal: true, links: ['https://example.com/docs', 'https://example.com/two'] },
      before: { equal: true, links: ['https://a.example', 'https://a.example'] },
    });
  });

  test('text that no longer extends the drawn prefix is drawn anew', { timeout: TIMEOUT }, async () => {
    await usePage();
    const result = await page.evaluate(() => {
      const render = new window.Render();
      const el = render.renderPart({ type: 'text', id: 'p', text: '' });
      render.updateTextPart(el, { type: 'text', text: 'Alpha.\n\nBeta.\n\nGam' });
      render.updateTextPart(el, { type: 'text', text: 'Rewritten.\n\nBeta.\n\nGamma<|suggestion|>["x"]' });
      const full = render.renderPart({ type: 'text', text: 'Rewritten.\n\nBeta.\n\nGamma' });
      for (const chunk of el.querySelectorAll(':scope > .md-chunk')) chunk.replaceWith(...chunk.childNodes);
      return [el.innerHTML === full.innerHTML, el.textContent];
    });
    assert.deepEqual(result, [true, 'Rewritten.\nBeta.\nGamma\n']);
  });
});
