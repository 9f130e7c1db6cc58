'use strict';
// Roots, children and identity: openRoot, openChild, openOutputChild,
// openEntry and stat on real directories, files, links and FIFOs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon, openRootFor, closedAfter, isWindows, isWine, isLinux, expectError, tempDir, assertNoDescriptorLeak,
  failing, WINE_NO_REPARSE, LINUX_ONLY, KEPT_PRIVATE,
} = require('./helpers');

const IDENTITY_KEYS = ['dev', 'ino', 'size', 'mtime', 'nlink', 'uid', 'kind'];
const NO_SYMLINKS = WINE_NO_REPARSE || (isWindows && 'symlinks need privileges on Windows');

// A small tree: a file, an empty file, a directory with an entry, and a second
// link to a file.
function makeTree(t) {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file.txt'), 'hello corvane');
  fs.writeFileSync(path.join(dir, 'empty'), '');
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'inner'), 'x');
  return dir;
}

// The kernel's 32-bit encoding of a device number, from the 64-bit dev_t that
// Node reports.
// The modification time in nanoseconds as the kernel stores it, read by
// python3: a runtime's own bigint stat may round it (Deno gives milliseconds).
function mtimeNs(file) {
  return BigInt(execFileSync('python3', ['-c', 'import os, sys; print(os.lstat(sys.argv[1]).st_mtime_ns)', file],
    { encoding: 'utf8' }).trim());
}

function kernelDeviceNumber(dev) {
  const major = ((dev >> 8n) & 0xfffn) | ((dev >> 32n) & ~0xfffn);
  const minor = (dev & 0xffn) | ((dev >> 12n) & ~0xffn);
  return (minor & 0xffn) | (major << 8n) | ((minor & ~0xffn) << 12n);
}

test('stat gives seven strings in order and matches the file system', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  const cases = [
    ['file.txt', false, 'file'],
    ['empty', false, 'file'],
    ['sub', true, 'directory'],
  ];
  const rootIdentity = addon.stat(root);
  assert.equal(rootIdentity.kind, 'directory');
  for (const [name, isDirectory, kind] of cases) {
    const handle = addon.openChild(root, name, isDirectory);
    const identity = addon.stat(handle);
    addon.close(handle);
    assert.deepEqual(Object.keys(identity), IDENTITY_KEYS);
    for (const key of IDENTITY_KEYS) assert.equal(typeof identity[key], 'string');
    const expected = fs.statSync(path.join(dir, name), { bigint: true });
    assert.equal(identity.kind, kind);
    assert.equal(identity.uid, '0');
    assert.equal(identity.ino, String(expected.ino));
    assert.equal(identity.nlink, String(expected.nlink));
    if (kind === 'file') assert.equal(identity.size, String(expected.size));
    assert.equal(BigInt(identity.mtime) % 100n, 0n, 'mtime is whole 100 ns ticks');
    if (isLinux) {
      assert.equal(identity.dev, String(kernelDeviceNumber(expected.dev)));
      const nanoseconds = mtimeNs(path.join(dir, name));
      assert.equal(identity.mtime, String(nanoseconds - nanoseconds % 100n));
    }
    assert.equal(identity.dev, rootIdentity.dev);
  }
  assert.equal(addon.stat(closedAfter(t, addon.openEntry(root, 'empty'))).size, '0');
});

test('mtime is nanoseconds since 1970, wrapping for earlier times', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const cases = [
    ['epoch-plus-one', new Date('1970-01-01T00:00:01Z'), '1000000000'],
    ['in-2001', new Date('2001-09-09T01:46:40Z'), '1000000000000000000'],
  ];
  if (isLinux) cases.push(['before-epoch', new Date('1969-12-31T23:59:59Z'), '18446744072709551616']);
  for (const [name, when, expected] of cases) {
    fs.writeFileSync(path.join(dir, name), name);
    fs.utimesSync(path.join(dir, name), when, when);
    const handle = addon.openChild(root, name, false);
    assert.equal(addon.stat(handle).mtime, expected, name);
    addon.close(handle);
  }
});

test('openRoot opens directories by path and refuses everything else', (t) => {
  const dir = makeTree(t);
  const ino = String(fs.statSync(path.join(dir, 'sub'), { bigint: true }).ino);
  const sep = path.sep;
  const sameDirectory = [
    path.join(dir, 'sub'),
    `${dir}${sep}sub${sep}`,
    `${dir}${sep}sub${sep}${sep}`,
    `${dir}${sep}.${sep}sub`,
    `${dir}${sep}sub${sep}.`,
    `${dir}${sep}sub${sep}..${sep}sub`,
    // Windows resolves ".." in the path text before it opens anything; Linux
    // resolves it in the kernel, where a missing component is not found
    // (posix.test.js shows that form).
    ...(process.platform === 'win32' ? [`${dir}${sep}nonexistent${sep}..${sep}sub`] : []),
    path.relative(process.cwd(), path.join(dir, 'sub')),
  ];
  for (const form of sameDirectory) {
    const handle = addon.openRoot(form);
    assert.equal(addon.stat(handle).ino, ino, form);
    addon.close(handle);
  }
  expectError(() => addon.openRoot(path.join(dir, 'file.txt')), 'Unsafe native directory', 'EINVAL');
  expectError(() => addon.openRoot(path.join(dir, 'missing')), 'Cannot open native directory', 'ENOENT');
  expectError(() => addon.openRoot(path.join(dir, 'missing', 'deeper')), 'Cannot open native directory', 'ENOENT');
  expectError(() => addon.openRoot(42), 'Invalid native string', 'EINVAL');
});

test('openRoot refuses a symlink as the last component, follows one earlier', { skip: NO_SYMLINKS }, (t) => {
  const dir = makeTree(t);
  fs.symlinkSync(path.join(dir, 'sub'), path.join(dir, 'link-to-sub'));
  for (const form of ['link-to-sub', `link-to-sub${path.sep}`, `link-to-sub${path.sep}${path.sep}`]) {
    expectError(() => addon.openRoot(path.join(dir, form)), 'Unsafe native directory', 'EINVAL');
  }
  fs.mkdirSync(path.join(dir, 'sub', 'deeper'));
  const through = addon.openRoot(path.join(dir, 'link-to-sub', 'deeper'));
  assert.equal(addon.stat(through).ino, String(fs.statSync(path.join(dir, 'sub', 'deeper')).ino));
  addon.close(through);
});

// Every way to open one component, run through the same tables: openOutputChild
// is the very callback of openChild.
const CHILD_OPENERS = [
  ['openChild', (root, name, isDirectory) => addon.openChild(root, name, isDirectory)],
  ['openOutputChild', (root, name, isDirectory) => addon.openOutputChild(root, name, isDirectory)],
  ['openEntry', (root, name) => addon.openEntry(root, name)],
];

test('names that are not one component are refused before any open', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  // '\' and ':' also separate components on Windows, or reach streams and
  // drives; in Linux names they are ordinary bytes.
  const separators = ['\\', ':', 'a:b', 'a\\b', '..\\x', 'file.txt:stream'];
  const refused = ['', '.', '..', '/', 'a/b', 'sub/inner', ...(isWindows ? separators : [])];
  const ordinary = ['...', 'a.', ...(isWindows ? [] : separators)];
  for (const [label, open] of CHILD_OPENERS) {
    for (const name of refused) {
      expectError(() => open(root, name, false), 'Invalid native path component', 'EINVAL');
    }
    // Names that only look odd go to the file system as they are.
    for (const name of ordinary) {
      fs.writeFileSync(path.join(dir, name), label);
      const handle = open(root, name, false);
      assert.equal(addon.stat(handle).kind, 'file', `${label} ${name}`);
      addon.close(handle);
      fs.unlinkSync(path.join(dir, name));
    }
  }
});

// Names as the file system holds them: raw bytes on Linux, UTF-16 units on
// Windows. Node's own fs replaces what is not well-formed, so Linux names are
// made from Buffers.
const LISTED_NAMES = isWindows ? [
  '\u00e9', '\u20ac', '\u{1F600}', 'a b', 'x'.repeat(255), '\u00e9'.repeat(127) + 'x', 'a\uFFFD',
] : [
  '\u00e9', '\u20ac', '\u{1F600}', 'a:b', 'a\\b', 'line\nbreak', 'x'.repeat(255),
  '\u00e9'.repeat(127) + 'x', 'a\uFFFD',
  // Bytes that are no UTF-8: a stray byte beside the look-alike above, a lead
  // without its continuation, an encoded surrogate, an overlong '/'.
  Buffer.from([0x61, 0xff]), Buffer.from([0x80]), Buffer.from([0xc3, 0x28]),
  Buffer.from([0xed, 0xa0, 0x80]), Buffer.from([0xc0, 0xaf]),
].map((name) => (typeof name === 'string' ? Buffer.from(name) : name));

test('every listed name opens exactly its own entry', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  const content = new Map();
  if (isWindows) {
    for (const [index, name] of LISTED_NAMES.entries()) {
      const file = path.join(dir, name);
      fs.writeFileSync(file, `entry ${index}`);
      content.set(fs.statSync(file, { bigint: true }).ino.toString(), `entry ${index}`);
    }
  } else {
    // python3 makes the names from their raw bytes: a runtime's own fs may
    // pass a Buffer path on as text (Deno does), which changes such names.
    const made = execFileSync('python3', ['-c', `import os, sys
for i, h in enumerate(sys.argv[2:]):
    p = os.path.join(os.fsencode(sys.argv[1]), bytes.fromhex(h))
    with open(p, "wb") as f: f.write(b"entry %d" % i)
    print(os.lstat(p).st_ino)`, dir, ...LISTED_NAMES.map((name) => name.toString('hex'))], { encoding: 'utf8' });
    made.trim().split('\n').forEach((ino, index) => content.set(ino, `entry ${index}`));
  }
  const listed = addon.entries(root).filter((name) => !['file.txt', 'empty', 'sub'].includes(name));
  assert.equal(listed.length, LISTED_NAMES.length);
  for (const name of listed) {
    for (const [label, open] of CHILD_OPENERS) {
      const handle = open(root, name, false);
      const { ino } = addon.stat(handle);
      assert.equal(addon.read(handle, 100).toString(), content.get(ino), `${label} ${escape(name)}`);
      addon.close(handle);
    }
  }
  // Removal by a listed name deletes that entry and never its look-alike.
  if (!isWine) {
    const name = isWindows ? 'a\uFFFD' : 'a\udcff';
    const handle = addon.openEntry(root, name);
    const identity = addon.stat(handle);
    addon.close(handle);
    addon.remove(root, name, false, identity);
    // A held root keeps the private directory of its removals (Linux).
    const left = addon.entries(root).filter((entry) => !KEPT_PRIVATE.test(entry));
    assert.ok(!left.includes(name));
    assert.equal(left.length, 3 + LISTED_NAMES.length - 1);
    if (!isWindows) assert.ok(left.includes('a\uFFFD'));
  }
});

test('a string that no name lists as is refused or names only itself', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  fs.writeFileSync(path.join(dir, 'a\uFFFD'), 'look-alike');
  fs.writeFileSync(path.join(dir, '\u00e9'), 'e acute');
  // Unpaired surrogates that are no escape of the listing: Windows takes them
  // as the units they are, so nothing of that name exists; no Linux name is
  // listed as them, so they are refused. Neither reaches the look-alike.
  const lone = ['a\udcff', 'a\ud800', '\udc00', 'a\udc7f', '\udd00', 'b\ud800\ud800'];
  // Escapes whose bytes decode as a character would name "\u00e9" on Linux.
  const escapesOfCharacters = ['\udcc3\udca9', 'x\udcf0\udc9f\udc98\udc80'];
  for (const [label, open] of CHILD_OPENERS) {
    for (const name of isWindows ? [...lone, ...escapesOfCharacters] : escapesOfCharacters) {
      if (isWindows) {
        expectError(() => open(root, name, false), 'Cannot open native child', 'ENOENT');
      } else {
        expectError(() => open(root, name, false), 'Invalid native string', 'EINVAL');
      }
    }
    // 'a\udcff' is the listing's name of the bytes 61 ff, absent here.
    if (!isWindows) {
      for (const name of lone.slice(1)) {
        expectError(() => open(root, name, false), 'Invalid native string', 'EINVAL');
      }
      expectError(() => open(root, 'a\udcff', false), 'Cannot open native child', 'ENOENT');
    }
  }
});

test('children open by kind, and the wrong kind or a missing name is refused', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  for (const [label, open] of CHILD_OPENERS.slice(0, 2)) {
    expectError(() => open(root, 'file.txt', true), 'Cannot open native child', 'EIO');
    expectError(() => open(root, 'sub', false), 'Unsupported native child', 'EINVAL');
    expectError(() => open(root, 'missing', false), 'Cannot open native child', 'ENOENT');
    expectError(() => open(root, 'missing', true), 'Cannot open native child', 'ENOENT');
    const sub = open(root, 'sub', true);
    const inner = open(sub, 'inner', false);
    assert.equal(addon.stat(inner).kind, 'file', label);
    addon.close(inner);
    addon.close(sub);
    // The kind flag must be a primitive boolean, and it is judged before the name.
    for (const flag of [1, 0, 'true', undefined, null, new Boolean(true)]) {
      expectError(() => open(root, '..', flag), 'Invalid entry kind', 'EINVAL');
    }
  }
  const entry = addon.openEntry(root, 'sub');
  assert.equal(addon.stat(entry).kind, 'directory');
  addon.close(entry);
  expectError(() => addon.openEntry(root, 'missing'), 'Cannot open native child', 'ENOENT');
});

test('the root is judged before everything after it', (t) => {
  const dir = makeTree(t);
  const closed = addon.openRoot(dir);
  addon.close(closed);
  for (const [, open] of CHILD_OPENERS) {
    for (const root of [closed, 7, {}]) {
      expectError(() => open(root, '..', 'not a boolean'), 'Native resource is unavailable', 'EINVAL');
    }
  }
});

test('a component too long for a native name is refused, never wrapped', (t) => {
  const dir = makeTree(t);
  const root = openRootFor(t, dir);
  // 32768 UTF-16 units would wrap the 16-bit byte count to 0, which names the
  // directory itself; it must fail instead of opening the root as its child.
  for (const [, open] of CHILD_OPENERS) {
    expectError(() => open(root, 'a'.repeat(32768), true), 'Cannot open native child', 'EIO');
    assert.throws(() => open(root, 'a'.repeat(32767), false), { message: 'Cannot open native child' });
  }
});

test('links and FIFOs are refused without blocking', { skip: NO_SYMLINKS || LINUX_ONLY }, (t) => {
  const dir = makeTree(t);
  fs.symlinkSync(path.join(dir, 'file.txt'), path.join(dir, 'file-link'));
  fs.symlinkSync(path.join(dir, 'sub'), path.join(dir, 'dir-link'));
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(dir, 'dangling'));
  fs.symlinkSync('/', path.join(dir, 'outside'));
  execFileSync('mkfifo', [path.join(dir, 'fifo')]);
  const root = openRootFor(t, dir);
  for (const name of ['file-link', 'dir-link', 'dangling', 'outside', 'fifo']) {
    expectError(() => addon.openEntry(root, name), 'Unsupported native child', 'EINVAL');
    expectError(() => addon.openChild(root, name, false), 'Unsupported native child', 'EINVAL');
  }
  // With the directory flag a link is not a directory, so the open itself fails.
  for (const name of ['dir-link', 'fifo']) {
    expectError(() => addon.openChild(root, name, true), 'Cannot open native child', 'EIO');
  }
});

test('a child outlives its root and shares the entry with other processes', (t) => {
  const dir = makeTree(t);
  const root = addon.openRoot(dir);
  const file = addon.openChild(root, 'file.txt', false);
  const sub = addon.openChild(root, 'sub', true);
  addon.close(root);
  assert.equal(addon.stat(file).kind, 'file');
  assert.equal(addon.stat(closedAfter(t, addon.openChild(sub, 'inner', false))).size, '1');
  // Every handle shares read, write and delete access.
  fs.appendFileSync(path.join(dir, 'file.txt'), '!');
  fs.renameSync(path.join(dir, 'file.txt'), path.join(dir, 'renamed.txt'));
  assert.equal(addon.stat(file).size, String('hello corvane!'.length));
  fs.unlinkSync(path.join(dir, 'renamed.txt'));
  addon.close(file);
  addon.close(sub);
});

test('failing opens leave no descriptor behind', { skip: LINUX_ONLY }, (t) => {
  const dir = makeTree(t);
  execFileSync('mkfifo', [path.join(dir, 'fifo')]);
  fs.symlinkSync(path.join(dir, 'sub'), path.join(dir, 'dir-link'));
  const root = openRootFor(t, dir);
  const calls = [
    () => addon.openRoot(path.join(dir, 'file.txt')),
    () => addon.openRoot(path.join(dir, 'missing')),
    () => addon.openRoot(path.join(dir, 'dir-link')),
    () => addon.openChild(root, 'file.txt', true),
    () => addon.openChild(root, 'sub', false),
    () => addon.openChild(root, 'missing', false),
    () => addon.openEntry(root, 'fifo'),
    () => addon.openEntry(root, 'dir-link'),
    () => addon.openEntry(root, 'a'.repeat(32768)),
    () => addon.openEntry(root, '..'),
    () => addon.openChild(root, 'x', 1),
    () => addon.stat(7),
  ];
  for (const call of calls) assertNoDescriptorLeak(failing(call));
});

// A short (8.3) name reaches its entry under another name, so a caller's own
// rules about names ("never touch .git", "only *.log") would be passed by
// "GIT~1" or "LOGFIL~1.LOG". A name holding '~' is accepted only where it is
// the entry's own name, letter case aside. Wine makes short names; Linux has
// none, and there '~' is a character like any other.
test('a short name that reaches an entry under another name is refused; a name of its own holding ~ is not', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'ShortAlias.txt'), 'long-named');
  fs.writeFileSync(path.join(dir, 'a~b.txt'), 'tilde');
  fs.mkdirSync(path.join(dir, 'Directory Alias'));
  const root = openRootFor(t, dir);
  const own = addon.openEntry(root, 'a~b.txt');
  assert.equal(addon.stat(own).size, '5');
  addon.close(own);
  if (!isWindows) return;
  const cased = addon.openEntry(root, 'shortalias.TXT');
  const identity = addon.stat(cased);
  addon.close(cased);
  // cmd's "dir /x" lists the short name before the long one.
  const listing = execFileSync('cmd', ['/c', 'dir', '/x', dir], { encoding: 'utf8' });
  const shortOf = (long) => {
    const line = listing.split(/\r?\n/).find((text) => text.endsWith(` ${long}`));
    const words = line ? line.slice(0, -long.length).trim().split(/\s+/) : [];
    return words[words.length - 1];
  };
  const fileAlias = shortOf('ShortAlias.txt');
  const dirAlias = shortOf('Directory Alias');
  if (!fileAlias || !fileAlias.includes('~')) return t.skip(`no short name made here: ${listing}`);
  for (const call of [() => addon.openEntry(root, fileAlias), () => addon.openChild(root, fileAlias, false),
    () => addon.remove(root, fileAlias, false, identity), () => addon.removeTree(root, fileAlias, identity),
    () => addon.openChild(root, dirAlias, true)]) {
    expectError(call, 'Invalid native path component', 'EINVAL');
  }
  assert.equal(fs.readFileSync(path.join(dir, 'ShortAlias.txt'), 'utf8'), 'long-named');
  // The long name itself still goes.
  addon.remove(root, 'ShortAlias.txt', false, identity);
  assert.ok(!fs.existsSync(path.join(dir, 'ShortAlias.txt')));
});
