'use strict';
// What the Linux side promises beyond the calls' plain results: a FIFO,
// socket or device is never opened for reading, even when names are swapped
// during the opens; a file that may not be read fails at the open, as on
// Windows, although the descriptor for reading is made at the first read;
// times far from 1970 convert without overflow; a root path is resolved by
// the kernel, not by its text; a failed deletion is never tried another way.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync, spawnSync } = require('node:child_process');
const { addon, addonPath, isLinux, expectError, tempDir, repo, LINUX_ONLY } = require('./helpers');

const NOT_ROOT = isLinux && process.getuid() !== 0 && 'needs root on Linux to make device nodes and act as another user';
const NO_SHM = isLinux && !fs.existsSync('/dev/shm') && 'needs a tmpfs at /dev/shm, which keeps times beyond ext4\'s range';

function openRootFor(t, dir) {
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  return root;
}

// A process that opens the FIFO for writing, which blocks until some process
// opens it for reading, and then says so.
function startFifoWriter(t, fifo) {
  const writer = spawn('python3', ['-c', [
    'import os, sys',
    'print("waiting", flush=True)',
    'fd = os.open(sys.argv[1], os.O_WRONLY)',
    'print("opened", flush=True)',
  ].join('\n'), fifo], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  writer.stdout.on('data', (data) => { output += data; });
  t.after(() => writer.kill('SIGKILL'));
  const said = (word) => new Promise((resolve) => {
    const check = () => (output.includes(word) ? resolve(true) : setTimeout(check, 5));
    check();
  });
  return { said, output: () => output };
}

// Swaps two names in dir until stopped, and resolves once it runs.
async function startSwapper(t, dir, first, second) {
  const swapper = spawn('python3', [path.join(repo, 'test', 'fixtures', 'rename-exchange.py'),
    dir, first, second, '60'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => swapper.kill('SIGKILL'));
  await new Promise((resolve) => swapper.stdout.once('data', resolve));
  return swapper;
}

// Opens name over and over while it is swapped between a regular file and
// something else, and reads every handle that opens. Returns the counts of
// both outcomes; every open handle must be the regular file and read as such.
function openWhileSwapped(root, name, content, rounds) {
  const outcomes = { file: 0, refused: 0, stale: 0 };
  for (let round = 0; round < rounds; round++) {
    let handle;
    try {
      handle = addon.openEntry(root, name);
    } catch (error) {
      assert.equal(error.message, 'Unsupported native child');
      outcomes.refused++;
      continue;
    }
    try {
      assert.equal(addon.stat(handle).kind, 'file');
      assert.equal(addon.read(handle, 1024).toString(), content);
      outcomes.file++;
    } catch (error) {
      // The name moved on between the open and a snapshot: never a wrong byte.
      assert.equal(error.code, 'ESTALE', error.message);
      outcomes.stale++;
    } finally {
      addon.close(handle);
    }
  }
  return outcomes;
}

test('a FIFO is never opened for reading, even while names are swapped', { skip: LINUX_ONLY }, async (t) => {
  const dir = tempDir(t);
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  fs.linkSync(fifo, path.join(dir, 'swapped'));
  fs.writeFileSync(path.join(dir, 'file'), 'plain');
  const writer = startFifoWriter(t, fifo);
  await writer.said('waiting');
  const root = openRootFor(t, dir);
  for (const name of ['fifo', 'swapped']) {
    expectError(() => addon.openEntry(root, name), 'Unsupported native child', 'EINVAL');
    expectError(() => addon.openChild(root, name, false), 'Unsupported native child', 'EINVAL');
    expectError(() => addon.openChild(root, name, true), 'Cannot open native child', 'EIO');
  }
  await startSwapper(t, dir, 'swapped', 'file');
  const counts = { file: 0, refused: 0, stale: 0 };
  for (let attempt = 0; attempt < 20 && (counts.file === 0 || counts.refused === 0); attempt++) {
    for (const name of ['swapped', 'file']) {
      const outcomes = openWhileSwapped(root, name, 'plain', 500);
      for (const key of Object.keys(counts)) counts[key] += outcomes[key];
    }
    // Lets the writer's output arrive.
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.ok(counts.file > 0 && counts.refused > 0, `both outcomes seen: ${JSON.stringify(counts)}`);
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(!writer.output().includes('opened'), 'no open of the FIFO for reading');
  // The writer does notice a reader: this one.
  const reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  assert.ok(await writer.said('opened'));
  fs.closeSync(reader);
});

// scripts/qemu-run.sh runs the arm64 leg in a user namespace of its own (for
// its private binfmt_misc handler), where the kernel lets no one make a device.
const QEMU_NO_MKNOD = process.env.CORVANE_QEMU === '1' &&
  'limited by the qemu-user leg: its user namespace may not make device nodes';
test('devices are refused and never read, even while names are swapped', { skip: LINUX_ONLY || NOT_ROOT || QEMU_NO_MKNOD }, async (t) => {
  const dir = tempDir(t);
  // A twin of /dev/zero, whose reading would give zero bytes instead of the file's.
  execFileSync('mknod', [path.join(dir, 'zero'), 'c', '1', '5']);
  fs.writeFileSync(path.join(dir, 'file'), 'plain');
  const root = openRootFor(t, dir);
  const dev = openRootFor(t, '/dev');
  for (const [parent, name] of [[root, 'zero'], [dev, 'null'], [dev, 'zero']]) {
    expectError(() => addon.openEntry(parent, name), 'Unsupported native child', 'EINVAL');
    expectError(() => addon.openChild(parent, name, false), 'Unsupported native child', 'EINVAL');
    expectError(() => addon.openChild(parent, name, true), 'Cannot open native child', 'EIO');
  }
  await startSwapper(t, dir, 'zero', 'file');
  const counts = { file: 0, refused: 0, stale: 0 };
  for (let attempt = 0; attempt < 20 && (counts.file === 0 || counts.refused === 0); attempt++) {
    for (const name of ['zero', 'file']) {
      const outcomes = openWhileSwapped(root, name, 'plain', 500);
      for (const key of Object.keys(counts)) counts[key] += outcomes[key];
    }
  }
  assert.ok(counts.file > 0 && counts.refused > 0, `both outcomes seen: ${JSON.stringify(counts)}`);
});

test('a file that may not be read fails at the open, as on Windows', { skip: LINUX_ONLY || NOT_ROOT }, (t) => {
  const dir = tempDir(t);
  fs.chmodSync(dir, 0o755);
  fs.writeFileSync(path.join(dir, 'secret'), 'secret', { mode: 0o600 });
  fs.writeFileSync(path.join(dir, 'open'), 'open', { mode: 0o644 });
  fs.mkdirSync(path.join(dir, 'closed'), { mode: 0o700 });
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    const root = addon.openRoot(${JSON.stringify(dir)});
    const outcome = (fn) => { try { fn(); return 'ok'; } catch (error) { return error.message + ' ' + error.code; } };
    console.log(JSON.stringify({
      secret: outcome(() => addon.openEntry(root, 'secret')),
      secretFile: outcome(() => addon.openChild(root, 'secret', false)),
      open: outcome(() => addon.read(addon.openEntry(root, 'open'), 10).toString()),
      closed: outcome(() => addon.openEntry(root, 'closed')),
      closedDirectory: outcome(() => addon.openChild(root, 'closed', true)),
    }));`;
  const result = spawnSync(process.execPath, ['-e', script], { uid: 65534, gid: 65534, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    secret: 'Cannot open native child EACCES',
    secretFile: 'Cannot open native child EACCES',
    open: 'ok',
    closed: 'Cannot open native child EACCES',
    closedDirectory: 'Cannot open native child EACCES',
  });
});

test('a last-write time far beyond 64-bit signed ticks converts modulo 2^64', { skip: LINUX_ONLY || NO_SHM }, (t) => {
  // tmpfs keeps 64-bit seconds; ext4 stops in 2446.
  const dir = fs.mkdtempSync('/dev/shm/corvane-');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const root = openRootFor(t, dir);
  const MODULUS = 1n << 64n;
  for (const seconds of [1e12, 4e12, -2e10]) {
    const name = `at-${seconds}`;
    fs.writeFileSync(path.join(dir, name), '');
    fs.utimesSync(path.join(dir, name), 0, seconds);
    const actual = fs.statSync(path.join(dir, name), { bigint: true });
    const ticks = ((actual.mtimeNs / 1000000000n + 11644473600n) * 10000000n +
      (actual.mtimeNs % 1000000000n) / 100n) % MODULUS;
    const expected = (((ticks + MODULUS) % MODULUS) * 100n + 6802270473709551616n) % MODULUS;
    const handle = addon.openEntry(root, name);
    assert.equal(addon.stat(handle).mtime, String(expected), name);
    addon.close(handle);
  }
});

test('openRoot resolves its path as the kernel does and opens the final component as itself', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'real', 'inner'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'file'), 'plain');
  fs.symlinkSync(path.join(dir, 'real', 'inner'), path.join(dir, 'link'));
  // Joined as text: path.join would resolve ".." lexically itself.
  const inoOf = (name) => String(fs.statSync(`${dir}/${name}`, { bigint: true }).ino);
  // ".." after a link is the parent of the link's target, as fs.statSync
  // sees it; a text resolution would have given dir itself.
  const opened = [
    ['link/..', 'real'],
    ['link/../..', '.'],
    ['link/.', 'real/inner'],
    ['link/./', 'real/inner'],
    ['real/inner/../inner', 'real/inner'],
  ];
  for (const [form, expected] of opened) {
    assert.equal(inoOf(form), inoOf(expected), `fs.statSync agrees on ${form}`);
    const handle = addon.openRoot(`${dir}/${form}`);
    assert.equal(addon.stat(handle).ino, inoOf(expected), form);
    addon.close(handle);
  }
  // Trailing separators never make the kernel follow the final link.
  for (const form of ['link', 'link/', 'link///']) {
    expectError(() => addon.openRoot(`${dir}/${form}`), 'Unsafe native directory', 'EINVAL');
  }
  // A component on the way that is missing or no directory stops the path,
  // whatever ".." comes after it.
  for (const form of ['missing/../real', 'file/../real', 'file/']) {
    const expected = form === 'file/' ? ['Unsafe native directory', 'EINVAL'] : ['Cannot open native directory', 'ENOENT'];
    expectError(() => addon.openRoot(`${dir}/${form}`), ...expected);
  }
  expectError(() => addon.openRoot(''), 'Cannot open native directory', 'ENOENT');
});

// A deletion that fails is reported as it failed: no error number of Linux
// stands for a request the system does not know, so no other form of the
// deletion is ever tried after it.
test('a deletion whose move fails with EINVAL fails once, with the entry intact', { skip: LINUX_ONLY }, (t) => {
  const faults = path.join(path.dirname(addonPath), 'corvane_faults.so');
  if (!fs.existsSync(faults)) return t.skip(`the fault library is not built next to ${addonPath}`);
  const base = tempDir(t);
  const dir = path.join(base, 'dir');
  const report = path.join(base, 'report');
  // One removal in a process of its own with the library preloaded: its
  // outcome and the module's system calls, in order.
  const removeWithFault = (isDirectory, env) => {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir);
    if (isDirectory) fs.mkdirSync(path.join(dir, 'victim'));
    else fs.writeFileSync(path.join(dir, 'victim'), 'kept');
    const root = addon.openRoot(dir);
    const handle = addon.openChild(root, 'victim', isDirectory);
    const identity = addon.stat(handle);
    addon.close(handle);
    addon.close(root);
    const preload = [faults, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':');
    const run = spawnSync(process.execPath, [path.join(repo, 'test', 'fixtures', 'remove-fault-run.js'),
      addonPath, dir, 'victim', String(isDirectory), JSON.stringify(identity)], {
      encoding: 'utf8',
      env: {
        ...process.env,
        ...env,
        LD_PRELOAD: preload,
        ASAN_OPTIONS: process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '',
        CORVANE_FAULT_REPORT: report,
      },
    });
    assert.equal(run.status, 0, run.stderr);
    const calls = fs.readFileSync(report, 'utf8').split('\n').filter(Boolean);
    fs.unlinkSync(report);
    return { outcome: JSON.parse(run.stdout), calls };
  };
  for (const isDirectory of [false, true]) {
    const clean = removeWithFault(isDirectory, { CORVANE_FAULT_AT: '0' });
    assert.equal(clean.outcome.removed, true, JSON.stringify(clean));
    const { outcome, calls } = removeWithFault(isDirectory, { CORVANE_FAULT_NAME: 'renameat2', CORVANE_FAULT_ERRNO: '22' });
    const label = `${isDirectory ? 'directory' : 'file'}: ${JSON.stringify(outcome)} after ${calls.join(' ')}`;
    assert.deepEqual([outcome.message, outcome.code], ['Native relative deletion failed', 'EIO'], label);
    assert.ok(calls.some((line) => /^injected \d+ renameat2$/.test(line)), label);
    // One private directory made, one move tried, and the private directory
    // removed again: nothing was tried a second time.
    const count = (name) => calls.filter((line) => line === name).length;
    assert.deepEqual([count('getrandom'), count('mkdirat'), count('renameat2'), count('rmdir'), count('unlinkat')],
      [1, 1, 1, 1, 0], label);
    assert.equal(outcome.after - outcome.before, clean.outcome.after - clean.outcome.before, `descriptor left open: ${label}`);
    assert.deepEqual(fs.readdirSync(dir), ['victim'], label);
    if (!isDirectory) assert.equal(fs.readFileSync(path.join(dir, 'victim'), 'utf8'), 'kept');
  }
});
