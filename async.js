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
  unpack, split, identityAt, staleError, readWalkOptions, invalidArguments, invalidComponent, KINDS, FLAG_MOUNT,
  nextEntry, framePath,
} = require('./trees.js');

// How often onProgress is called at most, in milliseconds.
const PROGRESS_INTERVAL = 50;

const ABORTED_CODE = 'ABORT_ERR';

// promises.walk: how many directories are opened and listed ahead of the
// entry the walk gives, at most (each holds a handle and the first batch of
// its listing until the walk enters it); how many of them one call on the
// thread pool opens at most; how many directories one look for the next ones
// to open visits at most; how long, in milliseconds, the walk goes on between
// turns of the event loop; and after how many entries it lets the loop turn
// while openings are running, so that the ones done come in.
const WALK_AHEAD = 32;
const WALK_GROUP = 8;
const WALK_LOOK = 64;
const WALK_SLICE = 1;
const WALK_TURN_STEPS = 64;

// Milliseconds, as finely as the runtime tells them (Node.js 12 has no global
// performance).
const now = typeof performance === 'object' && performance !== null && typeof performance.now === 'function'
  ? () => performance.now()
  : Date.now;

// A promise settled on a later turn of the event loop.
function nextTurn() {
  return new Promise((resolve) => (typeof setImmediate === 'function' ? setImmediate(resolve) : setTimeout(resolve, 0)));
}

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

  // The same entries, in the same order, as walk. Each trip to the thread
  // pool and back costs more than listing a small directory, so the walk
  // keeps up to WALK_AHEAD directories being opened and listed ahead of the
  // entry it gives, in the order it will enter them, and enters a directory
  // whose listing is there without waiting. See makeWalk.
  promises.walk = async function* walk(root, options) {
    const { prune, maxDepth, signal } = readWalkOptions(options, true);
    if (signal !== undefined && signal.aborted) throw abortError(signal);
    const first = await native.listBatch(root, true);
    const state = makeWalk(root, first, maxDepth);
    const { frames } = state;
    let entering = null;
    let sliceStart = now();
    let steps = 0;
    try {
      while (frames.length > 0) {
        if (signal !== undefined && signal.aborted) throw abortError(signal);
        // The walk lets the event loop turn every WALK_SLICE ms, waits for
        // the thread pool included, since a wait may end in the very turn
        // that ended the one before; and every WALK_TURN_STEPS entries while
        // openings run, so that the ones done come in.
        if ((++steps >= WALK_TURN_STEPS && state.running()) || now() - sliceStart >= WALK_SLICE) {
          steps = 0;
          await nextTurn();
          sliceStart = now();
        }
        const frame = frames[frames.length - 1];
        if (frame.index === frame.listing.count && frame.more) {
          // A directory of any size is walked a batch at a time, as walk does.
          const packed = await native.listBatch(frame.handle, false);
          state.listed(frame, packed);
          continue;
        }
        if (frame.index === frame.listing.count) {
          frames.pop();
          if (frame.owned) close(frame.handle);
          continue;
        }
        const item = nextEntry(frame);
        // Links and mount points are reported, never entered.
        if (item.kind !== 'directory' || item.mount || frame.depth + 1 >= maxDepth) {
          yield item;
          continue;
        }
        // The directory's opening, begun ahead or begun once prune lets the
        // walk in; held here until it is a frame, so that the clean-up below
        // finds it on every path.
        entering = state.take(frame);
        // The frame keeps the path listed, whatever prune does to the item.
        const path = framePath(frame, item);
        if (prune !== null && prune(item)) {
          if (entering !== null) state.drop(entering);
          entering = null;
          yield item;
          continue;
        }
        if (entering === null) entering = state.enter(frame);
        if (entering.pending) await entering.settled;
        const entered = entering;
        entering = null;
        if (entered.error !== undefined) {
          state.forget(entered);
          item.error = entered.error;
          yield item;
          continue;
        }
        // A deep frame keeps no array of its own: its entries' paths come
        // from the chain of parents (pathOf).
        state.push(entered, path);
        yield item;
      }
    } finally {
      // Also when the caller breaks out of the loop or throws into it: every
      // frame's handle, and every directory opened ahead, once its calls end.
      if (entering !== null) state.drop(entering);
      for (const frame of frames) if (frame.owned) close(frame.handle);
      await state.finish();
    }
  };

  // The walk's directories: frames, the stack of those being walked, each a
  // directory record (below) with its handle and the batch of its listing
  // being walked; and the records of directories opened ahead, each found
  // from its parent record's ahead array.
  //
  // Each record's dirs are the indexes of its batch's entries that the walk
  // will enter unless prune says no: directories, no mount points, above
  // maxDepth. ahead[k] is the record of the directory dirs[k] once its opening
  // has begun; openings begin in order, so those of dirs[taken..next) are the
  // ones begun and not yet reached by the walk (taken counts the ones
  // reached). An opening begins only while fewer than WALK_AHEAD are begun
  // and not yet entered or closed, and in the order of the walk: the frame on
  // top from where the walk is, into every directory whose listing has come
  // (its own entries come before its siblings'), then each frame below.
  function makeWalk(root, first, maxDepth) {
    const frames = [];
    // Begun and not yet entered by the walk or closed.
    const begun = new Set();
    let finished = false;
    let running = 0;

    function record(parent, name, identity, depth) {
      return {
        parent, name, identity, depth, path: null, handle: null, owned: true, pending: true, dropped: false,
        settled: null, error: undefined, listing: null, more: false, index: 0, dirs: null, taken: 0, next: 0,
        ahead: null,
      };
    }

    function setListing(dir, packed) {
      const listing = split(packed);
      const dirs = [];
      if (dir.depth + 1 < maxDepth) {
        const { flags, count } = listing;
        for (let index = 0; index < count; index++) {
          const flag = flags.charCodeAt(index);
          if (KINDS[flag & 7] === 'directory' && (flag & FLAG_MOUNT) === 0) dirs.push(index);
        }
      }
      dir.listing = listing;
      dir.more = packed[5];
      dir.index = 0;
      dir.dirs = dirs;
      dir.taken = 0;
      dir.next = 0;
      dir.ahead = new Array(dirs.length);
    }

    // The directories of the walk's order to open next, gathered by schedule
    // and take, then opened and listed in one call on the thread pool (a
    // first batch each); each is entered only if its handle is the directory
    // the listing showed (the listing gives the dev and ino of the directory
    // it listed).
    let group = [];

    function add(parent, k) {
      const index = parent.dirs[k];
      const { listing } = parent;
      const flag = listing.flags.charCodeAt(index);
      const dir = record(parent, listing.names[index], identityAt(listing.numbers, flag, index), parent.depth + 1);
      begun.add(dir);
      parent.ahead[k] = dir;
      parent.next = k + 1;
      group.push(dir);
      if (group.length === WALK_GROUP) begin();
    }

    function begin() {
      if (group.length === 0) return;
      const dirs = group;
      group = [];
      running++;
      const settled = native.enterDirectories(dirs.map((dir) => dir.parent.handle), dirs.map((dir) => dir.name))
        .then((results) => {
          running--;
          for (let at = 0; at < dirs.length; at++) settle(dirs[at], results[at]);
          schedule();
        }, (error) => {
          running--;
          for (const dir of dirs) settle(dir, error);
        });
      for (const dir of dirs) dir.settled = settled;
    }

    // A directory's opening came to result: its packed listing with the
    // handle after it, or an Error.
    function settle(dir, result) {
      dir.pending = false;
      let error = result;
      if (Array.isArray(result)) {
        const { identity } = dir;
        if (result[4] === `${identity.dev} ${identity.ino}`) {
          dir.handle = result[6];
          if (dir.dropped) {
            close(dir.handle);
            dir.handle = null;
            begun.delete(dir);
          } else {
            setListing(dir, result);
          }
          return;
        }
        close(result[6]);
        error = staleError();
      }
      dir.error = error;
      if (dir.dropped) begun.delete(dir);
    }

    // Begins the openings that come next in the walk's order, looking at no
    // more than WALK_LOOK directories at a time, once at least WALK_GROUP / 4
    // can begin (or none is running), so that each call carries several.
    function schedule() {
      if (finished) return;
      const room = WALK_AHEAD - begun.size;
      if (room <= 0 || (running > 0 && room < WALK_GROUP / 4)) return;
      let looks = WALK_LOOK;
      const fill = (dir, from) => {
        for (let k = from; k < dir.dirs.length; k++) {
          if (--looks < 0 || begun.size >= WALK_AHEAD) return false;
          if (k >= dir.next) {
            add(dir, k);
            continue;
          }
          const child = dir.ahead[k];
          if (!child.pending && child.error === undefined && !fill(child, 0)) return false;
        }
        return true;
      };
      for (let at = frames.length - 1; at >= 0; at--) {
        const frame = frames[at];
        if (!fill(frame, frame.taken)) break;
      }
      begin();
    }

    // The record of the directory the walk has reached in frame, when its
    // opening was begun ahead; else null, and enter begins it once prune has
    // let the walk enter it.
    function take(frame) {
      const k = frame.taken++;
      if (k >= frame.next) return null;
      const dir = frame.ahead[k];
      frame.ahead[k] = undefined;
      return dir;
    }

    function enter(frame) {
      const k = frame.taken - 1;
      add(frame, k);
      // schedule() waits for room while others run; the walk waits for this
      // one, which goes at once, with those that come next.
      begin();
      schedule();
      const dir = frame.ahead[k];
      frame.ahead[k] = undefined;
      return dir;
    }

    // Closes a record the walk will not enter and every record begun below it;
    // one still being opened is closed when its calls end.
    function drop(dir) {
      dir.dropped = true;
      if (dir.pending) return;
      begun.delete(dir);
      if (dir.handle === null) return;
      close(dir.handle);
      dir.handle = null;
      for (let k = 0; k < dir.next; k++) drop(dir.ahead[k]);
    }

    // A record whose opening failed: it holds nothing.
    function forget(dir) {
      begun.delete(dir);
    }

    function push(dir, path) {
      begun.delete(dir);
      dir.path = path;
      frames.push(dir);
      schedule();
    }

    function listed(frame, packed) {
      setListing(frame, packed);
      schedule();
    }

    // Closes every record begun and not entered, and waits for the calls
    // still running, so that every handle the walk opened is closed when it
    // ends.
    async function finish() {
      finished = true;
      for (const dir of Array.from(begun)) {
        if (!dir.dropped) drop(dir);
      }
      for (const dir of Array.from(begun)) await dir.settled;
    }

    const top = record(null, null, undefined, 0);
    top.handle = root;
    top.owned = false;
    top.pending = false;
    top.path = [];
    setListing(top, first);
    frames.push(top);
    schedule();
    return { frames, take, enter, drop, forget, push, listed, finish, running: () => running > 0 };
  }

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
