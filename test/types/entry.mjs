// The package's ES-module entry as a user's .mjs file meets it: by the package
// name, with named imports of every function and the default import. Loaded by
// test/js/package.test.js, which compares what it exports with the require
// entry's object.
import corvane, {
  openRoot, openChild, stat, openEntry, remove, close, entries, read, readChunk,
  openOutputChild, jobMember, createJob, joinJob, jobCount, terminateJob, list, removeTree, walk,
  readInto, listBatch, openPath,
  createDirectory, createFile, createTemporary, write, sync, publish, rename, writeFile, promises,
} from 'corvane';

export const named = {
  openRoot, openChild, stat, openEntry, remove, close, entries, read, readChunk,
  openOutputChild, jobMember, createJob, joinJob, jobCount, terminateJob, list, removeTree, walk,
  readInto, listBatch, openPath,
  createDirectory, createFile, createTemporary, write, sync, publish, rename, writeFile, promises,
};
export { corvane };
