// The ES-module entry of the package. It loads the add-on through the very
// loader that require() uses, so both entries hand out one and the same
// exports object, and names its functions one by one (the fifteen, then
// corvane's own extensions, and "promises"), since Node.js cannot find named exports in an
// add-on's object by scanning index.js.
import { createRequire } from 'module';
import { existsSync } from 'fs';
import { fileURLToPath } from 'url';

// A bundler that inlines this file leaves the loader and the binary behind;
// say so instead of "Cannot find module './index.js'", and instead of the
// ERR_INVALID_ARG_VALUE of createRequire where a CommonJS bundle has no
// import.meta.url at all.
function bundled(where) {
  const error = new Error('corvane was bundled into ' + where +
    ', but a native module cannot be inlined: mark corvane external (esbuild --external:corvane; ' +
    "external: ['corvane'] in Rollup, Vite or webpack) and install it beside the bundle");
  error.code = 'MODULE_NOT_FOUND';
  return error;
}
const here = import.meta.url;
if (typeof here !== 'string') {
  throw bundled(typeof __filename === 'string' ? __filename : 'a CommonJS bundle');
}
const require = createRequire(here);
const loader = fileURLToPath(new URL('./index.js', here));
if (!existsSync(loader)) throw bundled(fileURLToPath(here));
const corvane = require(loader);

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
  promises,
} = corvane;

export default corvane;
