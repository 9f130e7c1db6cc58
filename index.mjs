// The ES-module entry of the package. It loads the add-on through the very
// loader that require() uses, so both entries hand out one and the same
// exports object, and names its functions one by one (the fifteen, then
// corvane's own extensions), since Node.js cannot find named exports in an
// add-on's object by scanning index.js.
import { createRequire } from 'module';
import { existsSync } from 'fs';
import { fileURLToPath } from 'url';

const require = createRequire(import.meta.url);
const loader = fileURLToPath(new URL('./index.js', import.meta.url));

// A bundler that inlines this file leaves the loader and the binary behind;
// say so instead of "Cannot find module './index.js'".
if (!existsSync(loader)) {
  const error = new Error('corvane was bundled into ' + fileURLToPath(import.meta.url) +
    ', but a native module cannot be inlined: mark corvane external (esbuild --external:corvane; ' +
    "external: ['corvane'] in Rollup, Vite or webpack) and install it beside the bundle");
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}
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
  createDirectory,
  createFile,
  createTemporary,
  write,
  sync,
  publish,
  rename,
  writeFile,
} = corvane;

export default corvane;
