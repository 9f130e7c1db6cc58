// Type definitions for corvane: file-system access anchored on open handles,
// and named kill-on-close job objects for a backend process tree. They use
// Node.js's Buffer type, so a TypeScript project needs @types/node.
/// <reference types="node" />

declare const fsHandleBrand: unique symbol;
declare const jobHandleBrand: unique symbol;

/**
 * An open directory or regular file, as returned by `openRoot`, `openChild`,
 * `openOutputChild` and `openEntry`. Opaque: it can only be passed back to
 * this module. Release it with `close`, on every path (`try`/`finally`). A
 * value dropped without `close` keeps its handle until the garbage collector
 * collects it, which never happens inside a synchronous loop: a loop that
 * drops handles runs out of descriptors ("Cannot open native child", EIO).
 */
export interface FsHandle {
  readonly [fsHandleBrand]: 'fs';
}

/**
 * An open job object, as returned by `createJob`. Opaque. Closing it (by
 * `close`, by the garbage collector, or by the end of this process) ends every
 * process in the job when it is the last handle to the job.
 */
export interface JobHandle {
  readonly [jobHandleBrand]: 'job';
}

/** Either kind of handle value; `close` accepts both. */
export type Handle = FsHandle | JobHandle;

/**
 * The identity snapshot of an open entry. Every value is a decimal string, so
 * that 64-bit values survive intact; compare them as text, never as numbers.
 */
export interface Identity {
  /** Serial number of the volume (Windows) or device number (Linux). */
  dev: string;
  /** File index on the volume (Windows) or inode number (Linux). */
  ino: string;
  /** Size in bytes. */
  size: string;
  /** Last-write time in nanoseconds since 1970-01-01 00:00:00 UTC. */
  mtime: string;
  /** Number of hard links. */
  nlink: string;
  /** Always "0": no owner is read. */
  uid: string;
  /** A directory, a regular disk file, or anything else. */
  kind: 'directory' | 'file' | 'other';
}

/**
 * The "code" of every error the fifteen functions throw. "EINVAL", "ENOMEM",
 * "ESTALE", "E2BIG" and "EEXIST" are fixed by the message; "ENOENT", "EACCES"
 * and "EIO" come from the operating system's error (not found, access denied,
 * anything else).
 */
export type ErrorCode = 'EINVAL' | 'ENOMEM' | 'ESTALE' | 'E2BIG' | 'EEXIST' | 'ENOENT' | 'EACCES' | 'EIO';

/**
 * The codes that only corvane's own extensions add (docs/errors.md): "EXDEV"
 * for a mount point inside a tree or a rename to another volume, "EBUSY" for
 * an entry another program kept from going through removeTree's retries on
 * Windows, "ENOSPC" for a full file system under the writing functions.
 */
export type ExtensionErrorCode = 'EXDEV' | 'EBUSY' | 'ENOSPC';

/**
 * What every function throws on failure: a plain `Error` with a fixed English
 * message and an own "code" property. Nothing else is attached. No class of
 * this name exists at run time; narrow a caught value with the check that
 * docs/errors.md gives:
 *
 * ```ts
 * function isCorvaneError(error: unknown): error is CorvaneError {
 *   return error instanceof Error && typeof (error as { code?: unknown }).code === 'string';
 * }
 * ```
 *
 * Every function refuses a call with the wrong number of arguments ("Invalid
 * native arguments", "EINVAL"); a string argument that is not a string, is
 * longer than 32768 UTF-8 bytes or holds U+0000 ("Invalid native string",
 * "EINVAL"); and a handle argument that is not an open handle of the expected
 * kind, closed ones included ("Native resource is unavailable", "EINVAL").
 * Failed memory allocation gives "Native allocation failed" or "Cannot retain
 * native resource" ("ENOMEM").
 */
export interface CorvaneError extends Error {
  code: ErrorCode | ExtensionErrorCode;
}

/**
 * Opens a directory by path: the only function that interprets a path. The
 * final component is opened as itself and never followed.
 *
 * Throws "Cannot open native directory" (ENOENT, EACCES or EIO) when the path
 * cannot be opened; "Unsafe native directory" (EINVAL) when it names a
 * symbolic link, junction or other reparse point, a regular file, or anything
 * else that is not a directory.
 */
export function openRoot(path: string): FsHandle;

/**
 * Opens one path component relative to an open directory: a directory when
 * `isDirectory` is true, a regular file when it is false. Reparse points are
 * neither followed nor opened.
 *
 * Throws "Invalid entry kind" (EINVAL) when `isDirectory` is not a boolean
 * (checked before the name); "Invalid native path component" (EINVAL) for an
 * empty name, "." or "..", or a name holding "/", "\\" or ":"; "Cannot open
 * native child" (ENOENT when missing, EACCES when denied, EIO otherwise, also
 * for a non-directory opened with true); "Unsupported native child" (EINVAL)
 * for a symbolic link or other reparse point, or an entry not of the asked
 * kind (a directory opened with false, a device). On Linux a symbolic link
 * opened with true fails in the open instead ("Cannot open native child",
 * EIO).
 */
export function openChild(root: FsHandle, name: string, isDirectory: boolean): FsHandle;

/**
 * The same function as `openChild` under a second name, with the same
 * read-only access, results and errors.
 */
export function openOutputChild(root: FsHandle, name: string, isDirectory: boolean): FsHandle;

/**
 * Opens one path component relative to an open directory, accepting either a
 * directory or a regular file.
 *
 * Throws "Invalid native path component" (EINVAL), "Cannot open native child"
 * (ENOENT, EACCES or EIO) and "Unsupported native child" (EINVAL, for a
 * symbolic link or other reparse point and for anything that is neither a
 * directory nor a regular file), as `openChild` does.
 */
export function openEntry(root: FsHandle, name: string): FsHandle;

/**
 * Reads the identity snapshot of an open entry, afresh on every call.
 *
 * Throws "Cannot inspect native resource" (ENOENT, EACCES, or EIO; EIO also
 * when the object has become a reparse point).
 */
export function stat(handle: FsHandle): Identity;

/**
 * Lists the names in an open directory, in the file system's order, without
 * "." and "..", from the first entry on every call. At most 100000 names.
 *
 * Throws "Native directory exceeds limit" (E2BIG) at the 100001st name;
 * "Native directory listing failed" (ENOENT, EACCES or EIO), also for the
 * handle of a regular file.
 */
export function entries(dir: FsHandle): string[];

/**
 * Reads a whole regular file of at most `limit` bytes (`limit` at most
 * 67108864, 64 MiB), refusing a file that changed while it was read. A file
 * with more than one hard link is refused (every file of a pnpm node_modules
 * is one).
 *
 * @param limit A number from 0 to 67108864; a fraction is cut toward zero.
 *
 * Throws "Invalid native read limit" (EINVAL) when `limit` is not a number, not
 * finite, negative or above 64 MiB; "Unsafe native read" (EINVAL) for a
 * directory or anything else that is not a regular disk file, a file with more
 * than one hard link, a reparse point, or a file larger than `limit`; "Cannot seek native file" and
 * "Native read failed" (ENOENT, EACCES or EIO); "Native file changed during
 * read" (ESTALE) when the file ended early or its volume, index, size,
 * last-write time or link count changed during the read.
 */
export function read(file: FsHandle, limit: number): Buffer;

/**
 * Reads at most `length` bytes (at most 65536) of a regular file from byte
 * `offset`; the result is shorter at the end of the file and empty at it.
 *
 * @param offset A byte position: a number from 0 to 2^53 - 1
 *   (`Number.MAX_SAFE_INTEGER`), so any position of a file a JavaScript number
 *   can name; a fraction is cut toward zero.
 * @param length A number from 0 to 65536; a fraction is cut toward zero.
 *
 * Throws "Invalid native chunk limit" (EINVAL) when `offset` is not a number,
 * not finite, negative or above 2^53 - 1 (checked first), or `length` is not a
 * number, not finite, negative or above 65536; "Unsafe native chunk read"
 * (EINVAL) for anything that is not a regular disk file with one link, a
 * reparse point, or an `offset` past the end; "Cannot seek native file" and "Native read
 * failed" (ENOENT, EACCES or EIO); "Native file changed during read" (ESTALE)
 * for a short read or a change during the read.
 */
export function readChunk(file: FsHandle, offset: number, length: number): Buffer;

/**
 * Deletes the entry `name` of an open directory only if it is still the one
 * described by `identity` (a `stat` result taken earlier): for a directory
 * "dev" and "ino" must match; for a file also "size" and "mtime", and the file
 * must have exactly one link. What is compared and what is deleted is the same
 * open object, so a file swapped in under the name is never deleted.
 *
 * Throws "Invalid entry kind" (EINVAL) when `isDirectory` is not a boolean;
 * the errors of `openChild` for the name; "Invalid native string" (EINVAL)
 * when a compared property is missing or not a string; "Prepared native entry
 * changed" (ESTALE) when the entry differs from `identity`, has a second link,
 * or is a reparse point; "Native relative deletion failed" (ENOENT, EACCES or
 * EIO) when the deletion itself fails, as for a directory that is not empty.
 */
export function remove(dir: FsHandle, name: string, isDirectory: boolean, identity: Identity): void;

/**
 * Closes the handle of a handle value of either kind; closing it again does
 * nothing. Closing a job handle ends the job's processes when it was the last
 * handle to the job.
 *
 * Throws "Invalid native resource" (EINVAL) for a value that is not a handle
 * value of this module.
 */
export function close(handle: Handle): void;

/**
 * Creates a new kill-on-close job object under `name`; never adopts a job that
 * already exists.
 *
 * Throws "Invalid job name" (EINVAL) when the name cannot be converted;
 * "Managed job already exists" (EEXIST) when a job holds the name already;
 * "Cannot create managed job" and "Cannot constrain managed job" (ENOENT,
 * EACCES or EIO).
 */
export function createJob(name: string): JobHandle;

/**
 * Puts the calling process into the job named `name`, before the backend
 * starts up; every process it starts afterwards belongs to the job too. The
 * process keeps no handle to the job.
 *
 * Throws "Invalid job name" (EINVAL); "Cannot open managed job" (ENOENT when no
 * job has the name, otherwise EACCES or EIO); "Cannot join managed job before
 * backend startup" (ENOENT, EACCES or EIO).
 */
export function joinJob(name: string): void;

/**
 * Tells whether the process `pid` is a member of the job.
 *
 * Throws "Invalid managed PID" (EINVAL) when `pid` is not a number (the job is
 * checked first); "Cannot inspect managed process" (EIO for a PID under which
 * no process exists, or EACCES); "Cannot inspect job membership" (ENOENT,
 * EACCES or EIO).
 */
export function jobMember(job: JobHandle, pid: number): boolean;

/**
 * The number of processes currently active in the job.
 *
 * Throws "Cannot query managed job" (ENOENT, EACCES or EIO).
 */
export function jobCount(job: JobHandle): number;

/**
 * Ends every process in the job (exit code 1 on Windows); the handle stays
 * open and usable.
 *
 * Throws "Cannot stop managed job" (ENOENT, EACCES or EIO).
 */
export function terminateJob(job: JobHandle): void;

// ---- corvane's own extensions: whole trees (docs/trees.md) -----------------

/**
 * An entry's identity as a listing gives it, rendered exactly as `stat`
 * renders the same values. `nlink` is there only where the listing carries it
 * (Linux); Windows' listing has no link count, so it is left out.
 */
export interface ListedIdentity {
  dev: string;
  ino: string;
  size: string;
  mtime: string;
  nlink?: string;
}

/** "link" is a symbolic link or, on Windows, any reparse point: never followed. */
export type EntryKind = 'directory' | 'file' | 'link' | 'other';

/** One entry of `list`. `mount` is true for the root of another mount (Linux). */
export interface ListEntry {
  name: string;
  kind: EntryKind;
  identity: ListedIdentity;
  mount: boolean;
}

/**
 * Every entry of an open directory with its kind and identity, without opening
 * the entries. The limit and errors are those of `entries`.
 */
export function list(dir: FsHandle): ListEntry[];

/** A listed identity passes to `remove` as a snapshot does. */
export function remove(dir: FsHandle, name: string, isDirectory: boolean, identity: ListedIdentity): void;

/**
 * What `removeTree` throws once the removal has begun: `path` holds the
 * components below the tree's directory of the entry that stopped it ([] for
 * the directory itself). "EXDEV" is a mount point inside the tree, "EBUSY" an
 * entry another program held through the retries (Windows).
 */
export interface TreeError extends CorvaneError {
  path: string[];
}

/**
 * Removes the directory `name` of `dir` and everything below it, each entry as
 * itself, only while the directory still has the `dev` and `ino` of `identity`.
 * An entry that is no directory (a file of several links, a link, a read-only
 * file) is removed as that one entry, if it has the `dev` and `ino` (and, for a
 * file, the `size` and `mtime`) of `identity`. Directories of any size.
 */
export function removeTree(dir: FsHandle, name: string, identity: Identity | ListedIdentity): void;

/** One batch of `listBatch`: its entries, and whether more follow. */
export interface ListBatch {
  entries: ListEntry[];
  more: boolean;
}

/**
 * One batch of `list`'s entries: from the first entry when `fromStart` is
 * true, else from where the previous batch on this handle ended. A directory
 * of any size is listed this way; a batch is what a few requests of the system
 * give, and a directory that fits comes in one. Listing the same handle
 * otherwise (`entries`, `list`) meanwhile moves the position batches resume
 * from.
 */
export function listBatch(dir: FsHandle, fromStart: boolean): ListBatch;

/** One entry of `walk`; `dir` is the open handle of its directory, valid until the walk leaves it. */
export interface WalkEntry {
  /** The components from the walk's root down to and including `name`; `openPath` takes it. */
  path: string[];
  name: string;
  kind: EntryKind;
  identity: ListedIdentity;
  dir: FsHandle;
  mount?: true;
  /** Why a directory was not entered: its coded error, "ESTALE" when swapped. */
  error?: CorvaneError;
}

export interface WalkOptions {
  /** Return true to yield a directory without entering it. */
  prune?: (entry: WalkEntry) => boolean;
  /** The deepest `path` length reached: an integer of 1 or more, or Infinity. */
  maxDepth?: number;
}

/** A generator over `listBatch`, `openChild` and `close`, one handle per level, directories of any size. */
export function walk(root: FsHandle, options?: WalkOptions): Generator<WalkEntry, void, undefined>;

/**
 * Opens `path` (components, as `walk` gives them) one at a time from `root`,
 * never following a link: every component but the last as a directory, the
 * last as a directory or a regular file. Returns the last one's handle, the
 * caller's to close; the handles on the way are closed. So what a walk found
 * can be acted on after the walk, when its own handles are closed.
 *
 * Throws "Invalid native path component" (EINVAL) for a `path` that is not a
 * non-empty array, and the errors of `openChild` and `openEntry` for its
 * components.
 */
export function openPath(root: FsHandle, path: string[]): FsHandle;

/**
 * corvane's extension: `readChunk` into the caller's memory. Reads at most
 * `buffer.length` bytes, and at most 65536, from byte `offset` into `buffer`
 * from its first element, between the same two snapshots as `readChunk`, and
 * returns the number of bytes read (fewer at the end of the file, 0 at it).
 * On an error the buffer's contents are unspecified.
 *
 * @param buffer A `Uint8Array` (a `Buffer` is one); reused across calls, it
 *   spares the allocation `readChunk` makes.
 * @param offset A byte position from 0 to 2^53 - 1; a fraction is cut toward zero.
 *
 * Throws "Invalid native buffer" (EINVAL) when `buffer` is not a
 * `Uint8Array`; "Invalid native chunk limit" (EINVAL) for an `offset` that is
 * not a number, not finite, negative or above 2^53 - 1; otherwise the errors
 * of `readChunk`.
 */
export function readInto(file: FsHandle, buffer: Uint8Array, offset: number): number;

// ---- corvane's own extensions: writing (docs/writing.md) -------------------

/**
 * A handle that `write` and `sync` accept: one from `createFile` or
 * `createTemporary`. Every other handle is refused ("Native resource is not
 * writable", "EINVAL") with nothing written.
 */
export type WritableHandle = FsHandle & { readonly __corvaneWritable: unique symbol };

/** The codes of the writing extensions: a full disk, another volume or mount. */
export interface WriteError extends Error {
  code: ErrorCode | 'ENOSPC' | 'EXDEV';
}

/**
 * Makes `name` a new directory of `dir` and returns its handle. Throws
 * "Native entry already exists" (EEXIST) when anything has the name, a link or
 * dangling link too; "Cannot create native entry" (ENOENT, EACCES, ENOSPC or
 * EIO) when the system refuses.
 */
export function createDirectory(dir: FsHandle, name: string): FsHandle;

/**
 * Makes `name` a new, empty regular file of `dir` and returns a writable
 * handle on it; a link at the name is never written through. The errors of
 * `createDirectory`.
 */
export function createFile(dir: FsHandle, name: string): WritableHandle;

/**
 * A new file of `dir` with no name, or one beginning with ".corvane-tmp-",
 * that its close discards unless `publish` named it. Throws "Cannot create
 * native temporary" (ENOENT, EACCES, ENOSPC or EIO).
 */
export function createTemporary(dir: FsHandle): WritableHandle;

/**
 * Writes every byte of `data` at `offset`; a gap past the end reads as zeros.
 * A failure part-way may leave the bytes already written. Throws "Native
 * resource is not writable", "Invalid native write data", "Invalid native
 * write offset" (EINVAL) and "Native write failed" (ENOENT, EACCES, ENOSPC or
 * EIO).
 */
export function write(file: WritableHandle, data: Uint8Array, offset: number): void;

/** Flushes the file's data and metadata to storage; "Native sync failed" when refused. */
export function sync(file: WritableHandle): void;

/**
 * Gives a temporary file the name `name` in `dir`: with `identity` null only
 * where no entry has the name ("Native entry already exists", EEXIST), else
 * only in place of the entry `identity` describes, compared as `remove`
 * compares ("Prepared native entry changed", ESTALE). A directory at the name
 * is never replaced ("Unsupported native child"). The handle stays open on
 * the named file; a second publish is refused.
 */
export function publish(file: WritableHandle, dir: FsHandle, name: string,
  identity: Identity | ListedIdentity | null): void;

/**
 * Moves exactly the entry `identity` describes (a file, a directory, or a
 * link as itself) to `toName` of `toDir`, never over anything: EEXIST when
 * `toName` exists, ESTALE when the entry is another, EXDEV for a mount point
 * or another volume, "Cannot move native directory into itself" (EINVAL).
 */
export function rename(dir: FsHandle, name: string, toDir: FsHandle, toName: string,
  identity: Identity | ListedIdentity): void;

/**
 * `createTemporary`, `write`, `sync` and `publish` in one call, with
 * `publish`'s identity rule; the handle is closed on every path, so a
 * failure leaves nothing under the name and no temporary file.
 */
export function writeFile(dir: FsHandle, name: string, data: Uint8Array,
  identity: Identity | ListedIdentity | null): void;

// ---- corvane's own extensions: every function as a promise (docs/promises.md)

/** How a removal of `promises.removeTree` runs. */
export interface RemoveTreeOptions {
  /** Stops the removal: what was removed stays removed, the rest stays in place, whole. */
  signal?: AbortSignal;
  /** More than 1 removes independent subtrees on that many threads at once (at most 64). */
  concurrency?: number;
  /** Called on the JavaScript thread, at most every 50 ms, with the entries removed so far. */
  onProgress?: (removedCount: number) => void;
}

/** The options of `promises.walk`: those of `walk`, and a signal that stops it. */
export interface PromiseWalkOptions extends WalkOptions {
  signal?: AbortSignal;
}

/**
 * Every function of the exports object under the same name. Each returns a
 * promise of what the synchronous function returns for the same arguments, or
 * rejects with the same message, code and properties; none throws
 * synchronously. The work runs on the libuv thread pool. An abort rejects with
 * an `AbortError` (a `DOMException` where the runtime has one) whose `cause` is
 * the signal's reason.
 */
export interface CorvanePromises {
  openRoot(path: string): Promise<FsHandle>;
  openChild(root: FsHandle, name: string, isDirectory: boolean): Promise<FsHandle>;
  stat(handle: FsHandle): Promise<Identity>;
  openEntry(root: FsHandle, name: string): Promise<FsHandle>;
  remove(dir: FsHandle, name: string, isDirectory: boolean, identity: Identity | ListedIdentity): Promise<void>;
  close(handle: Handle): Promise<void>;
  entries(dir: FsHandle): Promise<string[]>;
  read(file: FsHandle, limit: number): Promise<Buffer>;
  readChunk(file: FsHandle, offset: number, length: number): Promise<Buffer>;
  openOutputChild(root: FsHandle, name: string, isDirectory: boolean): Promise<FsHandle>;
  jobMember(job: JobHandle, pid: number): Promise<boolean>;
  createJob(name: string): Promise<JobHandle>;
  joinJob(name: string): Promise<void>;
  jobCount(job: JobHandle): Promise<number>;
  terminateJob(job: JobHandle): Promise<void>;
  list(dir: FsHandle): Promise<ListEntry[]>;
  removeTree(dir: FsHandle, name: string, identity: Identity | ListedIdentity, options?: RemoveTreeOptions): Promise<void>;
  /** An async generator with the same entries as `walk`, each directory listed on the thread pool. */
  walk(root: FsHandle, options?: PromiseWalkOptions): AsyncGenerator<WalkEntry, void, undefined>;
  readInto(file: FsHandle, buffer: Uint8Array, offset: number): Promise<number>;
  listBatch(dir: FsHandle, fromStart: boolean): Promise<ListBatch>;
  /** As `openPath`, each component opened on the thread pool. */
  openPath(root: FsHandle, path: string[]): Promise<FsHandle>;
  createDirectory(dir: FsHandle, name: string): Promise<FsHandle>;
  createFile(dir: FsHandle, name: string): Promise<WritableHandle>;
  createTemporary(dir: FsHandle): Promise<WritableHandle>;
  write(file: WritableHandle, data: Uint8Array, offset: number): Promise<void>;
  sync(file: WritableHandle): Promise<void>;
  publish(file: WritableHandle, dir: FsHandle, name: string, identity: Identity | ListedIdentity | null): Promise<void>;
  rename(dir: FsHandle, name: string, toDir: FsHandle, toName: string, identity: Identity | ListedIdentity): Promise<void>;
  /** As `writeFile`, each step on the thread pool. */
  writeFile(dir: FsHandle, name: string, data: Uint8Array, identity: Identity | ListedIdentity | null): Promise<void>;
}

export const promises: CorvanePromises;
