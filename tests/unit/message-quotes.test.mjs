// What a reply shows of the message it quotes, whichever shape the message
// is held in: a live one carries its words beside it, a stored one in parts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { findMessage, plainText, replyPreview } from '../../frontend/src/js/im/message-quotes.js';

const names = { u1: '小王' };
const senderName = (id) => names[id] ?? null;

describe('reply preview', () => {
  const long = '字'.repeat(60);
  const cases = [
    ['text part, sender known', { senderID: 'u1', parts: [{ type: 'text', text: '你好' }] }, '小王：你好'],
    ['sender unknown: no prefix', { senderID: 'u9', parts: [{ type: 'text', text: '你好' }] }, '你好'],
    ['blank text part skipped for the next', { parts: [{ type: 'text', text: '  ' }, { type: 'text', text: '第二段' }] }, '第二段'],
    ['live record: words beside it', { text: '直播', parts: [] }, '直播'],
    ['cut at fifty characters', { parts: [{ type: 'text', text: long }] }, '字'.repeat(50)],
    ['image', { parts: [{ type: 'file', mimeType: 'image/png', filename: 'a.png' }] }, '[图片]'],
    ['other file names itself', { parts: [{ type: 'file', mimeType: 'application/pdf', filename: 'a.pdf' }] }, '[文件] a.pdf'],
    ['card', { senderID: 'u1', parts: [{ type: 'card', title: '日程' }] }, '小王：[卡片] 日程'],
    ['nothing readable', { parts: [] }, '[消息]'],
  ];
  for (const [name, quoted, expected] of cases) {
    test(name, () => assert.equal(replyPreview(quoted, senderName), expected));
  }

  test('a message not held has no preview', () => assert.equal(replyPreview(null, senderName), null));
});

describe('finding the quoted message', () => {
  const stored = { info: { id: 'm2', senderID: 'u1' }, parts: [{ type: 'text', text: '存' }] };
  const messages = new Map([
    ['m1', { id: 'm1', text: '平' }],
    ['m2', stored],
    // Held under another key (a confirmed send keeps its first key).
    ['optimistic-1', { info: { id: 'm3' }, parts: [{ type: 'text', text: '后' }] }],
  ]);

  test('by key, by the record id, flat either way', () => {
    assert.deepEqual(findMessage(messages, 'm1'), { id: 'm1', text: '平' });
    assert.deepEqual(findMessage(messages, 'm2'), { id: 'm2', senderID: 'u1', parts: stored.parts });
    assert.equal(plainText(findMessage(messages, 'm3'), ' '), '后');
    assert.equal(findMessage(messages, 'nope'), null);
    assert.equal(findMessage(messages, ''), null);
  });

  test('its words joined for a copy', () => {
    assert.equal(plainText({ parts: [{ type: 'text', text: 'a' }, { type: 'tool' }, { type: 'text', text: 'b' }] }, ' '), 'a b');
    assert.equal(plainText({ text: 'c' }, ' '), 'c');
    assert.equal(plainText(null, ' '), '');
  });
});
