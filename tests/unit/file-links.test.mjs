// The token is added only to paths that stay on the service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { safeDecode, withTokenQuery } from '../../frontend/src/js/file-links.js';

const API = 'http://127.0.0.1:4096';

test('service paths get the token; anything that would leave the service gets nothing', () => {
  const cases = [
    ['/workspace/serve?path=a.pdf', `${API}/workspace/serve?path=a.pdf&token=t%2B1`],
    ['/conversations/c/attachment/p', `${API}/conversations/c/attachment/p?token=t%2B1`],
    ['@evil.example/x.pdf', null],
    ['.evil.example/x', null],
    ['//evil.example/x', null],
    ['/\\evil.example/x', null],
    ['https://evil.example/x', null],
    ['', null],
  ];
  for (const [path, want] of cases) assert.equal(withTokenQuery(API, path, 't+1'), want, path);
});

test('file names decode safely', () => {
  assert.equal(safeDecode('a%25b.pdf'), 'a%b.pdf');
  assert.equal(safeDecode('100%.txt'), '100%.txt');
});
