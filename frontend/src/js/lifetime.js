// What one period of the page (a sign-in, a mounted driver) creates and must
// take back when it ends: listeners bound with its `signal`, and disposers
// for everything else (stream subscriptions, timers, child components).

export class Lifetime {
  #controller = new AbortController();
  #disposers = [];

  /** Aborted when the lifetime ends; hand it to addEventListener and fetch. */
  get signal() {
    return this.#controller.signal;
  }

  get ended() {
    return this.#controller.signal.aborted;
  }

  /**
   * Runs `disposer` when the lifetime ends (at once if it already has).
   * Disposers run in the reverse order of their adding, after the signal's
   * listeners are gone.
   */
  add(disposer) {
    if (typeof disposer !== 'function') return;
    if (this.ended) runDisposer(disposer);
    else this.#disposers.push(disposer);
  }

  /** Ends the lifetime; a second call does nothing. */
  end() {
    if (this.ended) return;
    this.#controller.abort();
    for (const disposer of this.#disposers.splice(0).reverse()) runDisposer(disposer);
  }
}

// One failing disposer must not keep the rest alive.
function runDisposer(disposer) {
  try {
    disposer();
  } catch (err) {
    console.error('[Lifetime] a disposer failed:', err);
  }
}
