'use strict';
// Writing inside a held directory: new entries made atomically against any
// existing name and never through a link, writes only through the handles
// made so, temporary files that leave nothing unless published, and
// publications and moves that act only on the entry the caller compared.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon: raw, addonPath, isWindows, isWine, wineMajor, expectError, tempDir, openRootFor,
  closedAfter, assertNoDescriptorLeak, failing, LINUX_ONLY, WINE10_NO_OPEN_REPLACE,
} = require('./helpers');

const addon = require('../../writing.js')(require('../../trees.js')(raw));
const FIXTURES = path.join(__dirname, '..', 'fixtures');
const buildDir = path.dirname(addonPath);
const STALE = ['Prepared native entry changed', 'ESTALE'];
const EXISTS = ['Native entry already exists', 'EEXIST'];
const NOT_WRITABLE = ['Native resource is not writable', 'EINVAL'];
const UNSUPPORTED = ['Unsupported native child', 'EINVAL'];
const MOUNT_SKIP = LINUX_ONLY || (process.getuid() !== 0 && 'needs root to mount a small tmpfs');

// The names this module makes for itself, which nothing may leave behind; an
// empty private directory that a held directory handle keeps for its
// removals (docs/linux-removal.md) is no leftover while that handle is open.
const keptEmpty = (dir, name) => name.startsWith('.corvane-delete-') &&
  fs.lstatSync(path.join(dir, name)).isDirectory() && fs.lstatSync(path.join(dir, name)).nlink <= 2;
const litter = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.corvane-') && !keptEmpty(dir, name));

function identityOf(dir, name, isDirectory) {
  const handle = addon.openChild(dir, name, isDirectory);
  try {
    return addon.stat(handle);
  } finally {
    addon.close(handle);
  }
}

function fixture(t) {
  const dir = tempDir(t, 'corvane-write-');
  const root = openRootFor(t, dir);
  return { dir, root };
}

// Every way of making or naming an entry, over one name argument.
const NAMERS = [
  ['createDirectory', (dir, root, name) => addon.close(addon.createDirectory(root, name))],
  ['createFile', (dir, root, name) => addon.close(addon.createFile(root, name))],
  ['publish', (dir, root, name) => {
    const file = addon.createTemporary(root);
    try {
      addon.publish(file, root, name, null);
    } finally {
      addon.close(file);
    }
  }],
  ['writeFile', (dir, root, name) => addon.writeFile(root, name, Buffer.from('x'), null)],
  ['rename', (dir, root, name) => {
    fs.writeFileSync(path.join(dir, 'source'), 'x');
    addon.rename(root, 'source', root, name, identityOf(root, 'source', false));
  }],
  ['rename from', (dir, root, name) => addon.rename(root, name, root, 'elsewhere', {})],
];

test('names that are not one component are refused, and every other name is made as it stands', (t) => {
  const { dir, root } = fixture(t);
  const separators = ['\\', ':', 'a:b', 'a\\b', '..\\x', 'file.txt:stream'];
  const refused = ['', '.', '..', '/', 'a/b', '../x', ...(isWindows ? separators : [])];
  const ordinary = ['...', 'a.', ' lead', 'é', '名前', ...(isWindows ? [] : separators)];
  for (const [label, make] of NAMERS) {
    for (const name of refused) {
      expectError(() => make(dir, root, name), 'Invalid native path component', 'EINVAL');
    }
    if (label === 'rename from') continue;
    for (const name of ordinary) {
      make(dir, root, name);
      assert.ok(fs.existsSync(path.join(dir, name)), `${label} made ${JSON.stringify(name)}`);
      fs.rmSync(path.join(dir, name), { recursive: true });
    }
  }
  assert.deepEqual(fs.readdirSync(dir).filter((name) => name !== 'source'), []);
  for (const value of [1, null, undefined, {}]) {
    expectError(() => addon.createFile(root, value), 'Invalid native string', 'EINVAL');
  }
});

test('createDirectory and createFile make a new entry and refuse any name that exists', (t) => {
  const { dir, root } = fixture(t);
  const sub = closedAfter(t, addon.createDirectory(root, 'sub'));
  assert.equal(addon.stat(sub).kind, 'directory');
  assert.deepEqual(addon.entries(sub).filter((name) => name !== '.' && name !== '..'), []);
  const file = closedAfter(t, addon.createFile(sub, 'file'));
  assert.equal(addon.stat(file).kind, 'file');
  assert.equal(addon.stat(file).size, '0');
  fs.writeFileSync(path.join(dir, 'plain'), 'kept');
  for (const create of [addon.createDirectory, addon.createFile]) {
    for (const name of ['sub', 'plain', ...(isWindows ? ['SUB', 'Plain'] : [])]) {
      expectError(() => create(root, name), ...EXISTS);
    }
  }
  assert.equal(fs.readFileSync(path.join(dir, 'plain'), 'utf8'), 'kept');
});

test('a link or dangling link at the name is never followed: its target is neither made nor changed', { skip: LINUX_ONLY }, (t) => {
  const { dir, root } = fixture(t);
  const outside = tempDir(t, 'corvane-outside-');
  fs.writeFileSync(path.join(outside, 'target'), 'outside');
  fs.symlinkSync(path.join(outside, 'target'), path.join(dir, 'link'));
  fs.symlinkSync(path.join(outside, 'missing'), path.join(dir, 'dangling'));
  fs.symlinkSync(outside, path.join(dir, 'dirlink'));
  for (const create of [addon.createDirectory, addon.createFile]) {
    for (const name of ['link', 'dangling', 'dirlink']) expectError(() => create(root, name), ...EXISTS);
  }
  for (const name of ['link', 'dangling', 'dirlink']) {
    expectError(() => addon.writeFile(root, name, Buffer.from('x'), null), ...EXISTS);
  }
  assert.deepEqual(fs.readdirSync(outside), ['target']);
  assert.equal(fs.readFileSync(path.join(outside, 'target'), 'utf8'), 'outside');
  assert.deepEqual(litter(dir), []);
});

test('write puts every byte at its offset, a gap reads as zeros, and sync flushes', (t) => {
  const { dir, root } = fixture(t);
  const file = closedAfter(t, addon.createFile(root, 'out'));
  assert.equal(addon.write(file, Buffer.from('hello'), 0), undefined);
  addon.write(file, new Uint8Array([0x21]), 8);
  addon.write(file, Buffer.from('J'), 0);
  assert.equal(addon.sync(file), undefined);
  assert.equal(fs.readFileSync(path.join(dir, 'out'), 'latin1'), 'Jello\0\0\0!');
  // A view over part of a larger buffer writes only its own bytes.
  const backing = Buffer.from('..part..');
  addon.write(file, backing.subarray(2, 6), 9);
  addon.write(file, Buffer.alloc(0), 100);
  assert.equal(fs.readFileSync(path.join(dir, 'out'), 'latin1'), 'Jello\0\0\0!part');
  const big = Buffer.alloc(3 * 1024 * 1024, 7);
  addon.write(file, big, 0);
  assert.equal(addon.read(file, 64 * 1024 * 1024).equals(big), true);
});

test('write refuses data that is not a Uint8Array and offsets outside the number rules', (t) => {
  const { root } = fixture(t);
  const file = closedAfter(t, addon.createFile(root, 'out'));
  for (const data of ['text', [1, 2], new Uint16Array(2), new DataView(new ArrayBuffer(2)), new ArrayBuffer(2), null]) {
    expectError(() => addon.write(file, data, 0), 'Invalid native write data', 'EINVAL');
  }
  for (const offset of [-1, NaN, Infinity, '0', 2 ** 53, null, undefined, 10n]) {
    expectError(() => addon.write(file, Buffer.from('x'), offset), 'Invalid native write offset', 'EINVAL');
  }
  // The end of the write must stay a distinct number too.
  expectError(() => addon.write(file, Buffer.from('xy'), 2 ** 53 - 2), 'Invalid native write offset', 'EINVAL');
  assert.equal(addon.stat(file).size, '0');
});

test('only handles from createFile and createTemporary are writable; every other gets a coded error with nothing written', (t) => {
  const { dir, root } = fixture(t);
  fs.writeFileSync(path.join(dir, 'existing'), 'unchanged');
  const others = [
    ['openRoot', root],
    ['openChild of a file', closedAfter(t, addon.openChild(root, 'existing', false))],
    ['openOutputChild', closedAfter(t, addon.openOutputChild(root, 'existing', false))],
    ['openEntry', closedAfter(t, addon.openEntry(root, 'existing'))],
    ['createDirectory', closedAfter(t, addon.createDirectory(root, 'made'))],
  ];
  for (const [label, handle] of others) {
    for (const call of [() => addon.write(handle, Buffer.from('X'), 0), () => addon.sync(handle)]) {
      assert.throws(call, (error) => error.message === NOT_WRITABLE[0] && error.code === NOT_WRITABLE[1], label);
    }
  }
  assert.equal(fs.readFileSync(path.join(dir, 'existing'), 'utf8'), 'unchanged');
  const job = addon.createJob(`corvane-write-${process.pid}`);
  addon.close(job);
  const closed = addon.createFile(root, 'closed');
  addon.close(closed);
  for (const handle of [job, closed, {}, 'handle']) {
    expectError(() => addon.write(handle, Buffer.from('X'), 0), 'Native resource is unavailable', 'EINVAL');
    expectError(() => addon.sync(handle), 'Native resource is unavailable', 'EINVAL');
  }
  // The handle refused before the data is looked at.
  expectError(() => addon.write(root, 'not data', -1), ...NOT_WRITABLE);
});

test('a temporary file has no name or one "." name, and closing it unpublished leaves nothing', (t) => {
  const { dir, root } = fixture(t);
  const file = addon.createTemporary(root);
  addon.write(file, Buffer.from('draft'), 0);
  addon.sync(file);
  const names = fs.readdirSync(dir);
  assert.ok(names.length === 0 || (names.length === 1 && names[0].startsWith('.')), `names: ${names}`);
  addon.close(file);
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('publish with null names the file only where no entry has the name', (t) => {
  const { dir, root } = fixture(t);
  fs.writeFileSync(path.join(dir, 'taken'), 'old');
  fs.mkdirSync(path.join(dir, 'folder'));
  const file = closedAfter(t, addon.createTemporary(root));
  addon.write(file, Buffer.from('new'), 0);
  for (const name of ['taken', 'folder', ...(isWindows ? ['TAKEN'] : [])]) {
    expectError(() => addon.publish(file, root, name, null), ...EXISTS);
  }
  assert.equal(fs.readFileSync(path.join(dir, 'taken'), 'utf8'), 'old');
  addon.publish(file, root, 'fresh', null);
  // The handle stays open on the named file, writable, and is published once.
  addon.write(file, Buffer.from('!'), 3);
  assert.equal(fs.readFileSync(path.join(dir, 'fresh'), 'utf8'), 'new!');
  assert.equal(addon.stat(file).ino, identityOf(root, 'fresh', false).ino);
  for (const name of ['again', 'fresh']) {
    expectError(() => addon.publish(file, root, name, null), 'Native resource is not an unpublished temporary', 'EINVAL');
  }
  const made = closedAfter(t, addon.createFile(root, 'made'));
  expectError(() => addon.publish(made, root, 'other', null), 'Native resource is not an unpublished temporary', 'EINVAL');
  addon.close(file);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['folder', 'fresh', 'made', 'taken']);
});

test('publish with an identity replaces only that very entry; anything else is refused and stays', { skip: WINE10_NO_OPEN_REPLACE }, (t) => {
  const { dir, root } = fixture(t);
  const write = (name, text) => fs.writeFileSync(path.join(dir, name), text);
  write('target', 'old');
  const identity = identityOf(root, 'target', false);
  // A changed size or time, another object under the name, a missing name.
  write('grown', 'old');
  const grown = identityOf(root, 'grown', false);
  fs.appendFileSync(path.join(dir, 'grown'), '+');
  write('swapped', 'old');
  const swapped = identityOf(root, 'swapped', false);
  fs.renameSync(path.join(dir, 'swapped'), path.join(dir, 'swapped-away'));
  write('swapped', 'old');
  const cases = [
    ['grown', grown, STALE],
    ['swapped', swapped, STALE],
    ['missing', identity, ['Cannot open native child', 'ENOENT']],
    ['target', { ...identity, ino: `${identity.ino}0` }, STALE],
    ['target', { ...identity, mtime: ` ${identity.mtime}` }, STALE],
    ['target', undefined, STALE],
    ['target', 'identity', STALE],
    ['target', { ...identity, dev: Number(identity.dev) }, ['Invalid native string', 'EINVAL']],
  ];
  for (const [name, given, [message, code]] of cases) {
    expectError(() => addon.writeFile(root, name, Buffer.from('new'), given), message, code);
  }
  assert.deepEqual(['grown', 'swapped', 'swapped-away', 'target'].map((name) => fs.readFileSync(path.join(dir, name), 'utf8')),
    ['old+', 'old', 'old', 'old']);
  // A directory at the name is never replaced, whatever the identity says.
  fs.mkdirSync(path.join(dir, 'folder'));
  expectError(() => addon.writeFile(root, 'folder', Buffer.from('x'), identityOf(root, 'folder', true)), ...UNSUPPORTED);
  addon.writeFile(root, 'target', Buffer.from('new'), identity);
  assert.equal(fs.readFileSync(path.join(dir, 'target'), 'utf8'), 'new');
  // The identity described the old file, which is gone: a second try is stale.
  expectError(() => addon.writeFile(root, 'target', Buffer.from('newer'), identity), ...STALE);
  assert.deepEqual(litter(dir), []);
});

test('a link at the name, given its own listed identity, is replaced as itself and its target is never written', { skip: LINUX_ONLY }, (t) => {
  const { dir, root } = fixture(t);
  const outside = tempDir(t, 'corvane-outside-');
  fs.writeFileSync(path.join(outside, 'target'), 'outside');
  fs.symlinkSync(path.join(outside, 'target'), path.join(dir, 'link'));
  const listed = addon.list(root).find((entry) => entry.name === 'link');
  assert.equal(listed.kind, 'link');
  // The target's identity does not describe the link.
  const target = addon.stat(closedAfter(t, addon.openRoot(outside)));
  expectError(() => addon.writeFile(root, 'link', Buffer.from('x'), target), ...STALE);
  addon.writeFile(root, 'link', Buffer.from('replaced'), listed.identity);
  assert.equal(fs.lstatSync(path.join(dir, 'link')).isFile(), true);
  assert.equal(fs.readFileSync(path.join(dir, 'link'), 'utf8'), 'replaced');
  assert.equal(fs.readFileSync(path.join(outside, 'target'), 'utf8'), 'outside');
  assert.deepEqual(litter(dir), []);
});

test('readers of a published name see the old file or the new one, whole, and never find the name missing', { skip: WINE10_NO_OPEN_REPLACE || (isWine && wineMajor === 8 && 'limited by Wine 8: it knows only the classic rename, which cannot replace an open file, so the name is briefly missing') }, (t) => {
  const { dir, root } = fixture(t);
  const old = Buffer.alloc(64 * 1024, 'a');
  const next = Buffer.alloc(96 * 1024, 'b');
  fs.writeFileSync(path.join(dir, 'data'), old);
  let missing = 0;
  let torn = 0;
  for (let round = 0; round < 40; round++) {
    const identity = identityOf(root, 'data', false);
    addon.writeFile(root, 'data', round % 2 === 0 ? next : old, identity);
    // Reads in between, through fs, as another reader would.
    for (let read = 0; read < 5; read++) {
      let bytes;
      try {
        bytes = fs.readFileSync(path.join(dir, 'data'));
      } catch (error) {
        if (error.code === 'ENOENT') missing++;
        continue;
      }
      if (!bytes.equals(old) && !bytes.equals(next)) torn++;
    }
  }
  assert.deepEqual({ missing, torn }, { missing: 0, torn: 0 });
});

test('rename moves exactly the compared entry, a file, a directory or a link as itself, and never replaces', (t) => {
  const { dir, root } = fixture(t);
  fs.writeFileSync(path.join(dir, 'file'), 'data');
  fs.mkdirSync(path.join(dir, 'folder'));
  fs.writeFileSync(path.join(dir, 'folder', 'inside'), 'in');
  fs.mkdirSync(path.join(dir, 'empty'));
  fs.writeFileSync(path.join(dir, 'taken'), 'kept');
  const into = closedAfter(t, addon.createDirectory(root, 'into'));
  const file = identityOf(root, 'file', false);
  const folder = identityOf(root, 'folder', true);
  for (const toName of ['taken', 'empty', ...(isWindows ? ['TAKEN'] : [])]) {
    expectError(() => addon.rename(root, 'file', root, toName, file), ...EXISTS);
    expectError(() => addon.rename(root, 'folder', root, toName, folder), ...EXISTS);
  }
  expectError(() => addon.rename(root, 'file', into, 'x', { ...file, size: '5' }), ...STALE);
  expectError(() => addon.rename(root, 'folder', into, 'x', identityOf(root, 'empty', true)), ...STALE);
  for (const given of [undefined, null, 7]) expectError(() => addon.rename(root, 'file', into, 'x', given), ...STALE);
  expectError(() => addon.rename(root, 'file', into, 'x', {}), 'Invalid native string', 'EINVAL');
  expectError(() => addon.rename(root, 'missing', into, 'x', file), 'Cannot open native child', 'ENOENT');
  // A directory never goes into itself or below itself.
  const folderHandle = closedAfter(t, addon.openChild(root, 'folder', true));
  const below = closedAfter(t, addon.createDirectory(folderHandle, 'below'));
  expectError(() => addon.rename(root, 'folder', folderHandle, 'self', folder), 'Cannot move native directory into itself', 'EINVAL');
  expectError(() => addon.rename(root, 'folder', below, 'self', folder), 'Cannot move native directory into itself', 'EINVAL');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['empty', 'file', 'folder', 'into', 'taken']);
  addon.rename(root, 'file', into, 'moved', file);
  addon.rename(root, 'folder', into, 'folder', folder);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'into')).sort(), ['folder', 'moved']);
  assert.equal(fs.readFileSync(path.join(dir, 'into', 'folder', 'inside'), 'utf8'), 'in');
  // The held handle of the moved directory still reaches it.
  assert.deepEqual(addon.entries(folderHandle).filter((name) => name !== '.' && name !== '..').sort(), ['below', 'inside']);
  assert.equal(fs.readFileSync(path.join(dir, 'taken'), 'utf8'), 'kept');
});

test('rename moves a link as itself and never what it points to', { skip: LINUX_ONLY }, (t) => {
  const { dir, root } = fixture(t);
  const outside = tempDir(t, 'corvane-outside-');
  fs.symlinkSync(outside, path.join(dir, 'link'));
  const listed = addon.list(root).find((entry) => entry.name === 'link');
  addon.rename(root, 'link', root, 'moved', listed.identity);
  assert.equal(fs.readlinkSync(path.join(dir, 'moved')), outside);
  assert.deepEqual(fs.readdirSync(outside), []);
});

// A tmpfs of its own, unmounted whatever happens.
function withTmpfs(t, options, body) {
  const mountPoint = tempDir(t, 'corvane-mount-');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `${options},mode=0755`, 'tmpfs', mountPoint], { encoding: 'utf8' });
  if (mounted.status !== 0) return t.skip(`cannot mount a tmpfs here: ${mounted.stderr.trim()}`);
  const handles = [];
  try {
    return body(mountPoint, (handle) => {
      handles.push(handle);
      return handle;
    });
  } finally {
    for (const handle of handles) addon.close(handle);
    spawnSync('umount', [mountPoint]);
  }
}

test('a mount point is never moved, and a move to another file system is refused', { skip: MOUNT_SKIP }, (t) => {
  const { dir, root } = fixture(t);
  fs.writeFileSync(path.join(dir, 'file'), 'data');
  const mountPoint = path.join(dir, 'mounted');
  fs.mkdirSync(mountPoint);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0755', 'tmpfs', mountPoint], { encoding: 'utf8' });
  if (mounted.status !== 0) return t.skip(`cannot mount a tmpfs here: ${mounted.stderr.trim()}`);
  const other = addon.openRoot(mountPoint);
  try {
    const listed = addon.list(root).find((entry) => entry.name === 'mounted');
    expectError(() => addon.rename(root, 'mounted', root, 'moved', listed.identity), 'Native entry is a mount point', 'EXDEV');
    expectError(() => addon.rename(root, 'file', other, 'file', identityOf(root, 'file', false)), 'Native move crosses volumes', 'EXDEV');
    const temporary = addon.createTemporary(root);
    try {
      expectError(() => addon.publish(temporary, other, 'file', null), 'Native move crosses volumes', 'EXDEV');
    } finally {
      addon.close(temporary);
    }
    assert.deepEqual(fs.readdirSync(mountPoint), []);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['file', 'mounted']);
  } finally {
    addon.close(other);
    spawnSync('umount', [mountPoint]);
  }
});

test('on a full file system every writing call fails with ENOSPC and leaves nothing partial under the name', { skip: MOUNT_SKIP }, (t) => {
  withTmpfs(t, 'size=256k,nr_inodes=32', (mountPoint, held) => {
    const root = held(addon.openRoot(mountPoint));
    fs.writeFileSync(path.join(mountPoint, 'kept'), 'old');
    const kept = identityOf(root, 'kept', false);
    const big = Buffer.alloc(1024 * 1024, 1);
    expectError(() => addon.writeFile(root, 'new', big, null), 'Native write failed', 'ENOSPC');
    expectError(() => addon.writeFile(root, 'kept', big, kept), 'Native write failed', 'ENOSPC');
    assert.deepEqual(fs.readdirSync(mountPoint), ['kept']);
    assert.equal(fs.readFileSync(path.join(mountPoint, 'kept'), 'utf8'), 'old');
    // Without a free inode nothing new can be made at all.
    const file = held(addon.createFile(root, 'partial'));
    assert.throws(() => addon.write(file, big, 0), { message: 'Native write failed', code: 'ENOSPC' });
    for (let i = 0; ; i++) {
      try {
        fs.writeFileSync(path.join(mountPoint, `fill-${i}`), '');
      } catch (error) {
        assert.equal(error.code, 'ENOSPC');
        break;
      }
    }
    expectError(() => addon.createFile(root, 'one-more'), 'Cannot create native entry', 'ENOSPC');
    expectError(() => addon.createDirectory(root, 'one-more'), 'Cannot create native entry', 'ENOSPC');
    expectError(() => addon.createTemporary(root), 'Cannot create native temporary', 'ENOSPC');
    assert.ok(!fs.existsSync(path.join(mountPoint, 'one-more')));
    assert.deepEqual(litter(mountPoint), []);
  });
});

test('every writing call closes what it opened, on success and on each refusal', { skip: LINUX_ONLY }, (t) => {
  const { dir, root } = fixture(t);
  fs.writeFileSync(path.join(dir, 'taken'), 'x');
  fs.mkdirSync(path.join(dir, 'folder'));
  let round = 0;
  assertNoDescriptorLeak(() => {
    const name = `made-${round++}`;
    addon.close(addon.createDirectory(root, name));
    addon.writeFile(root, `${name}.txt`, Buffer.from('x'), null);
    addon.writeFile(root, `${name}.txt`, Buffer.from('y'), identityOf(root, `${name}.txt`, false));
    addon.rename(root, `${name}.txt`, root, `${name}.moved`, identityOf(root, `${name}.txt`, false));
    failing(() => addon.createFile(root, 'taken'))();
    failing(() => addon.writeFile(root, 'taken', Buffer.from('x'), null))();
    failing(() => addon.writeFile(root, 'folder', Buffer.from('x'), identityOf(root, 'folder', true)))();
    failing(() => addon.writeFile(root, 'taken', Buffer.from('x'), { dev: '1', ino: '1', size: '1', mtime: '1' }))();
    failing(() => addon.rename(root, 'taken', root, 'folder', identityOf(root, 'taken', false)))();
    failing(() => addon.writeFile(root, 'x', 'not data', null))();
  }, 50);
  assert.deepEqual(litter(dir), []);
});

// A process of the same user swaps a directory of the target for a link to
// outside, again and again, while a tree is written into it through held
// handles. Each round either lands inside the target or is refused; nothing
// is ever written outside.
test('a racer swapping a directory for a link to outside never makes a write land outside the tree', { skip: LINUX_ONLY, timeout: 120000 }, async (t) => {
  const { dir, root } = fixture(t);
  const outside = tempDir(t, 'corvane-outside-');
  fs.mkdirSync(path.join(dir, 'd'));
  fs.symlinkSync(outside, path.join(dir, 'bait'));
  const racer = spawn('python3', [path.join(FIXTURES, 'rename-exchange.py'), dir, 'd', 'bait', '60'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => racer.kill('SIGKILL'));
  await new Promise((resolve) => racer.stdout.once('data', resolve));
  const outcomes = { written: 0, refused: 0 };
  const refusals = {};
  for (let round = 0; round < 2000; round++) {
    let d = null;
    try {
      // The name may lead to the directory or to the link at any moment: the
      // open refuses the link, and a held directory stays itself.
      d = addon.openChild(root, 'd', true);
      const sub = addon.createDirectory(d, `r${round}`);
      try {
        addon.writeFile(sub, 'f', Buffer.from(`round ${round}`), null);
      } finally {
        addon.close(sub);
      }
      outcomes.written++;
    } catch (error) {
      outcomes.refused++;
      const key = `${error.message} / ${error.code}`;
      refusals[key] = (refusals[key] || 0) + 1;
    } finally {
      if (d !== null) addon.close(d);
    }
  }
  racer.kill('SIGKILL');
  t.diagnostic(`${JSON.stringify(outcomes)} ${JSON.stringify(refusals)}`);
  assert.deepEqual(fs.readdirSync(outside), [], 'something was written outside');
  assert.ok(outcomes.written > 0, 'no round wrote anything');
  for (const key of Object.keys(refusals)) {
    assert.ok(['Cannot open native child / EIO', 'Cannot open native child / ENOENT', 'Unsupported native child / EINVAL'].includes(key), key);
  }
  // Every written file is inside the tree, whole, under whichever name holds
  // the directory now.
  const real = fs.lstatSync(path.join(dir, 'd')).isDirectory() ? 'd' : 'bait';
  assert.equal(fs.readdirSync(path.join(dir, real)).length, outcomes.written);
});

// The Linux module under the fault injector (test/faults/corvane_faults.c):
// each system call of a writing sequence fails in turn. Every run gives one
// coded error or the clean result, leaves no descriptor, no name of the
// module's own and nothing partial under the name.
const FAULTS = path.join(buildDir, 'corvane_faults.so');
const FAULTS_SKIP = LINUX_ONLY || (!fs.existsSync(FAULTS) && `the fault library is not built next to ${addonPath}`) ||
  ((process.versions.bun || process.versions.deno) && 'the fault injector is preloaded into Node.js only');
const CODES = ['EINVAL', 'ENOENT', 'EACCES', 'EIO', 'ESTALE', 'ENOMEM', 'ENOSPC', 'EEXIST', 'EXDEV'];

function runWriteFault(dir, step, env) {
  const report = path.join(dir, '..', 'fault-report');
  const preload = [FAULTS, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':');
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '';
  const run = spawnSync(process.execPath, [path.join(FIXTURES, 'write-fault-run.js'), addonPath, dir, step], {
    encoding: 'utf8',
    env: { ...process.env, ...env, LD_PRELOAD: preload, ASAN_OPTIONS: asan, CORVANE_FAULT_REPORT: report },
  });
  assert.equal(run.status, 0, run.stderr);
  const lines = fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean) : [];
  fs.rmSync(report, { force: true });
  const injected = lines.find((line) => line.startsWith('injected '));
  return { outcome: JSON.parse(run.stdout), calls: lines.filter((line) => line !== injected), injected };
}

for (const step of ['createDirectory', 'createFile', 'writeFile-new', 'writeFile-replace', 'rename']) {
  test(`each failing system call of ${step} gives one coded error and leaves nothing behind`, { skip: FAULTS_SKIP, timeout: 300000 }, (t) => {
    const dir = path.join(tempDir(t), 'dir');
    const prepare = () => {
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'target'), 'old');
      fs.mkdirSync(path.join(dir, 'into'));
    };
    prepare();
    const clean = runWriteFault(dir, step, { CORVANE_FAULT_AT: '0' });
    assert.equal(clean.outcome.error, undefined, JSON.stringify(clean.outcome));
    const expected = clean.outcome.state;
    const outcomes = {};
    for (let at = 1; at <= clean.calls.length; at++) {
      prepare();
      const { outcome, injected } = runWriteFault(dir, step, { CORVANE_FAULT_AT: String(at), CORVANE_FAULT_ERRNO: '5' });
      const label = `${step}, ${injected}: ${JSON.stringify(outcome)}`;
      assert.ok(injected, label);
      assert.equal(outcome.after, outcome.before, `descriptor left open at ${label}`);
      assert.deepEqual(outcome.litter, [], `a name of the module left at ${label}`);
      if (outcome.error) {
        assert.ok(CODES.includes(outcome.error.code), label);
        assert.deepEqual(outcome.state, outcome.unchanged, `something partial under the name at ${label}`);
      } else {
        assert.deepEqual(outcome.state, expected, `a wrong success at ${label}`);
      }
      const key = outcome.error ? `${outcome.error.message} / ${outcome.error.code}` : 'done';
      outcomes[key] = (outcomes[key] || 0) + 1;
    }
    t.diagnostic(`${clean.calls.length} calls failed in turn: ${JSON.stringify(outcomes)}`);
  });
}

// Old kernels, containers and file systems without unnamed files: renameat2
// refused as an older kernel (ENOSYS) or a container's filter (EPERM) refuses
// it, and O_TMPFILE refused as a file system without it does. Every writing
// operation gives the answer it gives with the call, but a directory's move,
// which only RENAME_NOREPLACE can make without the risk of replacing an empty
// directory, is refused.
const LAUNCHER = path.join(buildDir, 'seccomp_run');
const LAUNCHER_SKIP = LINUX_ONLY || (!fs.existsSync(LAUNCHER) && `the launcher is not built next to ${addonPath}`) ||
  (process.env.CORVANE_QEMU === '1' && 'limited by qemu-user: it refuses to install a seccomp filter (EINVAL)');

function writeProbe(t, prefix) {
  const dir = tempDir(t);
  const command = [...prefix, process.execPath, path.join(FIXTURES, 'write-probe.js'), addonPath, dir];
  const run = spawnSync(command[0], command.slice(1), { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, `${command.join(' ')}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

test('every writing operation answers alike without renameat2 or O_TMPFILE', { skip: LAUNCHER_SKIP }, (t) => {
  const expected = writeProbe(t, []);
  assert.deepEqual(expected, {
    createDirectory: 'ok', createFile: 'ok', 'writeFile new': 'ok', 'writeFile taken': EXISTS.join(' / '),
    'writeFile replace': 'ok', 'temporary discarded': 'ok', 'rename file': 'ok', 'rename folder': 'ok',
    contents: { new: 'new', old: 'replaced' }, names: ['made', 'moved-folder', 'moved.txt', 'new', 'old'],
  });
  for (const error of ['ENOSYS', 'EPERM']) {
    assert.deepEqual(writeProbe(t, [LAUNCHER, 'renameat2', error]), {
      ...expected, 'rename folder': 'Native rename failed / EIO', names: ['folder', 'made', 'moved.txt', 'new', 'old'],
    }, `renameat2 answered with ${error}`);
  }
  assert.deepEqual(writeProbe(t, [LAUNCHER, 'o_tmpfile', 'EOPNOTSUPP']), expected, 'without O_TMPFILE');
});
