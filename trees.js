'use strict';
// corvane's own extensions over the add-on's exports object: list and
// listBatch, which turn the add-on's packed listings into entry objects; walk,
// a generator over the batched listing, openChild and close; and openPath,
// which opens a walk's path again later. docs/trees.md holds the full
// reference.

// The low three bits of a packed entry's flag byte, the listing's own kind
// codes (native/ops/list.h), then the mount-root and link-count bits.
const KINDS = [undefined, 'directory', 'file', 'link', 'other'];
const FLAG_MOUNT = 8;
const FLAG_NLINK = 16;
const FIELDS = 5;

// Marks the add-on's exports object as extended, so that a second loader (the
// test suite's, the package's) leaves it as it is.
const EXTENDED = Symbol.for('corvane.trees');

// The packed listing split once: the names, the decimal fields, the flags.
function split(packed) {
  const count = packed[0];
  return count === 0
    ? { count, names: [], numbers: [], flags: packed[3] }
    : { count, names: packed[1].split('\0'), numbers: packed[2].split(' '), flags: packed[3] };
}

// The same decimal strings stat gives, so that an identity passes to remove
// and compares with stat as text. A link count the listing does not carry
// (Windows) is left out, never guessed.
function identityAt(numbers, flag, index) {
  const at = index * FIELDS;
  return (flag & FLAG_NLINK) !== 0
    ? { dev: numbers[at], ino: numbers[at + 1], size: numbers[at + 2], mtime: numbers[at + 3], nlink: numbers[at + 4] }
    : { dev: numbers[at], ino: numbers[at + 1], size: numbers[at + 2], mtime: numbers[at + 3] };
}

// The kind of a flag byte, and whether the entry is the root of another mount.
function entryFlags(flag) {
  return { kind: KINDS[flag & 7], mount: (flag & FLAG_MOUNT) !== 0 };
}

function unpack(packed) {
  const { count, names, numbers, flags } = split(packed);
  const result = [];
  for (let index = 0; index < count; index++) {
    const flag = flags.charCodeAt(index);
    result.push({
      name: names[index], kind: KINDS[flag & 7], identity: identityAt(numbers, flag, index),
      mount: (flag & FLAG_MOUNT) !== 0,
    });
  }
  return result;
}

// The error walk gives a directory whose handle is not the one listed: the
// message and code remove gives for an entry that changed.
function staleError() {
  const error = new Error('Prepared native entry changed');
  error.code = 'ESTALE';
  return error;
}

// Below this depth an entry's path is copied when it is yielded; deeper, the
// copy of a path that is never looked at would cost more than everything
// else the entry costs (2 µs at 1000 levels), so it is made on first use.
const EAGER_PATH_DEPTH = 32;

// The path of name in a directory frame: an array of the frame's path and
// the name, or, deep in a tree, an array made on first use from the frame's
// chain of parents, which each frame keeps in O(1).
function pathOf(frame, name) {
  if (frame.depth < EAGER_PATH_DEPTH) {
    // A copy and a push: Array.prototype.concat takes its generic path here.
    const path = frame.path.slice();
    path.push(name);
    return path;
  }
  return new LazyPath(frame, name);
}

function LazyPath(frame, name) {
  this.frame = frame;
  this.name = name;
  this.array = null;
}

LazyPath.prototype.get = function get() {
  if (this.array === null) {
    const parts = [this.name];
    for (let frame = this.frame; frame !== null; frame = frame.parent) {
      if (frame.name !== null) parts.push(frame.name);
    }
    this.array = parts.reverse();
  }
  return this.array;
};

// The entry object; a deep path is an own enumerable property that makes the
// array when it is first read, and the same array every time after.
function entryOf(path, name, kind, identity, dir) {
  if (!(path instanceof LazyPath)) return { path, name, kind, identity, dir };
  const item = { path: null, name, kind, identity, dir };
  Object.defineProperty(item, 'path', { get: () => path.get(), enumerable: true, configurable: true });
  return item;
}

// The entry at the frame's next index, as walk gives it; the promise form
// walks by the same step.
function nextEntry(frame) {
  const { listing } = frame;
  const index = frame.index++;
  const flag = listing.flags.charCodeAt(index);
  const name = listing.names[index];
  const item = entryOf(pathOf(frame, name), name, KINDS[flag & 7], identityAt(listing.numbers, flag, index), frame.handle);
  if ((flag & FLAG_MOUNT) !== 0) item.mount = true;
  return item;
}

// What a frame entered from item keeps of its path: the array while paths
// are made at once; deeper, nothing, as pathOf makes them from the chain of
// parents (reading item.path there would make the array).
function framePath(frame, item) {
  return frame.depth + 1 < EAGER_PATH_DEPTH ? item.path : null;
}

function invalidComponent() {
  const error = new Error('Invalid native path component');
  error.code = 'EINVAL';
  return error;
}

function invalidArguments() {
  const error = new Error('Invalid native arguments');
  error.code = 'EINVAL';
  return error;
}

function invalidOptions() {
  const error = new Error('Invalid walk options');
  error.code = 'EINVAL';
  return error;
}

// The walk's options; the promise form also takes an AbortSignal.
function readWalkOptions(options, withSignal) {
  if (options === undefined) return { prune: null, maxDepth: Infinity, signal: undefined };
  if (options === null || typeof options !== 'object') throw invalidOptions();
  const { prune = null, maxDepth = Infinity } = options;
  const signal = withSignal ? options.signal : undefined;
  if (prune !== null && typeof prune !== 'function') throw invalidOptions();
  if (typeof maxDepth !== 'number' || !(maxDepth >= 1) || (maxDepth !== Infinity && !Number.isInteger(maxDepth))) {
    throw invalidOptions();
  }
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean')) {
    throw invalidOptions();
  }
  return { prune, maxDepth, signal };
}

function extend(addon) {
  if (addon[EXTENDED]) return addon;
  const nativeList = addon.list;
  const nativeBatch = addon.listBatch;
  const { openChild, openEntry, close } = addon;

  // Every argument goes to the add-on as given, so that its argument rules
  // hold here too.
  function list(dir) {
    return unpack(arguments.length === 1 ? nativeList(dir) : nativeList.apply(undefined, arguments));
  }

  function listBatch(dir, fromStart) {
    const packed = arguments.length === 2 ? nativeBatch(dir, fromStart) : nativeBatch.apply(undefined, arguments);
    return { entries: unpack(packed), more: packed[5] };
  }

  // Opens the directory name of dir and lists its first batch, only if the
  // handle is the directory the listing showed; the error when it cannot be
  // entered.
  function enter(dir, name, identity) {
    let handle;
    try {
      handle = openChild(dir, name, true);
    } catch (error) {
      return { error };
    }
    try {
      // The listing gives the dev and ino of the directory it listed, the
      // handle's own, from the query it makes of the directory anyway.
      const packed = nativeBatch(handle, true);
      if (packed[4] !== `${identity.dev} ${identity.ino}`) throw staleError();
      return { handle, listing: split(packed), more: packed[5] };
    } catch (error) {
      close(handle);
      return { error };
    }
  }

  function* walk(root, options) {
    const { prune, maxDepth } = readWalkOptions(options, false);
    // One frame per level: the handle of the directory being walked (the
    // caller's own for the root) and its listing, split but not yet made
    // into objects, since each entry is made once, as it is yielded.
    // depth, parent and name let a deep path be made on first use (pathOf).
    // A directory of any size is walked a batch at a time.
    const first = nativeBatch(root, true);
    const frames = [{
      handle: root, owned: false, listing: split(first), more: first[5], index: 0, path: [], depth: 0, parent: null,
      name: null,
    }];
    try {
      while (frames.length > 0) {
        const frame = frames[frames.length - 1];
        if (frame.index === frame.listing.count && frame.more) {
          const packed = nativeBatch(frame.handle, false);
          frame.listing = split(packed);
          frame.more = packed[5];
          frame.index = 0;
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
        // What is entered is what was listed, whatever prune does to the item.
        const { name, identity } = item;
        const path = framePath(frame, item);
        if (prune !== null && prune(item)) {
          yield item;
          continue;
        }
        const entered = enter(frame.handle, name, identity);
        if (entered.error !== undefined) {
          item.error = entered.error;
          yield item;
          continue;
        }
        // A deep frame keeps no array of its own: its entries' paths come
        // from the chain of parents.
        const depth = frame.depth + 1;
        frames.push({
          handle: entered.handle, owned: true, listing: entered.listing, more: entered.more, index: 0,
          path, depth, parent: frame, name,
        });
        yield item;
      }
    } finally {
      // Also when the caller breaks out of the loop or throws into it.
      for (const frame of frames) if (frame.owned) close(frame.handle);
    }
  }

  // Opens path, the components from root as walk gives them, one at a time
  // relative to the directory before, never following a link: every
  // component but the last must be a directory, the last may be a directory
  // or a regular file. The handles on the way are closed; the last is the
  // caller's. So a tool can collect what a walk found and act on it later,
  // when the walk's own handles are closed.
  function openPath(root, path) {
    if (arguments.length !== 2) throw invalidArguments();
    if (!Array.isArray(path) || path.length === 0) throw invalidComponent();
    let dir = root;
    try {
      for (let at = 0; at < path.length - 1; at++) {
        const next = openChild(dir, path[at], true);
        if (dir !== root) close(dir);
        dir = next;
      }
      return openEntry(dir, path[path.length - 1]);
    } finally {
      if (dir !== root) close(dir);
    }
  }

  addon.list = list;
  addon.walk = walk;
  // The add-on's own extensions named after walk come after it, in order,
  // and this file's own after them.
  for (const name of ['readInto', 'listBatch']) {
    const fn = addon[name];
    if (fn === undefined) continue;
    delete addon[name];
    addon[name] = fn;
  }
  addon.listBatch = listBatch;
  addon.openPath = openPath;
  Object.defineProperty(addon, EXTENDED, { value: true });
  return addon;
}

module.exports = extend;
// Shared with the promise forms (async.js).
Object.assign(module.exports, {
  unpack, split, identityAt, entryFlags, staleError, readWalkOptions, invalidArguments, invalidComponent,
  KINDS, FLAG_MOUNT, nextEntry, framePath,
});
