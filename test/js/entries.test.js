'use strict';
// Directory listing: entries returns the names of an open directory as the
// UTF-16 units the file system holds, without "." and "..", up to 100000.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon, openRootFor, isLinux, isWine, expectError, tempDir, assertNoDescriptorLeak, failing,
  LINUX_ONLY,
} = require('./helpers');

const MAX_DIRECTORY_ENTRIES = 100000;
const WINE_CACHED_LISTING = isWine &&
  'limited by Wine: a restarted listing on the same handle repeats the names it read first';
// Making 100000 files takes seconds on Linux and minutes under Wine.
const BIG_SKIP = !isLinux && process.env.CORVANE_BIG_TESTS !== '1' &&
  'making 100000 files is slow here; set CORVANE_BIG_TESTS=1 to run it';

const sorted = (names) => [...names].sort();

test('names are listed without "." and ".."', (t) => {
  const dir = tempDir(t);
  const empty = addon.openRoot(dir);
  assert.deepEqual(addon.entries(empty), []);
  addon.close(empty);
  const names = ['...', '.a', 'a.', '..b', 'plain', 'with space', 'x'.repeat(200)];
  for (const name of names) fs.writeFileSync(path.join(dir, name), name);
  fs.mkdirSync(path.join(dir, 'sub'));
  const root = openRootFor(t, dir);
  const listed = addon.entries(root);
  assert.ok(listed.every((name) => typeof name === 'string'));
  assert.deepEqual(sorted(listed), sorted([...names, 'sub']));
  // Every call lists from the beginning, in the file system's order.
  assert.deepEqual(addon.entries(root), listed);
  const sub = addon.openChild(root, 'sub', true);
  t.after(() => addon.close(sub));
  assert.deepEqual(addon.entries(sub), []);
});

test('every call lists the directory as it is now', { skip: WINE_CACHED_LISTING }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  assert.deepEqual(addon.entries(root), []);
  fs.writeFileSync(path.join(dir, 'new'), '');
  assert.deepEqual(addon.entries(root), ['new']);
  fs.renameSync(path.join(dir, 'new'), path.join(dir, 'renamed'));
  assert.deepEqual(addon.entries(root), ['renamed']);
  fs.unlinkSync(path.join(dir, 'renamed'));
  assert.deepEqual(addon.entries(root), []);
});

test('names beyond ASCII arrive as their UTF-16 units', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const names = ['\u00e9t\u00e9', '\u65e5\u672c\u8a9e', '\u{1F600}-emoji', '\u0130', 'e\u0301', '\u00c5ngstr\u00f6m'];
  for (const name of names) fs.writeFileSync(path.join(dir, name), '');
  // No normalisation: the decomposed "e\u0301" stays apart from any composed form.
  assert.deepEqual(sorted(addon.entries(root)), sorted(names));
  assert.deepEqual(sorted(addon.entries(root)), sorted(fs.readdirSync(dir)));
});

test('bytes that are not UTF-8 keep one distinct unit each', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  const cases = [
    // [name bytes, listed name]
    [[0x61, 0xff], 'a\udcff'],
    [[0x61, 0xfe], 'a\udcfe'],
    [[0x61, 0xc3], 'a\udcc3'],
    [[0x61, 0xc3, 0xa9], 'a\u00e9'],
    [[0xc3, 0x28], '\udcc3('],
    [[0xed, 0xa0, 0x80], '\udced\udca0\udc80'],
    [[0xc0, 0xaf], '\udcc0\udcaf'],
    [[0xf0, 0x9f, 0x98, 0x80, 0x80], '\u{1F600}\udc80'],
  ];
  for (const [bytes] of cases) fs.writeFileSync(Buffer.concat([Buffer.from(`${dir}/`), Buffer.from(bytes)]), '');
  assert.deepEqual(sorted(addon.entries(root)), sorted(cases.map(([, name]) => name)));
});

test('a directory larger than one listing buffer is listed whole, each name once', (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  // Names of many lengths, so that the buffers break at every kind of record.
  const names = [];
  for (let i = 0; i < 3000; i++) names.push(`${i}-${'n'.repeat(i % 200)}`);
  for (const name of names) fs.writeFileSync(path.join(dir, name), '');
  const listed = addon.entries(root);
  assert.equal(listed.length, names.length);
  assert.deepEqual(sorted(listed), sorted(names));
  assert.deepEqual(addon.entries(root), listed);
});

test('handles that are not directories are refused', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'abc');
  const root = openRootFor(t, dir);
  const file = addon.openChild(root, 'file', false);
  t.after(() => addon.close(file));
  expectError(() => addon.entries(file), 'Native directory listing failed', 'EIO');
  const closed = addon.openRoot(dir);
  addon.close(closed);
  for (const handle of [closed, 7, 'dir', {}]) {
    expectError(() => addon.entries(handle), 'Native resource is unavailable', 'EINVAL');
  }
  expectError(() => addon.entries(), 'Invalid native arguments', 'EINVAL');
  expectError(() => addon.entries(root, root), 'Invalid native arguments', 'EINVAL');
});

test('a directory removed after it was opened cannot be listed', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'gone'));
  const root = openRootFor(t, dir);
  const gone = addon.openChild(root, 'gone', true);
  t.after(() => addon.close(gone));
  fs.rmdirSync(path.join(dir, 'gone'));
  expectError(() => addon.entries(gone), 'Native directory listing failed', 'ENOENT');
});

test('100000 names are listed, the 100001st is refused', { skip: BIG_SKIP }, (t) => {
  const dir = tempDir(t);
  const root = openRootFor(t, dir);
  for (let i = 0; i < MAX_DIRECTORY_ENTRIES; i++) fs.closeSync(fs.openSync(path.join(dir, String(i)), 'w'));
  const listed = addon.entries(root);
  assert.equal(listed.length, MAX_DIRECTORY_ENTRIES);
  assert.equal(new Set(listed).size, MAX_DIRECTORY_ENTRIES);
  fs.writeFileSync(path.join(dir, 'one more'), '');
  expectError(() => addon.entries(root), 'Native directory exceeds limit', 'E2BIG');
  // Removing a name brings the directory back within the limit.
  fs.unlinkSync(path.join(dir, '0'));
  assert.equal(addon.entries(root).length, MAX_DIRECTORY_ENTRIES);
});

test('failing listings leave no descriptor behind', { skip: LINUX_ONLY }, (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), 'abc');
  fs.mkdirSync(path.join(dir, 'gone'));
  const root = openRootFor(t, dir);
  const file = addon.openChild(root, 'file', false);
  const gone = addon.openChild(root, 'gone', true);
  t.after(() => {
    addon.close(file);
    addon.close(gone);
  });
  fs.rmdirSync(path.join(dir, 'gone'));
  for (const call of [() => addon.entries(file), () => addon.entries(gone), () => addon.entries(7)]) {
    assertNoDescriptorLeak(failing(call));
  }
});
