// Example requests that rotate over the empty input of an AI session.

const ROTATE_MS = 15_000;
const LINE_HEIGHT_PX = 20;
const PREFIX = '试试这样说：';

function shuffled(items) {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i -= 1) {
    const j = Math.floor(Math.random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export class InputHints {
  #wrapper;
  #input;
  #request;
  #layer = null;
  #track = null;
  #hints = [];
  #index = 0;
  #timer = null;
  #generation = 0;
  #disposers = [];

  /** `request(path)` resolves to the parsed answer of a service GET. */
  constructor({ wrapper, input, request }) {
    this.#wrapper = wrapper;
    this.#input = input;
    this.#request = request;
  }

  async load() {
    if (!this.#wrapper || !this.#input) return;
    this.#ensureLayer();
    const generation = ++this.#generation;
    let answer;
    try {
      answer = await this.#request('/config/input-hints');
    } catch (err) {
      console.error('[ChatView] input hints failed:', err);
      answer = null;
    }
    if (generation !== this.#generation) return;
    const hints = Array.isArray(answer) ? answer.filter((hint) => typeof hint === 'string' && hint.trim()) : [];
    this.#hints = shuffled(hints);
    this.#index = 0;
    if (this.#hints.length === 0) {
      this.stop();
      this.#layer.style.display = 'none';
      return;
    }
    this.#track.replaceChildren(...this.#hints.map((hint) => {
      const item = document.createElement('div');
      item.className = 'input-hints-item';
      item.textContent = `${PREFIX}${hint}`;
      return item;
    }));
    this.#moveTrack();
    if (this.#input.value === '' && document.activeElement !== this.#input) this.#show();
    else this.#hide();
  }

  /** Stops the rotation and hides the layer (the view closed or left AI). */
  stop() {
    this.#generation += 1;
    // Forgotten too, or leaving the input would bring them back over a chat
    // that has none.
    this.#hints = [];
    clearInterval(this.#timer);
    this.#timer = null;
    if (this.#layer) this.#layer.style.display = 'none';
  }

  destroy() {
    this.stop();
    for (const dispose of this.#disposers.splice(0)) dispose();
    this.#layer?.remove();
    this.#layer = null;
  }

  #ensureLayer() {
    if (this.#layer) return;
    if (getComputedStyle(this.#wrapper).position === 'static') this.#wrapper.style.position = 'relative';
    this.#layer = document.createElement('div');
    this.#layer.className = 'input-hints-ghost';
    this.#layer.setAttribute('aria-hidden', 'true');
    this.#layer.style.display = 'none';
    this.#track = document.createElement('div');
    this.#track.className = 'input-hints-track';
    this.#layer.append(this.#track);
    this.#wrapper.append(this.#layer);
    const onFocus = () => this.#hide();
    const onBlur = () => {
      if (this.#input.value === '' && this.#hints.length > 0) this.#show();
    };
    const onInput = () => {
      if (this.#input.value !== '') this.#hide();
    };
    this.#input.addEventListener('focus', onFocus);
    this.#input.addEventListener('blur', onBlur);
    this.#input.addEventListener('input', onInput);
    this.#disposers.push(() => {
      this.#input.removeEventListener('focus', onFocus);
      this.#input.removeEventListener('blur', onBlur);
      this.#input.removeEventListener('input', onInput);
    });
  }

  #show() {
    this.#layer.style.display = '';
    clearInterval(this.#timer);
    this.#timer = null;
    if (this.#hints.length <= 1) return;
    this.#timer = setInterval(() => {
      this.#index = (this.#index + 1) % this.#hints.length;
      this.#moveTrack();
    }, ROTATE_MS);
  }

  #hide() {
    clearInterval(this.#timer);
    this.#timer = null;
    if (this.#layer) this.#layer.style.display = 'none';
  }

  #moveTrack() {
    this.#track.style.transform = `translateY(-${this.#index * LINE_HEIGHT_PX}px)`;
  }
}
