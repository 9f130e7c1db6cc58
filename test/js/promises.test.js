'use strict';
// corvane.promises: each function's promise form gives what the synchronous
// form gives, never throws, and keeps a handle's object alive exactly as long
// as a call in flight uses it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const {
  addon: raw, addonPath, isLinux, isWindows, isBun, isDeno, tempDir, openDescriptors, descriptorsSince, LINUX_ONLY,
} = require('./helpers');

const addon = require('../../async.js')(require('../../writing.js')(require('../../trees.js')(raw)));
const { promises } = addon;

const CONTENT = Buffer.from('corvane promises\n');

// The identity of the directory name of dir, through a handle closed at once.
function identityOf(dir, name) {
  const handle = addon.openChild(dir, name, true);
  try {
    return addon.stat(handle);
  } finally {
    addon.close(handle);
  }
}

// What a call came to, in a form two calls can be compared by: a handle by
// the identity of what it holds, a value as it is, an error by its message,
// code and own properties.
function settledValue(value) {
  if (typeof value === 'object' && value !== null && !Buffer.isBuffer(value) && !Array.isArray(value) &&
      Object.keys(value).length === 0) {
    // A handle value (an external): the kind of its object, as the two
    // fixtures are different directories.
    try {
      return { handle: addon.stat(value).kind };
    } catch {
      return { handle: 'job' };
    }
  }
  return { value: withoutPlace(value) };
}

// The two fixtures are different directories: their entries differ in dev,
// ino and mtime, and in nothing else.
function withoutPlace(value) {
  if (Array.isArray(value)) return value.map(withoutPlace);
  if (value === null || typeof value !== 'object' || Buffer.isBuffer(value)) return value;
  const copy = {};
  for (const [key, inner] of Object.entries(value)) {
    copy[key] = ['dev', 'ino', 'mtime'].includes(key) ? typeof inner : withoutPlace(inner);
  }
  return copy;
}

function settledError(error) {
  const own = {};
  for (const key of Object.keys(error)) own[key] = error[key];
  return { error: error.message, own };
}

function now(fn) {
  try {
    return settledValue(fn());
  } catch (error) {
    return settledError(error);
  }
}

async function later(fn) {
  try {
    return settledValue(await fn());
  } catch (error) {
    return settledError(error);
  }
}

// A directory with a file, a subdirectory with a file, and what each case
// needs of them; made afresh for each form, so that a removal in one does not
// change what the other meets.
function fixture(t) {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'inner'), CONTENT);
  fs.mkdirSync(path.join(dir, 'tree', 'deep'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'tree', 'deep', 'leaf'), CONTENT);
  const root = addon.openRoot(dir);
  const file = addon.openChild(root, 'file', false);
  const sub = addon.openChild(root, 'sub', true);
  const closed = addon.openRoot(dir);
  addon.close(closed);
  fs.writeFileSync(path.join(dir, 'movable'), CONTENT);
  const movable = addon.openChild(root, 'movable', false);
  const movableId = addon.stat(movable);
  addon.close(movable);
  const out = addon.createFile(root, 'out');
  const temporary = addon.createTemporary(root);
  const job = addon.createJob(`corvane-promises-${process.pid}-${Math.random().toString(36).slice(2)}`);
  const made = {
    dir, root, file, sub, closed, job, out, temporary, movableId,
    fileId: addon.stat(file), subId: addon.stat(sub),
    treeId: identityOf(root, 'tree'),
  };
  t.after(() => {
    for (const handle of [file, sub, out, temporary, root, job]) addon.close(handle);
  });
  return made;
}

// name, arguments from a fixture. Every function, its main result and the
// errors of each kind of argument.
const CASES = [
  ['openRoot', (f) => [f.dir]],
  ['openRoot', () => ['']],
  ['openRoot', () => [42]],
  ['openRoot', (f) => [path.join(f.dir, 'file')]],
  ['openChild', (f) => [f.root, 'file', false]],
  ['openChild', (f) => [f.root, 'sub', true]],
  ['openChild', (f) => [f.root, '..', true]],
  ['openChild', (f) => [f.root, 'missing', false]],
  ['openChild', (f) => [f.root, 'sub', false]],
  ['openChild', (f) => [f.root, 'file', 'yes']],
  ['openChild', (f) => [f.closed, 'file', false]],
  ['openOutputChild', (f) => [f.root, 'file', false]],
  ['openEntry', (f) => [f.root, 'sub']],
  ['openEntry', (f) => [f.job, 'sub']],
  ['stat', (f) => [f.file]],
  ['stat', (f) => [f.sub]],
  ['stat', () => [{}]],
  ['entries', (f) => [f.sub]],
  ['entries', (f) => [f.file]],
  ['list', (f) => [f.sub]],
  ['list', (f) => [f.file]],
  ['read', (f) => [f.file, 1024]],
  ['read', (f) => [f.file, 2]],
  ['read', (f) => [f.file, -1]],
  ['read', (f) => [f.sub, 1024]],
  ['readChunk', (f) => [f.file, 3, 5]],
  ['readChunk', (f) => [f.file, CONTENT.length, 5]],
  ['readChunk', (f) => [f.file, CONTENT.length + 1, 5]],
  ['readChunk', (f) => [f.file, 0, 65537]],
  ['readInto', (f) => [f.file, Buffer.alloc(8), 2]],
  ['readInto', (f) => [f.file, new Uint16Array(4), 0]],
  ['readInto', (f) => [f.file, Buffer.alloc(4), CONTENT.length + 1]],
  ['listBatch', (f) => [f.sub, true]],
  ['listBatch', (f) => [f.file, true]],
  ['listBatch', (f) => [f.sub, 'yes']],
  ['openPath', (f) => [f.root, ['sub', 'inner']]],
  ['openPath', (f) => [f.root, ['file', 'inner']]],
  ['openPath', (f) => [f.root, ['sub', '..']]],
  ['openPath', (f) => [f.root, []]],
  ['remove', (f) => [f.root, 'file', false, f.fileId]],
  ['remove', (f) => [f.root, 'file', false, { ...f.fileId, mtime: '1' }]],
  ['remove', (f) => [f.root, 'file', false, { ...f.fileId, size: 7 }]],
  ['remove', (f) => [f.root, 'file', false, null]],
  ['remove', (f) => [f.root, 'sub', true, f.subId]],
  ['removeTree', (f) => [f.root, 'tree', f.treeId]],
  ['removeTree', (f) => [f.root, 'tree', f.subId]],
  ['removeTree', (f) => [f.root, 'sub', f.subId]],
  ['removeTree', (f) => [f.root, 'file', f.fileId]],
  ['createDirectory', (f) => [f.root, 'made-directory']],
  ['createDirectory', (f) => [f.root, 'file']],
  ['createFile', (f) => [f.root, 'made-file']],
  ['createFile', (f) => [f.root, 'sub']],
  ['createTemporary', (f) => [f.file]],
  ['write', (f) => [f.out, Buffer.from('written'), 3]],
  ['write', (f) => [f.file, Buffer.from('x'), 0]],
  ['write', (f) => [f.out, 'text', 0]],
  ['write', (f) => [f.out, Buffer.from('x'), -1]],
  ['sync', (f) => [f.out]],
  ['sync', (f) => [f.file]],
  ['publish', (f) => [f.temporary, f.root, 'published', null]],
  ['publish', (f) => [f.temporary, f.root, 'again', null]],
  ['publish', (f) => [f.out, f.root, 'other', null]],
  ['rename', (f) => [f.root, 'movable', f.sub, 'moved', f.movableId]],
  ['rename', (f) => [f.root, 'movable', f.sub, 'moved', f.movableId]],
  ['writeFile', (f) => [f.root, 'written', Buffer.from('whole'), null]],
  ['writeFile', (f) => [f.root, 'written', Buffer.from('again'), null]],
  ['writeFile', (f) => [f.root, 'written', Buffer.from('x')]],
  ['close', (f) => [f.closed]],
  ['close', () => ['handle']],
  ['jobCount', (f) => [f.job]],
  ['jobMember', (f) => [f.job, process.pid]],
  ['jobMember', (f) => [f.job, -1]],
  ['jobCount', (f) => [f.file]],
  ['createJob', () => ['']],
  ['joinJob', () => [`corvane-promises-missing-${process.pid}`]],
  ['terminateJob', (f) => [f.closed]],
];

const describeArg = (arg) => (typeof arg === 'string' || typeof arg === 'number' ? JSON.stringify(arg) : typeof arg);

test('every promise form resolves or rejects as its synchronous form does', async (t) => {
  const syncSide = fixture(t);
  const asyncSide = fixture(t);
  for (const [name, args] of CASES) {
    // The job functions answer about the process and the job, which differ
    // between the two fixtures only by name.
    const expected = now(() => addon[name](...args(syncSide)));
    const actual = await later(() => promises[name](...args(asyncSide)));
    assert.deepEqual(actual, expected, `${name}(${args(asyncSide).map(describeArg).join(', ')})`);
  }
  // The removals did the same on both sides, whose roots each keep a private
  // directory of their own making on Linux while they are open.
  const left = (side) => fs.readdirSync(side.dir).filter((name) => !name.startsWith('.corvane-')).sort();
  assert.deepEqual(left(asyncSide), left(syncSide));
  const bytes = (side) => ['out', 'written'].map((name) => fs.readFileSync(path.join(side.dir, name), 'latin1'));
  assert.deepEqual(bytes(asyncSide), bytes(syncSide));
});

test('a wrong argument count is a rejection with the synchronous form\'s error', async () => {
  for (const name of Object.keys(promises)) {
    if (name === 'walk') continue;
    for (const args of [[], new Array(9).fill(undefined)]) {
      const expected = now(() => addon[name](...args));
      assert.deepEqual(await later(() => promises[name](...args)), expected, `${name} with ${args.length}`);
    }
  }
});

test('no promise form throws synchronously, whatever it is given', async () => {
  const odd = [[], [undefined], [null, null], [{}, 'x', 1, {}], [Symbol('s')], [1n, 2n, 3n], [() => {}]];
  for (const name of Object.keys(promises)) {
    for (const args of odd) {
      let result;
      assert.doesNotThrow(() => {
        result = name === 'walk' ? promises.walk(...args).next() : promises[name](...args);
      }, `${name}(${args.length} arguments)`);
      assert.equal(typeof result.then, 'function', name);
      await result.then(() => {}, () => {});
    }
  }
});

test('promises.walk gives the entries walk gives, in the same order', async (t) => {
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'a', 'b', 'c'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'skip', 'x'), { recursive: true });
  for (const file of ['f', 'a/g', 'a/b/h', 'a/b/c/i', 'skip/x/j']) fs.writeFileSync(path.join(dir, file), 'x');
  fs.symlinkSync('a', path.join(dir, 'link'));
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const shape = (entry) => [entry.path.join('/'), entry.kind, entry.identity.ino, entry.error && entry.error.code];
  for (const options of [undefined, { maxDepth: 2 }, { prune: (entry) => entry.name === 'skip' }]) {
    const expected = [...addon.walk(root, options)].map(shape);
    const actual = [];
    for await (const entry of promises.walk(root, options)) actual.push(shape(entry));
    assert.deepEqual(actual, expected, JSON.stringify(options));
  }
  await assert.rejects(promises.walk(root, { maxDepth: 0 }).next(), { message: 'Invalid walk options', code: 'EINVAL' });
  // A signal that fires stops the walk before its next step.
  const controller = new AbortController();
  const seen = [];
  await assert.rejects(async () => {
    for await (const entry of promises.walk(root, { signal: controller.signal })) {
      seen.push(entry.name);
      controller.abort(new Error('enough'));
    }
  }, (error) => error.name === 'AbortError' && error.cause.message === 'enough');
  assert.equal(seen.length, 1);
});

// A tree wider and deeper than what the walk opens ahead of the entry it
// gives: 40 directories of nested directories, and on Linux one directory of
// more entries than one batch holds, with directories among them.
function wideTree(dir) {
  for (let top = 0; top < 40; top++) {
    const sub = path.join(dir, `t${top}`);
    fs.mkdirSync(path.join(sub, 'lib', 'deep'), { recursive: true });
    fs.mkdirSync(path.join(sub, 'skip', 'x'), { recursive: true });
    fs.writeFileSync(path.join(sub, 'f'), 'x');
    fs.writeFileSync(path.join(sub, 'lib', 'deep', 'g'), 'x');
  }
  if (!isLinux) return;
  const big = path.join(dir, 'big');
  fs.mkdirSync(big);
  for (let i = 0; i < 12000; i++) {
    if (i % 600 === 0) {
      fs.mkdirSync(path.join(big, `d${i}`, 'in'), { recursive: true });
    } else {
      fs.closeSync(fs.openSync(path.join(big, `f${i}`), 'w'));
    }
  }
}

const walkShape = (entry) => [entry.path.join('/'), entry.kind, entry.identity.ino, entry.error && entry.error.code];

// Only descriptors on the tree count: the runtime opens its own at moments of
// its choosing.
const treeDescriptors = (dir) => [...openDescriptors()]
  .filter(([, target]) => target === dir || target.startsWith(`${dir}${path.sep}`)).length;

test('promises.walk gives the entries of walk over a tree wider than it opens ahead, with every option',
  { timeout: 600000 }, async (t) => {
    const dir = tempDir(t);
    wideTree(dir);
    const root = addon.openRoot(dir);
    t.after(() => addon.close(root));
    addon.list(root);
    const before = isLinux ? treeDescriptors(dir) : 0;
    for (const options of [undefined, { maxDepth: 2 }, { maxDepth: 3 }, { prune: (entry) => entry.name === 'skip' },
      { prune: (entry) => entry.path.length === 1 && entry.name.endsWith('3') }, { prune: () => true }]) {
      const expected = [...addon.walk(root, options)].map(walkShape);
      const actual = [];
      let most = 0;
      for await (const entry of promises.walk(root, options)) {
        actual.push(walkShape(entry));
        if (isLinux && actual.length % 97 === 0) most = Math.max(most, treeDescriptors(dir) - before);
      }
      const where = options === undefined ? 'no options' : JSON.stringify(options) || String(options.prune);
      assert.deepEqual(actual, expected, where);
      if (isLinux) {
        // The handles of the levels being walked and a bounded number opened
        // ahead; none once the walk is done.
        assert.ok(most <= 64, `${most} handles open at once (${where})`);
        assert.equal(treeDescriptors(dir) - before, 0, `every handle closed (${where})`);
      }
    }
  });

// prune is the caller's code, given the walk's own item: whatever it does to
// the item, both walks enter the directory they listed, and the entries below
// carry the paths listed.
test('walk and promises.walk enter what they listed, whatever prune does to the item', async (t) => {
  const dir = tempDir(t);
  for (const top of ['a', 'b']) {
    fs.mkdirSync(path.join(dir, top, 'lib', 'deep'), { recursive: true });
    fs.writeFileSync(path.join(dir, top, 'lib', 'deep', 'g'), 'x');
    fs.writeFileSync(path.join(dir, top, 'f'), 'x');
  }
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const tamper = (entry) => {
    entry.name = 'elsewhere';
    entry.path = ['elsewhere'];
    entry.identity = { dev: 0, ino: 0 };
    return false;
  };
  const files = (entries) => entries.filter((entry) => entry.kind === 'file').map(walkShape);
  const expected = files([...addon.walk(root)]);
  assert.equal(expected.length, 4);
  assert.deepEqual(files([...addon.walk(root, { prune: tamper })]), expected, 'walk');
  const actual = [];
  for await (const entry of promises.walk(root, { prune: tamper })) actual.push(entry);
  assert.deepEqual(files(actual), expected, 'promises.walk');
});

test('promises.walk closes every handle it opened ahead on break, throw, return and abort', { skip: LINUX_ONLY },
  async (t) => {
    const dir = tempDir(t);
    wideTree(dir);
    const root = addon.openRoot(dir);
    t.after(() => addon.close(root));
    addon.list(root);
    const before = treeDescriptors(dir);
    for (const leave of ['break', 'throw', 'return', 'abort']) {
      for (const at of [1, 5, 60]) {
        const controller = new AbortController();
        const walk = promises.walk(root, { signal: controller.signal });
        let seen = 0;
        let thrown = null;
        try {
          for await (const entry of walk) {
            if (entry && ++seen < at) continue;
            if (leave === 'break') break;
            if (leave === 'throw') throw new Error('left');
            if (leave === 'return') await walk.return();
            if (leave === 'abort') controller.abort(new Error('enough'));
          }
        } catch (error) {
          thrown = error;
        }
        if (leave === 'throw') assert.equal(thrown && thrown.message, 'left');
        if (leave === 'abort') assert.ok(thrown && thrown.name === 'AbortError' && thrown.cause.message === 'enough');
        assert.equal(treeDescriptors(dir), before, `every handle closed after ${leave} at entry ${at}`);
      }
    }
  });

// The walk opens directories ahead of the entry it gives, but one that is
// gone or swapped before the walk comes to it, far ahead, is yielded with the
// error walk gives it.
test('promises.walk yields a directory removed or swapped during the walk with the error walk gives', async (t) => {
  const sides = [];
  for (const form of ['sync', 'async']) {
    const dir = tempDir(t);
    for (let index = 0; index < 200; index++) {
      fs.mkdirSync(path.join(dir, `d${index}`));
      fs.writeFileSync(path.join(dir, `d${index}`, 'inside'), '');
    }
    const root = addon.openRoot(dir);
    t.after(() => addon.close(root));
    // The last two directories in the listing's order, which the walk comes
    // to last.
    const names = addon.list(root).filter((entry) => entry.kind === 'directory').map((entry) => entry.name);
    const [gone, swapped] = names.slice(-2);
    let changed = false;
    const change = () => {
      if (changed) return;
      changed = true;
      fs.rmSync(path.join(dir, gone), { recursive: true });
      fs.renameSync(path.join(dir, swapped), path.join(dir, 'old'));
      fs.mkdirSync(path.join(dir, swapped));
      fs.writeFileSync(path.join(dir, swapped, 'planted'), '');
    };
    const yielded = {};
    const note = (entry) => {
      change();
      const where = entry.path.join('/').replace(gone, 'gone').replace(swapped, 'swapped');
      yielded[where] = entry.error ? `${entry.error.message} / ${entry.error.code}` : null;
    };
    if (form === 'sync') {
      for (const entry of addon.walk(root)) note(entry);
    } else {
      for await (const entry of promises.walk(root)) note(entry);
    }
    sides.push(yielded);
  }
  const [expected, actual] = sides;
  assert.equal(expected.gone, 'Cannot open native child / ENOENT');
  assert.equal(expected.swapped, 'Prepared native entry changed / ESTALE');
  assert.deepEqual(Object.keys(actual).length, Object.keys(expected).length);
  for (const where of ['gone', 'swapped', 'swapped/planted', 'swapped/inside']) {
    assert.equal(actual[where], expected[where], where);
  }
});

// Calls in flight on a handle that is closed meanwhile finish on the object
// they were given: a descriptor number that the close frees and a new open
// takes again never makes them read the other file.
test('a close while calls are in flight refuses later calls, and in-flight calls finish on their own file',
  async (t) => {
    const dir = tempDir(t);
    fs.writeFileSync(path.join(dir, 'first'), Buffer.alloc(4096, 'a'));
    fs.writeFileSync(path.join(dir, 'second'), Buffer.alloc(4096, 'b'));
    const root = addon.openRoot(dir);
    t.after(() => addon.close(root));
    const before = isLinux ? openDescriptors() : null;
    for (let round = 0; round < 20; round++) {
      const file = addon.openChild(root, 'first', false);
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(promises.read(file, 4096), promises.readChunk(file, 0, 16));
      addon.close(file);
      const refused = promises.stat(file).then(() => null, (error) => error);
      const other = addon.openChild(root, 'second', false);
      const results = await Promise.allSettled(calls);
      for (const result of results) {
        assert.equal(result.status, 'fulfilled', result.reason && result.reason.message);
        assert.ok(result.value.every((byte) => byte === 0x61), 'the bytes of the file the call was given');
      }
      const error = await refused;
      assert.deepEqual([error.message, error.code], ['Native resource is unavailable', 'EINVAL']);
      addon.close(other);
    }
    if (isLinux) assert.deepEqual(descriptorsSince(before), [], 'every descriptor was released');
  });

test('a handle collected while calls are in flight is released when they end',
  { skip: (isBun || isDeno) && 'limited by the runtime: no gc() to call' }, async (t) => {
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc');
    const dir = tempDir(t);
    fs.writeFileSync(path.join(dir, 'file'), CONTENT);
    const root = addon.openRoot(dir);
    t.after(() => addon.close(root));
    gc();
    const before = isLinux ? openDescriptors() : null;
    const calls = (() => {
      const file = addon.openChild(root, 'file', false);
      return Array.from({ length: 100 }, () => promises.read(file, 1024));
    })();
    gc();
    for (const bytes of await Promise.all(calls)) assert.deepEqual(bytes, CONTENT);
    for (let i = 0; i < 5; i++) {
      gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    if (isLinux) assert.deepEqual(descriptorsSince(before), []);
  });

test('1000 concurrent reads of 4 KiB files all give their own bytes, and no descriptor is left', async (t) => {
  const dir = tempDir(t);
  const count = isWindows ? 200 : 1000;
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(dir, `f${i}`), Buffer.alloc(4096, i % 251));
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const before = isLinux ? openDescriptors() : null;
  const handles = await Promise.all(Array.from({ length: count }, (_, i) => promises.openChild(root, `f${i}`, false)));
  const contents = await Promise.all(handles.map((handle) => promises.read(handle, 4096)));
  await Promise.all(handles.map((handle) => promises.close(handle)));
  contents.forEach((bytes, i) => assert.ok(bytes.length === 4096 && bytes.every((byte) => byte === i % 251), `f${i}`));
  if (isLinux) assert.deepEqual(descriptorsSince(before), []);
});

// Large enough that its removal outlasts the first progress report.
function bigTree(dir, name, directories, files) {
  for (let d = 0; d < directories; d++) {
    const sub = path.join(dir, name, `d${d}`);
    fs.mkdirSync(sub, { recursive: true });
    for (let f = 0; f < files; f++) fs.writeFileSync(path.join(sub, `f${f}`), `${d}/${f}`);
  }
}

function countFiles(dir) {
  let count = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    count += entry.isDirectory() ? countFiles(path.join(dir, entry.name)) + 1 : 1;
  }
  return count;
}

// Each round aborts the removal at its first progress report. A removal that
// is done before that report counts as such; at least one of the rounds must
// show the abort part-way, on one thread and on several.
test('an abort stops the removal part-way: what was removed stays removed, the rest stays whole',
  { timeout: 240000 }, async (t) => {
    const dir = tempDir(t);
    const files = isWindows ? 100 : 1500;
    for (const concurrency of [1, 4]) {
      // As many directories per thread, so that the removal on several
      // threads also outlasts the first report (10 of 1500 files took 53 ms
      // on four threads, against a report after 50 ms).
      const directories = 10 * concurrency;
      // The tree's own directory counts too: an abort that comes after the
      // last entry inside went and before the tree's own deletion leaves it
      // alone, empty, which is a removal stopped part-way as well.
      const total = directories * (files + 1) + 1;
      const outcomes = { aborted: 0, done: 0 };
      for (let round = 0; round < 3 && outcomes.aborted === 0; round++) {
        bigTree(dir, 'tree', directories, files);
        const root = addon.openRoot(dir);
        t.after(() => addon.close(root));
        const identity = identityOf(root, 'tree');
        const controller = new AbortController();
        const reports = [];
        const reason = new Error('stop here');
        const removal = promises.removeTree(root, 'tree', identity, {
          signal: controller.signal,
          concurrency,
          onProgress: (count) => {
            reports.push(count);
            controller.abort(reason);
          },
        });
        try {
          await removal;
          outcomes.done++;
          assert.ok(!fs.existsSync(path.join(dir, 'tree')));
          continue;
        } catch (error) {
          assert.equal(error.name, 'AbortError');
          assert.equal(error.cause, reason);
          if (typeof DOMException === 'function') assert.ok(error instanceof DOMException);
          outcomes.aborted++;
        }
        // Progress counts only grow, and each is called at most every 50 ms.
        assert.ok(reports.length >= 1 && reports[0] > 0);
        const left = countFiles(path.join(dir, 'tree')) + 1;
        assert.ok(left > 0 && left < total, `${left} of ${total} left`);
        // Every file left is whole, under its own name.
        for (const sub of fs.readdirSync(path.join(dir, 'tree'))) {
          for (const file of fs.readdirSync(path.join(dir, 'tree', sub))) {
            assert.equal(fs.readFileSync(path.join(dir, 'tree', sub, file), 'utf8'), `${sub.slice(1)}/${file.slice(1)}`);
          }
        }
        // The rest can be removed later, by the same identity.
        await promises.removeTree(root, 'tree', identity);
        assert.ok(!fs.existsSync(path.join(dir, 'tree')));
      }
      assert.ok(outcomes.aborted >= 1, `concurrency ${concurrency}: ${JSON.stringify(outcomes)}`);
    }
  });

test('a signal aborted before the call removes nothing; bad options are refused', async (t) => {
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'tree'));
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const identity = identityOf(root, 'tree');
  const reason = new Error('before');
  await assert.rejects(promises.removeTree(root, 'tree', identity, { signal: AbortSignal.abort(reason) }),
    (error) => error.name === 'AbortError' && error.cause === reason);
  for (const options of [null, 7, { concurrency: 0 }, { concurrency: 1.5 }, { onProgress: 'x' }, { signal: {} }]) {
    await assert.rejects(promises.removeTree(root, 'tree', identity, options),
      { message: 'Invalid removal options', code: 'EINVAL' }, JSON.stringify(options));
  }
  assert.ok(fs.existsSync(path.join(dir, 'tree')));
  await promises.removeTree(root, 'tree', identity, { concurrency: 1 });
  assert.ok(!fs.existsSync(path.join(dir, 'tree')));
});

// The worker starts calls and a long removal, then ends without waiting for
// them; the process must neither crash nor hang.
test('a worker thread that ends with calls in flight does not crash the process',
  { timeout: 120000 }, (t) => {
    const dir = tempDir(t);
    for (let i = 0; i < 4; i++) bigTree(dir, `tree${i}`, 4, isWindows ? 50 : 1000);
    fs.writeFileSync(path.join(dir, 'file'), CONTENT);
    const script = `
      const { Worker } = require('node:worker_threads');
      const source = \`
        const { parentPort, workerData } = require('node:worker_threads');
        const corvane = require(workerData.async)(require(workerData.trees)(require(workerData.addon)));
        const root = corvane.openRoot(workerData.dir);
        const file = corvane.openChild(root, 'file', false);
        for (let i = 0; i < 200; i++) corvane.promises.read(file, 1024);
        const tree = corvane.openChild(root, workerData.tree, true);
        corvane.promises.removeTree(root, workerData.tree, corvane.stat(tree),
          { onProgress() {}, concurrency: workerData.concurrency });
        corvane.close(tree);
        corvane.close(file);
        parentPort.postMessage('started');
      \`;
      const workerData = ${JSON.stringify({
        addon: addonPath, dir, async: require.resolve('../../async.js'), trees: require.resolve('../../trees.js'),
      })};
      let ended = 0;
      for (let i = 0; i < 4; i++) {
        // Half of the removals on several threads, whose helpers the ending
        // environment lets go while they work.
        const concurrency = i % 2 === 0 ? 1 : 4;
        const worker = new Worker(source, { eval: true, workerData: { ...workerData, tree: 'tree' + i, concurrency } });
        worker.on('message', () => worker.terminate());
        worker.on('exit', () => { if (++ended === 4) process.stdout.write('ended'); });
      }
    `;
    const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 100000 });
    assert.equal(result.status, 0, result.error !== undefined ? String(result.error) : result.stderr);
    assert.equal(result.stdout, 'ended');
  });

test('removals with several threads leave no descriptor open', { skip: LINUX_ONLY }, async (t) => {
  const dir = tempDir(t);
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const before = openDescriptors();
  for (let i = 0; i < 20; i++) {
    bigTree(dir, 'tree', 2, 5);
    await promises.removeTree(root, 'tree', identityOf(root, 'tree'), { concurrency: 4 });
  }
  assert.deepEqual(descriptorsSince(before), []);
});
