'use strict';
// Guarded removal: remove deletes an entry only while it is the object that
// the caller examined, and never another object put in its place.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  addon, openRootFor, addonPath, isWindows, isWine, wineMajor, expectError, tempDir, assertNoDescriptorLeak,
  failing, LINUX_ONLY, namesBesideKept,
} = require('./helpers');

// Wine 8 refuses the POSIX-semantics request, so remove falls back to the
// classic disposition there, as on FAT32, exFAT and many SMB shares: the
// compared file is deleted, but its name stays until every handle is closed.
// Wine 10 runs the request.
const WINE_CLASSIC_DELETE_ONLY = isWine && wineMajor < 10 &&
  'limited by Wine 8: only the classic disposition works, so the name stays while another handle is open';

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

// What the layer leaves behind while it deletes must be gone afterwards, but
// for the one empty private directory that a held handle keeps (Linux).
function assertNoDeletionLeftovers(dir) {
  const left = namesBesideKept(dir).filter((name) => name.startsWith('.corvane-delete-'));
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
  ];
  for (const [label, identity, expected] of cases) {
    assert.deepEqual(errorOf(() => addon.remove(root, 'victim', false, identity)), expected, label);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), CONTENT);
});

test('an identity that is not an object is a changed entry; a throwing getter passes its own error', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const file = path.join(dir, 'victim');
  fs.writeFileSync(file, CONTENT);
  const id = identityOf(root, 'victim', false);
  for (const identity of [null, undefined, 0, 42, NaN, '', 'dev', id.dev, true, 10n, Symbol('dev')]) {
    assert.deepEqual(errorOf(() => addon.remove(root, 'victim', false, identity)), STALE, String(identity));
  }
  const own = new Error('the caller\'s own');
  const cases = [
    ['a getter of dev', { get dev() { throw own; } }],
    ['a getter of mtime', { ...id, get mtime() { throw own; } }],
    ['a proxy', new Proxy({}, { get() { throw own; } })],
  ];
  for (const [label, identity] of cases) {
    assert.throws(() => addon.remove(root, 'victim', false, identity), (error) => error === own, label);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), CONTENT);
  assertNoDeletionLeftovers(dir);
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
  assert.deepEqual(namesBesideKept(dir).sort(), ['file', 'sub']);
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

test('a fresh identity deletes the file, and calling again finds nothing', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.writeFileSync(path.join(dir, 'victim'), CONTENT);
  fs.writeFileSync(path.join(dir, 'bystander'), CONTENT);
  const identity = identityOf(root, 'victim', false);
  assert.equal(addon.remove(root, 'victim', false, identity), undefined);
  assert.deepEqual(namesBesideKept(dir), ['bystander']);
  expectError(() => addon.remove(root, 'victim', false, identity), 'Cannot open native child', 'ENOENT');
  assert.equal(fs.readFileSync(path.join(dir, 'bystander'), 'utf8'), CONTENT);
});

test('a fresh identity deletes the file, even while it is open elsewhere', { skip: WINE_CLASSIC_DELETE_ONLY }, (t) => {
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
  assert.deepEqual(namesBesideKept(dir), []);
  // The open handles keep the object itself, now without a name.
  assert.equal(addon.stat(held).nlink, '0');
  assert.equal(fs.readFileSync(fd, 'utf8'), CONTENT);
  expectError(() => addon.remove(root, 'victim', false, identity), 'Cannot open native child', 'ENOENT');
});

// Under Wine 8, remove takes the fallback that FAT32, exFAT and many SMB shares
// need on Windows: the compared file is marked through the same handle, and
// its name leaves once the last other handle closes. (The fault sweep of
// test/js/dll-faults.test.js takes that path on every Wine.)
test('with the classic disposition, the name leaves when the last handle closes', { skip: !WINE_CLASSIC_DELETE_ONLY && 'shown under Wine 8, where only the classic disposition works' }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const file = path.join(dir, 'victim');
  fs.writeFileSync(file, CONTENT);
  const fd = fs.openSync(file, 'r');
  let open = true;
  t.after(() => open && fs.closeSync(fd));
  assert.equal(addon.remove(root, 'victim', false, identityOf(root, 'victim', false)), undefined);
  assert.equal(fs.readFileSync(fd, 'utf8'), CONTENT);
  fs.closeSync(fd);
  open = false;
  assert.ok(!fs.existsSync(file));
});

test('a directory is deleted by dev and ino alone', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  fs.mkdirSync(path.join(dir, 'empty'));
  const log = [];
  const identity = recording({ ...identityOf(root, 'empty', true), size: 'x', mtime: 'y', nlink: 'z' }, log);
  assert.equal(addon.remove(root, 'empty', true, identity), undefined);
  assert.deepEqual(log, ['dev', 'ino']);
  assert.deepEqual(namesBesideKept(dir), []);
  // A file is deleted after the full comparison.
  fs.writeFileSync(path.join(dir, 'file'), CONTENT);
  const fileLog = [];
  assert.equal(addon.remove(root, 'file', false, recording(identityOf(root, 'file', false), fileLog)), undefined);
  assert.deepEqual(fileLog, ['dev', 'ino', 'size', 'mtime']);
  assert.deepEqual(namesBesideKept(dir), []);
});

// Tests that need a user who is not exempt from permission checks run their
// fixture as uid 65534 when the suite runs as root, and as the suite's own user
// otherwise. That user may not reach the clone (a 0700 home, a mktemp -d
// folder), so the module and the fixtures it runs are copied to a fresh
// folder that everyone may traverse, next to the directory it works in.
const OTHER_UID = 65534;
const buildDir = path.dirname(addonPath);

function fixtureRunner(t, files) {
  const shared = tempDir(t, 'corvane-shared-');
  fs.chmodSync(shared, 0o755);
  for (const file of [addonPath, ...files]) {
    const copy = path.join(shared, path.basename(file));
    fs.copyFileSync(file, copy);
    fs.chmodSync(copy, 0o755);
  }
  const work = path.join(shared, 'work');
  fs.mkdirSync(work);
  // The fixtures run in that folder: Node.js 24 and later look for a
  // package.json above the working directory of an -e script.
  const options = { encoding: 'utf8', timeout: 120000, cwd: shared };
  if (process.getuid() === 0) {
    fs.chownSync(work, OTHER_UID, OTHER_UID);
    Object.assign(options, { uid: OTHER_UID, gid: OTHER_UID });
  }
  const addonCopy = path.join(shared, path.basename(addonPath));
  // A runtime in the clone's cache is out of that user's reach as well, so it
  // runs a copy; Deno starts itself with Node.js arguments only under its own
  // path, so it is not copied.
  const loads = (file) => spawnSync(file, ['-e', `require(${JSON.stringify(addonCopy)})`], options).status === 0;
  let runtime = process.execPath;
  if (!loads(runtime) && typeof Deno === 'undefined') {
    runtime = path.join(shared, path.basename(process.execPath));
    fs.copyFileSync(process.execPath, runtime);
    fs.chmodSync(runtime, 0o755);
  }
  const unreachable = !loads(runtime) &&
    `uid ${OTHER_UID} cannot run ${process.execPath} or load a module under ${os.tmpdir()}`;
  const run = (fixture, args, env = {}) => spawnSync(runtime,
    [path.join(shared, path.basename(fixture)), addonCopy, ...args], { ...options, env: preloaded(env) });
  return { shared, work, unreachable, run };
}

const FIXTURES = path.join(__dirname, '..', 'fixtures');

// The environment of a fixture, with a library of the test's own preloaded
// before any the suite runs under (the sanitizers'), which then must not
// insist on coming first.
function preloaded(env) {
  if (!env.LD_PRELOAD) return { ...process.env, ...env };
  const preload = [env.LD_PRELOAD, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':');
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '';
  return { ...process.env, ...env, LD_PRELOAD: preload, ASAN_OPTIONS: asan };
}

test('directories whose owner cannot move them are removed through their handle, only when empty', { skip: LINUX_ONLY }, (t) => {
  // The owner of a mode-0555 directory cannot give it another parent; root is
  // exempt from that check, so a root run shows it as another user.
  const runner = fixtureRunner(t, [path.join(FIXTURES, 'remove-unmovable-directory.js')]);
  if (runner.unreachable) return t.skip(runner.unreachable);
  const result = runner.run('remove-unmovable-directory.js', [runner.work]);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    empty: 'removed',
    full: 'Native relative deletion failed / EIO',
    left: ['full'],
  });
  assert.equal(fs.readFileSync(path.join(runner.work, 'full', 'inner'), 'utf8'), 'kept');
  // The write permission lent for the move is taken back when the removal fails.
  assert.equal(fs.statSync(path.join(runner.work, 'full')).mode & 0o7777, 0o555);
});

// The racer and the fault injector are built with the tests, next to the
// module. The injector appends to its report as each call is made, so a
// runtime that ends without running destructors still leaves it complete.
const FAULTS = path.join(buildDir, 'corvane_faults.so');
const FAULTS_SKIP = LINUX_ONLY || (!fs.existsSync(FAULTS) && `the fault library is not built next to ${addonPath}`);
const RACER = path.join(buildDir, 'private_directory_racer');
const RACER_SKIP = LINUX_ONLY || (!fs.existsSync(RACER) && `the racer is not built next to ${addonPath}`);

// A process of the same user watches the parent with inotify and, for every
// private directory, tries to learn the moved entry's name and swap a bait
// with it: first leaving the private directory's mode alone, which keeps it
// out entirely; then changing the mode to reach inside, and changing it and
// putting it back, which the re-checks before the unlink catch. What they
// cannot catch is a change made while this process is not running between the
// last check and the unlink (rare, under load); the confirmation afterwards
// reports that as a changed entry. So: no bait is lost to a racer that leaves
// the mode alone, and no success is ever reported while the victim stays.
test('a racer of the same user cannot make remove delete its bait inside the private directory', { skip: RACER_SKIP }, (t) => {
  const runner = fixtureRunner(t, [path.join(FIXTURES, 'remove-private-race.js'), RACER]);
  if (runner.unreachable) return t.skip(runner.unreachable);
  for (const mode of ['watch', 'chmod', 'chmod-restore']) {
    const counts = runRace(t, runner, mode, {});
    if (mode === 'watch') {
      assert.equal(counts.wrongDeletions, 0, mode);
      assert.equal(counts.racer.listed + counts.racer.watched + counts.racer.swaps, 0, mode);
    }
    assert.ok(counts.wrongDeletions <= (counts.refusals[STALE.join(' / ')] || 0), `${mode}: a loss not reported`);
    for (const key of Object.keys(counts.refusals)) {
      assert.ok(['Prepared native entry changed / ESTALE', 'Native relative deletion failed / EACCES'].includes(key), key);
    }
  }
});

function runRace(t, runner, mode, env) {
  const rounds = 200;
  const result = runner.run('remove-private-race.js',
    [path.join(runner.shared, path.basename(RACER)), runner.work, String(rounds), mode, 'file'], env);
  assert.equal(result.status, 0, result.stderr);
  const counts = JSON.parse(result.stdout);
  t.diagnostic(`${mode}: ${result.stdout.trim()}`);
  assert.equal(counts.falseSuccesses, 0, mode);
  assert.equal(counts.leftovers, 0, mode);
  assert.equal(counts.removed + Object.values(counts.refusals).reduce((a, b) => a + b, 0), rounds, mode);
  assert.ok(counts.racer.privateDirectories > 0, `${mode}: the racer never saw its target`);
  return counts;
}

// Without room for a private directory (made here by failing every mkdirat
// with ENOSPC), the entry is renamed within its parent, where a racer that
// watches the parent learns its name at once. That is the guarantee that gives
// way on a full file system: the racer's object can be deleted instead, but
// never with a success, and the compared entry survives.
test('on a full file system a racer watching the parent is never answered with success', { skip: RACER_SKIP || FAULTS_SKIP }, (t) => {
  const runner = fixtureRunner(t, [path.join(FIXTURES, 'remove-private-race.js'), RACER, FAULTS]);
  if (runner.unreachable) return t.skip(runner.unreachable);
  const counts = runRace(t, runner, 'parent', { LD_PRELOAD: path.join(runner.shared, path.basename(FAULTS)),
    CORVANE_FAULT_NAME: 'mkdirat', CORVANE_FAULT_ERRNO: '28', CORVANE_FAULT_EVERY: '1' });
  assert.deepEqual(Object.keys(counts.refusals).filter((key) => key !== STALE.join(' / ')), []);
  assert.ok(counts.wrongDeletions <= (counts.refusals[STALE.join(' / ')] || 0));
});

const REMOVE_RACER = path.join(buildDir, 'remove_racer');
const REMOVE_RACER_SKIP = LINUX_ONLY || FAULTS_SKIP ||
  (!fs.existsSync(REMOVE_RACER) && `the racer is not built next to ${addonPath}`);
const ATTACKS = ['exchange', 'exchange300', 'hardlink', 'sigstop', 'chmod', 'rmdir'];
const FULL_DISK = { CORVANE_FAULT_NAME: 'mkdirat', CORVANE_FAULT_ERRNO: '28', CORVANE_FAULT_EVERY: '1' };

// A process of the same user that holds a descriptor on the target reads the
// moved entry's path from /proc/self/fd and attacks it there in every form of
// remove-racer.c, beside a bait of the target's size and mtime; on the
// temporary directory's file system and, as root, on a tmpfs too; with the
// private directory and, as on a full disk, without one. The bait may be
// lost, and is then always reported; but no success is ever reported while the
// target lives on under any name, and no deletion is ever reported as failed.
test('a racer of the same user that reads the moved path from /proc never gets a wrong answer from remove', { skip: REMOVE_RACER_SKIP, timeout: 900000 }, (t) => {
  const runner = fixtureRunner(t, [path.join(FIXTURES, 'remove-race.js'), REMOVE_RACER, FAULTS]);
  if (runner.unreachable) return t.skip(runner.unreachable);
  const places = [['temporary directory', runner.work]];
  const mountPoint = path.join(runner.shared, 'tmpfs');
  if (process.getuid() === 0) {
    fs.mkdirSync(mountPoint);
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=16m,mode=0755', 'tmpfs', mountPoint], { encoding: 'utf8' });
    if (mounted.status === 0) {
      fs.chownSync(mountPoint, OTHER_UID, OTHER_UID);
      places.push(['tmpfs', mountPoint]);
    } else {
      t.diagnostic(`no tmpfs run: ${mounted.stderr.trim()}`);
    }
  }
  try {
    raceEveryForm(t, runner, places);
  } finally {
    if (places.length > 1) spawnSync('umount', [mountPoint]);
  }
});

// removeTree's end: the tree is gone from inside the private directory, and
// a racer of the same user removes that directory first, or puts a file of
// its own into it. Either way the removal happened, and is reported as done;
// a planted file stays, with its private directory, where the racer put it.
test('removeTree reports a removal that happened as done, whatever a racer does to the private directory', { skip: REMOVE_RACER_SKIP, timeout: 300000 }, (t) => {
  const runner = fixtureRunner(t, [path.join(FIXTURES, 'remove-race.js'), REMOVE_RACER]);
  if (runner.unreachable) return t.skip(runner.unreachable);
  const rounds = 200;
  for (const form of ['rmdir', 'plant']) {
    const result = runner.run('remove-race.js',
      [path.join(runner.shared, path.basename(REMOVE_RACER)), runner.work, String(rounds), form, 'tree']);
    assert.equal(result.status, 0, `${form}: ${result.stderr}`);
    const counts = JSON.parse(result.stdout);
    t.diagnostic(`tree, ${form}: ${result.stdout.trim()}`);
    assert.equal(counts.racer.rounds, rounds, form);
    assert.equal(counts.removed, rounds, `${form}: every removal reported as done`);
    assert.equal(counts.wrongSuccesses, 0, form);
    assert.equal(counts.deletedButFailed, 0, form);
    assert.equal(counts.leftovers, 0, form);
    const acted = form === 'rmdir' ? counts.racer.rmdirs : counts.racer.plants;
    assert.ok(acted > 0, `${form}: the racer never acted`);
    if (form === 'plant') assert.equal(counts.plantedLeftovers, counts.racer.plants, 'a planted file stays where it was put');
  }
});

function raceEveryForm(t, runner, places) {
  const rounds = 200;
  let sightings = 0;
  for (const [place, dir] of places) {
    for (const kind of ['file', 'directory']) {
      for (const [form, env] of [...ATTACKS.map((f) => [f, {}]), ['exchange300', FULL_DISK], ['hardlink', FULL_DISK]]) {
        const label = `${place}, ${kind}, ${form}${env === FULL_DISK ? ', full disk' : ''}`;
        const preload = env === FULL_DISK ? { LD_PRELOAD: path.join(runner.shared, path.basename(FAULTS)), ...env } : {};
        const result = runner.run('remove-race.js',
          [path.join(runner.shared, path.basename(REMOVE_RACER)), dir, String(rounds), form, kind], preload);
        assert.equal(result.status, 0, `${label}: ${result.stderr}`);
        const counts = JSON.parse(result.stdout);
        t.diagnostic(`${label}: ${result.stdout.trim()}`);
        assert.equal(counts.wrongSuccesses, 0, label);
        assert.equal(counts.deletedButFailed, 0, label);
        assert.equal(counts.leftovers, 0, label);
        assert.equal(counts.racer.rounds, rounds, label);
        assert.equal(counts.removed + Object.values(counts.refusals).reduce((a, b) => a + b, 0), rounds, label);
        assert.deepEqual(Object.keys(counts.refusals).filter((key) => key !== STALE.join(' / ')), [], label);
        assert.ok(counts.wrongDeletions <= (counts.refusals[STALE.join(' / ')] || 0), `${label}: a loss not reported`);
        sightings += counts.racer.sightings;
      }
    }
  }
  assert.ok(sightings > 0, 'the racer never saw a moved entry');
}

const MOUNT_SKIP = LINUX_ONLY || (process.getuid() !== 0 && 'needs root to mount a small tmpfs');

// A tmpfs of its own, filled by the test; the directories opened in it with
// open() are closed and it is unmounted whatever happens.
function withTmpfs(t, options, body) {
  const mountPoint = tempDir(t);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `${options},mode=0755`, 'tmpfs', mountPoint],
    { encoding: 'utf8' });
  if (mounted.status !== 0) return t.skip(`cannot mount a tmpfs here: ${mounted.stderr.trim()}`);
  const handles = [];
  const open = (dir) => {
    const handle = addon.openRoot(dir);
    handles.push(handle);
    return handle;
  };
  try {
    return body(mountPoint, open);
  } finally {
    for (const handle of handles) addon.close(handle);
    spawnSync('umount', [mountPoint]);
  }
}

function fillUntilFull(fill) {
  for (let i = 0; ; i++) {
    try {
      fill(i);
    } catch (error) {
      if (error.code === 'ENOSPC') return i;
      throw error;
    }
  }
}

// The ACL of a directory that names uid 65534 with rwx and has the given mask.
function setNamedUserAcl(dir, maskBits) {
  const script = `import os, struct, sys
e = lambda t, p, i: struct.pack('<HHI', t, p, i)
v = struct.pack('<I', 2) + e(1, 7, 0xffffffff) + e(2, 7, 65534) + e(4, 5, 0xffffffff) + e(0x10, ${maskBits}, 0xffffffff) + e(0x20, 5, 0xffffffff)
os.setxattr(sys.argv[1], 'system.posix_acl_access', v)`;
  return spawnSync('python3', ['-c', script, dir], { encoding: 'utf8' }).status === 0;
}

test('on a file system without free inodes remove still deletes only the compared entry', { skip: MOUNT_SKIP }, (t) => {
  withTmpfs(t, 'size=1m,nr_inodes=64', (mountPoint, open) => {
    const root = open(mountPoint);
    const shared = path.join(mountPoint, 'shared');
    fs.mkdirSync(shared);
    const sharedRoot = open(shared);
    for (const name of ['file', 'changed', 'kept']) fs.writeFileSync(path.join(mountPoint, name), CONTENT);
    fs.writeFileSync(path.join(shared, 'file'), CONTENT);
    fs.mkdirSync(path.join(mountPoint, 'empty'));
    const ids = {
      file: identityOf(root, 'file', false),
      changed: identityOf(root, 'changed', false),
      kept: identityOf(root, 'kept', false),
      empty: identityOf(root, 'empty', true),
      shared: identityOf(sharedRoot, 'file', false),
    };
    fs.appendFileSync(path.join(mountPoint, 'changed'), '!');
    // Every removal below starts on a file system without a free inode.
    let filler = 0;
    const fill = () => {
      fillUntilFull(() => fs.writeFileSync(path.join(mountPoint, `fill-${filler++}`), ''));
      assert.throws(() => fs.mkdirSync(path.join(mountPoint, 'probe')), { code: 'ENOSPC' });
    };
    fill();
    expectError(() => addon.remove(root, 'changed', false, ids.changed), ...STALE);
    fill();
    assert.equal(addon.remove(root, 'file', false, ids.file), undefined);
    fill();
    assert.equal(addon.remove(root, 'empty', true, ids.empty), undefined);
    assert.ok(!fs.existsSync(path.join(mountPoint, 'file')) && !fs.existsSync(path.join(mountPoint, 'empty')));

    // Where another user could rename entries of the parent, a random name
    // there would not be out of their reach, so the deletion is refused. A
    // named user of the ACL has write access only through the mask, which the
    // group bits show.
    const cases = [
      ['writable by others', () => fs.chmodSync(shared, 0o777), false],
      ['writable by the group', () => fs.chmodSync(shared, 0o775), false],
      ['an ACL whose mask grants write', () => setNamedUserAcl(shared, 7), false],
      ['an ACL whose mask withholds write', () => setNamedUserAcl(shared, 5), true],
    ];
    for (const [label, prepare, removed] of cases) {
      fs.chmodSync(shared, 0o755);
      if (prepare() === false) return t.skip('no POSIX ACLs on this tmpfs');
      fill();
      const outcome = errorOf(() => addon.remove(sharedRoot, 'file', false, ids.shared));
      assert.deepEqual(outcome, removed ? null : ['Native relative deletion failed', 'EIO'], label);
      assert.equal(fs.existsSync(path.join(shared, 'file')), !removed, label);
    }
    assert.equal(fs.readFileSync(path.join(mountPoint, 'kept'), 'utf8'), CONTENT);
    assertNoDeletionLeftovers(mountPoint);
    assertNoDeletionLeftovers(shared);
  });
});

test('on a file system without free blocks remove works as usual', { skip: MOUNT_SKIP }, (t) => {
  withTmpfs(t, 'size=64k,nr_inodes=1024', (mountPoint, open) => {
    const root = open(mountPoint);
    fs.writeFileSync(path.join(mountPoint, 'file'), CONTENT);
    fs.mkdirSync(path.join(mountPoint, 'empty'));
    const file = identityOf(root, 'file', false);
    const empty = identityOf(root, 'empty', true);
    const chunk = Buffer.alloc(4096, 1);
    const fd = fs.openSync(path.join(mountPoint, 'filler'), 'w');
    try {
      fillUntilFull(() => fs.writeSync(fd, chunk));
    } finally {
      fs.closeSync(fd);
    }
    assert.throws(() => fs.appendFileSync(path.join(mountPoint, 'filler'), chunk), { code: 'ENOSPC' });
    assert.equal(addon.remove(root, 'file', false, file), undefined);
    assert.equal(addon.remove(root, 'empty', true, empty), undefined);
    assert.deepEqual(namesBesideKept(mountPoint), ['filler']);
  });
});


// Runs one removal in a process of its own with the library preloaded. Under
// the sanitizers the library comes first, so that it sees the module's calls
// before their interceptors do. A failed call fails with EIO unless the case
// says otherwise.
function runWithFault(dir, name, isDirectory, identity, env, first) {
  const report = path.join(dir, '..', 'fault-report');
  const run = spawnSync(process.execPath, [path.join(FIXTURES, 'remove-fault-run.js'), addonPath, dir, name,
    String(isDirectory), JSON.stringify(identity), ...(first ? [JSON.stringify(first)] : [])], {
    encoding: 'utf8',
    env: preloaded({ CORVANE_FAULT_ERRNO: '5', ...env, LD_PRELOAD: FAULTS, CORVANE_FAULT_REPORT: report }),
  });
  assert.equal(run.status, 0, run.stderr);
  const lines = fs.readFileSync(report, 'utf8').split('\n').filter(Boolean);
  fs.unlinkSync(report);
  const injected = lines.find((line) => line.startsWith('injected '));
  return { outcome: JSON.parse(run.stdout), calls: lines.filter((line) => line !== injected), injected };
}

const CODES = ['EINVAL', 'ENOENT', 'EACCES', 'EIO', 'ESTALE', 'ENOMEM'];

// Each system call that the module makes for openRoot, remove and the close of
// the root fails in turn, for the first removal through the root (which makes
// its private directory) and for one after another (which reuses it). Every
// run ends with one coded error (or, where the failed step was tried again, a
// removal), no private directory left behind once the root is closed and no
// descriptor left open; before the entry's own unlink nothing is deleted.
for (const [kind, again] of [['file', false], ['directory', false], ['file', true], ['directory', true]]) {
  // The run of a further removal disarms and arms the injector through
  // process.env, which Bun does not pass on to the C library's environment.
  const skip = FAULTS_SKIP || (again && process.versions.bun &&
    'limited by Bun: process.env does not reach the C library\'s environment, which the injector reads at each call');
  test(`each failing system call of ${again ? 'a further' : 'the first'} remove on a ${kind} gives one coded error and leaves nothing behind`, { skip }, (t) => {
    const isDirectory = kind === 'directory';
    const base = tempDir(t);
    const dir = path.join(base, 'dir');
    let first = null;
    const prepare = () => {
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir);
      const names = again ? ['victim', 'victim-first'] : ['victim'];
      for (const name of names) {
        if (isDirectory) fs.mkdirSync(path.join(dir, name));
        else fs.writeFileSync(path.join(dir, name), CONTENT);
      }
      const root = addon.openRoot(dir);
      const identity = identityOf(root, 'victim', isDirectory);
      first = again ? identityOf(root, 'victim-first', isDirectory) : null;
      addon.close(root);
      return identity;
    };
    const runFaulted = (env) => runWithFault(dir, 'victim', isDirectory, prepare(), env, first);
    const clean = runFaulted({ CORVANE_FAULT_AT: '0' });
    assert.equal(clean.injected, undefined);
    assert.equal(clean.outcome.removed, true);
    // The deletion through the handle starts right after the identity's
    // strings are read: on a first removal with the handle's record of its
    // private directory and that directory's names, on a further one with
    // the look at the kept directory. A failure of that look only means the
    // kept directory is not trusted: a new one is made and the removal goes
    // on, so the deletion proper starts after it.
    const renameAt = clean.calls.indexOf('renameat2');
    const stringsEnd = clean.calls.lastIndexOf('malloc', renameAt) + 1;
    assert.deepEqual(clean.calls.slice(stringsEnd, stringsEnd + (again ? 1 : 2)), again ? ['fstat'] : ['calloc', 'getrandom']);
    const deletionFrom = stringsEnd + 1 + (again ? 1 : 0);
    const unlinkAt = clean.calls.indexOf(isDirectory ? 'rmdir' : 'unlinkat', renameAt) + 1;
    assert.ok(stringsEnd > 0 && unlinkAt > deletionFrom && renameAt >= 0);
    const outcomes = {};
    for (let at = 1; at <= clean.calls.length; at++) {
      const { outcome, injected } = runFaulted({ CORVANE_FAULT_AT: String(at) });
      const label = `${injected}: ${JSON.stringify(outcome)}`;
      assert.ok(injected, label);
      assert.equal(outcome.after - outcome.before, clean.outcome.after - clean.outcome.before, `descriptor left open at ${label}`);
      assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith('.corvane-delete-')), [], label);
      if (outcome.removed) {
        // Before the deletion, a query whose answer remove does not use may
        // fail unnoticed (the file type of the snapshot); once the deletion
        // has started, only its clean-up steps are tried again.
        assert.ok(at < deletionFrom || at > unlinkAt, `a failure of the deletion was taken for success at ${label}`);
        assert.ok(!fs.existsSync(path.join(dir, 'victim')), label);
      } else {
        assert.equal(outcome.errors, 1, label);
        assert.ok(CODES.includes(outcome.code), label);
        if (at < unlinkAt) assert.ok(fs.existsSync(path.join(dir, 'victim')), `deleted despite ${label}`);
      }
      const key = outcome.removed ? 'removed' : `${outcome.message} / ${outcome.code}`;
      outcomes[key] = (outcomes[key] || 0) + 1;
    }
    t.diagnostic(`${clean.calls.length} calls failed in turn: ${JSON.stringify(outcomes)}`);

    // Every look after the unlink fails: what happened cannot be known, which
    // is a changed entry, never a success, though the entry is gone.
    const traced = runFaulted({}).calls;
    const unlinked = traced.indexOf(isDirectory ? 'rmdir' : 'unlinkat', traced.indexOf('renameat2'));
    const looksBefore = traced.slice(0, unlinked).filter((call) => call === 'fstat').length;
    const unknown = runFaulted({
      CORVANE_FAULT_NAME: 'fstat', CORVANE_FAULT_AT: String(looksBefore + 1), CORVANE_FAULT_EVERY: '1',
    });
    assert.ok(unknown.injected, JSON.stringify(unknown));
    assert.deepEqual([unknown.outcome.message, unknown.outcome.code], STALE);
    assert.ok(!fs.existsSync(path.join(dir, 'victim')));
    // The private directory's removal cannot check its name either, so it may
    // stay, empty.
    for (const name of fs.readdirSync(dir).filter((n) => n.startsWith('.corvane-delete-'))) {
      fs.chmodSync(path.join(dir, name), 0o700);
      assert.deepEqual(fs.readdirSync(path.join(dir, name)), [], name);
    }
  });
}

// The errors that only some file systems give, each injected where it arises.
test('a directory that cannot move is refused, and a quota or a full disk takes the parent form', { skip: FAULTS_SKIP }, (t) => {
  const base = tempDir(t);
  const dir = path.join(base, 'dir');
  fs.mkdirSync(dir);
  const cases = [
    // Overlay refuses to move a directory of a lower layer.
    ['directory', 'renameat2', 'EXDEV', 18, ['Native relative deletion failed', 'EIO']],
    ['directory', 'mkdirat', 'EDQUOT', 122, null],
    ['file', 'mkdirat', 'ENOSPC', 28, null],
    ['file', 'mkdirat', 'EDQUOT', 122, null],
  ];
  for (const [kind, call, label, errno, expected] of cases) {
    if (kind === 'directory') fs.mkdirSync(path.join(dir, 'victim'));
    else fs.writeFileSync(path.join(dir, 'victim'), CONTENT);
    const root = addon.openRoot(dir);
    const identity = identityOf(root, 'victim', kind === 'directory');
    addon.close(root);
    const { outcome, injected } = runWithFault(dir, 'victim', kind === 'directory', identity,
      { CORVANE_FAULT_NAME: call, CORVANE_FAULT_ERRNO: String(errno) });
    assert.ok(injected, `${call} ${label}`);
    assert.deepEqual(outcome.removed ? null : [outcome.message, outcome.code], expected, `${call} ${label}`);
    assert.equal(fs.existsSync(path.join(dir, 'victim')), expected !== null, `${call} ${label}`);
    fs.rmSync(path.join(dir, 'victim'), { recursive: true, force: true });
    assert.deepEqual(fs.readdirSync(dir), [], `${call} ${label}`);
  }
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
        // A victim swapped out before the move or the compare is a changed entry.
        assert.equal(key, STALE.join(' / '));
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
    assert.deepEqual(namesBesideKept(dir), ['decoy']);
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
  assert.deepEqual(namesBesideKept(dir).sort(), ['file', 'full', 'linked', 'second-link']);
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
  assert.deepEqual(namesBesideKept(dir), []);
});

// The private directory that removals through one held handle share (Linux):
// made by the first, kept while it is found as left, made afresh when it was
// changed, emptied from outside or taken away, and removed with the handle.
test('removals through one handle share one private directory until it changes or the handle closes', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  const root = addon.openRoot(dir);
  let closed = false;
  t.after(() => closed || addon.close(root));
  const privates = () => fs.readdirSync(dir).filter((name) => name.startsWith('.corvane-delete-'));
  const removeOne = (name, count = 1) => {
    fs.writeFileSync(path.join(dir, name), CONTENT);
    assert.equal(addon.remove(root, name, false, identityOf(root, name, false)), undefined);
    assert.ok(!fs.existsSync(path.join(dir, name)), name);
    const left = privates();
    assert.equal(left.length, count, `${name}: ${left}`);
    return left;
  };
  const [kept] = removeOne('first');
  assert.equal(fs.lstatSync(path.join(dir, kept)).mode & 0o7777, 0o300);
  assert.deepEqual(removeOne('second'), [kept]);
  fs.mkdirSync(path.join(dir, 'sub'));
  assert.equal(addon.remove(root, 'sub', true, identityOf(root, 'sub', true)), undefined);
  assert.deepEqual(privates(), [kept]);
  // Each change makes the next removal give the directory up and make another;
  // one that holds something is left as it is, with what it holds.
  const changes = [
    ['its mode changed and put back', (at) => {
      fs.chmodSync(at, 0o700);
      fs.chmodSync(at, 0o300);
    }],
    ['an entry renamed in', (at) => {
      fs.writeFileSync(path.join(dir, 'planted'), 'planted');
      fs.renameSync(path.join(dir, 'planted'), path.join(at, 'planted'));
    }, 'planted'],
    ['removed', (at) => fs.rmdirSync(at)],
    ['renamed away', (at) => fs.renameSync(at, path.join(dir, 'moved-away'))],
  ];
  let current = kept;
  for (const [label, change, planted] of changes) {
    const at = path.join(dir, current);
    change(at);
    const left = removeOne(`after ${label}`.replace(/ /g, '-'), planted ? 2 : 1);
    const next = left.find((name) => name !== current);
    assert.ok(next !== undefined, label);
    if (planted) {
      fs.chmodSync(at, 0o700);
      assert.deepEqual(fs.readdirSync(at), [planted], label);
      fs.rmSync(at, { recursive: true });
    }
    current = next;
  }
  fs.rmdirSync(path.join(dir, 'moved-away'));
  addon.close(root);
  closed = true;
  assert.deepEqual(fs.readdirSync(dir), []);
});

// A process that ends without closing its handles leaves the kept directory,
// empty: at most one per directory handle it held.
test('a process that ends without closing its handle leaves at most one empty private directory', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  for (const how of ['exit', 'kill']) {
    const script = `
      const fs = require('node:fs');
      const addon = require(${JSON.stringify(addonPath)});
      const dir = ${JSON.stringify(dir)};
      const root = addon.openRoot(dir);
      for (let i = 0; i < 20; i++) {
        fs.writeFileSync(dir + '/f' + i, 'x');
        const handle = addon.openChild(root, 'f' + i, false);
        const identity = addon.stat(handle);
        addon.close(handle);
        addon.remove(root, 'f' + i, false, identity);
      }
      ${how === 'exit' ? 'process.exit(0);' : "process.kill(process.pid, 'SIGKILL');"}`;
    spawnSync(process.execPath, ['-e', script]);
    const left = fs.readdirSync(dir);
    assert.ok(left.length <= 1 && left.every((name) => /^\.corvane-delete-[0-9a-f]{16}$/.test(name)), `${how}: ${left}`);
    for (const name of left) {
      fs.chmodSync(path.join(dir, name), 0o700);
      assert.deepEqual(fs.readdirSync(path.join(dir, name)), [], how);
      fs.rmdirSync(path.join(dir, name));
    }
    t.diagnostic(`${how}: ${left.length} empty private director${left.length === 1 ? 'y' : 'ies'} left`);
  }
});
