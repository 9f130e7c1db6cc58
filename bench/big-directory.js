'use strict';
// One side of the bench's big-directory rows, in a process of its own so that
// its peak resident memory is its own: makes one directory of <count> empty
// files under <parent>, then removes it (removeTree or fs.rmSync) or walks it
// (walk or readdirSync + lstatSync), and prints one JSON line with the time
// and the growth of the peak RSS over what the process held before.
//   node bench/big-directory.js <module> <removeTree|rmSync|walk|readdir> <parent> <count>
const fs = require('node:fs');
const path = require('node:path');

const [modulePath, mode, parent, countText] = process.argv.slice(2);
const corvane = require(path.join(__dirname, '..', 'trees.js'))(require(modulePath));
const count = Number(countText);
const dir = path.join(parent, `big-${mode}-${process.pid}`);

fs.mkdirSync(dir);
for (let index = 0; index < count; index++) fs.closeSync(fs.openSync(path.join(dir, String(index)), 'w'));

// maxRSS is in KiB and only grows, so the growth is what this one call added
// to the peak.
const peakBefore = process.resourceUsage().maxRSS;
const start = process.hrtime.bigint();
let seen = 0;
if (mode === 'removeTree' || mode === 'walk') {
  const root = corvane.openRoot(parent);
  try {
    const handle = corvane.openChild(root, path.basename(dir), true);
    const identity = corvane.stat(handle);
    corvane.close(handle);
    if (mode === 'removeTree') {
      corvane.removeTree(root, path.basename(dir), identity);
    } else {
      // Only the big directory is entered, and only its files count.
      for (const entry of corvane.walk(root, { prune: (e) => e.name !== path.basename(dir) })) {
        if (entry.kind === 'file' && entry.path.length === 2) seen++;
      }
    }
  } finally {
    corvane.close(root);
  }
} else if (mode === 'rmSync') {
  fs.rmSync(dir, { recursive: true, force: true });
} else {
  for (const name of fs.readdirSync(dir)) {
    fs.lstatSync(path.join(dir, name), { bigint: true });
    seen++;
  }
}
const nanoseconds = Number(process.hrtime.bigint() - start);
const growth = (process.resourceUsage().maxRSS - peakBefore) * 1024;
const removed = !fs.existsSync(dir);
if (!removed) fs.rmSync(dir, { recursive: true, force: true });
process.stdout.write(`${JSON.stringify({ mode, count, nanoseconds, growth, removed, seen })}\n`);
