// The ES-module entry of the package. It loads the add-on through the very
// loader that require() uses, so both entries hand out one and the same
// exports object, and names its functions one by one (the fifteen, then
// corvane's own extensions), since Node.js cannot find named exports in an
// add-on's object by scanning index.js.
import { createRequire } from 'module';

const require = createRequire(import.meta.url);
const corvane = require('./index.js');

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
} = corvane;

export default corvane;
