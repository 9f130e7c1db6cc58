'use strict';
// The README's short example: deletes the *.log files directly inside a
// folder whose first 4 KiB mention "obsolete". An entry that is refused (a
// symbolic link or junction, a device, a name that vanished) is skipped with
// its reason; a file that changed after it was looked at is kept. Every handle
// is closed on every path.
//   node examples/prune-logs.js <folder>
// (test/js/demo.test.js runs it on a tree with each kind of entry.)
const corvane = require('./addon');

function pruneLogs(folder, report = console.log) {
  const root = corvane.openRoot(folder);
  try {
    for (const name of corvane.entries(root)) {
      if (!name.endsWith('.log')) continue;
      let entry;
      try {
        entry = corvane.openEntry(root, name); // refuses links, never follows them
      } catch (error) {
        report(`skipped ${name}: ${error.message} (${error.code})`);
        continue;
      }
      try {
        const id = corvane.stat(entry);
        if (id.kind !== 'file') continue;
        const head = corvane.readChunk(entry, 0, 4096);
        if (head.includes('obsolete')) {
          corvane.remove(root, name, false, id); // only if it is still the file just read
          report(`deleted ${name}`);
        }
      } catch (error) {
        report(`kept ${name}: ${error.message} (${error.code})`);
      } finally {
        corvane.close(entry);
      }
    }
  } finally {
    corvane.close(root);
  }
}

module.exports = pruneLogs;
if (require.main === module) pruneLogs(process.argv[2]);
