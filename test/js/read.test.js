'use strict';
// Bounded reads: read and readChunk on real files, their bounds, the admission
// tests, and the refusal of files that change while they are read.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon, openRootFor, isLinux, isWine, wineMajor, expectError, tempDir, assertNoDescriptorLeak, failing,
  LINUX_ONLY,
} = require('./helpers');

const MAX_READ_BYTES = 67108864;
const MAX_CHUNK_BYTES = 65536;
// Node.js 18 and 20 unlink with the classic disposition, and Wine 8 knows no
// other: the name stays while another handle is open. Node.js 22 on ask for
// POSIX semantics, which Wine 10 runs.
const WINE_DEFERRED_UNLINK = isWine &&
  (wineMajor < 10 || Number(process.versions.node.split('.')[0]) < 22) &&
  'limited by Wine 8 and by Node.js before 22: a link unlinked while another handle on the file is open stays until that handle closes';
const CHANGED = ['Native file changed during read', 'ESTALE'];

function openFile(t, root, name) {
  const handle = addon.openChild(root, name, false);
  t.after(() => addon.close(handle));
  return handle;
}

// The whole file through readChunk, one chunk after another.
function readByChunks(handle, size) {
  const parts = [];
  for (let offset = 0; offset < size; offset += MAX_CHUNK_BYTES) {
    parts.push(addon.readChunk(handle, offset, MAX_CHUNK_BYTES));
  }
  return Buffer.concat(parts);
}

test('read and readChunk return the bytes of files of every size', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  for (const size of [0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 7]) {
    const content = crypto.randomBytes(size);
    const name = `file-${size}`;
    fs.writeFileSync(path.join(dir, name), content);
    const handle = openFile(t, root, name);
    const whole = addon.read(handle, size);
    assert.ok(Buffer.isBuffer(whole));
    assert.ok(whole.equals(content), `read of ${size} bytes`);
    // The position left by one call does not matter to the next.
    assert.ok(addon.read(handle, MAX_READ_BYTES).equals(content), `second read of ${size} bytes`);
    assert.ok(readByChunks(handle, size).equals(content), `chunks of ${size} bytes`);
    if (size > 0) {
      expectError(() => addon.read(handle, size - 1), 'Unsafe native read', 'EINVAL');
    }
  }
});

test('the limit, the chunk length and the offset are bounded', (t) => {
  const dir = tempDir(t);
  const content = crypto.randomBytes(1000);
  fs.writeFileSync(path.join(dir, 'file'), content);
  fs.writeFileSync(path.join(dir, 'empty'), '');
  const root = openRootFor(t, dir);
  const file = openFile(t, root, 'file');
  const empty = openFile(t, root, 'empty');
  const size = content.length;

  assert.equal(addon.read(empty, MAX_READ_BYTES).length, 0);
  assert.equal(addon.read(empty, 0).length, 0);
  // The limit is judged before the file is looked at, even for an empty file.
  expectError(() => addon.read(empty, MAX_READ_BYTES + 1), 'Invalid native read limit', 'EINVAL');
  expectError(() => addon.read(empty, -1), 'Invalid native read limit', 'EINVAL');
  assert.equal(addon.readChunk(empty, 0, 100).length, 0);

  const chunks = [
    // [offset, length, expected bytes]
    [0, MAX_CHUNK_BYTES, content],
    [0, 0, Buffer.alloc(0)],
    [size - 10, MAX_CHUNK_BYTES, content.subarray(size - 10)],
    [size, MAX_CHUNK_BYTES, Buffer.alloc(0)],
    [size, 0, Buffer.alloc(0)],
    [17, 100, content.subarray(17, 117)],
  ];
  for (const [offset, length, expected] of chunks) {
    assert.ok(addon.readChunk(file, offset, length).equals(expected), `readChunk(${offset}, ${length})`);
  }
  expectError(() => addon.readChunk(file, size + 1, 1), 'Unsafe native chunk read', 'EINVAL');
  expectError(() => addon.readChunk(file, 2 ** 32 - 1, 1), 'Unsafe native chunk read', 'EINVAL');
  expectError(() => addon.readChunk(file, 0, MAX_CHUNK_BYTES + 1), 'Invalid native chunk limit', 'EINVAL');
});

test('arguments are judged in order, before the file is looked at', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'abc');
  const root = openRootFor(t, dir);
  const file = openFile(t, root, 'file');
  const closed = addon.openChild(root, 'file', false);
  addon.close(closed);

  for (const bad of ['1', true, undefined, null, {}, 10n]) {
    expectError(() => addon.read(file, bad), 'Invalid native read limit', 'EINVAL');
    // An invalid offset is reported before the length is looked at.
    expectError(() => addon.readChunk(file, bad, 'not a length'), 'Invalid native chunk limit', 'EINVAL');
    expectError(() => addon.readChunk(file, 0, bad), 'Invalid native chunk limit', 'EINVAL');
  }
  // A bad number is refused before the kind of the handle is looked at, and
  // the handle before the numbers.
  expectError(() => addon.read(root, MAX_READ_BYTES + 1), 'Invalid native read limit', 'EINVAL');
  expectError(() => addon.readChunk(root, 0, MAX_CHUNK_BYTES + 1), 'Invalid native chunk limit', 'EINVAL');
  for (const handle of [closed, 5, {}]) {
    expectError(() => addon.read(handle, 'x'), 'Native resource is unavailable', 'EINVAL');
    expectError(() => addon.readChunk(handle, 'x', 'y'), 'Native resource is unavailable', 'EINVAL');
  }
  expectError(() => addon.read(file), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.read(file, 1, 2), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.readChunk(file, 0), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.readChunk(file, 0, 1, 2), 'Invalid native arguments', 'EINVAL');
});

test('numbers are taken whole or refused, never wrapped or clamped', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'abc');
  const root = openRootFor(t, dir);
  const file = openFile(t, root, 'file');
  const LIMIT = ['Invalid native read limit', 'EINVAL'];
  const CHUNK = ['Invalid native chunk limit', 'EINVAL'];
  const UNSAFE = ['Unsafe native read', 'EINVAL'];
  const BEYOND = ['Unsafe native chunk read', 'EINVAL'];
  // [value, read(file, value), readChunk(file, value, 2), readChunk(file, 0, value)]:
  // a string is the content returned, a pair the error thrown.
  const table = [
    [NaN, LIMIT, CHUNK, CHUNK],
    [Infinity, LIMIT, CHUNK, CHUNK],
    [-Infinity, LIMIT, CHUNK, CHUNK],
    [-1, LIMIT, CHUNK, CHUNK],
    [-0, UNSAFE, 'ab', ''],
    [1.5, UNSAFE, 'bc', 'a'],
    [3.99, 'abc', '', 'abc'],
    [2 ** 32 - 1, LIMIT, BEYOND, CHUNK],
    [2 ** 32, LIMIT, BEYOND, CHUNK],
    [2 ** 32 + 1, LIMIT, BEYOND, CHUNK],
    [2 ** 53 - 1, LIMIT, BEYOND, CHUNK],
    [2 ** 53, LIMIT, CHUNK, CHUNK],
    [-(2 ** 32) + 1, LIMIT, CHUNK, CHUNK],
  ];
  for (const [value, ...expected] of table) {
    const calls = [
      () => addon.read(file, value), () => addon.readChunk(file, value, 2),
      () => addon.readChunk(file, 0, value),
    ];
    for (const [i, call] of calls.entries()) {
      if (typeof expected[i] === 'string') {
        assert.equal(call().toString(), expected[i], `call ${i} with ${value}`);
      } else {
        expectError(call, ...expected[i]);
      }
    }
  }
});

test('directories and files with a second link are not read', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'linked'), 'shared bytes');
  fs.linkSync(path.join(dir, 'linked'), path.join(dir, 'second-link'));
  fs.mkdirSync(path.join(dir, 'sub'));
  const root = openRootFor(t, dir);
  const sub = addon.openChild(root, 'sub', true);
  t.after(() => addon.close(sub));
  const linked = openFile(t, root, 'linked');
  for (const handle of [root, sub, linked]) {
    expectError(() => addon.read(handle, 100), 'Unsafe native read', 'EINVAL');
    expectError(() => addon.readChunk(handle, 0, 100), 'Unsafe native chunk read', 'EINVAL');
  }
});

test('the link count is judged at each call', { skip: WINE_DEFERRED_UNLINK }, (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'one link');
  const root = openRootFor(t, dir);
  const handle = openFile(t, root, 'file');
  assert.equal(addon.read(handle, 100).toString(), 'one link');
  fs.linkSync(path.join(dir, 'file'), path.join(dir, 'second-link'));
  expectError(() => addon.read(handle, 100), 'Unsafe native read', 'EINVAL');
  expectError(() => addon.readChunk(handle, 0, 3), 'Unsafe native chunk read', 'EINVAL');
  fs.unlinkSync(path.join(dir, 'second-link'));
  assert.equal(addon.readChunk(handle, 4, 100).toString(), 'link');
  // With no name left at all the file is no longer a file of the directory.
  fs.unlinkSync(path.join(dir, 'file'));
  expectError(() => addon.read(handle, 100), 'Unsafe native read', 'EINVAL');
});

test('any byte of a file beyond 4 GiB is reached by its 64-bit offset', (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'sparse');
  const size = 2 ** 33 + 16;
  fs.writeFileSync(file, '');
  fs.truncateSync(file, size);
  const fd = fs.openSync(file, 'r+');
  // Distinct bytes just below and above 2^32, and at the far end.
  fs.writeSync(fd, Buffer.from('0123456789abcdefghij'), 0, 20, 2 ** 32 - 10);
  fs.writeSync(fd, Buffer.from('the end'), 0, 7, size - 7);
  fs.closeSync(fd);
  const root = openRootFor(t, dir);
  const handle = openFile(t, root, 'sparse');
  const chunks = [
    // [offset, length, expected]: an offset taken modulo 2^32 would read zeros.
    [2 ** 32 - 1, MAX_CHUNK_BYTES, '9abcdefghij' + '\0'.repeat(MAX_CHUNK_BYTES - 11)],
    [2 ** 32 - 10, 5, '01234'],
    [2 ** 32, 4, 'abcd'],
    [2 ** 32 + 5, 4, 'fghi'],
    [size - 7, MAX_CHUNK_BYTES, 'the end'],
    [size, 1, ''],
    [5, 4, '\0\0\0\0'],
  ];
  for (const [offset, length, expected] of chunks) {
    assert.equal(addon.readChunk(handle, offset, length).toString('latin1'), expected, `at ${offset}`);
  }
  expectError(() => addon.readChunk(handle, size + 1, 1), 'Unsafe native chunk read', 'EINVAL');
  expectError(() => addon.readChunk(handle, -4294967291, 4), 'Invalid native chunk limit', 'EINVAL');
  expectError(() => addon.read(handle, MAX_READ_BYTES), 'Unsafe native read', 'EINVAL');
});

test('a read that overlaps a change is refused, never torn', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'changing');
  const base = 256 * 1024;
  fs.writeFileSync(file, Buffer.alloc(base, 1));
  const root = openRootFor(t, dir);
  const handle = openFile(t, root, 'changing');
  const writer = spawn(process.execPath, [path.join(__dirname, '..', 'fixtures', 'rewrite-loop.js'), file, String(base), '60000'], {
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => writer.on('exit', resolve));
  t.after(async () => {
    writer.kill();
    await exited;
  });
  // Let the writer start before counting.
  await new Promise((resolve) => setTimeout(resolve, isLinux ? 200 : 1500));

  const outcomes = {
    read: { whole: 0, refused: 0 }, readChunk: { whole: 0, refused: 0 }, readInto: { whole: 0, refused: 0 },
  };
  const reused = Buffer.alloc(MAX_CHUNK_BYTES);
  const calls = [
    ['read', () => addon.read(handle, MAX_READ_BYTES)],
    ['readChunk', () => addon.readChunk(handle, 0, MAX_CHUNK_BYTES)],
    ['readInto', () => reused.subarray(0, addon.readInto(handle, reused, 0))],
  ];
  for (let round = 0; round < 30000; round++) {
    const [label, call] = calls[round % 3];
    let bytes = null;
    try {
      bytes = call();
    } catch (error) {
      assert.deepEqual([error.message, error.code], CHANGED, `${label}: ${error.message}`);
      outcomes[label].refused++;
    }
    if (bytes !== null) {
      // One state of the file: a single generation, never bytes of two.
      const value = bytes.length > 0 ? bytes[0] : 0;
      for (let at = 0; at < bytes.length; at++) {
        if (bytes[at] !== value) assert.fail(`${label} returned bytes of two generations at ${at}`);
      }
      outcomes[label].whole++;
    }
    const enough = Object.values(outcomes).every((o) => o.whole >= 20 && o.refused >= 20);
    if (enough) break;
  }
  t.diagnostic(JSON.stringify(outcomes));
  // Both outcomes must have happened, or the test has shown nothing.
  for (const [label, counted] of Object.entries(outcomes)) {
    assert.ok(counted.refused > 0, `${label} never overlapped a change`);
    assert.ok(counted.whole > 0, `${label} never met a quiet file`);
  }
});

// readInto: readChunk into the caller's Uint8Array, as many bytes as it holds
// and at most one chunk, from its first element; the number read comes back.
test('readInto reads into the caller\'s array up to its length and one chunk, and refuses anything else', (t) => {
  const dir = tempDir(t);
  const size = 3 * MAX_CHUNK_BYTES + 17;
  const content = crypto.randomBytes(size);
  fs.writeFileSync(path.join(dir, 'file'), content);
  fs.writeFileSync(path.join(dir, 'empty'), '');
  const root = openRootFor(t, dir);
  const file = openFile(t, root, 'file');
  const empty = openFile(t, root, 'empty');
  const backing = new ArrayBuffer(2 * MAX_CHUNK_BYTES + 8);
  // [array, offset, bytes expected from offset]
  const cases = [
    [Buffer.alloc(100), 0, 100],
    [new Uint8Array(MAX_CHUNK_BYTES), MAX_CHUNK_BYTES, MAX_CHUNK_BYTES],
    [new Uint8Array(2 * MAX_CHUNK_BYTES), 5, MAX_CHUNK_BYTES],
    [new Uint8Array(backing, 8, 1000), 12345, 1000],
    [Buffer.alloc(MAX_CHUNK_BYTES), size - 10, 10],
    [Buffer.alloc(10), size, 0],
    [new Uint8Array(0), 0, 0],
    [new Uint8Array(1), 2 ** 40, null],
  ];
  for (const [array, offset, expected] of cases) {
    const label = `${array.constructor.name}(${array.length}) at ${offset}`;
    if (expected === null) {
      expectError(() => addon.readInto(file, array, offset), 'Unsafe native chunk read', 'EINVAL');
      continue;
    }
    array.fill(0xee);
    assert.equal(addon.readInto(file, array, offset), expected, label);
    assert.ok(Buffer.from(array.buffer, array.byteOffset, expected).equals(content.subarray(offset, offset + expected)), label);
    // Nothing past the bytes read is written.
    assert.ok(array.subarray(expected).every((byte) => byte === 0xee), label);
  }
  assert.equal(addon.readInto(empty, Buffer.alloc(4), 0), 0);
  expectError(() => addon.readInto(empty, Buffer.alloc(4), 1), 'Unsafe native chunk read', 'EINVAL');
  for (const bad of [new Uint16Array(4), new Int8Array(4), new Uint8ClampedArray(4), new DataView(new ArrayBuffer(4)),
    new ArrayBuffer(4), [1, 2], 'text', null, undefined, 4]) {
    expectError(() => addon.readInto(file, bad, 0), 'Invalid native buffer', 'EINVAL');
  }
  for (const bad of [-1, 2 ** 53, Infinity, NaN, '0', null]) {
    expectError(() => addon.readInto(file, Buffer.alloc(4), bad), 'Invalid native chunk limit', 'EINVAL');
  }
  // The arguments are judged in order, the handle first.
  expectError(() => addon.readInto(root, Buffer.alloc(4), 0), 'Unsafe native chunk read', 'EINVAL');
  const closed = addon.openChild(root, 'file', false);
  addon.close(closed);
  expectError(() => addon.readInto(closed, 'not an array', 'x'), 'Native resource is unavailable', 'EINVAL');
  expectError(() => addon.readInto(file, 4, 'x'), 'Invalid native buffer', 'EINVAL');
  expectError(() => addon.readInto(file, Buffer.alloc(4)), 'Invalid native arguments', 'EINVAL');
  if (isLinux) assertNoDescriptorLeak(() => addon.readInto(file, Buffer.alloc(16), 0));
});

test('failing reads leave no descriptor behind', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'abc');
  fs.writeFileSync(path.join(dir, 'linked'), 'abc');
  fs.linkSync(path.join(dir, 'linked'), path.join(dir, 'second-link'));
  const root = openRootFor(t, dir);
  const file = openFile(t, root, 'file');
  const linked = openFile(t, root, 'linked');
  const calls = [
    () => addon.read(root, 10),
    () => addon.read(file, 2),
    () => addon.read(file, MAX_READ_BYTES + 1),
    () => addon.read(linked, 10),
    () => addon.readChunk(root, 0, 1),
    () => addon.readChunk(file, 4, 1),
    () => addon.readChunk(file, 'x', 1),
    () => addon.readChunk(linked, 0, 1),
    () => addon.readInto(file, Buffer.alloc(1), 4),
    () => addon.readInto(linked, Buffer.alloc(1), 0),
  ];
  for (const call of calls) assertNoDescriptorLeak(failing(call));
});
