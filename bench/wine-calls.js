'use strict';
// The Windows calls of each bench row, counted by the DLL's fault injector
// (test/faults/win_faults.cc, built next to the Windows module) under Wine:
// every call the module makes through its imports and the ntdll entry points
// it looks up, per operation of the row, and per entry for the tree rows.
// Under Wine each call is a round trip to the wine server, so the count, not
// the time, is what carries over to Windows.
//   wine node.exe bench/wine-calls.js   (bench/bench.sh --wine-calls)
// CORVANE_ADDON picks the module; the injector is win_faults.node beside it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addonPath = process.env.CORVANE_ADDON || path.join(__dirname, '..', 'build', 'win32', 'corvane.node');
const corvane = require(addonPath);
const trees = require(path.join(__dirname, '..', 'trees.js'))(corvane);
const faults = require(path.join(path.dirname(addonPath), 'win_faults.node'));
faults.install(addonPath);

const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-calls-')));
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));

// The calls of one run of fn, by name, after a run that is not counted (the
// first call of a kind may differ: the ntdll lookups happen on every relative
// open, so they are counted alike).
function count(fn, per = 1) {
  faults.plan({});
  fn();
  faults.plan({});
  const result = fn();
  const { calls } = faults.report();
  faults.plan({});
  const byName = {};
  for (const name of calls) byName[name] = (byName[name] || 0) + 1;
  return { total: calls.length / per, byName, per, result };
}

function makeFiles(dir, count, size = 0) {
  fs.mkdirSync(dir, { recursive: true });
  for (let index = 0; index < count; index++) fs.writeFileSync(path.join(dir, `f${index}`), 'x'.repeat(size));
}

const rows = [];
const root = corvane.openRoot(base);
fs.writeFileSync(path.join(base, 'small'), Buffer.alloc(4096, 1));
fs.writeFileSync(path.join(base, 'chunked'), Buffer.alloc(1 << 20, 2));
const small = corvane.openEntry(root, 'small');
const chunked = corvane.openEntry(root, 'chunked');
makeFiles(path.join(base, 'listing'), 100);
const listing = corvane.openChild(root, 'listing', true);

rows.push(['stat', count(() => corvane.stat(small))]);
rows.push(['openRoot + close', count(() => corvane.close(corvane.openRoot(base)))]);
rows.push(['openEntry + stat + close', count(() => {
  const handle = corvane.openEntry(root, 'small');
  corvane.stat(handle);
  corvane.close(handle);
})]);
rows.push(['read 4 KiB', count(() => corvane.read(small, 4096))]);
rows.push(['readChunk 64 KiB', count(() => corvane.readChunk(chunked, 65536, 65536))]);
if (typeof corvane.readInto === 'function') {
  const buffer = Buffer.alloc(65536);
  rows.push(['readInto 64 KiB', count(() => corvane.readInto(chunked, buffer, 65536))]);
}
rows.push(['entries, 100 names', count(() => corvane.entries(listing))]);
rows.push(['list, 100 names (per name)', count(() => trees.list(listing), 100)]);

let serial = 0;
rows.push(['remove', count(() => {
  const name = `victim${serial++}`;
  fs.writeFileSync(path.join(base, name), '');
  const handle = corvane.openEntry(root, name);
  const identity = corvane.stat(handle);
  corvane.close(handle);
  corvane.remove(root, name, false, identity);
})]);
// The preparation above (openEntry, stat, close) is counted too; take it out.
{
  const prepare = count(() => {
    const name = `prepared${serial++}`;
    fs.writeFileSync(path.join(base, name), '');
    const handle = corvane.openEntry(root, name);
    corvane.stat(handle);
    corvane.close(handle);
    fs.unlinkSync(path.join(base, name));
  });
  const remove = rows[rows.length - 1][1];
  for (const [name, number] of Object.entries(prepare.byName)) remove.byName[name] -= number;
  for (const name of Object.keys(remove.byName)) if (remove.byName[name] === 0) delete remove.byName[name];
  remove.total -= prepare.total;
}

// A walk and a tree removal of 5 directories of 20 files, per entry (105
// entries below the top).
const TREE_ENTRIES = 5 + 5 * 20;
const makeTree = (name) => {
  for (let index = 0; index < 5; index++) makeFiles(path.join(base, name, `d${index}`), 20, 10);
};
makeTree('walked');
const walked = corvane.openChild(root, 'walked', true);
rows.push(['walk (per entry)', count(() => {
  let entries = 0;
  for (const entry of trees.walk(walked)) entries += entry.kind ? 1 : 0;
  return entries;
}, TREE_ENTRIES)]);
let treeSerial = 0;
rows.push(['removeTree (per entry)', count(() => {
  const name = `tree${treeSerial++}`;
  makeTree(name);
  const handle = corvane.openChild(root, name, true);
  const identity = corvane.stat(handle);
  corvane.close(handle);
  corvane.removeTree(root, name, identity);
}, TREE_ENTRIES)]);
{
  // The preparation of the tree's identity, taken out as for remove.
  const prepare = count(() => {
    const handle = corvane.openChild(root, 'walked', true);
    corvane.stat(handle);
    corvane.close(handle);
  }, TREE_ENTRIES);
  const tree = rows[rows.length - 1][1];
  for (const [name, number] of Object.entries(prepare.byName)) tree.byName[name] -= number;
  for (const name of Object.keys(tree.byName)) if (tree.byName[name] === 0) delete tree.byName[name];
  tree.total -= prepare.total;
}

for (const handle of [small, chunked, listing, walked, root]) corvane.close(handle);

console.log('Windows calls per operation (tree rows: per entry), counted by the fault injector');
console.log('| row | calls | of which |');
console.log('|---|---|---|');
for (const [name, { total, byName, per }] of rows) {
  const parts = Object.entries(byName).map(([call, number]) => `${call} ${+(number / per).toFixed(2)}`);
  console.log(`| ${name} | ${+total.toFixed(2)} | ${parts.join(', ')} |`);
}
