// What the sidebar's conversation list holds, without a document: the four
// time groups with their counts and page cursors, which groups are open, the
// loaded conversations (every grouped record is among them, so a click can
// open it), the flat feedback view, and how live activity, new and deleted
// conversations move records between them. im-list.js draws it, fetches for
// it and decides when; this module only answers what the list is.

export const GROUPS = Object.freeze([
  { key: 'today', label: '今天', expanded: true },
  { key: 'yesterday', label: '昨天', expanded: true },
  { key: 'week', label: '本周', expanded: false },
  { key: 'earlier', label: '更早', expanded: false },
]);
export const GROUP_KEYS = Object.freeze(GROUPS.map((group) => group.key));
// Null: not asked yet. The first grouped load only counts the recent groups.
const INITIAL_COUNTS = Object.freeze({ today: 0, yesterday: 0, week: null, earlier: null });

function validCursor(cursor) {
  return cursor && typeof cursor === 'object' && cursor.t !== undefined && cursor.id !== undefined
    ? { t: cursor.t, id: cursor.id }
    : null;
}

const listed = (items) => (Array.isArray(items) ? items.filter((record) => record?.id) : []);

/**
 * @param {object} [deps]
 * @param {(id: string) => string|undefined} [deps.statusOf] the status the page
 *   knows for a conversation, for records the service sent without one
 * @param {() => number} [deps.now] the clock stamped on records that bubble up
 */
export class ConversationListModel {
  #groups = {};
  #counts = {};
  #cursors = {};
  #expanded = {};
  #loaded = [];
  #feedback = [];
  #statusOf;
  #now;

  constructor({ statusOf = () => undefined, now = Date.now } = {}) {
    this.#statusOf = statusOf;
    this.#now = now;
    this.clear();
  }

  /** Back to the state before any load: empty groups, initial counts, default open groups. */
  clear() {
    this.#groups = Object.fromEntries(GROUP_KEYS.map((key) => [key, []]));
    this.#counts = { ...INITIAL_COUNTS };
    this.#cursors = Object.fromEntries(GROUP_KEYS.map((key) => [key, null]));
    for (const group of GROUPS) this.#expanded[group.key] = group.expanded;
    this.#loaded.length = 0;
    this.#feedback = [];
  }

  // ---- Reading ----

  /** The loaded conversations: one array for the model's whole life, emptied in place. */
  get loaded() {
    return this.#loaded;
  }

  get feedback() {
    return this.#feedback;
  }

  records(key) {
    return this.#groups[key];
  }

  count(key) {
    return this.#counts[key];
  }

  cursor(key) {
    return this.#cursors[key];
  }

  isExpanded(key) {
    return this.#expanded[key];
  }

  /** Flips a group open or closed; answers whether it is open now. */
  toggle(key) {
    this.#expanded[key] = !this.#expanded[key];
    return this.#expanded[key];
  }

  /** A group opened with nothing in it that the service may still have. */
  needsFirstPage(key) {
    return this.#groups[key].length === 0 && this.#counts[key] !== 0;
  }

  /** Nothing listed and every count known to be zero (an unknown count may still hide records). */
  isEmpty() {
    return GROUP_KEYS.every((key) => this.#groups[key].length === 0 && this.#counts[key] === 0);
  }

  find(id) {
    return this.#loaded.find((record) => record.id === id);
  }

  firstRecord() {
    for (const key of GROUP_KEYS) if (this.#groups[key].length > 0) return this.#groups[key][0];
    return undefined;
  }

  holds(id) {
    return this.#held(id) !== null;
  }

  // The same conversation may sit in a group, the loaded list and the
  // feedback view as distinct objects; live updates must reach all of them.
  recordsWithId(id) {
    const found = new Set();
    for (const key of GROUP_KEYS) for (const record of this.#groups[key]) if (record.id === id) found.add(record);
    for (const record of this.#loaded) if (record.id === id) found.add(record);
    for (const record of this.#feedback) if (record.id === id) found.add(record);
    return [...found];
  }

  /** Sets `fields` on every record of the conversation; answers whether any was listed. */
  update(id, fields) {
    const records = this.recordsWithId(id);
    for (const record of records) Object.assign(record, fields);
    return records.length > 0;
  }

  // ---- Answers of the service ----

  /** The grouped first load: groups, counts and cursors; each missing part falls back to its initial value. */
  takeGrouped(body) {
    const groups = body?.groups ?? {};
    const counts = body?.counts ?? {};
    const cursors = body?.cursors ?? {};
    for (const key of GROUP_KEYS) {
      this.#groups[key] = listed(groups[key]).map((record) => this.#withStatus(record));
      const count = counts[key];
      this.#counts[key] = typeof count === 'number' || count === null ? count : INITIAL_COUNTS[key];
      this.#cursors[key] = validCursor(cursors[key]);
    }
    this.#loaded.length = 0;
    for (const key of GROUP_KEYS) for (const record of this.#groups[key]) this.#addLoaded(record);
  }

  /** The flat feedback view; a conversation opens only when it is loaded, so its records are. */
  takeFeedback(body) {
    this.#feedback = listed(body?.items).map((record) => this.#withStatus(record));
    this.#loaded.length = 0;
    for (const record of this.#feedback) this.#addLoaded(record);
  }

  /**
   * One page of a group. Answers the records it added (to draw after those
   * drawn already), or null when the page was empty and nothing changed, not
   * even the cursor.
   */
  appendPage(key, body) {
    const items = Array.isArray(body?.items) ? body.items : [];
    if (items.length === 0) return null;
    // A conversation that bubbled up meanwhile is already shown in "today".
    const fresh = items.filter((record) => record?.id && !this.holds(record.id)).map((record) => this.#withStatus(record));
    this.#groups[key].push(...fresh);
    for (const record of fresh) this.#addLoaded(record);
    this.#cursors[key] = validCursor(body.nextCursor);
    return fresh;
  }

  // ---- Live changes ----

  /**
   * New activity in a listed conversation: unread, stamped now, first in
   * "today". Answers false when no group holds it (the caller fetches it).
   */
  bubble(id) {
    const held = this.#held(id);
    if (!held) return false;
    const { record } = held;
    record.hasUnread = true;
    if (record.time && typeof record.time === 'object') record.time.updated = this.#now();
    else record.time = { updated: this.#now() };
    this.#moveToToday(held);
    return true;
  }

  /** A conversation with new activity that was not listed, as fetched; answers whether it was added. */
  addActive(record) {
    if (!record?.id || record.parentID || this.holds(record.id)) return false;
    record.hasUnread = true;
    if (!record.status) record.status = 'idle';
    this.#groups.today.unshift(record);
    this.#addLoaded(record);
    this.#raiseCount('today');
    return true;
  }

  /**
   * The service's recent conversations after the stream was down: those with
   * unread messages the list does not show as such come to the top, the
   * newest first. Answers whether anything moved.
   */
  syncRecent(items, openId) {
    let changed = false;
    for (const fresh of [...items].reverse()) {
      if (!fresh?.id || fresh.parentID || fresh.hasUnread !== true || fresh.id === openId) continue;
      const held = this.#held(fresh.id);
      if (held?.record.hasUnread === true) continue;
      if (held) {
        held.record.hasUnread = true;
        held.record.time = fresh.time ?? held.record.time;
        this.#moveToToday(held);
      } else {
        this.#groups.today.unshift(this.#withStatus(fresh));
        this.#addLoaded(fresh);
        this.#raiseCount('today');
      }
      changed = true;
    }
    return changed;
  }

  /** A conversation the chat view created: first in "today" and among the loaded, read. */
  addStarted(record) {
    if (!record || typeof record !== 'object' || !record.id || this.holds(record.id)) return false;
    record.hasUnread = false;
    if (!record.status) record.status = 'idle';
    this.#groups.today.unshift(record);
    this.#addLoaded(record, { first: true });
    this.#raiseCount('today');
    return true;
  }

  /** A direct or group conversation made from the list: each place takes it only when it lacks it. */
  adoptCreated(record) {
    if (!this.find(record.id)) this.#addLoaded(record, { first: true });
    if (this.holds(record.id)) return;
    if (!record.status) record.status = 'idle';
    this.#groups.today.unshift(record);
    this.#raiseCount('today');
  }

  /** A deleted conversation leaves every place; only its own group's count drops. */
  remove(id) {
    const held = this.#held(id);
    if (held) {
      this.#groups[held.key].splice(held.index, 1);
      this.#lowerCount(held.key);
    }
    for (let i = this.#loaded.length - 1; i >= 0; i -= 1) if (this.#loaded[i].id === id) this.#loaded.splice(i, 1);
    this.#feedback = this.#feedback.filter((record) => record.id !== id);
  }

  // ---- Inside ----

  #held(id) {
    for (const key of GROUP_KEYS) {
      const index = this.#groups[key].findIndex((record) => record.id === id);
      if (index !== -1) return { key, index, record: this.#groups[key][index] };
    }
    return null;
  }

  #moveToToday({ key, index, record }) {
    this.#groups[key].splice(index, 1);
    this.#lowerCount(key);
    this.#groups.today.unshift(record);
    this.#raiseCount('today');
  }

  #addLoaded(record, { first = false } = {}) {
    const index = this.#loaded.findIndex((entry) => entry.id === record.id);
    if (index !== -1) this.#loaded.splice(index, 1);
    if (first) this.#loaded.unshift(record);
    else this.#loaded.push(record);
  }

  #withStatus(record) {
    if (record.status === undefined || record.status === null || record.status === '') {
      record.status = this.#statusOf(record.id) ?? 'idle';
    }
    return record;
  }

  // An unknown count stays unknown: moving a record in or out says nothing about the total.
  #raiseCount(key) {
    if (typeof this.#counts[key] === 'number') this.#counts[key] += 1;
  }

  #lowerCount(key) {
    if (typeof this.#counts[key] === 'number' && this.#counts[key] > 0) this.#counts[key] -= 1;
  }
}
