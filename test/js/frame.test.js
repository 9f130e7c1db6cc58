'use strict';
// The module's frame: registration, the argument-count and string rules,
// coded errors and the life of handle values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const {
  addon, addonPath, isWindows, isLinux, expectError, tempDir, openDescriptors, descriptorsSince, LINUX_ONLY,
} = require('./helpers');

const REGISTRATION_ORDER = [
  ['openRoot', 1], ['openChild', 3], ['stat', 1], ['openEntry', 2], ['remove', 4], ['close', 1],
  ['entries', 1], ['read', 2], ['readChunk', 3], ['openOutputChild', 3], ['jobMember', 2],
  ['createJob', 1], ['joinJob', 1], ['jobCount', 1], ['terminateJob', 1],
  // corvane's own extensions come after the fifteen.
  ['list', 1], ['removeTree', 3], ['readInto', 3], ['listBatch', 2],
  ['createDirectory', 2], ['createFile', 2], ['createTemporary', 1], ['write', 3], ['sync', 1],
  ['publish', 4], ['rename', 5],
];

// After the functions, "promises": the promise form of each, under its name.
const EXPORTS = [...REGISTRATION_ORDER.map(([name]) => name), 'promises'];

test('registration puts the fifteen functions on exports in their order, then corvane\'s own extensions', () => {
  // A runtime that runs every test file in one process (Bun) hands this file
  // the exports object that other files extended already: the package's own
  // JavaScript functions (walk, openPath, writeFile) are left out of the
  // comparison, and "promises", which the extensions move, is only looked
  // for there.
  const extended = Object.keys(addon).includes('walk');
  const registered = Object.keys(addon).filter((name) => name !== 'walk' && name !== 'openPath' &&
    name !== 'writeFile' && !(extended && name === 'promises'));
  assert.deepEqual(registered, extended ? REGISTRATION_ORDER.map(([name]) => name) : EXPORTS);
  assert.ok(Object.keys(addon).includes('promises'));
  for (const [name] of REGISTRATION_ORDER) {
    assert.equal(typeof addon[name], 'function');
    assert.equal(addon[name].name, name);
    assert.equal(typeof addon.promises[name], 'function');
    assert.equal(addon.promises[name].name, name);
    assert.notEqual(addon.promises[name], addon[name]);
  }
  const promised = Object.keys(addon.promises).filter((name) => !extended ||
    (name !== 'walk' && name !== 'openPath' && name !== 'writeFile'));
  assert.deepEqual(promised, REGISTRATION_ORDER.map(([name]) => name));
  assert.notEqual(addon.openOutputChild, addon.openChild);
});

test('every function refuses one argument fewer and one more', () => {
  for (const [name, count] of REGISTRATION_ORDER) {
    for (const passed of [count - 1, count + 1]) {
      const args = Array.from({ length: passed }, () => undefined);
      expectError(() => addon[name](...args), 'Invalid native arguments', 'EINVAL');
    }
  }
});

test('the string rule bounds the bytes and refuses NUL and non-strings', (t) => {
  const root = addon.openRoot(tempDir(t));
  t.after(() => addon.close(root));
  // Accepted strings reach the open and fail there, never in the string rule.
  // An unpaired surrogate counts the three bytes of its value, as the U+FFFD
  // that once replaced it did; U+DCFF is a name on both platforms.
  const accepted = ['a'.repeat(32768), '\u00e9'.repeat(16384), 'x', '\u20ac'.repeat(10922),
    'a'.repeat(32765) + '\udcff'];
  for (const name of accepted) {
    assert.throws(() => addon.openEntry(root, name), { message: 'Cannot open native child' },
      `${Buffer.byteLength(name)} bytes pass the string rule`);
  }
  const refused = ['a'.repeat(32769), '\u20ac'.repeat(10923), 'a'.repeat(32766) + '\udcff',
    'a\u0000b', '\u0000', '\udcff\u0000', 1, true,
    undefined, null, {}, root, Symbol('s'), 10n];
  for (const value of refused) {
    expectError(() => addon.openEntry(root, value), 'Invalid native string', 'EINVAL');
  }
  // The empty string passes the string rule; the component check refuses it.
  expectError(() => addon.openEntry(root, ''), 'Invalid native path component', 'EINVAL');
});

test('job names that differ only in unpaired surrogates name two jobs', () => {
  const base = `corvane-frame-${process.pid}-`;
  // U+DCFF is a name on both platforms; U+D800 only where names are UTF-16.
  const lookAlikes = isWindows ? ['\udcff', '\uFFFD', '\ud800', '?'] : ['\udcff', '\uFFFD', '?'];
  const jobs = lookAlikes.map((end) => addon.createJob(base + end));
  for (const job of jobs) addon.close(job);
  if (!isWindows) expectError(() => addon.createJob(`${base}\ud800`), 'Invalid native string', 'EINVAL');
});

test('close closes once, accepts a closed handle and refuses non-handles', (t) => {
  const root = addon.openRoot(tempDir(t));
  assert.equal(addon.close(root), undefined);
  assert.equal(addon.close(root), undefined);
  for (const fn of [() => addon.stat(root), () => addon.entries(root), () => addon.read(root, 1),
    () => addon.openEntry(root, 'x'), () => addon.jobCount(root)]) {
    expectError(fn, 'Native resource is unavailable', 'EINVAL');
  }
  for (const value of [1, 'handle', {}, undefined, null, [], () => {}]) {
    expectError(() => addon.close(value), 'Invalid native resource', 'EINVAL');
  }
  expectError(() => addon.close(), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.close(root, root), 'Invalid native arguments', 'EINVAL');
});

test('handle values of one kind are refused where the other kind is needed', (t) => {
  const root = addon.openRoot(tempDir(t));
  t.after(() => addon.close(root));
  for (const fn of [() => addon.jobCount(root), () => addon.jobMember(root, 'not a pid'),
    () => addon.terminateJob(root)]) {
    expectError(fn, 'Native resource is unavailable', 'EINVAL');
  }
  for (const value of [1, {}, 'x']) {
    expectError(() => addon.stat(value), 'Native resource is unavailable', 'EINVAL');
  }
});

// Another module's externals: the test build's foreign add-on hands them out
// over a one-byte block and over an unmapped address.
const foreign = require(path.join(path.dirname(addonPath), 'corvane_foreign.node'));
const NO_TYPE_TAGS = foreign.tagProbe().version < 8 &&
  'the runtime has no Node-API type tags, so only the record\'s own tag is checked';

test('externals of another module are refused without being read', { skip: NO_TYPE_TAGS }, (t) => {
  const root = addon.openRoot(tempDir(t));
  t.after(() => addon.close(root));
  const unavailable = ['Native resource is unavailable', 'EINVAL'];
  for (const external of [foreign.smallExternal(), foreign.invalidExternal()]) {
    const calls = [
      () => addon.openChild(external, 'x', false), () => addon.openOutputChild(external, 'x', false),
      () => addon.openEntry(external, 'x'), () => addon.stat(external),
      () => addon.remove(external, 'x', false, {}), () => addon.entries(external),
      () => addon.read(external, 1), () => addon.readChunk(external, 0, 1),
      () => addon.jobMember(external, 1), () => addon.jobCount(external),
      () => addon.terminateJob(external),
    ];
    for (const call of calls) expectError(call, ...unavailable);
    expectError(() => addon.close(external), 'Invalid native resource', 'EINVAL');
  }
  // The module's own handles still pass the same check.
  assert.equal(addon.stat(root).kind, 'directory');
});

test('the runtime tags externals and tells tags apart', { skip: NO_TYPE_TAGS }, () => {
  const probe = foreign.tagProbe();
  assert.deepEqual(
    [probe.tagStatus, probe.checkStatus, probe.matches, probe.otherStatus, probe.otherMatches],
    [0, 0, true, 0, false]);
});

test('a dropped handle value has its handle closed when collected', { skip: LINUX_ONLY }, async (t) => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const dir = tempDir(t);
  gc();
  const before = openDescriptors();
  (() => {
    for (let i = 0; i < 100; i++) addon.openRoot(dir);
  })();
  assert.ok(descriptorsSince(before).length >= 100, 'each handle holds a descriptor');
  // Closed handles are only freed; open ones are closed first.
  (() => {
    for (let i = 0; i < 50; i++) addon.close(addon.openRoot(dir));
  })();
  // Node runs the finalizers of collected externals in a task after the
  // collection, so give it a few turns.
  for (let round = 0; round < 10 && descriptorsSince(before).length !== 0; round++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.deepEqual(descriptorsSince(before), []);
});

test('the module binds to the main executable whatever its file name',
  { skip: !isWindows && 'the delay-load binding exists only on Windows' }, (t) => {
    const dir = tempDir(t);
    const renamed = path.join(dir, 'tool-host.exe');
    fs.copyFileSync(process.execPath, renamed);
    const script = `const m = require(${JSON.stringify(addonPath)});` +
      'try { m.close(); } catch (e) { process.stdout.write(e.message + "/" + e.code); }';
    const result = spawnSync(renamed, ['-e', script], { encoding: 'utf8', timeout: 60000 });
    assert.equal(result.stdout, 'Invalid native arguments/EINVAL', result.stderr);
  });

test('a second environment gets its own functions', async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(
    `const m = require(${JSON.stringify(addonPath)});
     require('node:worker_threads').parentPort.postMessage(Object.keys(m).join(','));`,
    { eval: true });
  const keys = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.equal(keys, EXPORTS.join(','));
});
