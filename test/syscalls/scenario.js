'use strict';
// The calls that strace-check.sh watches, and the report on what it saw.
//   node scenario.js run <addon> <directory>   makes the fixture and calls, each
//                                              between two marker system calls
//   node scenario.js report <trace> <directory>  counts the system calls and
//                                              heap calls of each call
const fs = require('node:fs');
const path = require('node:path');

const NAMES = 5000;
const FILE_BYTES = 1024 * 1024;
// The bytes of kernel records that the Linux side's listing asks for at once.
const LISTING_BATCH_BYTES = 16384;

// The fault injector's report of one allocation of the module, as the trace
// shows its write() to standard error.
const HEAP_REPORT = /^2, "(malloc|calloc|realloc)\\n"/;

// A marker the trace shows as one access() of a path that does not exist.
function mark(edge, label) {
  fs.existsSync(`/corvane-strace-mark/${edge}/${label}`);
}

function watched(label, fn) {
  mark('begin', label);
  const result = fn();
  mark('end', label);
  return result;
}

function run(addonPath, dir) {
  const addon = require(addonPath);
  fs.mkdirSync(path.join(dir, 'many'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'empty'), { recursive: true });
  for (let i = 0; i < NAMES; i++) fs.writeFileSync(path.join(dir, 'many', `entry-${String(i).padStart(5, '0')}`), '');
  fs.writeFileSync(path.join(dir, 'file'), Buffer.alloc(FILE_BYTES, 7));
  fs.writeFileSync(path.join(dir, 'victim'), 'delete me');
  fs.writeFileSync(path.join(dir, 'second'), 'delete me too');
  const root = watched('openRoot', () => addon.openRoot(dir));
  const many = addon.openChild(root, 'many', true);
  const empty = addon.openChild(root, 'empty', true);
  const file = addon.openChild(root, 'file', false);
  const victim = watched('openEntry', () => addon.openEntry(root, 'victim'));
  const identity = addon.stat(victim);
  addon.close(victim);
  const second = addon.openChild(root, 'second', false);
  const secondIdentity = addon.stat(second);
  addon.close(second);
  const listed = watched('entries-many', () => addon.entries(many));
  watched('entries-empty', () => addon.entries(empty));
  const whole = watched('read', () => addon.read(file, FILE_BYTES));
  const chunk = watched('readChunk', () => addon.readChunk(file, 100000, 65536));
  watched('remove', () => addon.remove(root, 'victim', false, identity));
  watched('remove-again', () => addon.remove(root, 'second', false, secondIdentity));
  const packed = watched('list-many', () => addon.list(many));
  fs.mkdirSync(path.join(dir, 'tree', 'sub'), { recursive: true });
  for (let i = 0; i < 10; i++) fs.writeFileSync(path.join(dir, 'tree', 'sub', `f${i}`), '');
  const tree = addon.openChild(root, 'tree', true);
  const treeIdentity = addon.stat(tree);
  addon.close(tree);
  watched('removeTree', () => addon.removeTree(root, 'tree', treeIdentity));
  watched('close-root', () => addon.close(root));
  if (packed[0] !== NAMES) throw new Error('list did not list every name');
  if (listed.length !== NAMES || whole.length !== FILE_BYTES || chunk.length !== 65536) {
    throw new Error('the calls did not return what they should');
  }
}

// The getdents64 batches of the listing: each takes as many kernel records as
// fit into its buffer, and a kernel record is the 19-byte header and the name
// with its NUL, rounded up to 8 bytes; "." and ".." included.
function batchesFor(names) {
  const BATCH_BYTES = LISTING_BATCH_BYTES;
  let batches = 1;
  let used = 0;
  for (const name of ['.', '..', ...names]) {
    const bytes = (19 + Buffer.byteLength(name) + 1 + 7) & ~7;
    if (used + bytes > BATCH_BYTES) {
      batches++;
      used = 0;
    }
    used += bytes;
  }
  return batches;
}

function report(tracePath, dir) {
  const windows = new Map();
  let open = null;
  for (const line of fs.readFileSync(tracePath, 'utf8').split('\n')) {
    const match = /^(\d+)\s+(\w+)\((.*)$/.exec(line);
    if (match === null) continue;
    const [, pid, call, rest] = match;
    const marker = /\/corvane-strace-mark\/(begin|end)\/([\w-]+)/.exec(rest);
    if (marker !== null) {
      open = marker[1] === 'begin' ? { pid, label: marker[2], counts: {} } : null;
      if (open !== null) windows.set(open.label, open);
      continue;
    }
    if (open === null || pid !== open.pid) continue;
    const key = call === 'write' && HEAP_REPORT.test(rest) ? 'heap calls of corvane.node' : call;
    open.counts[key] = (open.counts[key] || 0) + 1;
  }
  const names = fs.readdirSync(path.join(dir, 'many'));
  const batches = batchesFor(names);
  const count = (label, key) => (windows.get(label)?.counts[key]) || 0;
  // Exactly these system calls (heap reports aside), each that many times.
  const only = (label, expected) => {
    const seen = Object.entries(windows.get(label)?.counts || {}).filter(([key]) => !key.startsWith('heap'));
    return seen.length === Object.keys(expected).length && seen.every(([key, n]) => expected[key] === n);
  };
  const checks = [
    ['openRoot of a directory is one open, which checks the kind, the link and the read permission itself',
      only('openRoot', { openat: 1 })],
    // The fcntl keeps a duplicate of the directory's descriptor, by which
    // the file is reopened for reading where /proc is not mounted.
    ['openEntry of a file opens it as a path, keeps its directory for a reopen without /proc, asks once whether it may be read, and learns kind and mount root from one statx',
      only('openEntry', { openat: 1, fcntl: 1, faccessat2: 1, statx: 1 })],
    [`entries of ${names.length} names reads them in ${batches} getdents64 that fit the buffer, one more finds the end, and needs no seek on a fresh handle`,
      count('entries-many', 'getdents64') === batches + 1 && count('entries-many', 'lseek') === 0],
    ['a later listing of the same handle seeks back to the start once',
      count('list-many', 'lseek') === 1],
    ['entries makes no heap allocation of its own', count('entries-many', 'heap calls of corvane.node') === 0],
    ['entries of an empty directory: one getdents64 fills the buffer, one finds the end',
      count('entries-empty', 'getdents64') === 2],
    ['read of an unchanged file makes one positioned read', count('read', 'pread64') === 1 && count('read', 'read') === 0],
    ['read makes no heap allocation of its own', count('read', 'heap calls of corvane.node') === 0],
    ['readChunk makes a snapshot, one positioned read and a snapshot, nothing else',
      count('readChunk', 'fstat') === 2 && count('readChunk', 'pread64') === 1 &&
      Object.keys(windows.get('readChunk')?.counts || {}).length === 2],
    ['readChunk makes no heap allocation of its own', count('readChunk', 'heap calls of corvane.node') === 0],
    [`list of ${names.length} names asks one statx per name and opens none`,
      count('list-many', 'statx') === names.length && count('list-many', 'openat') === 0 &&
      count('list-many', 'getdents64') === batches + 1],
    // The tree's entry is first opened as itself, since an entry that is no
    // directory is removed as itself; a directory is then opened to be listed.
    ['removeTree moves the tree once into a private directory and unlinks each entry relative to its directory: ' +
      'opens the entry as itself, then only the tree, the private directory and the one directory below',
      count('removeTree', 'mkdirat') === 1 && count('removeTree', 'renameat2') === 1 &&
      count('removeTree', 'unlinkat') === 10 + 1 + 1 + 1 && count('removeTree', 'openat') === 1 + 3],
    ['the first remove through a handle makes its private directory, moves the entry in, checks it there, unlinks and confirms it',
      only('remove', {
        openat: 2, faccessat2: 1, statx: 1, fstat: 6, geteuid: 2, getrandom: 1, mkdirat: 1, renameat2: 1, newfstatat: 1, unlinkat: 1, close: 1,
      })],
    ['the next remove through it reuses the private directory after one look that it is as left',
      only('remove-again', {
        openat: 1, faccessat2: 1, statx: 1, fstat: 6, geteuid: 1, renameat2: 1, newfstatat: 1, unlinkat: 1, close: 1,
      })],
    ['closing the handle removes its private directory, by name only while the name leads to it',
      only('close-root', { fstat: 1, newfstatat: 1, unlinkat: 1, close: 2 })],
  ];
  for (const [label, window] of windows) {
    const counts = Object.entries(window.counts).map(([key, n]) => `${key} ${n}`).join(', ');
    console.log(`${label.padEnd(14)} ${counts || '(no system calls)'}`);
  }
  console.log('');
  let failed = 0;
  for (const [text, holds] of checks) {
    console.log(`${holds ? 'ok    ' : 'not ok'} ${text}`);
    if (!holds) failed++;
  }
  process.exitCode = failed === 0 ? 0 : 1;
}

const [mode, first, second] = process.argv.slice(2);
if (mode === 'run') run(first, second);
else if (mode === 'report') report(first, second);
else throw new Error('usage: scenario.js run <addon> <directory> | report <trace> <directory>');
