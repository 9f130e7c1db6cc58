'use strict';
// Shared by the JS suite: the module under test, exact error assertions,
// temporary fixtures and the platform facts that decide what a leg can show.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const repo = path.resolve(__dirname, '..', '..');
const addonPath = process.env.CORVANE_ADDON ||
  path.join(repo, 'build', process.platform === 'win32' ? 'win32' : 'linux', 'corvane.node');
const addon = require(addonPath);

const isWindows = process.platform === 'win32';
// The test runner says when it runs the Windows build under Wine.
const isWine = isWindows && process.env.CORVANE_WINE === '1';
const isLinux = process.platform === 'linux';
// The major version of that Wine (scripts/lib.sh: 8 is the system's, 10 the
// wine10 legs'): Wine 10 runs POSIX-semantics deletion, Wine 8 refuses it.
const wineMajor = isWine ? Number(process.env.CORVANE_WINE_MAJOR || '8') : 0;

// Reasons for skipping, so that every skip names what the leg cannot show.
const WINE_NO_REPARSE = isWine &&
  'limited by Wine: it follows symlinks and cannot create reparse points';
const WINE_NO_LIMITED_MEMBERSHIP = isWine &&
  'limited by Wine: IsProcessInJob fails with 5 for a PROCESS_QUERY_LIMITED_INFORMATION handle';
const LINUX_ONLY = !isLinux && 'shown on Linux only';
// Wine 10 knows the extended rename but refuses to rename over a file that
// another handle holds open, with 5; Windows allows that for handles that
// share deletion, and a replacement holds the compared one open.
const WINE10_NO_OPEN_REPLACE = wineMajor === 10 &&
  'limited by Wine 10: a POSIX-semantics rename over a file held open elsewhere fails with 5';

// The runtimes besides the system Node.js that scripts/test.sh runs the suite
// in (CORVANE_RUNTIME names the leg): Bun, Deno, the arm64 Node.js under
// qemu-user, the pinned Node.js versions. A case one of them cannot show is
// skipped with a reason that starts "limited by"; RUNTIME_LIMITS lists those
// that apply here, for the leg's summary line.
const isBun = typeof Bun !== 'undefined';
const isDeno = typeof Deno !== 'undefined';
const isQemu = process.env.CORVANE_QEMU === '1';
const runtimeLeg = process.env.CORVANE_RUNTIME || '';
// Packing builds every module from a clean copy of the checkout; the linux leg
// does it once per run and loads the installed tarball natively, under Wine
// and under qemu, so the other legs do not repeat it.
const PACKED_ON_LINUX_LEG = runtimeLeg !== '' && runtimeLeg !== 'linux' &&
  'the tarball is packed, installed and loaded once per run, on the linux leg';
const RUNTIME_LIMITS = [PACKED_ON_LINUX_LEG].filter(Boolean);

function expectError(fn, message, code) {
  let thrown = null;
  try {
    fn();
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown !== null, `expected "${message}" / ${code}, but nothing was thrown`);
  assert.ok(thrown instanceof Error, 'thrown value is an Error');
  assert.equal(thrown.message, message);
  assert.equal(thrown.code, code);
  assert.ok(Object.prototype.hasOwnProperty.call(thrown, 'code'), '"code" is an own property');
}

// A fresh temporary directory, removed when the test ends.
// Gives every directory below dir its owner's full mode.
function openUp(dir) {
  fs.chmodSync(dir, 0o700);
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) openUp(path.join(dir, entry.name));
  }
}

function tempDir(t, prefix = 'corvane-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  t.after(() => {
    try {
      fs.chmodSync(dir, 0o700);
    } catch {}
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (error) {
      // A root handle of the test still held here (its close comes later)
      // keeps its private directory, of mode 0300, which only root can list:
      // every directory is opened up and the removal made again.
      if (!isWindows && error.code === 'EACCES') {
        openUp(dir);
        fs.rmSync(dir, { recursive: true, force: true });
        return;
      }
      // Windows keeps a directory while a handle inside it is still open (a
      // handle value not yet collected); the Wine prefix goes away with its
      // temporary folder at the end of the run.
      if (!isWindows) throw error;
    }
  });
  return dir;
}

// A root handle on dir, closed when the test ends.
function openRootFor(t, dir) {
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  return root;
}

// The private directory that removals through a held handle keep in its
// directory on Linux until the handle is closed.
const KEPT_PRIVATE = /^\.corvane-delete-[0-9a-f]{16}$/;

// The names of dir as a user of it sees them: at most one private directory
// kept by a held handle is left out, and it must be empty where it can be
// looked into.
function namesBesideKept(dir) {
  const names = fs.readdirSync(dir);
  const kept = names.filter((name) => KEPT_PRIVATE.test(name));
  assert.ok(kept.length <= 1, `more than one private directory: ${kept.join(', ')}`);
  for (const name of kept) {
    assert.ok(fs.lstatSync(path.join(dir, name)).isDirectory(), `${name} is no private directory`);
    let inside = [];
    try {
      inside = fs.readdirSync(path.join(dir, name));
    } catch {}
    assert.deepEqual(inside, [], `the kept private directory ${name} holds entries`);
  }
  return names.filter((name) => !KEPT_PRIVATE.test(name));
}

// A handle closes itself on every path of a test (closedAfter), never by
// the garbage collector, whose finalizers run at a time of the runtime's
// choosing, in a later test of the same process.
function closedAfter(t, handle) {
  t.after(() => addon.close(handle));
  return handle;
}

// The open descriptors of this process (Linux), number to target. A leak
// check compares only the descriptors that appeared since a snapshot: one
// that a late finalizer closes meanwhile (a handle value some earlier test
// dropped) would change a count, but never adds a descriptor.
function openDescriptors() {
  const open = new Map();
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    try {
      open.set(fd, fs.readlinkSync(`/proc/self/fd/${fd}`));
    } catch {} // the listing's own descriptor, closed by now
  }
  return open;
}

// The descriptors open now that were not open, to the same target, at the
// snapshot: "fd -> target", for the assertion message. The runtime's own
// reads of /proc/sys (V8 reads /proc/sys/vm/overcommit_memory as it reserves
// memory, at moments of its choosing) do not count: the module never opens
// anything there.
function descriptorsSince(snapshot) {
  return [...openDescriptors()]
    .filter(([fd, target]) => snapshot.get(fd) !== target && !target.startsWith('/proc/sys/'))
    .map(([fd, target]) => `${fd} -> ${target}`);
}

// Runs fn many times and asserts that no descriptor stays open afterwards.
function assertNoDescriptorLeak(fn, rounds = 200) {
  fn();
  const before = openDescriptors();
  for (let i = 0; i < rounds; i++) fn();
  assert.deepEqual(descriptorsSince(before), [], 'descriptors left open');
}

// Calls fn and swallows its error, for leak checks over failing calls.
function failing(fn) {
  return () => {
    try {
      fn();
    } catch {}
  };
}

module.exports = {
  namesBesideKept,
  KEPT_PRIVATE,
  addon,
  addonPath,
  isWindows,
  isWine,
  isLinux,
  wineMajor,
  WINE_NO_REPARSE,
  WINE_NO_LIMITED_MEMBERSHIP,
  LINUX_ONLY,
  WINE10_NO_OPEN_REPLACE,
  isBun,
  isDeno,
  isQemu,
  PACKED_ON_LINUX_LEG,
  RUNTIME_LIMITS,
  expectError,
  tempDir,
  openRootFor,
  closedAfter,
  openDescriptors,
  descriptorsSince,
  assertNoDescriptorLeak,
  failing,
  repo,
};
