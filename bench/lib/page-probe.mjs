// What the page benchmarks watch in the page, and the pieces of their
// reports they share.

/**
 * Init script, from document start; pass it as `[pageProbe, options]`.
 * Sets `window.__pageProbe` with every long task and long animation frame,
 * the moments the page's code had the parsed answer of each request whose
 * URL contains `parsedUrl` (read by the page with `reader`, `json` or
 * `text`), and `afterNextFrame(done)`: a message posted from an animation
 * frame callback runs after that frame's style, layout and paint.
 *
 * What lies between an answer's arrival and its parse is the main thread busy
 * with other work; what follows the parse is the page's own.
 */
export function pageProbe({ parsedUrl = null, reader = 'json' } = {}) {
  performance.setResourceTimingBufferSize(100_000);
  const probe = { longTasks: [], longFrames: [], parsed: [] };
  window.__pageProbe = probe;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  if (PerformanceObserver.supportedEntryTypes?.includes('long-animation-frame')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        probe.longFrames.push({
          start: entry.startTime,
          duration: entry.duration,
          blocking: entry.blockingDuration,
          // Where the frame went: its scripts (with the style and layout they
          // forced) and its own rendering from style and layout on.
          rendering: entry.renderStart ? entry.startTime + entry.duration - entry.renderStart : 0,
          styleAndLayout: entry.styleAndLayoutStart ? entry.startTime + entry.duration - entry.styleAndLayoutStart : 0,
          scripts: [...(entry.scripts ?? [])].map((script) => ({
            invoker: script.invoker,
            duration: script.duration,
            forcedStyleAndLayout: script.forcedStyleAndLayoutDuration,
          })),
        });
      }
    }).observe({ type: 'long-animation-frame', buffered: true });
  }

  if (parsedUrl) {
    const pageFetch = window.fetch;
    window.fetch = async function fetchRecordingParse(...args) {
      const response = await pageFetch.apply(this, args);
      if (response.url.includes(parsedUrl)) {
        const read = response[reader].bind(response);
        response[reader] = async () => {
          const body = await read();
          probe.parsed.push({ url: response.url, time: performance.now() });
          return body;
        };
      }
      return response;
    };
  }

  probe.afterNextFrame = (done) => {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        done(performance.now());
      };
      channel.port2.postMessage(null);
    });
  };
}

export function median(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export const verdict = (ok) => (ok ? 'PASS' : 'FAIL');

/** Runs a benchmark's `main`, reporting a failure through the exit code. */
export function runBench(main) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
