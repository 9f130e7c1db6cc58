// An ES-module tool in TypeScript: compiled with tsc --module nodenext against
// the installed package (the "import" entry of its exports map and
// index.d.mts) and then run, by test/js/package.test.js. It lists the
// directory given on its command line through named imports and the default
// import, and prints the result as JSON.
import corvane, { close, entries, openEntry, openRoot, stat, promises } from 'corvane';
import type { FsHandle, Identity } from 'corvane';
import later, { entries as entriesLater } from 'corvane/promises';

const root: FsHandle = openRoot(process.argv[2]);
const listed: string[] = [];
try {
  for (const name of entries(root).sort()) {
    let entry: FsHandle;
    try {
      entry = openEntry(root, name);
    } catch {
      continue;
    }
    try {
      const id: Identity = stat(entry);
      listed.push(`${name} ${id.kind}`);
    } finally {
      close(entry);
    }
  }
} finally {
  corvane.close(root);
}
const sameObject: boolean = corvane.openRoot === openRoot && later === promises && entriesLater === promises.entries;
const again: FsHandle = await later.openRoot(process.argv[2]);
const names: string[] = await entriesLater(again);
await later.close(again);
process.stdout.write(JSON.stringify({ listed, sameObject, promised: names.length === listed.length }));
