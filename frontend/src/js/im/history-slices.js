// Older history goes above the list a few turns at a time, one slice a
// frame. Drawn in one go, a page of answers with their tool steps held the
// main thread for tens of milliseconds, long enough for scrolling to
// stutter. Each slice takes the newest turns not yet drawn and goes to the
// very top of the list, so rows are only ever added above what the reader
// sees, and the list never has a gap between what is drawn and what is
// still to come.
//
// Rows put above the list also made every later page lay out and repaint
// all the rows below it again, so a page cost more the further back the
// reader went. Once a frame has drawn them, what a slice put in the list is
// marked settled: out of view it is skipped (`content-visibility`) at the
// size that frame gave it, so what is on screen does not move when it is.

const SLICE_CLASS = 'older-history';
const SETTLED_CLASS = 'older-history--settled';

/** The element that holds a slice's rows in the list, laid out as the list lays out its rows. */
export function sliceElement() {
  const slice = document.createElement('div');
  slice.className = SLICE_CLASS;
  return slice;
}

// How long a slice draws before it yields; at least one turn is drawn. Read
// at every slice (tests set it to 0: one turn a slice).
export const SLICE_SETTINGS = { budgetMs: 8 };

/** The messages split into turns, oldest first; each turn starts at a user message. */
export function splitTurns(messages) {
  const turns = [];
  for (const message of messages) {
    if (turns.length === 0 || message.role === 'user') turns.push([]);
    turns.at(-1).push(message);
  }
  return turns;
}

/**
 * Sliced draws, one after another in the order they were asked for (a page
 * asked for while another is drawn goes above it once it is done).
 * `onBusy` and `onIdle` mark when the first starts and the last has ended.
 */
export class SliceQueue {
  #jobs = [];
  #frame = null;
  #unsettled = [];
  #settleFrame = null;
  #onBusy;
  #onIdle;

  constructor({ onBusy, onIdle } = {}) {
    this.#onBusy = onBusy;
    this.#onIdle = onIdle;
  }

  /**
   * Draws `units` (oldest first) newest first: `drawSlice(take)` runs at once
   * and then once a frame, pulls units with `take()` until it answers null
   * (the slice's time is up, or nothing is left) and returns the elements it
   * put in the list, which are settled once a frame has drawn them. Resolves
   * true once every unit is drawn, false when cancelled or the draw failed.
   */
  run(units, drawSlice) {
    return new Promise((resolve) => {
      this.#jobs.push({ units: [...units], drawSlice, resolve });
      if (this.#jobs.length > 1) return;
      this.#onBusy?.();
      this.#step();
    });
  }

  /** Drops every draw not finished; their promises resolve false. */
  cancel() {
    if (this.#frame !== null) cancelAnimationFrame(this.#frame);
    this.#frame = null;
    if (this.#settleFrame !== null) cancelAnimationFrame(this.#settleFrame);
    this.#settleFrame = null;
    this.#unsettled = [];
    const jobs = this.#jobs.splice(0);
    for (const job of jobs) job.resolve(false);
    if (jobs.length > 0) this.#onIdle?.();
  }

  #step() {
    this.#frame = null;
    const job = this.#jobs[0];
    if (!job) return;
    const deadline = performance.now() + SLICE_SETTINGS.budgetMs;
    let taken = 0;
    const take = () => {
      if (job.units.length === 0 || (taken > 0 && performance.now() >= deadline)) return null;
      taken += 1;
      return job.units.pop();
    };
    let failed = false;
    try {
      this.#settleLater(job.drawSlice(take) ?? []);
    } catch (err) {
      console.error('[ChatView] drawing older history failed:', err);
      failed = true;
    }
    // The slice may have cancelled everything (the conversation changed).
    if (this.#jobs[0] !== job) return;
    if (failed || job.units.length === 0) {
      this.#jobs.shift();
      job.resolve(!failed);
    }
    if (this.#jobs.length === 0) {
      this.#onIdle?.();
      return;
    }
    this.#frame = requestAnimationFrame(() => this.#step());
  }

  // The first frame callback after the insertion may come before that
  // frame's layout; the second comes after a frame that drew the rows.
  #settleLater(rows) {
    this.#unsettled.push(...rows);
    if (this.#settleFrame !== null || this.#unsettled.length === 0) return;
    this.#settleFrame = requestAnimationFrame(() => {
      const drawn = this.#unsettled.splice(0);
      this.#settleFrame = requestAnimationFrame(() => {
        this.#settleFrame = null;
        for (const row of drawn) row.classList.add(SETTLED_CLASS);
        this.#settleLater([]);
      });
    });
  }
}
