// The loopback development origin (plain HTTP on 127.0.0.1:4096, fixed in
// every host build) played by a tiny server: it serves one blank document
// and keeps what documents of that origin report to it, so a test can read
// what a document saw even after it has unloaded.
import { createServer } from 'node:http';

export const DEVELOPMENT_ORIGIN = 'http://127.0.0.1:4096';

const DOCUMENT = '<!doctype html><meta charset="utf-8"><title>development origin</title><p>development origin</p>';

/**
 * @returns {Promise<{ url: string, reports: object[], nextReport: (predicate: (r: object) => boolean) =>
 *   Promise<object>, stop: () => Promise<void> }>}
 */
export async function startDevelopmentOrigin() {
  const reports = [];
  let waiters = [];
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.setEncoding('utf8').on('data', (chunk) => { body += chunk; }).on('end', () => {
        reports.push(JSON.parse(body));
        waiters = waiters.filter((check) => !check());
        response.writeHead(204).end();
      });
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(DOCUMENT);
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`${DEVELOPMENT_ORIGIN} is taken (${error.code}); ` +
      'the development origin tests need that port')));
    server.listen(4096, '127.0.0.1', resolve);
  });
  return {
    url: `${DEVELOPMENT_ORIGIN}/`,
    reports,
    // Resolves with the first report that matches, once it has come.
    nextReport: (predicate) => new Promise((resolve) => {
      const check = () => {
        const found = reports.find(predicate);
        if (found) resolve(found);
        return Boolean(found);
      };
      if (!check()) waiters.push(check);
    }),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
