'use strict';
// The corvane extractor (examples/extract.js) against the shapes of tar's
// path-escape advisories (CVE-2021-32803, -32804, -37701, -37712, -37713 and
// their kin in other extractors), each archive built here, beside a plain
// fs-based extractor that writes outside the target on the same archives.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { isWindows, isWine, tempDir } = require('./helpers');
const { extract } = require('../../examples/extract');
const { plainExtract } = require('../fixtures/plain-extract');

// One ustar header and its data blocks.
function header(name, { type = '0', size = 0, link = '' } = {}) {
  const block = Buffer.alloc(512);
  const put = (text, at, length) => block.write(text, at, length, 'utf8');
  put(name, 0, 100);
  put('0000644\0', 100, 8);
  put('0000000\0', 108, 8);
  put('0000000\0', 116, 8);
  put(`${size.toString(8).padStart(11, '0')}\0`, 124, 12);
  put('00000000000\0', 136, 12);
  put(type, 156, 1);
  put(link, 157, 100);
  put('ustar\0', 257, 6);
  put('00', 263, 2);
  block.fill(32, 148, 156);
  let sum = 0;
  for (const byte of block) sum += byte;
  put(`${sum.toString(8).padStart(6, '0')}\0 `, 148, 8);
  return block;
}

function tar(entries) {
  const blocks = [];
  for (const entry of entries) {
    const data = Buffer.from(entry.data || '');
    blocks.push(header(entry.name, { type: entry.type, size: data.length, link: entry.link }));
    if (data.length > 0) blocks.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}

// Every file below dir, by its path relative to dir.
function filesBelow(dir) {
  const found = [];
  for (const name of fs.readdirSync(dir)) {
    const full = path.join(dir, name);
    const status = fs.lstatSync(full);
    if (status.isDirectory()) found.push(...filesBelow(full).map((inner) => `${name}/${inner}`));
    else found.push(name);
  }
  return found.sort();
}

// Each shape: the archive (given where the outside folder is) and what the
// corvane extractor leaves in the target. links: the shape needs a link the
// plain extractor makes, which Wine cannot.
const SHAPES = [
  { name: 'a link to outside, then a file under the link\'s name', links: true,
    entries: (outside) => [{ name: 'escape', type: '2', link: outside }, { name: 'escape/planted', data: 'pwned' }],
    // The link is never made, so the file lands in a real directory inside.
    left: ['escape/planted'] },
  { name: 'a link to a file outside, then a file of the link\'s own name', links: true,
    entries: (outside) => [{ name: 'config', type: '2', link: path.join(outside, 'secret') }, { name: 'config', data: 'pwned' }],
    left: ['config'] },
  { name: 'a hard link to ../outside, then a file of its name', links: true,
    entries: (outside) => [{ name: 'hard', type: '1', link: `../${path.basename(outside)}/secret` }, { name: 'hard', data: 'pwned' }],
    left: ['hard'] },
  { name: 'a/../../x', entries: (outside) => [{ name: `a/../../${path.basename(outside)}/dotdot`, data: 'pwned' }, { name: 'a/kept', data: 'ok' }],
    left: ['a/kept'] },
  { name: 'an absolute name', entries: (outside) => [{ name: path.join(outside, 'absolute'), data: 'pwned' }], left: [] },
  { name: 'a directory link, then a directory and a file through it', links: true,
    entries: (outside) => [{ name: 'd', type: '2', link: outside }, { name: 'd/sub/', type: '5' }, { name: 'd/sub/f', data: 'pwned' }],
    left: ['d/sub/f'] },
];

// A link that another process planted in the target before the extraction
// (or while it runs) is refused as a directory and never written through.
test('extract: a link planted in the target beforehand is never entered or written through', { skip: (isWindows && 'shown on Linux only: Wine makes no links') }, (t) => {
  const { target, outside } = sandbox(t);
  fs.symlinkSync(outside, path.join(target, 'planted'));
  fs.symlinkSync(path.join(outside, 'secret'), path.join(target, 'file'));
  const { refused } = extract(tar([{ name: 'planted/x', data: 'pwned' }, { name: 'planted/', type: '5' },
    { name: 'file', data: 'pwned' }]), target);
  assert.deepEqual(refused.map((entry) => entry.name), ['planted/x', 'planted/', 'file']);
  assert.deepEqual(filesBelow(outside), ['secret']);
  assert.equal(fs.readFileSync(path.join(outside, 'secret'), 'utf8'), 'secret');
});

function sandbox(t) {
  const base = tempDir(t, 'corvane-extract-');
  const target = path.join(base, 'target');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(target);
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret'), 'secret');
  return { target, outside };
}

for (const shape of SHAPES) {
  test(`extract: ${shape.name}: nothing is written outside the target`, (t) => {
    const { target, outside } = sandbox(t);
    const archive = tar(shape.entries(outside));
    const { refused } = extract(archive, target);
    assert.ok(refused.length > 0, 'the escaping entry was refused');
    assert.deepEqual(filesBelow(outside), ['secret']);
    assert.equal(fs.readFileSync(path.join(outside, 'secret'), 'utf8'), 'secret');
    assert.deepEqual(filesBelow(target), shape.left);
    for (const name of shape.left) assert.ok(fs.lstatSync(path.join(target, name)).isFile(), `${name} is a plain file`);
  });

  test(`plain fs extractor: ${shape.name}: writes outside the target`, { skip: shape.links && isWine && 'limited by Wine: the plain extractor\'s links are not made' }, (t) => {
    const { target, outside } = sandbox(t);
    plainExtract(tar(shape.entries(outside)), target);
    const escaped = fs.readdirSync(outside).some((name) => name !== 'secret') ||
      fs.readFileSync(path.join(outside, 'secret'), 'utf8') !== 'secret' ||
      fs.readdirSync(outside).some((name) => fs.lstatSync(path.join(outside, name)).isDirectory());
    assert.ok(escaped, 'the plain extractor kept to the target');
  });
}

test('extract: names that fold onto an entry already extracted are refused, on Windows', (t) => {
  const { target, outside } = sandbox(t);
  const { extracted, refused } = extract(tar([{ name: 'A', data: 'first' }, { name: 'a/x', data: 'second' },
    { name: 'Dir/', type: '5' }, { name: 'dir/y', data: 'third' }, { name: 'README', data: 'r' }, { name: 'readme', data: 'R' }]), target);
  if (isWindows) {
    assert.deepEqual(extracted, ['A', 'Dir', 'README']);
    assert.deepEqual(refused.map((entry) => entry.name), ['a/x', 'dir/y', 'readme']);
  } else {
    // Linux names are case-sensitive: each is its own entry.
    assert.deepEqual(refused, []);
    assert.deepEqual(filesBelow(target), ['A', 'README', 'a/x', 'dir/y', 'readme']);
  }
  assert.deepEqual(filesBelow(outside), ['secret']);
});

test('extract: an ordinary archive is extracted whole, with its directories and empty files', (t) => {
  const { target } = sandbox(t);
  const big = 'x'.repeat(70000);
  const { extracted, refused } = extract(tar([{ name: 'top/', type: '5' }, { name: 'top/a.txt', data: 'alpha' },
    { name: './top/deep/er/b.bin', data: big }, { name: 'empty' }, { name: 'top/deep/' , type: '5' }]), target);
  assert.deepEqual(refused, []);
  assert.deepEqual(extracted, ['top', 'top/a.txt', 'top/deep/er/b.bin', 'empty', 'top/deep']);
  assert.equal(fs.readFileSync(path.join(target, 'top', 'deep', 'er', 'b.bin'), 'utf8'), big);
  assert.equal(fs.readFileSync(path.join(target, 'empty'), 'utf8'), '');
  assert.deepEqual(fs.readdirSync(target).filter((name) => name.startsWith('.corvane-')), []);
});
