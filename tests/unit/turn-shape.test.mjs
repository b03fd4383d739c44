// The rules that decide how a stored agent turn is drawn: which messages are
// steps of a turn and which end it, how far a part has come (a stored copy
// must never draw over a later event), what a finished answer shows.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  answerParts, endsTurnOf, isStepMessage, progressOf, separatorMemories,
} from '../../frontend/src/js/im/turn-shape.js';

describe('steps and turn ends', () => {
  const tool = { type: 'tool', state: { status: 'completed' } };
  const cases = [
    // [name, message, is a step, ends the turn]
    ['a user message', { role: 'user' }, false, true],
    ['a tool call', { role: 'assistant', finish: 'tool-calls' }, true, false],
    ['an unfinished message with a tool part', { role: 'assistant', finish: 'length', parts: [tool] }, true, false],
    ['an assistant message still running', { role: 'assistant' }, true, false],
    ['the answer', { role: 'assistant', finish: 'stop' }, false, true],
    ['a failure', { role: 'assistant', finish: 'error' }, false, true],
    ['a compaction summary, stored finished', { role: 'assistant', finish: 'stop', summary: true }, false, false],
  ];
  for (const [name, message, step, ends] of cases) {
    test(name, () => {
      assert.equal(isStepMessage(message), step, 'step');
      assert.equal(endsTurnOf(message), ends, 'ends the turn');
    });
  }
});

test('progress: a tool by its status, text by its length and its end', () => {
  const tool = (status) => progressOf({ type: 'tool', state: { status } });
  assert.ok(tool('pending') < tool('running') && tool('running') < tool('completed'));
  assert.equal(tool('error'), tool('completed'));
  assert.equal(tool(undefined), 0);
  const text = (t, end) => progressOf({ type: 'text', text: t, time: end ? { end: 1 } : {} });
  assert.ok(text('abc') > text('ab'));
  assert.ok(text('abc', true) > text('abc'), 'the same words, ended, are further');
});

describe('what an answer shows', () => {
  const text = { type: 'text', text: '答' };
  const thinking = { type: 'reasoning', text: '想' };
  const patch = { type: 'patch' };
  test('a stop answer leaves its thinking out when anything else is left', () => {
    assert.deepEqual(answerParts({ finish: 'stop', parts: [thinking, text, patch] }), [text]);
  });
  test('a stop answer of thinking alone shows it as text', () => {
    assert.deepEqual(answerParts({ finish: 'stop', parts: [thinking] }), [{ ...thinking, type: 'text' }]);
  });
  test('any other message keeps every drawable part', () => {
    assert.deepEqual(answerParts({ finish: 'tool-calls', parts: [thinking, patch, text] }), [thinking, text]);
  });
});

test('each turn drawn apart starts from the separator time the turns before it left', () => {
  const user = (created) => ({ role: 'user', time: { created } });
  const turns = [[user(100), { role: 'assistant' }], [{ role: 'assistant' }], [user(300), user(400)]];
  assert.deepEqual(separatorMemories(turns), [null, 100, 100]);
});
