'use strict';
// A small ustar extractor that writes through corvane alone: every entry is
// made one component at a time, relative to a held directory handle, so no
// entry can write through a link that an earlier entry planted, and no name
// leaves the target. It refuses absolute names, "..", names that fold onto an
// entry already extracted (by case, on Windows), and link entries (corvane
// makes no links, so none is ever written through). Each file is written
// whole under a temporary name and published only where no entry has its name.
//   node examples/extract.js <archive.tar> <target folder>
// (test/js/extract.test.js runs it against the shapes of tar's path-escape
// advisories, beside a plain fs-based extractor.)
const fs = require('fs');
const corvane = require('./addon');

const BLOCK = 512;

function field(header, at, length) {
  const bytes = header.subarray(at, at + length);
  const end = bytes.indexOf(0);
  return bytes.subarray(0, end < 0 ? length : end).toString('utf8');
}

function octal(header, at, length) {
  const text = field(header, at, length).trim();
  return text === '' ? 0 : parseInt(text, 8);
}

// The entries of a ustar archive: name (prefix joined), type flag, size,
// link name and the data. pax and GNU extension headers are passed on as
// entries of their own type, for the caller to refuse.
function* entriesOf(archive) {
  for (let at = 0; at + BLOCK <= archive.length;) {
    const header = archive.subarray(at, at + BLOCK);
    if (header.every((byte) => byte === 0)) return;
    let sum = 0;
    for (let i = 0; i < BLOCK; i++) sum += i >= 148 && i < 156 ? 32 : header[i];
    if (sum !== octal(header, 148, 8)) throw new Error(`bad header checksum at byte ${at}`);
    const prefix = field(header, 257, 6) === 'ustar' ? field(header, 345, 155) : '';
    const name = field(header, 0, 100);
    const size = octal(header, 124, 12);
    const type = String.fromCharCode(header[156] || 0x30);
    const data = archive.subarray(at + BLOCK, at + BLOCK + size);
    yield { name: prefix ? `${prefix}/${name}` : name, type, size, link: field(header, 157, 100), data };
    at += BLOCK + Math.ceil(size / BLOCK) * BLOCK;
  }
}

// The components of a name, or the reason it is refused. "." components and a
// trailing separator say nothing; anything that could leave the target does.
function componentsOf(name) {
  if (name.startsWith('/') || name.startsWith('\\') || /^[A-Za-z]:/.test(name)) return { refused: 'absolute name' };
  const parts = name.split(process.platform === 'win32' ? /[\\/]/ : /\//).filter((part) => part !== '' && part !== '.');
  if (parts.includes('..')) return { refused: 'name with ..' };
  if (parts.length === 0) return { refused: 'empty name' };
  return { parts };
}

// Windows folds names by case, so two names that differ only so are one entry.
const fold = process.platform === 'win32' ? (text) => text.toUpperCase() : (text) => text;

function extract(archive, target, report = () => {}) {
  const root = corvane.openRoot(target);
  // The directories made or entered so far, by their path: held handles,
  // closed at the end. Every name extracted, folded, to the exact name.
  const dirs = new Map([['', root]]);
  const seen = new Map();
  const result = { extracted: [], refused: [] };
  const refuse = (name, reason) => {
    result.refused.push({ name, reason });
    report(`refused ${name}: ${reason}`);
  };
  try {
    for (const entry of entriesOf(archive)) {
      const { parts, refused } = componentsOf(entry.name);
      if (refused) {
        refuse(entry.name, refused);
        continue;
      }
      if (entry.type !== '0' && entry.type !== '5' && entry.type !== '\0') {
        refuse(entry.name, entry.type === '1' || entry.type === '2' ? 'link entry' : `entry type ${entry.type}`);
        continue;
      }
      const isDirectory = entry.type === '5';
      try {
        const dir = enter(parts.slice(0, -1), isDirectory);
        const path = parts.join('/');
        const before = seen.get(fold(path));
        if (before !== undefined && before !== path) throw new Error(`folds onto ${before}`);
        const last = parts[parts.length - 1];
        if (isDirectory) {
          enter(parts, true);
        } else {
          corvane.writeFile(dir, last, entry.data, null);
        }
        seen.set(fold(path), path);
        result.extracted.push(path);
        report(`extracted ${path}`);
      } catch (error) {
        refuse(entry.name, error.code ? `${error.message} (${error.code})` : error.message);
      }
    }
  } finally {
    for (const handle of dirs.values()) corvane.close(handle);
  }
  return result;

  // The held handle of the directory at parts, made or opened one component
  // at a time; an existing one is entered only as a directory, never
  // through a link. A component that folds onto another name is refused.
  function enter(parts, isDirectory) {
    let dir = root;
    for (let depth = 1; depth <= parts.length; depth++) {
      const path = parts.slice(0, depth).join('/');
      const known = dirs.get(path);
      if (known !== undefined) {
        dir = known;
        continue;
      }
      const before = seen.get(fold(path));
      if (before !== undefined && before !== path) throw new Error(`folds onto ${before}`);
      const name = parts[depth - 1];
      let handle;
      try {
        handle = corvane.createDirectory(dir, name);
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
        handle = corvane.openChild(dir, name, true);
      }
      dirs.set(path, handle);
      if (depth < parts.length || isDirectory) seen.set(fold(path), path);
      dir = handle;
    }
    return dir;
  }
}

module.exports = { extract, entriesOf };

if (require.main === module) {
  const [archive, target] = process.argv.slice(2);
  const { refused } = extract(fs.readFileSync(archive), target, console.log);
  process.exitCode = refused.length === 0 ? 0 : 1;
}
