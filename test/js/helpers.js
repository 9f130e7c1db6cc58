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

// Reasons for skipping, so that every skip names what the leg cannot show.
const WINE_NO_REPARSE = isWine &&
  'limited by Wine: it follows symlinks and cannot create reparse points';
const WINE_NO_POSIX_DELETE = isWine &&
  'limited by Wine: FileDispositionInfoEx is not implemented (every request fails with 87)';
const WINE_NO_LIMITED_MEMBERSHIP = isWine &&
  'limited by Wine: IsProcessInJob fails with 5 for a PROCESS_QUERY_LIMITED_INFORMATION handle';
const LINUX_ONLY = !isLinux && 'shown on Linux only';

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
function tempDir(t, prefix = 'corvane-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  t.after(() => {
    try {
      fs.chmodSync(dir, 0o700);
    } catch {}
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (error) {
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

// Open descriptors of this process (Linux), for leak checks.
function openDescriptorCount() {
  return fs.readdirSync('/proc/self/fd').length;
}

// Runs fn many times and asserts that no descriptor stays open afterwards.
function assertNoDescriptorLeak(fn, rounds = 200) {
  fn();
  const before = openDescriptorCount();
  for (let i = 0; i < rounds; i++) fn();
  assert.equal(openDescriptorCount(), before, 'descriptors left open');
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
  addon,
  addonPath,
  isWindows,
  isWine,
  isLinux,
  WINE_NO_REPARSE,
  WINE_NO_POSIX_DELETE,
  WINE_NO_LIMITED_MEMBERSHIP,
  LINUX_ONLY,
  expectError,
  tempDir,
  openRootFor,
  openDescriptorCount,
  assertNoDescriptorLeak,
  failing,
  repo,
};
