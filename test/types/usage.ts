// Type-checked by test/js/package.test.js against index.d.ts: a small tool that
// uses every function the way the typings describe them. It is compiled, never
// run.
import * as corvane from '../..';
import type {
  CorvaneError, EntryKind, ErrorCode, ExtensionErrorCode, FsHandle, Identity, JobHandle, ListBatch, ListEntry,
  TreeError, WalkEntry, WritableHandle, WriteError,
} from '../..';

function listTree(dir: FsHandle, depth: number): string[] {
  const lines: string[] = [];
  for (const name of corvane.entries(dir)) {
    const entry: FsHandle = corvane.openEntry(dir, name);
    try {
      const id: Identity = corvane.stat(entry);
      const kind: 'directory' | 'file' | 'other' = id.kind;
      lines.push(`${'  '.repeat(depth)}${name} ${kind} ${id.size} ${id.dev}:${id.ino}`);
      if (kind === 'directory') lines.push(...listTree(entry, depth + 1));
    } finally {
      corvane.close(entry);
    }
  }
  return lines;
}

// The documented check of docs/errors.md, and a switch that names every code:
// it compiles only while the codes are exactly these.
function isCorvaneError(error: unknown): error is CorvaneError {
  return error instanceof Error && typeof (error as { code?: unknown }).code === 'string';
}

function describe(error: unknown): string {
  if (!isCorvaneError(error)) throw error;
  const code: ErrorCode | ExtensionErrorCode = error.code;
  switch (code) {
    case 'EINVAL':
    case 'ENOMEM':
    case 'ESTALE':
    case 'E2BIG':
    case 'EEXIST':
    case 'ENOENT':
    case 'EACCES':
    case 'EIO':
    // The extensions' own codes.
    case 'EXDEV':
    case 'EBUSY':
    case 'ENOSPC':
      return `${error.message} (${code})`;
    default: {
      const unlisted: never = code;
      return unlisted;
    }
  }
}

const root = corvane.openRoot(process.cwd());
listTree(root, 0);

const config = corvane.openChild(root, 'config.json', false);
const whole: Buffer = corvane.read(config, 1024 * 1024);
const head: Buffer = corvane.readChunk(config, 0, 4096);
const reused = new Uint8Array(65536);
const got: number = corvane.readInto(config, reused, 0);
const identity = corvane.stat(config);
corvane.close(config);
if (whole.length > 0 && head.length > 0 && got >= 0) corvane.remove(root, 'config.json', false, identity);

const out = corvane.openOutputChild(root, 'out', true);
const sub = corvane.openChild(out, 'cache', true);
corvane.remove(out, 'cache', true, corvane.stat(sub));
corvane.close(sub);
corvane.close(out);
corvane.close(root);

// Whole trees: old logs pruned by a walk, a build directory removed whole.
const project = corvane.openRoot(process.cwd());
for (const entry of corvane.walk(project, { prune: (e) => e.name === 'node_modules', maxDepth: 8 })) {
  const where: string = entry.path.join('/');
  const kind: EntryKind = entry.kind;
  if (entry.error) describe(entry.error);
  if (kind === 'file' && where.endsWith('.log')) corvane.remove(entry.dir, entry.name, false, entry.identity);
}
// Collect, then act: the walk's own handles are closed once it is done, so
// each entry is opened again by its path.
const found: WalkEntry[] = [...corvane.walk(project)].filter((e) => e.kind === 'file' && e.name.endsWith('.tmp'));
for (const entry of found) {
  const dir: FsHandle = entry.path.length === 1 ? project : corvane.openPath(project, entry.path.slice(0, -1));
  try {
    corvane.remove(dir, entry.name, false, entry.identity);
  } finally {
    if (dir !== project) corvane.close(dir);
  }
}
let batch: ListBatch = corvane.listBatch(project, true);
while (batch.more) batch = corvane.listBatch(project, false);
const build: ListEntry | undefined = corvane.list(project).find((e) => e.name === 'build');
if (build && build.kind === 'directory') {
  try {
    corvane.removeTree(project, 'build', build.identity);
  } catch (error) {
    const failed = error as TreeError;
    const at: string[] = failed.path;
    if (failed.code === 'EXDEV' || failed.code === 'EBUSY') describe(failed);
    describe(`${at.join('/')} ${failed.code}`);
  }
}
corvane.close(project);

// Writing: a directory, a file written and flushed, a temporary published,
// a replacement of exactly the listed file, and a guarded move.
const place = corvane.openRoot(process.cwd());
const made: FsHandle = corvane.createDirectory(place, 'made');
const file: WritableHandle = corvane.createFile(made, 'new.txt');
corvane.write(file, new Uint8Array([1, 2, 3]), 0);
corvane.sync(file);
corvane.close(file);
const draft = corvane.createTemporary(made);
corvane.write(draft, Buffer.from('draft'), 0);
corvane.publish(draft, made, 'draft.txt', null);
corvane.close(draft);
const listed: ListEntry | undefined = corvane.list(made).find((e) => e.name === 'new.txt');
if (listed) corvane.writeFile(made, 'new.txt', Buffer.from('replaced'), listed.identity);
corvane.rename(made, 'draft.txt', made, 'final.txt', corvane.stat(corvane.openChild(made, 'draft.txt', false)));
try {
  corvane.writeFile(made, 'final.txt', Buffer.from('x'), null);
} catch (error) {
  const code: WriteError['code'] = (error as WriteError).code;
  describe(code);
}
corvane.close(made);
corvane.close(place);

const job: JobHandle = corvane.createJob('corvane-usage');
corvane.joinJob('corvane-usage');
const member: boolean = corvane.jobMember(job, process.pid);
const count: number = corvane.jobCount(job);
if (member && count > 0) corvane.terminateJob(job);
corvane.close(job);

try {
  corvane.openRoot('');
} catch (error) {
  describe(error);
}

// A job handle is not a file-system handle.
// @ts-expect-error
corvane.stat(job);

// Every function as a promise, with the options of the removal and the walk.
async function later(dir: string): Promise<void> {
  const root: FsHandle = await corvane.promises.openRoot(dir);
  const child: FsHandle = await corvane.promises.openChild(root, 'a', false);
  const output: FsHandle = await corvane.promises.openOutputChild(root, 'a', false);
  const entry: FsHandle = await corvane.promises.openEntry(root, 'a');
  const id: Identity = await corvane.promises.stat(child);
  const names: string[] = await corvane.promises.entries(root);
  const whole: Buffer = await corvane.promises.read(child, 1024);
  const chunk: Buffer = await corvane.promises.readChunk(child, 0, 16);
  const into: number = await corvane.promises.readInto(child, new Uint8Array(16), 0);
  const listed: ListEntry[] = await corvane.promises.list(root);
  const batched: ListBatch = await corvane.promises.listBatch(root, true);
  const made: FsHandle = await corvane.promises.createDirectory(root, 'made');
  const out: WritableHandle = await corvane.promises.createFile(made, 'out');
  await corvane.promises.write(out, new Uint8Array(4), 0);
  await corvane.promises.sync(out);
  const temporary: WritableHandle = await corvane.promises.createTemporary(made);
  await corvane.promises.publish(temporary, made, 'published', null);
  await corvane.promises.rename(made, 'published', made, 'renamed', id);
  await corvane.promises.writeFile(made, 'whole', new Uint8Array(2), null);
  for (const handle of [temporary, out, made]) await corvane.promises.close(handle);
  const again: FsHandle = await corvane.promises.openPath(root, ['a']);
  await corvane.promises.close(again);
  await corvane.promises.remove(root, 'a', false, id);
  const controller = new AbortController();
  await corvane.promises.removeTree(root, 'tree', id, {
    signal: controller.signal, concurrency: 4, onProgress: (removed: number) => describe(removed),
  });
  for await (const item of corvane.promises.walk(root, { signal: controller.signal, maxDepth: 2 })) {
    const where: string[] = item.path;
    describe(where.join('/'));
  }
  const job: JobHandle = await corvane.promises.createJob('corvane-later');
  await corvane.promises.joinJob('corvane-later');
  const member: boolean = await corvane.promises.jobMember(job, process.pid);
  const active: number = await corvane.promises.jobCount(job);
  await corvane.promises.terminateJob(job);
  for (const handle of [child, output, entry, root, job]) await corvane.promises.close(handle);
  describe(`${names.length} ${whole.length} ${chunk.length} ${into} ${listed.length} ${batched.more} ${member} ${active}`);
}
void later;
