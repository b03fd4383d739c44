// The page's way to the host: the command bridge (`__SHELL_INTERNALS__`),
// the service object (`__SHELL__`) and channels for streamed replies.
// The host binds (bridgeKey, origin) and injects this into the top frame of
// that origin's documents before any of their scripts. The key is this
// origin's alone and stays in this closure: frames can reach the message
// handler but cannot forge a message without it, a document of any other
// origin never receives it, and the host tells the caller by it.
(bridgeKey, origin) => {
  'use strict';
  if (window.__SHELL_INTERNALS__ || window.location.origin !== origin) return;
  const handler = window.webkit?.messageHandlers?.uvra;
  if (!handler) return;
  // Bound now, so later changes to the page's globals cannot intercept calls.
  const post = handler.postMessage.bind(handler);
  const fetchBytes = window.fetch.bind(window);
  const bridgeUrl = 'ipc://localhost/';

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const messageOf = (reason) =>
    typeof reason === 'string' ? reason : (reason && reason.message) || String(reason);

  function checkCall(command, args) {
    if (typeof command !== 'string' || command === '') {
      return 'invoke: the command name must be a non-empty string';
    }
    if (args === null || typeof args !== 'object' || Array.isArray(args) || isBytes(args)) {
      return `invoke: the arguments of ${command} must be an object`;
    }
    return null;
  }

  // Arguments travel as JSON: channels turn into their ids, and a value
  // JSON cannot carry (a BigInt, a cycle) fails here, not in the host.
  function encodeArgs(command, args) {
    return JSON.parse(JSON.stringify(args, (key, value) => {
      if (isBytes(value)) throw new TypeError(`binary argument "${key}" needs invokeWithBytes`);
      return value;
    }));
  }

  function invoke(command, args = {}) {
    const fault = checkCall(command, args);
    if (fault) return Promise.reject(fault);
    let payload;
    try {
      payload = encodeArgs(command, args);
    } catch (error) {
      return Promise.reject(`invoke: the arguments of ${command} cannot be sent: ${messageOf(error)}`);
    }
    return post({ cmd: command, args: payload, key: bridgeKey }).then(
      (value) => value,
      (reason) => { throw messageOf(reason); },
    );
  }

  // Bytes go by fetch to the bridge scheme, which carries them without a
  // JSON detour. Answers come back as bytes or as JSON, by content type.
  async function invokeWithBytes(command, args = {}, body = new Uint8Array(0)) {
    const fault = checkCall(command, args) ||
      (isBytes(body) ? null : `invoke: the body of ${command} must be bytes`);
    if (fault) throw fault;
    let payload;
    try {
      payload = JSON.stringify(encodeArgs(command, args));
    } catch (error) {
      throw `invoke: the arguments of ${command} cannot be sent: ${messageOf(error)}`;
    }
    let response;
    try {
      response = await fetchBytes(bridgeUrl + encodeURIComponent(command), {
        method: 'POST',
        body,
        headers: {
          'Content-Type': 'application/octet-stream',
          'X-Shell-Key': bridgeKey,
          'X-Shell-Args': encodeURIComponent(payload),
        },
      });
    } catch (error) {
      throw `invoke: the bridge did not answer ${command}: ${messageOf(error)}`;
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
    return response.json();
  }

  const channels = new Map();

  // Random rather than counted: after a reload, messages still in flight
  // for the previous document's channels must not find a new channel that
  // happens to have the same number.
  function newChannelId() {
    const id = new Uint32Array(1);
    do crypto.getRandomValues(id); while (id[0] === 0 || channels.has(id[0]));
    return id[0];
  }

  // A channel passed as an argument lets one command answer many times;
  // messages arrive at `onmessage` in the order the host sent them. Whoever
  // creates a channel closes it when done, so its callback can be freed.
  class Channel {
    #id = newChannelId();
    #onmessage = () => {};

    constructor(onmessage) {
      channels.set(this.#id, this);
      if (onmessage) this.onmessage = onmessage;
    }

    get id() { return this.#id; }
    get onmessage() { return this.#onmessage; }
    set onmessage(callback) {
      this.#onmessage = typeof callback === 'function' ? callback : () => {};
    }

    close() { channels.delete(this.#id); }

    toJSON() { return { __channel__: this.#id }; }
  }

  function deliver(id, message) {
    const channel = channels.get(id);
    if (!channel) return;
    try {
      channel.onmessage(message);
    } catch (error) {
      console.error('[Shell] channel callback failed:', error);
    }
  }

  // A store file of the app's data folder; changes stay in memory until save().
  class Store {
    #rid;
    constructor(rid) { this.#rid = rid; }
    // The host answers {value} for a stored key and {} for a missing one,
    // so a stored null stays null and a missing key is undefined.
    get(key) {
      return invoke('store.get', { rid: this.#rid, key })
        .then((answer) => (Object.hasOwn(answer, 'value') ? answer.value : undefined));
    }
    set(key, value) { return invoke('store.set', { rid: this.#rid, key, value: value ?? null }); }
    delete(key) { return invoke('store.delete', { rid: this.#rid, key }); }
    save() { return invoke('store.save', { rid: this.#rid }); }
    get rid() { return this.#rid; }
    // Lets go of the handle; unsaved changes are dropped.
    close() { return invoke('resources.close', { rid: this.#rid }); }
  }

  // A notification is {title, body, id}; a bare string is its title. The
  // id is the page's own number, needed only to replace or close it later.
  const notificationArgs = (options) => (typeof options === 'string' ? { title: options } : options);

  // Text is written as UTF-8; anything else must already be bytes.
  const bytesOf = (data) => (typeof data === 'string' ? new TextEncoder().encode(data) : data);

  // A child of the external program. The handlers are in place before it
  // starts; its output arrives in order and `onClose` ({code, signal}) once,
  // after the last of it. A start that fails calls `onError` and rejects.
  async function spawn(program, args, options, handlers = {}) {
    const call = (name, value) => {
      try {
        handlers[name]?.(value);
      } catch (error) {
        console.error('[Shell] child handler failed:', error);
      }
    };
    const events = new Channel((message) => {
      if (message.event === 'stdout') call('onStdout', message.data);
      else if (message.event === 'stderr') call('onStderr', message.data);
      else if (message.event === 'close') {
        events.close();
        call('onClose', message.data);
      }
    });
    let started;
    try {
      started = await invoke('shell.spawn', {
        program, args: args ?? [], env: options?.env ?? null, sidecar: options?.sidecar === true, events,
      });
    } catch (error) {
      events.close();
      call('onError', messageOf(error));
      throw error;
    }
    const { pid } = started;
    return Object.freeze({
      pid,
      write: (data) => invokeWithBytes('shell.write', { pid }, bytesOf(data)),
      kill: () => invoke('shell.kill', { pid }),
    });
  }

  // Members that each only ask the host, `service.name()` → `invoke('service.name')`.
  const queries = (service, names) =>
    Object.fromEntries(names.map((name) => [name, () => invoke(`${service}.${name}`)]));

  // Listeners of named events (the page's own, or the app's): `callback`
  // gets {event, id, payload}; the promise holds a function that stops
  // listening (calling it again does nothing).
  async function listenOn(operations, event, callback, extra = {}) {
    let id = null;
    const handler = new Channel((message) => {
      try {
        callback({ ...message, id });
      } catch (error) {
        console.error('[Shell] event listener failed:', error);
      }
    });
    try {
      id = await invoke(operations.add, { event, ...extra, handler });
    } catch (error) {
      handler.close();
      throw error;
    }
    let listening = true;
    return () => {
      if (!listening) return Promise.resolve();
      listening = false;
      handler.close();
      return invoke(operations.remove, { event, id });
    };
  }

  const STANDARD_FOLDERS = [
    'appDataDir', 'appConfigDir', 'appCacheDir', 'appLocalDataDir', 'appLogDir', 'resourceDir', 'homeDir',
    'dataDir', 'localDataDir', 'configDir', 'cacheDir', 'documentDir', 'downloadDir', 'desktopDir',
    'pictureDir', 'audioDir', 'videoDir', 'publicDir', 'templateDir', 'runtimeDir', 'tempDir',
  ];
  const WINDOW_QUERIES = [
    'title', 'theme', 'scaleFactor', 'innerPosition', 'outerPosition', 'innerSize', 'outerSize',
    'currentMonitor', 'primaryMonitor', 'availableMonitors', 'cursorPosition', 'getAllWindows',
    'activityName', 'sceneIdentifier', 'isFullscreen', 'isMinimized', 'isMaximized', 'isFocused',
    'isDecorated', 'isResizable', 'isMaximizable', 'isMinimizable', 'isClosable', 'isVisible', 'isEnabled',
    'isAlwaysOnTop', 'toggleMaximize',
  ];

  // A large file comes in slices read at once: the web view carries several
  // answers at a time faster than one large one. The first read asks for
  // one byte more than a slice: a file that fits is had whole, in one call.
  // Past it, the stat's version makes each slice fail unless the file is
  // still as it was, and then one whole read says what is there now.
  const SLICE_BYTES = 4 << 20;
  async function readFile(path) {
    const whole = () => invokeWithBytes('fs.readFile', { path });
    const first = await invokeWithBytes('fs.readFile', { path, length: SLICE_BYTES + 1 });
    if (first.length <= SLICE_BYTES) return first;
    let info;
    try {
      info = await invoke('fs.stat', { path });
    } catch {
      return whole();
    }
    if (!info?.isFile || typeof info.version !== 'string') return whole();
    const { size, version } = info;
    const offsets = [];
    for (let offset = 0; offset < size; offset += SLICE_BYTES) offsets.push(offset);
    let slices;
    try {
      slices = await Promise.all(offsets.map((offset) =>
        invokeWithBytes('fs.readFile', { path, offset, length: SLICE_BYTES, version })));
    } catch {
      return whole();
    }
    if (slices.some((slice, i) => slice.length !== Math.min(SLICE_BYTES, size - offsets[i]))) return whole();
    const bytes = new Uint8Array(size);
    slices.forEach((slice, i) => bytes.set(slice, offsets[i]));
    return bytes;
  }

  const internals = Object.freeze({ invoke, invokeWithBytes, deliver });
  const services = {
    core: Object.freeze({ Channel, invoke }),
    shell: Object.freeze({
      open: (url) => invoke('shell.open', { url }),
      spawn,
    }),
    dialog: Object.freeze({
      // The chosen path, or null when the dialog was cancelled.
      open: (options) => invoke('dialog.open', {
        directory: options?.directory === true, multiple: options?.multiple === true, title: options?.title ?? null,
      }),
      save: (options) => invoke('dialog.save', { defaultPath: options?.defaultPath ?? null, title: options?.title ?? null }),
      message: (message, options) => invoke('dialog.message', {
        message: String(message), title: options?.title ?? null, kind: options?.kind ?? null,
      }),
    }),
    fs: Object.freeze({
      exists: (path) => invoke('fs.exists', { path }),
      // `mtime` arrives in milliseconds (null when unknown) and is handed on as a date.
      stat: (path) => invoke('fs.stat', { path })
        .then((info) => ({ ...info, mtime: info.mtime === null ? null : new Date(info.mtime) })),
      readDir: (path) => invoke('fs.readDir', { path }),
      readFile,
      writeFile: (path, data) => invokeWithBytes('fs.writeFile', { path }, bytesOf(data)),
      mkdir: (path, options) => invoke('fs.mkdir', { path, recursive: options?.recursive === true }),
      remove: (path) => invoke('fs.remove', { path }),
      // Changes below a folder, told once it has been quiet for two seconds:
      // `callback({type, paths})` with absolute paths. Resolves to the
      // function that stops the watch.
      watch: async (path, callback, options) => {
        const events = new Channel((event) => callback(event));
        let id;
        try {
          ({ id } = await invoke('fs.watch', { path, recursive: options?.recursive === true, events }));
        } catch (error) {
          events.close();
          throw error;
        }
        return () => {
          events.close();
          return invoke('fs.unwatch', { id });
        };
      },
      unwatch: (id) => invoke('fs.unwatch', { id }),
      // A file open for writing: each write lands in call order; a new or
      // replaced file appears whole at close(), and one discarded (or never
      // closed) leaves the old file as it was. {append} adds to the end instead, and
      // {createNew} refuses a file that exists.
      open: (path, options) => invoke('fs.open', {
        path, append: options?.append === true, createNew: options?.createNew === true,
      }).then(({ rid }) => Object.freeze({
        rid,
        write: (data) => invokeWithBytes('fs.write', { rid }, bytesOf(data)),
        close: () => invoke('resources.close', { rid }),
        // Lets go of what was written: the old file stays as it was.
        discard: () => invoke('resources.close', { rid, discard: true }),
      })),
    }),
    store: Object.freeze({
      load: (path) => invoke('store.load', { path }).then((rid) => new Store(rid)),
    }),
    notification: Object.freeze({
      send: (options) => invoke('notification.send', notificationArgs(options)),
      batch: (list) => invoke('notification.batch', {
        notifications: Array.isArray(list) ? list.map(notificationArgs) : list,
      }),
      isPermissionGranted: () => invoke('notification.isPermissionGranted'),
      requestPermission: () => invoke('notification.requestPermission'),
      permissionState: () => invoke('notification.permissionState'),
      checkPermissions: () => invoke('notification.checkPermissions'),
      cancel: (ids) => invoke('notification.cancel', { notifications: ids }),
      active: () => invoke('notification.getActive'),
      removeActive: (list) => invoke('notification.removeActive', { notifications: list }),
      pending: () => invoke('notification.getPending'),
      removePending: (ids) => invoke('notification.removePending', { notifications: ids }),
      channels: () => invoke('notification.listChannels'),
      createChannel: (channel) => invoke('notification.createChannel', { channel }),
      removeChannel: (id) => invoke('notification.deleteChannel', { id }),
      registerActionTypes: (types) => invoke('notification.registerActionTypes', { types }),
    }),
    credentials: Object.freeze({
      get: (name) => invoke('credentials.get', { name }),
      set: (name, value) => invoke('credentials.set', { name, value: value ?? null }),
      delete: (name) => invoke('credentials.delete', { name }),
    }),
    process: Object.freeze({
      // The host ends and starts again; the promise never settles, so
      // nothing after it runs in this document (it rejects if refused).
      restart: () => invoke('process.restart').then(() => new Promise(() => {})),
    }),
    path: Object.freeze({
      ...queries('path', STANDARD_FOLDERS),
      sep: '/',
      delimiter: ':',
      resolve: (...paths) => invoke('path.resolve', { paths }),
      join: (...paths) => invoke('path.join', { paths }),
      normalize: (path) => invoke('path.normalize', { path }),
      dirname: (path) => invoke('path.dirname', { path }),
      extname: (path) => invoke('path.extname', { path }),
      basename: (path, ext) => invoke('path.basename', { path, ext: ext ?? null }),
      isAbsolute: (path) => invoke('path.isAbsolute', { path }),
    }),
    event: Object.freeze({
      listen: (event, callback, options) => listenOn({ add: 'event.listen', remove: 'event.unlisten' }, event,
        callback, { target: options?.target ?? null }),
      emit: (event, payload) => invoke('event.emit', { event, payload: payload ?? null }),
      emitTo: (target, event, payload) => invoke('event.emitTo', { target, event, payload: payload ?? null }),
    }),
    app: Object.freeze({
      ...queries('app', ['getName', 'getVersion', 'getIdentifier', 'getBundleType', 'getShellVersion',
        'supportsMultipleWindows']),
      registerListener: (event, callback) => listenOn({ add: 'app.registerListener', remove: 'app.removeListener' },
        event, callback),
    }),
    window: Object.freeze({
      ...queries('window', WINDOW_QUERIES),
      monitorFromPoint: (x, y) => invoke('window.monitorFromPoint', { x, y }),
    }),
    webview: Object.freeze(queries('webview', ['getAllWebviews', 'position', 'size', 'toggleInspector'])),
    resources: Object.freeze({
      close: (rid) => invoke('resources.close', { rid }),
    }),
  };

  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: internals, enumerable: false });
  Object.defineProperty(window, '__SHELL__', { value: Object.freeze(services), enumerable: false });
}
