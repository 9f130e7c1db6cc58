// import ... from 'corvane/promises': the functions of the package's
// "promises" object by name, and the object itself as the default export.
import { promises } from '../index.mjs';

export const {
  openRoot,
  openChild,
  stat,
  openEntry,
  remove,
  close,
  entries,
  read,
  readChunk,
  openOutputChild,
  jobMember,
  createJob,
  joinJob,
  jobCount,
  terminateJob,
  list,
  removeTree,
  walk,
  readInto,
  listBatch,
  openPath,
  createDirectory,
  createFile,
  createTemporary,
  write,
  sync,
  publish,
  rename,
  writeFile,
} = promises;

export default promises;
