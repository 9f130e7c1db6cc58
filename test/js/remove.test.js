'use strict';
// Guarded removal: remove deletes an entry only while it is the object that
// the caller examined, and never another object put in its place.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon, openRootFor, addonPath, isLinux, isWindows, expectError, tempDir, assertNoDescriptorLeak,
  failing, WINE_NO_POSIX_DELETE, LINUX_ONLY,
} = require('./helpers');

const STALE = ['Prepared native entry changed', 'ESTALE'];
const BAD_STRING = ['Invalid native string', 'EINVAL'];
const CONTENT = 'ten bytes!';

// The identity object of an entry, from a handle that is closed again.
function identityOf(root, name, isDirectory) {
  const handle = addon.openChild(root, name, isDirectory);
  const identity = addon.stat(handle);
  addon.close(handle);
  return identity;
}

function errorOf(fn) {
  try {
    fn();
  } catch (error) {
    return [error.message, error.code];
  }
  return null;
}

// What the layer leaves behind while it deletes must be gone afterwards.
function assertNoDeletionLeftovers(dir) {
  const left = fs.readdirSync(dir).filter((name) => name.startsWith('.corvane-delete-'));
  assert.deepEqual(left, [], 'private deletion directories left behind');
}

// Each case changes the file or the identity object after stat; remove must
// refuse and leave the file that is there now, with its content.
const FILE_REFUSALS = [
  ['size differs', (id) => ({ ...id, size: String(BigInt(id.size) + 1n) })],
  ['mtime differs', (id) => ({ ...id, mtime: String(BigInt(id.mtime) + 100n) })],
  ['ino differs', (id) => ({ ...id, ino: String(BigInt(id.ino) + 1n) })],
  ['dev with a leading zero', (id) => ({ ...id, dev: `0${id.dev}` })],
  ['dev with a plus sign', (id) => ({ ...id, dev: `+${id.dev}` })],
  ['dev with a leading space', (id) => ({ ...id, dev: ` ${id.dev}` })],
  ['dev with a trailing space', (id) => ({ ...id, dev: `${id.dev} ` })],
  ['ino with a leading zero', (id) => ({ ...id, ino: `0${id.ino}` })],
  ['size as an exponent', (id) => ({ ...id, size: '1e1' })],
  ['size with a fraction', (id) => ({ ...id, size: '10.0' })],
  ['a byte appended since', (id, file) => {
    fs.appendFileSync(file, '!');
    return id;
  }, `${CONTENT}!`],
  ['another file put under the name', (id, file) => {
    fs.writeFileSync(`${file}.new`, 'the replacement');
    fs.renameSync(`${file}.new`, file);
    return id;
  }, 'the replacement'],
  ['a second hard link, whatever nlink says', (id, file) => {
    fs.linkSync(file, `${file}.link`);
    return { ...id, nlink: '1' };
  }],
];

test('a file that changed since stat is refused and stays', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  for (const [label, change, expected = CONTENT] of FILE_REFUSALS) {
    const file = path.join(dir, 'victim');
    fs.writeFileSync(file, CONTENT);
    const identity = change(identityOf(root, 'victim', false), file);
    assert.deepEqual(errorOf(() => addon.remove(root, 'victim', false, identity)), STALE, label);
    assert.equal(fs.readFileSync(file, 'utf8'), expected, label);
    fs.rmSync(`${file}.link`, { force: true });
    fs.unlinkSync(file);
  }
  assertNoDeletionLeftovers(dir);
});

test('identity strings are read in order and must be acceptable strings', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const file = path.join(dir, 'victim');
  fs.writeFileSync(file, CONTENT);
  const id = identityOf(root, 'victim', false);
  const wrong = String(BigInt(id.dev) + 1n);
  const cases = [
    ['no dev', {}, BAD_STRING],
    ['dev as a number', { ...id, dev: Number(id.dev) }, BAD_STRING],
    ['dev holding U+0000', { ...id, dev: `${id.dev}\0` }, BAD_STRING],
    ['dev longer than a string may be', { ...id, dev: '1'.repeat(32769) }, BAD_STRING],
    ['ino as a number', { ...id, ino: Number(id.ino) }, BAD_STRING],
    ['no size', { dev: id.dev, ino: id.ino, mtime: id.mtime }, BAD_STRING],
    ['mtime as a bigint', { ...id, mtime: BigInt(id.mtime) }, BAD_STRING],
    // Reading stops at the first property that differs.
    ['a wrong dev and nothing else', { dev: wrong }, STALE],
    ['a wrong dev before a numeric ino', { ...id, dev: wrong, ino: 7 }, STALE],
    ['an identity that is a string', 'dev', BAD_STRING],
  ];
  for (const [label, identity, expected] of cases) {
    assert.deepEqual(errorOf(() => addon.remove(root, 'victim', false, identity)), expected, label);
  }
  // Without an object to read from, the property read itself throws, and
  // that first error is the one that arrives; nothing is deleted either way.
  assert.throws(() => addon.remove(root, 'victim', false, null), TypeError);
  assert.throws(() => addon.remove(root, 'victim', false, undefined), TypeError);
  assert.equal(fs.readFileSync(file, 'utf8'), CONTENT);
});

// A proxy that records which properties remove reads, in order.
function recording(identity, log) {
  return new Proxy(identity, {
    get(target, key) {
      log.push(key);
      return target[key];
    },
  });
}

test('a file is compared by dev, ino, nlink, size and mtime, a directory by dev and ino', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  fs.writeFileSync(path.join(dir, 'linked'), CONTENT);
  fs.linkSync(path.join(dir, 'linked'), path.join(dir, 'second-link'));
  fs.mkdirSync(path.join(dir, 'sub'));
  const cases = [
    ['file', false, (id) => ({ ...id, mtime: '1' }), ['dev', 'ino', 'size', 'mtime']],
    ['file', false, (id) => ({ ...id, ino: '1' }), ['dev', 'ino']],
    // The link count is tested between ino and size.
    ['linked', false, (id) => id, ['dev', 'ino']],
    ['sub', true, (id) => ({ ...id, ino: '1' }), ['dev', 'ino']],
  ];
  for (const [name, isDirectory, change, order] of cases) {
    const log = [];
    const identity = recording(change(identityOf(root, name, isDirectory)), log);
    assert.deepEqual(errorOf(() => addon.remove(root, name, isDirectory, identity)), STALE, name);
    assert.deepEqual(log, order, name);
    assert.ok(fs.existsSync(path.join(dir, name)), name);
  }
});

test('kind, name and argument count are judged before anything is opened', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  fs.mkdirSync(path.join(dir, 'sub'));
  const closed = addon.openRoot(dir);
  addon.close(closed);
  // The identity is never read on these paths, so a poisoned one shows it.
  const untouchable = new Proxy({}, { get() { throw new Error('identity was read'); } });
  for (const flag of [0, 1, 'true', undefined, null, new Boolean(false)]) {
    expectError(() => addon.remove(root, '..', flag, untouchable), 'Invalid entry kind', 'EINVAL');
  }
  // '\' and ':' are ordinary in Linux names.
  const windowsOnly = isWindows ? ['a\\b', 'file:stream', 'c:'] : [];
  for (const name of ['', '.', '..', 'a/b', ...windowsOnly]) {
    expectError(() => addon.remove(root, name, false, untouchable), 'Invalid native path component', 'EINVAL');
  }
  expectError(() => addon.remove(root, 42, false, untouchable), 'Invalid native string', 'EINVAL');
  expectError(() => addon.remove(closed, 42, 'x', untouchable), 'Native resource is unavailable', 'EINVAL');
  expectError(() => addon.remove(root, 'file', true, untouchable), 'Cannot open native child', 'EIO');
  expectError(() => addon.remove(root, 'sub', false, untouchable), 'Unsupported native child', 'EINVAL');
  expectError(() => addon.remove(root, 'missing', false, untouchable), 'Cannot open native child', 'ENOENT');
  expectError(() => addon.remove(root, 'file', false), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.remove(root, 'file', false, {}, {}), 'Invalid native arguments', 'EINVAL');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['file', 'sub']);
});

test('a directory that still holds entries is not deleted', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.mkdirSync(path.join(dir, 'full'));
  fs.writeFileSync(path.join(dir, 'full', 'inner'), CONTENT);
  const identity = identityOf(root, 'full', true);
  expectError(() => addon.remove(root, 'full', true, identity), 'Native relative deletion failed', 'EIO');
  assert.equal(fs.readFileSync(path.join(dir, 'full', 'inner'), 'utf8'), CONTENT);
  assertNoDeletionLeftovers(dir);
});

test('a fresh identity deletes the file, even while it is open elsewhere', { skip: WINE_NO_POSIX_DELETE }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const file = path.join(dir, 'victim');
  fs.writeFileSync(file, CONTENT);
  const held = addon.openChild(root, 'victim', false);
  t.after(() => addon.close(held));
  const fd = fs.openSync(file, 'r');
  t.after(() => fs.closeSync(fd));
  const identity = addon.stat(held);
  assert.equal(addon.remove(root, 'victim', false, identity), undefined);
  assert.ok(!fs.existsSync(file));
  assert.deepEqual(fs.readdirSync(dir), []);
  // The open handles keep the object itself, now without a name.
  assert.equal(addon.stat(held).nlink, '0');
  assert.equal(fs.readFileSync(fd, 'utf8'), CONTENT);
  expectError(() => addon.remove(root, 'victim', false, identity), 'Cannot open native child', 'ENOENT');
});

test('a directory is deleted by dev and ino alone', { skip: WINE_NO_POSIX_DELETE }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.mkdirSync(path.join(dir, 'empty'));
  const log = [];
  const identity = recording({ ...identityOf(root, 'empty', true), size: 'x', mtime: 'y', nlink: 'z' }, log);
  assert.equal(addon.remove(root, 'empty', true, identity), undefined);
  assert.deepEqual(log, ['dev', 'ino']);
  assert.deepEqual(fs.readdirSync(dir), []);
  // A file is deleted after the full comparison.
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  const fileLog = [];
  assert.equal(addon.remove(root, 'file', false, recording(identityOf(root, 'file', false), fileLog)), undefined);
  assert.deepEqual(fileLog, ['dev', 'ino', 'size', 'mtime']);
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('directories that cannot be moved are still removed only when empty', { skip: LINUX_ONLY }, (t) => {
  // The owner of a mode-0555 directory cannot give it another parent; root is
  // exempt from that check, so a root run shows it as another user.
  const dir = path.join(tempDir(t), 'shared');
  fs.mkdirSync(dir);
  const options = { encoding: 'utf8' };
  if (process.getuid() === 0) {
    fs.chmodSync(path.dirname(dir), 0o711);
    fs.chownSync(dir, 65534, 65534);
    Object.assign(options, { uid: 65534, gid: 65534 });
  }
  const fixture = path.join(__dirname, '..', 'fixtures', 'remove-unmovable-directory.js');
  const run = spawnSync(process.execPath, [fixture, addonPath, dir], options);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), {
    empty: 'removed',
    full: 'Native relative deletion failed / EIO',
    left: ['full'],
  });
  assert.equal(fs.readFileSync(path.join(dir, 'full', 'inner'), 'utf8'), 'kept');
});

function havePython() {
  return spawnSync('python3', ['-c', 'import ctypes'], { stdio: 'ignore' }).status === 0;
}
const RACE_SKIP = LINUX_ONLY || (!havePython() && 'needs python3 for renameat2');

// Another process swaps the entry with a decoy in a loop while remove runs
// again and again. Only the compared object may ever be deleted.
for (const kind of ['file', 'directory']) {
  test(`a ${kind} swapped with a decoy during remove: the decoy is never deleted`, { skip: RACE_SKIP }, async (t) => {
    const dir = tempDir(t);
    const isDirectory = kind === 'directory';
    const make = (name) => (isDirectory ? fs.mkdirSync(path.join(dir, name))
      : fs.writeFileSync(path.join(dir, name), name));
    make('decoy');
    const decoyIno = fs.lstatSync(path.join(dir, 'decoy')).ino;
    const root = openRootFor(t, dir);
    const swapper = spawn('python3', [path.join(__dirname, '..', 'fixtures', 'rename-exchange.py'),
      dir, 'target', 'decoy', '120'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => swapper.on('exit', resolve));
    t.after(async () => {
      swapper.kill();
      await exited;
    });
    await new Promise((resolve) => swapper.stdout.once('data', resolve));

    const refusals = {};
    let deleted = 0;
    for (let round = 0; round < 300; round++) {
      // A victim is stat'ed under a name the swapper never touches, and put
      // under the swapped name only while that name is free.
      make('fresh');
      const identity = identityOf(root, 'fresh', isDirectory);
      fs.renameSync(path.join(dir, 'fresh'), path.join(dir, 'target'));
      for (let attempt = 0; attempt < 5000; attempt++) {
        const error = errorOf(() => addon.remove(root, 'target', isDirectory, identity));
        if (error === null) break;
        const key = error.join(' / ');
        assert.ok(key === STALE.join(' / ') || key === 'Native relative deletion failed / ENOENT', key);
        refusals[key] = (refusals[key] || 0) + 1;
      }
      // A deletion leaves the decoy under its own name and the swapped name
      // free, so the swapper stands still until the next victim arrives.
      assert.ok(!fs.existsSync(path.join(dir, 'target')), `round ${round}: victim not deleted`);
      assert.equal(fs.lstatSync(path.join(dir, 'decoy')).ino, decoyIno, `round ${round}: decoy lost`);
      deleted++;
    }
    swapper.kill();
    await exited;
    t.diagnostic(`${deleted} victims deleted; refusals ${JSON.stringify(refusals)}`);
    assert.ok(refusals[STALE.join(' / ')] > 0, 'the swapper never swapped, so nothing was shown');
    assert.deepEqual(fs.readdirSync(dir), ['decoy']);
    assert.equal(fs.lstatSync(path.join(dir, 'decoy')).ino, decoyIno);
  });
}

test('failing removals leave no descriptor behind', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  fs.writeFileSync(path.join(dir, 'linked'), CONTENT);
  fs.linkSync(path.join(dir, 'linked'), path.join(dir, 'second-link'));
  fs.mkdirSync(path.join(dir, 'full'));
  fs.writeFileSync(path.join(dir, 'full', 'inner'), CONTENT);
  const file = identityOf(root, 'file', false);
  const full = identityOf(root, 'full', true);
  const calls = [
    () => addon.remove(root, 'file', false, { ...file, size: '0' }),
    () => addon.remove(root, 'file', false, { ...file, dev: 1 }),
    () => addon.remove(root, 'file', false, null),
    () => addon.remove(root, 'linked', false, identityOf(root, 'linked', false)),
    () => addon.remove(root, 'full', true, full),
    () => addon.remove(root, 'file', true, file),
    () => addon.remove(root, 'full', false, full),
    () => addon.remove(root, 'missing', false, file),
    () => addon.remove(root, '..', false, file),
    () => addon.remove(root, 'file', 1, file),
  ];
  for (const call of calls) assertNoDescriptorLeak(failing(call));
  assertNoDeletionLeftovers(dir);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['file', 'full', 'linked', 'second-link']);
});

test('successful removals leave no descriptor behind', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  assertNoDescriptorLeak(() => {
    fs.writeFileSync(path.join(dir, 'file'), CONTENT);
    addon.remove(root, 'file', false, identityOf(root, 'file', false));
    fs.mkdirSync(path.join(dir, 'sub'));
    addon.remove(root, 'sub', true, identityOf(root, 'sub', true));
  });
  assert.deepEqual(fs.readdirSync(dir), []);
});
