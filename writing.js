'use strict';
// corvane's writing extensions over the add-on's exports object: the seven
// native functions (createDirectory, createFile, createTemporary, write, sync,
// publish, rename) moved after walk, so that the exports keep the order in
// which the extensions came, and writeFile, the one-call atomic replacement
// over them. docs/writing.md holds the full reference.

const NATIVE = ['createDirectory', 'createFile', 'createTemporary', 'write', 'sync', 'publish', 'rename'];
const EXTENDED = Symbol.for('corvane.writing');

function extend(addon) {
  if (addon[EXTENDED]) return addon;
  for (const name of NATIVE) {
    const fn = addon[name];
    delete addon[name];
    addon[name] = fn;
  }
  const { createTemporary, write, sync, publish, close } = addon;

  // A temporary file in dir, written whole, flushed, then given the name
  // name by publish with its identity rule (null: only where no entry has the
  // name; an identity: only in place of that very entry). The handle is
  // closed on every path, which discards the file when it was not published.
  function writeFile(dir, name, data, identity) {
    if (arguments.length !== 4) {
      const error = new Error('Invalid native arguments');
      error.code = 'EINVAL';
      throw error;
    }
    const file = createTemporary(dir);
    try {
      write(file, data, 0);
      sync(file);
      publish(file, dir, name, identity);
    } finally {
      close(file);
    }
  }

  addon.writeFile = writeFile;
  Object.defineProperty(addon, EXTENDED, { value: true });
  return addon;
}

module.exports = extend;
