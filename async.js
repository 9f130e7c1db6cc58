'use strict';
// corvane.promises: every function of the exports object under the same name,
// returning a Promise. The add-on queues each call's rule on the libuv thread
// pool (its "promises" object); here come the forms the package adds: list
// and listBatch unpacked as the synchronous ones are, openPath, writeFile,
// walk as an async generator over the batched listing, and
// removeTree with a signal and a progress callback. No form throws
// synchronously: every failure is a rejected promise. docs/promises.md holds
// the full reference.
const {
  unpack, split, identityAt, entryFlags, staleError, readWalkOptions, invalidArguments, invalidComponent,
} = require('./trees.js');

// How often onProgress is called at most, in milliseconds.
const PROGRESS_INTERVAL = 50;

const ABORTED_CODE = 'ABORT_ERR';

function invalidRemovalOptions() {
  const error = new Error('Invalid removal options');
  error.code = 'EINVAL';
  return error;
}

// The runtime's own AbortError where it has DOMException (Node.js 17 on, Bun,
// Deno), an Error of that name elsewhere; either carries the signal's reason
// as its cause.
function abortError(signal) {
  const message = 'The operation was aborted';
  const error = typeof DOMException === 'function' ? new DOMException(message, 'AbortError') : new Error(message);
  if (!(typeof DOMException === 'function')) {
    error.name = 'AbortError';
    error.code = ABORTED_CODE;
  }
  Object.defineProperty(error, 'cause', { value: signal.reason, writable: true, configurable: true });
  return error;
}

function isSignal(signal) {
  return signal !== null && typeof signal === 'object' && typeof signal.aborted === 'boolean' &&
    typeof signal.addEventListener === 'function' && typeof signal.removeEventListener === 'function';
}

function readRemovalOptions(options) {
  if (options === undefined) return { signal: undefined, onProgress: undefined, concurrency: 1 };
  if (options === null || typeof options !== 'object') throw invalidRemovalOptions();
  const { signal, onProgress, concurrency = 1 } = options;
  if (signal !== undefined && !isSignal(signal)) throw invalidRemovalOptions();
  if (onProgress !== undefined && typeof onProgress !== 'function') throw invalidRemovalOptions();
  if (!Number.isInteger(concurrency) || concurrency < 1) throw invalidRemovalOptions();
  return { signal, onProgress, concurrency };
}

function makePromises(addon) {
  const native = addon.promises;
  const { removalControl, stopRemoval, removedCount } = native;
  const { close } = addon;
  // In the order of the exports object's own functions, each with the
  // add-on's promise form until a form of the package's replaces it below.
  const promises = {};
  for (const name of Object.keys(addon)) {
    if (name !== 'promises') promises[name] = native[name];
  }

  // Every argument goes to the add-on as given, so that its argument rules
  // hold here too.
  promises.list = function list() {
    return native.list.apply(undefined, arguments).then(unpack);
  };

  promises.listBatch = function listBatch() {
    return native.listBatch.apply(undefined, arguments).then((packed) => ({ entries: unpack(packed), more: packed[5] }));
  };

  // As openPath: each component opened on the thread pool relative to the
  // directory before, never following a link; the handles on the way are
  // closed, the last is the caller's.
  promises.openPath = async function openPath(root, path) {
    if (arguments.length !== 2) throw invalidArguments();
    if (!Array.isArray(path) || path.length === 0) throw invalidComponent();
    let dir = root;
    try {
      for (let at = 0; at < path.length - 1; at++) {
        const next = await native.openChild(dir, path[at], true);
        if (dir !== root) close(dir);
        dir = next;
      }
      return await native.openEntry(dir, path[path.length - 1]);
    } finally {
      if (dir !== root) close(dir);
    }
  };

  promises.removeTree = function removeTree(dir, name, identity, options) {
    // Three or four arguments; any other count goes to the add-on, whose
    // argument rule refuses it as the synchronous form does.
    if (arguments.length !== 3 && arguments.length !== 4) {
      return native.removeTree.apply(undefined, arguments);
    }
    let settings;
    try {
      settings = readRemovalOptions(options);
    } catch (error) {
      return Promise.reject(error);
    }
    const { signal, onProgress, concurrency } = settings;
    if (signal !== undefined && signal.aborted) return Promise.reject(abortError(signal));
    const control = removalControl(concurrency);
    let callbackError;
    const onAbort = () => stopRemoval(control);
    if (signal !== undefined) signal.addEventListener('abort', onAbort);
    let reported = 0;
    const timer = onProgress === undefined ? undefined : setInterval(() => {
      const count = removedCount(control);
      if (count === reported) return;
      reported = count;
      try {
        onProgress(count);
      } catch (error) {
        // A callback that throws ends the removal, and its error is the
        // promise's.
        if (callbackError === undefined) callbackError = { error };
        stopRemoval(control);
      }
    }, PROGRESS_INTERVAL);
    const finish = () => {
      if (timer !== undefined) clearInterval(timer);
      if (signal !== undefined) signal.removeEventListener('abort', onAbort);
    };
    return native.removeTree(dir, name, identity, control).then(() => {
      finish();
    }, (error) => {
      finish();
      if (error !== null && typeof error === 'object' && error.code === ABORTED_CODE) {
        if (callbackError !== undefined) throw callbackError.error;
        throw abortError(signal);
      }
      throw error;
    });
  };

  // Opens the directory name of dir and lists it, only if the handle is the
  // directory the listing showed; the error when it cannot be entered.
  async function enter(dir, name, identity) {
    let handle;
    try {
      handle = await native.openChild(dir, name, true);
    } catch (error) {
      return { error };
    }
    try {
      const packed = await native.listBatch(handle, true);
      if (packed[4] !== `${identity.dev} ${identity.ino}`) throw staleError();
      return { handle, listing: split(packed), more: packed[5] };
    } catch (error) {
      close(handle);
      return { error };
    }
  }

  // As writeFile: a temporary file written whole, flushed and published, each
  // step on the thread pool; the handle is closed on every path, which
  // discards the file when it was not published.
  if (addon.writeFile !== undefined) {
    promises.writeFile = async function writeFile(dir, name, data, identity) {
      if (arguments.length !== 4) throw invalidArguments();
      const file = await native.createTemporary(dir);
      try {
        await native.write(file, data, 0);
        await native.sync(file);
        await native.publish(file, dir, name, identity);
      } finally {
        close(file);
      }
    };
  }

  // The same entries, in the same order, as walk: each directory is listed by
  // one call on the thread pool, and the signal is looked at before each step.
  promises.walk = async function* walk(root, options) {
    const { prune, maxDepth, signal } = readWalkOptions(options, true);
    if (signal !== undefined && signal.aborted) throw abortError(signal);
    // A directory of any size is walked a batch at a time, as walk does.
    const first = await native.listBatch(root, true);
    const frames = [{ handle: root, owned: false, listing: split(first), more: first[5], index: 0, path: [] }];
    try {
      while (frames.length > 0) {
        if (signal !== undefined && signal.aborted) throw abortError(signal);
        const frame = frames[frames.length - 1];
        if (frame.index === frame.listing.count && frame.more) {
          const packed = await native.listBatch(frame.handle, false);
          frame.listing = split(packed);
          frame.more = packed[5];
          frame.index = 0;
          continue;
        }
        const { listing } = frame;
        if (frame.index === listing.count) {
          frames.pop();
          if (frame.owned) close(frame.handle);
          continue;
        }
        const index = frame.index++;
        const flag = listing.flags.charCodeAt(index);
        const { kind, mount } = entryFlags(flag);
        const name = listing.names[index];
        const path = frame.path.concat(name);
        const identity = identityAt(listing.numbers, flag, index);
        const item = { path, name, kind, identity, dir: frame.handle };
        if (mount) item.mount = true;
        if (kind !== 'directory' || mount || path.length >= maxDepth || (prune !== null && prune(item))) {
          yield item;
          continue;
        }
        const entered = await enter(frame.handle, name, identity);
        if (entered.error !== undefined) {
          item.error = entered.error;
          yield item;
          continue;
        }
        frames.push({ handle: entered.handle, owned: true, listing: entered.listing, more: entered.more, index: 0, path });
        yield item;
      }
    } finally {
      for (const frame of frames) if (frame.owned) close(frame.handle);
    }
  };

  return promises;
}

// Marks the exports object as given its promise forms, as trees.js marks it.
const EXTENDED = Symbol.for('corvane.promises');

// Puts the promise forms on the exports object as "promises", after walk.
function extend(addon) {
  if (addon[EXTENDED]) return addon;
  const promises = makePromises(addon);
  delete addon.promises;
  addon.promises = promises;
  Object.defineProperty(addon, EXTENDED, { value: true });
  return addon;
}

module.exports = extend;
