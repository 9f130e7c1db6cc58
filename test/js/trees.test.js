'use strict';
// Whole trees: list gives every entry's kind and identity without opening it,
// removeTree removes a directory with all it holds and nothing beyond it, and
// walk goes through a tree with one open handle per level.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  addon: raw, addonPath, isLinux, isWindows, isWine, expectError, tempDir, openRootFor,
  openDescriptors, LINUX_ONLY, isDeno,
} = require('./helpers');

const addon = require('../../trees.js')(raw);
// The same chain as the package's, for promises.removeTree and its options.
const { promises } = require('../../async.js')(require('../../writing.js')(addon));
const FIXTURES = path.join(__dirname, '..', 'fixtures');
const isRoot = isLinux && process.getuid() === 0;
const STALE = ['Prepared native entry changed', 'ESTALE'];

// What a listed identity holds: the link count only where the listing carries
// it (Linux), never a guess.
const LISTED_KEYS = isWindows ? ['dev', 'ino', 'size', 'mtime'] : ['dev', 'ino', 'size', 'mtime', 'nlink'];

const mtimeOf = (status) => String(status.mtimeNs / 100n * 100n);

// Every kind of entry this system can make, with how it is made and what
// list must call it; a kind the leg cannot make says why.
function makeKinds(dir, outside) {
  const made = [];
  const skipped = [];
  const tryMake = (name, kind, make, reason) => {
    try {
      make(path.join(dir, name));
      made.push({ name, kind });
    } catch (error) {
      skipped.push(`${name}: ${reason || error.message}`);
    }
  };
  tryMake('file', 'file', (p) => fs.writeFileSync(p, 'data'));
  tryMake('hard', 'file', (p) => fs.linkSync(path.join(outside, 'target'), p));
  tryMake('dir', 'directory', (p) => fs.mkdirSync(p));
  tryMake('nested', 'directory', (p) => {
    fs.mkdirSync(path.join(p, 'one', 'two'), { recursive: true });
    fs.writeFileSync(path.join(p, 'one', 'two', 'deep'), 'deep');
  });
  if (isLinux) {
    tryMake('link', 'link', (p) => fs.symlinkSync(outside, p));
    tryMake('dangling', 'link', (p) => fs.symlinkSync(path.join(outside, 'missing'), p));
    tryMake('fifo', 'other', (p) => execFileSync('mkfifo', [p]));
    tryMake('socket', 'other', (p) => execFileSync('python3', ['-c',
      'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', p]));
    tryMake('device', 'other', (p) => execFileSync('mknod', [p, 'c', '1', '3'], { stdio: 'ignore' }),
      isRoot ? 'mknod refused here' : 'making a device needs root');
  }
  return { made, skipped };
}

// An outside directory with a file that links and hard links inside trees
// reach; what must survive every removal.
function makeOutside(t) {
  const outside = tempDir(t, 'corvane-outside-');
  fs.writeFileSync(path.join(outside, 'target'), 'outside');
  fs.mkdirSync(path.join(outside, 'sub'));
  fs.writeFileSync(path.join(outside, 'sub', 'kept'), 'kept');
  return outside;
}

function assertOutsideIntact(outside) {
  assert.equal(fs.readFileSync(path.join(outside, 'target'), 'utf8'), 'outside');
  assert.equal(fs.readFileSync(path.join(outside, 'sub', 'kept'), 'utf8'), 'kept');
}

// The forms of a removal, each with where its test puts what it removes:
// in the tree itself for one thread; for four, in one package of a
// node_modules beside a few files and other packages, below the first level
// that holds more than one entry.
const REMOVALS = [
  { name: 'removeTree', below: [], remove: async (root, name, identity) => addon.removeTree(root, name, identity) },
  {
    name: 'promises.removeTree on four threads',
    below: ['node_modules', 'pkg'],
    remove: (root, name, identity) => promises.removeTree(root, name, identity, { concurrency: 4 }),
  },
];

// The directory of tree where form's test puts its entries, with the rest of
// a project around it.
function makeBelow(tree, form) {
  const under = path.join(tree, ...form.below);
  fs.mkdirSync(under, { recursive: true });
  if (form.below.length === 0) return under;
  for (const name of ['package.json', 'README.md']) fs.writeFileSync(path.join(tree, name), name);
  for (let p = 0; p < 6; p++) {
    const other = path.join(tree, 'node_modules', `other${p}`, 'lib');
    fs.mkdirSync(other, { recursive: true });
    for (let f = 0; f < 30; f++) fs.writeFileSync(path.join(other, `f${f}.js`), `${p}/${f}`);
  }
  return under;
}

const privateLeft = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.corvane-delete-'));

function statOf(dir, name) {
  const root = addon.openRoot(dir);
  try {
    const handle = addon.openEntry(root, name);
    try {
      return addon.stat(handle);
    } finally {
      addon.close(handle);
    }
  } finally {
    addon.close(root);
  }
}

test('list gives every kind of entry its kind and the identity that stat gives', (t) => {
  const outside = makeOutside(t);
  const dir = tempDir(t);
  const { made, skipped } = makeKinds(dir, outside);
  if (skipped.length > 0) t.diagnostic(`not made here: ${skipped.join('; ')}`);
  const root = openRootFor(t, dir);
  const listed = addon.list(root);
  assert.deepEqual(listed.map((entry) => entry.name).sort(), made.map((entry) => entry.name).sort());
  const rootIdentity = addon.stat(root);
  for (const { name, kind } of made) {
    const entry = listed.find((candidate) => candidate.name === name);
    assert.deepEqual(Object.keys(entry), ['name', 'kind', 'identity', 'mount'], name);
    assert.equal(entry.kind, kind, name);
    assert.equal(entry.mount, false, name);
    assert.deepEqual(Object.keys(entry.identity), LISTED_KEYS, name);
    if (kind === 'file' || kind === 'directory') {
      const live = statOf(dir, name);
      for (const key of LISTED_KEYS) {
        // A directory's size and time are its own on Windows, as stat gives.
        assert.equal(entry.identity[key], live[key], `${name}.${key}`);
      }
    } else {
      const status = fs.lstatSync(path.join(dir, name), { bigint: true });
      assert.equal(entry.identity.dev, rootIdentity.dev, `${name}.dev`);
      assert.equal(entry.identity.ino, String(status.ino), `${name}.ino`);
      assert.equal(entry.identity.size, String(status.size), `${name}.size`);
      // Deno's lstat gives the time in whole milliseconds only.
      if (isDeno) assert.equal(BigInt(entry.identity.mtime) / 1000000n, status.mtimeNs / 1000000n, `${name}.mtime`);
      else assert.equal(entry.identity.mtime, mtimeOf(status), `${name}.mtime`);
      assert.equal(entry.identity.nlink, String(status.nlink), `${name}.nlink`);
    }
  }
  // A listed identity passes to remove: a file of one link goes, a name of a
  // file with two is refused there, as remove refuses it.
  const file = listed.find((entry) => entry.name === 'file');
  addon.remove(root, 'file', false, file.identity);
  assert.ok(!fs.existsSync(path.join(dir, 'file')));
  const hard = listed.find((entry) => entry.name === 'hard');
  if (hard) expectError(() => addon.remove(root, 'hard', false, hard.identity), ...STALE);
});

test('list keeps the limit, the argument rules and the errors of entries', { timeout: 600000 }, async (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), '');
  const root = openRootFor(t, dir);
  const file = addon.openChild(root, 'file', false);
  expectError(() => addon.list(file), 'Native directory listing failed', 'EIO');
  addon.close(file);
  expectError(() => addon.list(file), 'Native resource is unavailable', 'EINVAL');
  expectError(() => addon.list(), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.list(root, root), 'Invalid native arguments', 'EINVAL');
  assert.deepEqual(addon.list(openRootFor(t, tempDir(t))), []);

  await t.test('a directory removed after it was opened', { skip: LINUX_ONLY }, () => {
    fs.mkdirSync(path.join(dir, 'gone'));
    const gone = addon.openChild(root, 'gone', true);
    t.after(() => addon.close(gone));
    fs.rmdirSync(path.join(dir, 'gone'));
    expectError(() => addon.list(gone), 'Native directory listing failed', 'ENOENT');
  });

  await t.test('100000 entries are listed, the 100001st is refused', { skip: !isLinux && process.env.CORVANE_BIG_TESTS !== '1' && 'making 100000 files is slow here; set CORVANE_BIG_TESTS=1 to run it' }, (t2) => {
    const big = tempDir(t2);
    const bigRoot = openRootFor(t2, big);
    for (let i = 0; i < 100000; i++) fs.closeSync(fs.openSync(path.join(big, String(i)), 'w'));
    const listed = addon.list(bigRoot);
    assert.equal(listed.length, 100000);
    assert.equal(new Set(listed.map((entry) => entry.name)).size, 100000);
    assert.ok(listed.every((entry) => entry.kind === 'file' && entry.identity.size === '0'));
    fs.writeFileSync(path.join(big, 'one more'), '');
    expectError(() => addon.list(bigRoot), 'Native directory exceeds limit', 'E2BIG');
  });
});

test('removeTree removes every kind of entry as itself, and nothing a link or hard link reaches', async (t) => {
  for (const form of REMOVALS) {
    const outside = makeOutside(t);
    const dir = tempDir(t);
    const tree = path.join(dir, 'tree');
    const { made } = makeKinds(makeBelow(tree, form), outside);
    fs.writeFileSync(path.join(dir, 'beside'), 'beside');
    const root = openRootFor(t, dir);
    const handle = addon.openChild(root, 'tree', true);
    const identity = addon.stat(handle);
    addon.close(handle);
    assert.ok(made.length >= 4);
    assert.equal(await form.remove(root, 'tree', identity), undefined, form.name);
    assert.deepEqual(fs.readdirSync(dir), ['beside'], form.name);
    assertOutsideIntact(outside);
    // The hard link's name went; the outside file has its one name back.
    if (made.some((entry) => entry.name === 'hard')) {
      assert.equal(fs.statSync(path.join(outside, 'target')).nlink, 1, form.name);
    }
  }
});

test('removeTree refuses what is not the compared directory and leaves it whole', async (t) => {
  const outside = makeOutside(t);
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'tree', 'inside'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'other'));
  fs.writeFileSync(path.join(dir, 'file'), '');
  const root = openRootFor(t, dir);
  const identity = statOf(dir, 'tree');
  const other = statOf(dir, 'other');
  const cases = [
    ['another directory\'s identity', ['tree', other], STALE],
    ['an identity of another ino', ['tree', { ...identity, ino: `${identity.ino}0` }], STALE],
    ['no identity object', ['tree', 'identity'], STALE],
    // An entry that is no directory would go as itself, but not under the
    // directory's identity.
    ['a file', ['file', identity], STALE],
    ['a missing name', ['missing', identity], ['Cannot open native child', 'ENOENT']],
    ['two components', ['tree/inside', identity], ['Invalid native path component', 'EINVAL']],
    ['the parent', ['..', identity], ['Invalid native path component', 'EINVAL']],
  ];
  if (isLinux) {
    fs.symlinkSync(outside, path.join(dir, 'link'));
    cases.push(['a link to a directory', ['link', identity], STALE]);
  }
  for (const [label, args, expected] of cases) {
    await t.test(label, () => {
      expectError(() => addon.removeTree(root, ...args), ...expected);
      assert.ok(fs.existsSync(path.join(dir, 'tree', 'inside')));
      assert.deepEqual(privateLeft(dir), []);
      assertOutsideIntact(outside);
    });
  }
  expectError(() => addon.removeTree(root, 'tree'), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.removeTree(root, 'tree', identity, identity), 'Invalid native arguments', 'EINVAL');
});

// An entry that cannot go: immutable for root on Linux, in a directory
// without write permission for anybody else, read-only on Windows.
function makeStuck(dir, name) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, 'stuck');
  if (isWindows) {
    // Held open without sharing deletion: no handle with delete access can be
    // opened to it meanwhile.
    const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.UV_FS_O_EXLOCK);
    let open = true;
    return {
      message: 'Native tree entry is busy', code: 'EBUSY', path: name,
      release: () => {
        if (open) fs.closeSync(fd);
        open = false;
      },
    };
  }
  if (isRoot) {
    const set = spawnSync('chattr', ['+i', file]);
    if (set.status !== 0) return { skip: `chattr +i is refused here: ${String(set.stderr).trim()}` };
    return { code: 'EACCES', path: name, release: () => spawnSync('chattr', ['-i', file]) };
  }
  fs.chmodSync(dir, 0o555);
  return { code: 'EACCES', path: null, release: () => fs.chmodSync(dir, 0o755) };
}

const WINE_DELETES_ANYTHING = isWine &&
  'limited by Wine: it removes even a file held open without shared deletion, so no entry can be made to stay';

test('a failure in the middle of a tree names the entry and leaves what is left under its name', { skip: WINE_DELETES_ANYTHING }, async (t) => {
  for (const form of REMOVALS) {
    const outside = makeOutside(t);
    const dir = tempDir(t);
    const tree = path.join(dir, 'tree');
    const under = makeBelow(tree, form);
    fs.mkdirSync(path.join(under, 'a', 'b'), { recursive: true });
    fs.mkdirSync(path.join(under, 'done'));
    for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(under, 'done', `f${i}`), '');
    if (isLinux) fs.symlinkSync(outside, path.join(under, 'a', 'link'));
    const stuck = makeStuck(path.join(under, 'a', 'b'), 'stuck');
    if (stuck.skip) return t.skip(stuck.skip);
    t.after(stuck.release);
    const root = openRootFor(t, dir);
    const identity = statOf(dir, 'tree');
    let thrown = null;
    try {
      await form.remove(root, 'tree', identity);
    } catch (error) {
      thrown = error;
    }
    assert.ok(thrown, `${form.name}: the removal failed`);
    assert.equal(thrown.message, stuck.message || 'Native tree removal failed');
    assert.equal(thrown.code, stuck.code);
    assert.ok(Array.isArray(thrown.path) && Object.prototype.hasOwnProperty.call(thrown, 'path'));
    const depth = form.below.length;
    assert.deepEqual(thrown.path.slice(0, depth + 2), [...form.below, 'a', 'b'], form.name);
    assert.equal(thrown.path.length, depth + 3);
    if (stuck.path) assert.equal(thrown.path[depth + 2], stuck.path);
    // What is left is back under its own name, the stuck entry with it, and no
    // private directory stays behind.
    assert.deepEqual(fs.readdirSync(dir), ['tree']);
    assert.equal(fs.readFileSync(path.join(under, 'a', 'b', 'stuck'), 'utf8'), 'stuck');
    assertOutsideIntact(outside);
    // A second call, once the entry can go, removes the rest.
    stuck.release();
    await form.remove(root, 'tree', identity);
    assert.deepEqual(fs.readdirSync(dir), [], form.name);
  }
});

// The fault library fails the k-th system call the module makes; every k of
// one removal is tried, each in a process of its own.
const FAULTS = path.join(path.dirname(addonPath), 'corvane_faults.so');
const FAULTS_SKIP = LINUX_ONLY || (!fs.existsSync(FAULTS) && `the fault library is not built next to ${addonPath}`);

function preloaded(env) {
  const preload = [env.LD_PRELOAD, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':');
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '';
  return { ...process.env, ...env, LD_PRELOAD: preload, ASAN_OPTIONS: asan };
}

test('a failed system call anywhere in a removal leaves the tree whole or under its name, nothing outside touched', { skip: FAULTS_SKIP, timeout: 600000 }, (t) => {
  const outside = makeOutside(t);
  const work = tempDir(t);
  // On four threads, a tree whose directories are handed out below its
  // first level too.
  const build = (threads) => {
    fs.rmSync(path.join(work, 'tree'), { recursive: true, force: true });
    fs.mkdirSync(path.join(work, 'tree', 'a', 'b'), { recursive: true });
    fs.writeFileSync(path.join(work, 'tree', 'file'), 'x');
    fs.writeFileSync(path.join(work, 'tree', 'a', 'b', 'deep'), 'x');
    fs.linkSync(path.join(outside, 'target'), path.join(work, 'tree', 'a', 'hard'));
    fs.symlinkSync(path.join(outside, 'sub'), path.join(work, 'tree', 'a', 'link'));
    if (threads > 1) {
      for (let d = 0; d < 3; d++) {
        fs.mkdirSync(path.join(work, 'tree', 'a', `d${d}`, 'e'), { recursive: true });
        fs.writeFileSync(path.join(work, 'tree', 'a', `d${d}`, 'e', 'f'), 'x');
      }
    }
  };
  const report = path.join(work, 'report');
  const run = (threads, env) => {
    // The library appends to its report, so each run starts a new one.
    fs.rmSync(report, { force: true });
    const result = spawnSync(process.execPath, [path.join(FIXTURES, 'remove-tree-run.js'), addonPath, work, 'tree', String(threads)],
      { encoding: 'utf8', env: preloaded({ LD_PRELOAD: FAULTS, CORVANE_FAULT_REPORT: report, ...env }) });
    assert.equal(result.status, 0, result.stderr);
    return JSON.parse(result.stdout);
  };
  for (const threads of [1, 4]) {
    build(threads);
    const clean = run(threads, { CORVANE_FAULT_AT: '0' });
    assert.equal(clean.removed, true);
    const calls = fs.readFileSync(report, 'utf8').split('\n').filter((line) => line && !line.startsWith('injected ')).length;
    assert.ok(calls > 10, `${calls} calls counted`);
    const outcomes = {};
    for (let k = 1; k <= calls; k++) {
      build(threads);
      const outcome = run(threads, { CORVANE_FAULT_AT: String(k) });
      const key = outcome.removed ? 'removed' : `${outcome.message} / ${outcome.code}`;
      outcomes[key] = (outcomes[key] || 0) + 1;
      // The fault library keeps descriptors of its own, as in the clean run.
      assert.equal(outcome.after - outcome.before, clean.after - clean.before, `k=${k}: descriptors left open`);
      assertOutsideIntact(outside);
      assert.equal(fs.statSync(path.join(outside, 'target')).nlink, outcome.removed || !fs.existsSync(path.join(work, 'tree', 'a', 'hard')) ? 1 : 2);
      assert.deepEqual(privateLeft(work), [], `k=${k}: a private directory stayed`);
      if (outcome.removed) {
        assert.deepEqual(fs.readdirSync(work).filter((name) => name !== 'report'), []);
      } else {
        assert.ok(fs.existsSync(path.join(work, 'tree')), `k=${k}: what is left is under its name`);
        if (outcome.path !== undefined) assert.ok(Array.isArray(outcome.path), `k=${k}`);
      }
    }
    t.diagnostic(`${threads} thread(s), ${calls} calls: ${JSON.stringify(outcomes)}`);
    assert.ok(Object.keys(outcomes).length > 1, 'some faults stopped the removal');
  }
});

// The racing process swaps a directory of the tree with a link to the outside,
// renames directories and plants hard links to an outside file, while trees are
// made and removed here. Whatever it does, nothing outside may go.
test('a racing process never makes removeTree reach outside the tree', { timeout: 600000 }, async (t) => {
  const outside = makeOutside(t);
  const work = tempDir(t);
  const tree = path.join(work, 'tree');
  const rounds = isWine ? 20 : 300;
  const stop = path.join(outside, 'stop');
  const racer = spawn(process.execPath, [path.join(FIXTURES, 'tree-racer.js'), tree, path.join(outside, 'sub'),
    path.join(outside, 'target'), stop, isWine ? '60' : '120', isLinux ? 'links' : 'nolinks'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  racer.stdout.on('data', (chunk) => { output += chunk; });
  const finished = new Promise((resolve) => racer.on('exit', resolve));
  t.after(() => racer.kill());
  await new Promise((resolve) => racer.stdout.once('data', resolve));
  const root = openRootFor(t, work);
  const staging = path.join(work, 'staging');
  const counted = {};
  for (const form of REMOVALS) {
    const counts = {};
    counted[form.name] = counts;
    for (let round = 0; round < rounds; round++) {
      // What a refused removal left is moved aside whole, and the next tree
      // made aside and moved into place, so that the racer meets only whole
      // trees.
      if (fs.existsSync(tree)) fs.renameSync(tree, path.join(work, `left-${form.below.length}-${round}`));
      fs.mkdirSync(path.join(staging, 'a', 'sub'), { recursive: true });
      for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(staging, 'a', 'sub', `f${i}`), '');
      for (let i = 0; i < 3; i++) fs.mkdirSync(path.join(staging, 'a', `d${i}`));
      fs.renameSync(staging, tree);
      let key = 'removed';
      try {
        await form.remove(root, 'tree', statOf(work, 'tree'));
      } catch (error) {
        key = `${error.message} / ${error.code}`;
      }
      counts[key] = (counts[key] || 0) + 1;
      // Reported done exactly when done: the racer cannot bring back a tree
      // that is gone, and a failure after the deletions began leaves one.
      if (key === 'removed') assert.ok(!fs.existsSync(tree), `${form.name}: a success with the tree still there`);
      if (key.startsWith('Native tree removal failed')) assert.ok(fs.existsSync(tree), `${form.name}: ${key} with the tree gone`);
      assertOutsideIntact(outside);
      assert.deepEqual(privateLeft(work), []);
      // Wherever the racer's renames took them, the outside objects stay.
      assert.equal(fs.readdirSync(path.join(outside, 'sub')).join(), 'kept');
      assert.ok(fs.readdirSync(outside).every((name) => ['target', 'sub', 'stop'].includes(name)));
      assert.deepEqual(fs.readdirSync(work).filter((name) => !/^(tree|left-\d+-\d+)$/.test(name)), []);
    }
  }
  fs.writeFileSync(stop, '');
  await finished;
  const raced = JSON.parse(output.split('\n')[1]);
  t.diagnostic(`${rounds} rounds of each form: ${JSON.stringify(counted)}; racer: ${JSON.stringify(raced)}`);
  assert.ok(raced.renames + raced.planted + raced.swaps > 0, 'the racer acted');
  for (const [name, counts] of Object.entries(counted)) {
    assert.equal(Object.values(counts).reduce((a, b) => a + b, 0), rounds, name);
    // Wine (8 and 10) carries a directory's deletion out only as its handle
    // closes, and drops it when the racer has moved an entry back in by then;
    // removeTree sees that the name still leads to the directory and reports
    // it, so there the racer may stop every removal, and none is a wrong
    // success.
    if (!isWine) assert.ok(counts.removed > 0, `${name}: some removals went through`);
    for (const key of Object.keys(counts)) {
      assert.ok(key === 'removed' || /^(Prepared native entry changed \/ ESTALE|Native tree removal failed \/ (EIO|ENOENT|EACCES)|Native tree entry is busy \/ EBUSY|Cannot open native child \/ ENOENT|Unsupported native child \/ EINVAL)$/.test(key), `${name}: ${key}`);
    }
  }
});

const MOUNT_SKIP = LINUX_ONLY || (!isRoot && 'needs root to bind-mount inside a private mount namespace') ||
  (spawnSync('unshare', ['-m', 'true']).status !== 0 && 'unshare -m is refused here');

test('the root of another mount is refused as a child, reported by list, not entered, and stops removeTree', { skip: MOUNT_SKIP }, (t) => {
  const work = tempDir(t);
  const result = spawnSync('unshare', ['-m', process.execPath, path.join(FIXTURES, 'tree-mount.js'),
    path.join(__dirname, '..', '..', 'trees.js'), addonPath, work], { encoding: 'utf8', env: process.env });
  assert.equal(result.status, 0, result.stderr);
  const outcome = JSON.parse(result.stdout);
  assert.deepEqual(outcome.listed, { mnt: { kind: 'directory', mount: true }, file: { kind: 'file', mount: true } });
  const walked = Object.fromEntries(outcome.walked.map(([where, kind, mount]) => [where, [kind, mount]]));
  assert.deepEqual(walked['tree/inner/mnt'], ['directory', true]);
  assert.deepEqual(walked['tree/inner/file'], ['file', true]);
  assert.ok(!('tree/inner/mnt/data' in walked), 'the walk did not enter the mount point');
  for (const call of ['openChild', 'openEntry', 'openFile', 'remove']) {
    assert.equal(outcome[call], 'Unsupported native child / EINVAL', call);
  }
  assert.equal(outcome.openRoot, 'ok');
  assert.match(outcome.removeTree, /^Native tree holds a mount point \/ EXDEV \/ \["inner","(mnt|file)"\]$/);
  // Refused and kept: the mount and what it shows stay, the tree under its name.
  assert.deepEqual(outcome.left, ['source', 'tree']);
  assert.deepEqual(outcome.sourceLeft, ['data', 'file']);
  assert.deepEqual(outcome.mountedLeft, ['data', 'file']);
});

function makeWalkTree(dir) {
  fs.mkdirSync(path.join(dir, 'a', 'b', 'c'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'logs'));
  fs.writeFileSync(path.join(dir, 'top'), '');
  fs.writeFileSync(path.join(dir, 'a', 'one'), '1');
  fs.writeFileSync(path.join(dir, 'a', 'b', 'two'), '22');
  fs.writeFileSync(path.join(dir, 'a', 'b', 'c', 'three'), '333');
  fs.writeFileSync(path.join(dir, 'logs', 'old.log'), '');
}

const WALKED = ['a', 'a/b', 'a/b/c', 'a/b/c/three', 'a/b/two', 'a/one', 'logs', 'logs/old.log', 'top'];

test('walk yields every entry once, each directory before what it holds, with its path and identity', (t) => {
  const dir = tempDir(t);
  makeWalkTree(dir);
  if (isLinux) fs.symlinkSync(dir, path.join(dir, 'a', 'loop'));
  const root = openRootFor(t, dir);
  const seen = [];
  const order = new Map();
  for (const entry of addon.walk(root)) {
    const where = entry.path.join('/');
    order.set(where, order.size);
    seen.push(where);
    assert.equal(entry.name, entry.path[entry.path.length - 1]);
    assert.equal(entry.error, undefined, where);
    assert.deepEqual(Object.keys(entry.identity), LISTED_KEYS);
    if (entry.kind === 'file') {
      assert.equal(entry.identity.size, String(fs.statSync(path.join(dir, ...entry.path)).size), where);
      // The handle of the entry's directory is open while the walk is there.
      const parent = fs.statSync(path.join(dir, ...entry.path.slice(0, -1)), { bigint: true });
      assert.equal(addon.stat(entry.dir).ino, String(parent.ino), where);
    }
  }
  const expected = isLinux ? [...WALKED, 'a/loop'].sort() : WALKED;
  assert.deepEqual([...seen].sort(), expected);
  for (const where of seen) {
    const parent = where.split('/').slice(0, -1).join('/');
    if (parent) assert.ok(order.get(parent) < order.get(where), `${parent} before ${where}`);
  }
});

test('walk prunes directories and stops at maxDepth, still yielding what it does not enter', (t) => {
  const dir = tempDir(t);
  makeWalkTree(dir);
  const root = openRootFor(t, dir);
  const paths = (options) => [...addon.walk(root, options)].map((entry) => entry.path.join('/')).sort();
  assert.deepEqual(paths({ maxDepth: 1 }), ['a', 'logs', 'top']);
  assert.deepEqual(paths({ maxDepth: 2 }), ['a', 'a/b', 'a/one', 'logs', 'logs/old.log', 'top']);
  assert.deepEqual(paths({ prune: (entry) => entry.name === 'b' }), ['a', 'a/b', 'a/one', 'logs', 'logs/old.log', 'top']);
  assert.deepEqual(paths({ prune: () => false, maxDepth: Infinity }), WALKED);
  for (const bad of [null, 1, { maxDepth: 0 }, { maxDepth: 1.5 }, { maxDepth: '2' }, { prune: true }]) {
    expectError(() => addon.walk(root, bad).next(), 'Invalid walk options', 'EINVAL');
  }
});

test('walk yields a directory it cannot enter with the error, and one swapped after the listing with ESTALE', (t) => {
  const dir = tempDir(t);
  for (const name of ['a-gone', 'b-swapped', 'c-kept']) {
    fs.mkdirSync(path.join(dir, name));
    fs.writeFileSync(path.join(dir, name, 'inside'), '');
  }
  const root = openRootFor(t, dir);
  // The root is listed before the first directory is offered to prune; the
  // directories change right then, before the walk enters any of them.
  let changed = false;
  const change = () => {
    if (changed) return false;
    changed = true;
    fs.rmSync(path.join(dir, 'a-gone'), { recursive: true });
    fs.renameSync(path.join(dir, 'b-swapped'), path.join(dir, 'b-old'));
    fs.mkdirSync(path.join(dir, 'b-swapped'));
    fs.writeFileSync(path.join(dir, 'b-swapped', 'planted'), '');
    return false;
  };
  const yielded = [];
  for (const entry of addon.walk(root, { prune: change })) {
    yielded.push([entry.path.join('/'), entry.error ? `${entry.error.message} / ${entry.error.code}` : null]);
  }
  const byPath = Object.fromEntries(yielded);
  assert.equal(byPath['a-gone'], 'Cannot open native child / ENOENT');
  assert.equal(byPath['b-swapped'], 'Prepared native entry changed / ESTALE');
  assert.ok(!('b-swapped/planted' in byPath) && !('b-swapped/inside' in byPath), 'the swapped directory is not entered');
  assert.equal(byPath['c-kept'], null);
  assert.equal(byPath['c-kept/inside'], null);
});

test('walk holds at most one handle per level and closes every one on break and throw', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  let deep = dir;
  for (let level = 0; level < 12; level++) {
    deep = path.join(deep, `level${level}`);
    fs.mkdirSync(deep);
    fs.writeFileSync(path.join(deep, 'file'), '');
    fs.mkdirSync(path.join(deep, `side${level}`));
  }
  const root = openRootFor(t, dir);
  // The root's own descriptor for listing is made by its first listing.
  addon.list(root);
  // Only descriptors on the tree count: the runtime opens its own at moments
  // of its choosing.
  const openDescriptorCount = () => [...openDescriptors()]
    .filter(([, target]) => target === dir || target.startsWith(`${dir}${path.sep}`)).length;
  const before = openDescriptorCount();
  let most = 0;
  for (const entry of addon.walk(root)) {
    const open = openDescriptorCount() - before;
    // One handle for each directory from the root's child down to this entry:
    // a directory is yielded once it is entered.
    const levels = entry.kind === 'directory' ? entry.path.length : entry.path.length - 1;
    assert.ok(open <= levels, `${open} handles open at ${entry.path.join('/')}`);
    most = Math.max(most, open);
  }
  // level0 to level11, and side11 in the last.
  assert.equal(most, 13);
  assert.equal(openDescriptorCount(), before, 'every handle closed at the end');
  for (const leave of ['break', 'throw', 'return']) {
    const walk = addon.walk(root);
    try {
      for (const entry of walk) {
        if (entry.path.length === 8) {
          if (leave === 'break') break;
          if (leave === 'throw') throw new Error('left');
          walk.return();
        }
      }
    } catch (error) {
      assert.equal(error.message, 'left');
    }
    assert.equal(openDescriptorCount(), before, `every handle closed after ${leave}`);
  }
});

// What remove refuses on purpose goes with removeTree, one entry as itself:
// a name of a file with several links (the other keeps the data), a link (on
// Linux; never what it points to), a read-only file.
test('removeTree of an entry that is no directory removes that one entry as itself', (t) => {
  const outside = makeOutside(t);
  const dir = tempDir(t);
  fs.linkSync(path.join(outside, 'target'), path.join(dir, 'hard'));
  fs.writeFileSync(path.join(dir, 'locked'), 'read-only');
  fs.chmodSync(path.join(dir, 'locked'), 0o444);
  const names = ['hard', 'locked'];
  if (isLinux) {
    fs.symlinkSync(outside, path.join(dir, 'link'));
    names.push('link');
  }
  const root = openRootFor(t, dir);
  const listed = Object.fromEntries(addon.list(root).map((entry) => [entry.name, entry.identity]));
  // Another entry's identity removes nothing; a changed size neither.
  expectError(() => addon.removeTree(root, 'hard', listed.locked), ...STALE);
  expectError(() => addon.removeTree(root, 'locked', { ...listed.locked, size: '0' }), ...STALE);
  for (const name of names) assert.equal(addon.removeTree(root, name, listed[name]), undefined, name);
  assert.deepEqual(fs.readdirSync(dir), []);
  assertOutsideIntact(outside);
  assert.equal(fs.statSync(path.join(outside, 'target')).nlink, 1);
});

// Git leaves its object files read-only; on Windows the deletion of such a
// file is refused unless asked to ignore the attribute (POSIX semantics) or
// the attribute is cleared first (the classic disposition, Wine 8's only).
test('removeTree removes read-only files and directories; remove refuses a read-only file on Windows only', (t) => {
  const dir = tempDir(t);
  const objects = path.join(dir, 'checkout', '.git', 'objects', 'ab');
  fs.mkdirSync(objects, { recursive: true });
  for (const name of ['cdef', 'ef01']) {
    fs.writeFileSync(path.join(objects, name), name);
    fs.chmodSync(path.join(objects, name), 0o444);
  }
  // An empty read-only directory (on Linux its mode, which a removal from a
  // writable parent does not need).
  fs.mkdirSync(path.join(dir, 'checkout', 'frozen'));
  fs.chmodSync(path.join(dir, 'checkout', 'frozen'), 0o555);
  fs.writeFileSync(path.join(dir, 'single'), 'read-only');
  fs.chmodSync(path.join(dir, 'single'), 0o444);
  const root = addon.openRoot(dir);
  const handle = addon.openChild(root, 'single', false);
  const identity = addon.stat(handle);
  addon.close(handle);
  if (isWindows) {
    // remove makes exactly its one request, which leaves a read-only file, as
    // DeleteFileW does.
    expectError(() => addon.remove(root, 'single', false, identity), 'Native relative deletion failed', 'EACCES');
    assert.ok(fs.existsSync(path.join(dir, 'single')));
    assert.equal(addon.removeTree(root, 'single', identity), undefined);
  } else {
    assert.equal(addon.remove(root, 'single', false, identity), undefined);
  }
  addon.removeTree(root, 'checkout', statOf(dir, 'checkout'));
  // remove keeps its private directory in the held root until the root closes.
  addon.close(root);
  assert.deepEqual(fs.readdirSync(dir), []);
});

// The listing limit belongs to list and entries, which return one array;
// removeTree and walk read a directory a batch at a time, of any size.
test('removeTree, walk and listBatch take a directory past the listing limit', { skip: !isLinux && process.env.CORVANE_BIG_TESTS !== '1' && 'making 100000 files is slow here; set CORVANE_BIG_TESTS=1 to run it', timeout: 600000 }, (t) => {
  const dir = tempDir(t);
  const big = path.join(dir, 'big');
  fs.mkdirSync(path.join(big, 'sub'), { recursive: true });
  const COUNT = 100001;
  for (let i = 0; i < COUNT; i++) fs.closeSync(fs.openSync(path.join(big, String(i)), 'w'));
  fs.writeFileSync(path.join(big, 'sub', 'inner'), '');
  const root = openRootFor(t, dir);
  const bigDir = addon.openChild(root, 'big', true);
  t.after(() => addon.close(bigDir));
  expectError(() => addon.list(bigDir), 'Native directory exceeds limit', 'E2BIG');
  // Batches from the start: every name once, then no more.
  const names = new Set();
  let batches = 0;
  for (let batch = addon.listBatch(bigDir, true); ; batch = addon.listBatch(bigDir, false)) {
    batches++;
    for (const entry of batch.entries) {
      assert.ok(!names.has(entry.name), `${entry.name} listed twice`);
      names.add(entry.name);
    }
    if (!batch.more) break;
  }
  assert.equal(names.size, COUNT + 1);
  assert.ok(batches > 1);
  let walked = 0;
  let inner = false;
  for (const entry of addon.walk(root)) {
    walked++;
    if (entry.path.join('/') === 'big/sub/inner') inner = true;
  }
  assert.equal(walked, 1 + COUNT + 1 + 1);
  assert.ok(inner, 'the walk entered the directory listed after the limit');
  addon.close(bigDir);
  assert.equal(addon.removeTree(root, 'big', statOf(dir, 'big')), undefined);
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('listBatch keeps the argument rules and the errors of list', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), '');
  const root = openRootFor(t, dir);
  const batch = addon.listBatch(root, true);
  assert.deepEqual(batch.entries.map((entry) => entry.name), ['file']);
  assert.deepEqual(batch.entries, addon.list(root));
  // At the end, another batch is empty and says so.
  if (batch.more) assert.deepEqual(addon.listBatch(root, false), { entries: [], more: false });
  const file = addon.openChild(root, 'file', false);
  expectError(() => addon.listBatch(file, true), 'Native directory listing failed', 'EIO');
  addon.close(file);
  expectError(() => addon.listBatch(file, true), 'Native resource is unavailable', 'EINVAL');
  for (const args of [[root], [root, true, true], [root, 1], [root, 'true']]) {
    expectError(() => addon.listBatch(...args), 'Invalid native arguments', 'EINVAL');
  }
});

// A walk's handles are closed once it leaves a directory, so a tool that
// first collects, then asks (or runs dry), then deletes, opens each entry's
// directory again by its path.
test('openPath opens a walk\'s path again after the walk, never following a link', (t) => {
  const outside = makeOutside(t);
  const dir = tempDir(t);
  makeWalkTree(dir);
  if (isLinux) fs.symlinkSync(outside, path.join(dir, 'a', 'escape'));
  const root = openRootFor(t, dir);
  const found = [...addon.walk(root)].filter((entry) => entry.kind === 'file');
  assert.ok(found.length > 0);
  const inner = found.find((entry) => entry.path.length > 1);
  expectError(() => addon.stat(inner.dir), 'Native resource is unavailable', 'EINVAL');
  for (const entry of found) {
    const parent = entry.path.length === 1 ? root : addon.openPath(root, entry.path.slice(0, -1));
    try {
      addon.remove(parent, entry.name, false, entry.identity);
    } finally {
      if (parent !== root) addon.close(parent);
    }
  }
  for (const entry of found) assert.ok(!fs.existsSync(path.join(dir, ...entry.path)), entry.path.join('/'));
  // The last component may be a file or a directory; nothing on the way is
  // followed.
  fs.writeFileSync(path.join(dir, 'a', 'b', 'again'), 'x');
  const file = addon.openPath(root, ['a', 'b', 'again']);
  assert.equal(addon.stat(file).kind, 'file');
  addon.close(file);
  const sub = addon.openPath(root, ['a', 'b']);
  assert.equal(addon.stat(sub).kind, 'directory');
  addon.close(sub);
  if (isLinux) expectError(() => addon.openPath(root, ['a', 'escape', 'sub']), 'Cannot open native child', 'EIO');
  expectError(() => addon.openPath(root, ['a', '..', 'a']), 'Invalid native path component', 'EINVAL');
  expectError(() => addon.openPath(root, ['a', 'missing']), 'Cannot open native child', 'ENOENT');
  for (const bad of [[], 'a', null]) {
    expectError(() => addon.openPath(root, bad), 'Invalid native path component', 'EINVAL');
  }
  expectError(() => addon.openPath(root), 'Invalid native arguments', 'EINVAL');
  assertOutsideIntact(outside);
});

// Wine leaves a dangling link out of every listing, so a directory holding
// one keeps a name corvane never sees, and its deletion (deferred to the
// handle's close) quietly does not happen. The removal must then say so,
// naming the directory that stayed, rather than report the tree gone.
test('a directory whose deletion does not take effect is reported with the entry that stayed', { skip: !isWine && 'Wine alone hides a dangling link from listings; the DLL injector shows the same path (dll-faults.test.js)' }, (t) => {
  const dir = tempDir(t);
  const tree = path.join(dir, 't');
  fs.mkdirSync(path.join(tree, 'a'), { recursive: true });
  fs.mkdirSync(path.join(tree, 'b'));
  fs.writeFileSync(path.join(tree, 'a', 'x'), 'x');
  // The link is made on the Unix side, since Wine's own CreateSymbolicLinkW
  // makes nothing.
  const unixPath = spawnSync('winepath', ['-u', path.join(tree, 'b')], { encoding: 'utf8' }).stdout.trim();
  spawnSync('cmd', ['/c', 'start', '/wait', '/unix', '/bin/ln', '-s', '../a/x', `${unixPath}/l`]);
  fs.rmSync(path.join(tree, 'a', 'x'));
  assert.deepEqual(fs.readdirSync(path.join(tree, 'b')), [], 'Wine lists no dangling link');
  let held = false;
  try {
    fs.rmdirSync(path.join(tree, 'b'));
  } catch {
    held = true;
  }
  if (!held) return t.skip('no Unix link could be made from inside Wine here');
  const root = openRootFor(t, dir);
  let thrown = null;
  try {
    addon.removeTree(root, 't', statOf(dir, 't'));
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown, 'no success while the tree is still there');
  assert.equal(thrown.message, 'Native tree removal failed');
  assert.equal(thrown.code, 'EIO');
  assert.deepEqual(thrown.path, ['b']);
  assert.ok(fs.existsSync(path.join(tree, 'b')));
  assert.ok(!fs.existsSync(path.join(tree, 'a')), 'what could go went');
  spawnSync('cmd', ['/c', 'start', '/wait', '/unix', '/bin/rm', `${unixPath}/l`]);
});

test('walk throws when a later batch of an entered directory cannot be listed, and closes its handles', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  const big = path.join(dir, 'big');
  fs.mkdirSync(big);
  // More names than one batch holds.
  for (let i = 0; i < 12000; i++) fs.closeSync(fs.openSync(path.join(big, `f${i}`), 'w'));
  const root = openRootFor(t, dir);
  addon.list(root);
  const openDescriptorCount = () => [...openDescriptors()]
    .filter(([, target]) => target === dir || target.startsWith(`${dir}${path.sep}`)).length;
  const before = openDescriptorCount();
  let seen = 0;
  let thrown = null;
  try {
    for (const entry of addon.walk(root)) {
      if (entry.path.length === 2 && seen++ === 0) fs.rmSync(big, { recursive: true });
    }
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown, 'a directory listed in part is no walk that went on');
  assert.equal(thrown.message, 'Native directory listing failed');
  assert.equal(thrown.code, 'ENOENT');
  assert.ok(seen > 1 && seen < 12000, `${seen} entries before the failure`);
  assert.equal(openDescriptorCount(), before, 'every handle closed');
});

// Deep in a tree an entry's path is made on first read: the same components,
// the same array on every read, and as cheap to skip as near the top.
test('walk gives every entry its full path, also far below the depth where paths are made on first read', (t) => {
  const dir = tempDir(t);
  const names = Array.from({ length: 45 }, (_, index) => `level${index}`);
  fs.mkdirSync(path.join(dir, ...names), { recursive: true });
  fs.writeFileSync(path.join(dir, ...names, 'leaf'), 'x');
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const seen = [];
  for (const entry of addon.walk(root)) {
    assert.ok(Object.keys(entry).includes('path'), 'path is an own enumerable property');
    assert.equal(entry.path, entry.path, 'the same array on every read');
    assert.equal(entry.path[entry.path.length - 1], entry.name);
    seen.push(entry.path.join('/'));
  }
  const expected = [];
  for (let depth = 1; depth <= names.length; depth++) expected.push(names.slice(0, depth).join('/'));
  expected.push([...names, 'leaf'].join('/'));
  assert.deepEqual(seen, expected);
  // maxDepth counts components as before, deep paths included.
  assert.equal([...addon.walk(root, { maxDepth: 40 })].length, 40);
});
